// baresip (Debian's package) as a comparison user agent, a child process with a configuration
// folder of its own. Two set-ups: without a sound card (a 1 kHz sine as the microphone, a bridge
// to nowhere as the speaker) registered at the benchmark's registrar and driven through its TCP
// control port (netstring JSON); or on the virtual headset through ALSA's PulseAudio plugin (the
// "pulse" ALSA device, which follows PULSE_SERVER), calling the far end once with PCMU.
// Absent baresip is not an error: the figures beside it are then left out.
#pragma once

#include "bench_common.h"

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace bench {

constexpr const char* kBaresipProgram = "/usr/bin/baresip";

inline bool baresipInstalled()
{
    return ::access(kBaresipProgram, X_OK) == 0 && std::filesystem::exists("/usr/lib/baresip/modules/ctrl_tcp.so");
}

class Baresip {
public:
    ~Baresip() { stop(); }

    // Registers as user at the registrar on 127.0.0.1, listening on sipPort; incoming calls are
    // answered at once. The time just before exec is kept.
    bool start(int registrarPort, const std::string& user, int sipPort)
    {
        mControlPort = freePort();
        const std::string config = "poll_method epoll\n"
                                   "sip_listen 127.0.0.1:" + std::to_string(sipPort) + "\n"
                                   "net_interface 127.0.0.1\n"
                                   "audio_player aubridge,nowhere\naudio_alert aubridge,nowhere\n"
                                   "audio_source ausine,1000\nausrc_srate 48000\nauplay_srate 48000\nausrc_channels 2\n"
                                   "module_path /usr/lib/baresip/modules\n"
                                   "module g711.so\nmodule ausine.so\nmodule aubridge.so\n"
                                   "module account.so\nmodule menu.so\nmodule ctrl_tcp.so\n"
                                   "ctrl_tcp_listen 127.0.0.1:" + std::to_string(mControlPort) + "\n";
        const std::string account = "<sip:" + user + "@127.0.0.1:" + std::to_string(registrarPort)
                                    + ">;auth_pass=x;regint=3600;answermode=auto;audio_codecs=PCMU\n";
        return spawn(user, config, account, {});
    }

    // Calls sip:802 at the far end once, with the virtual headset as its sound card.
    bool callFromHeadset(int farPort)
    {
        const std::string far = "127.0.0.1:" + std::to_string(farPort);
        const std::string config = "poll_method poll\nsip_listen 127.0.0.1:0\n"
                                   "audio_player alsa,pulse\naudio_source alsa,pulse\naudio_alert alsa,pulse\n"
                                   "audio_srate 8000\naudio_channels 1\n"
                                   "module_path /usr/lib/baresip/modules\n"
                                   "module g711.so\nmodule alsa.so\nmodule_app account.so\nmodule_app menu.so\n";
        return spawn("headset", config, "<sip:804@" + far + ">;regint=0;audio_codecs=PCMU\n",
                     {"-e", "/dial sip:802@" + far});
    }

    // The control connection, once baresip listens.
    bool connectControl(int timeoutMs = 10000)
    {
        const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while ((mControl = connectTo(mControlPort)) < 0) {
            if (Clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    void command(const std::string& name, const std::string& params = {})
    {
        const std::string json = R"({"command":")" + name + R"(","params":")" + params + R"(","token":")"
                                 + std::to_string(++mToken) + "\"}";
        sendAll(mControl, std::to_string(json.size()) + ":" + json + ",");
        // Its replies and events are not read: drain them so its socket never fills.
        char buffer[4096];
        while (::recv(mControl, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
        }
    }

    // The last lines baresip wrote, for saying why its call did not come up.
    std::string logTail() const
    {
        std::ifstream in(mDir / "out.log");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return text.size() > 600 ? text.substr(text.size() - 600) : text;
    }

    void stop()
    {
        if (mControl >= 0)
            ::close(mControl);
        mControl = -1;
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            // It hangs up and unregisters before it leaves; a second later it is made to.
            for (int i = 0; i < 20 && ::waitpid(pid, nullptr, WNOHANG) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (::waitpid(pid, nullptr, WNOHANG) == 0) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
        }
        pid = -1;
        std::error_code ec;
        // ORV_BENCH_KEEP keeps its folder and its output for a look afterwards.
        if (!mDir.empty() && !std::getenv("ORV_BENCH_KEEP"))
            std::filesystem::remove_all(mDir, ec);
    }

    pid_t pid = -1;
    Clock::time_point started;

private:
    bool spawn(const std::string& name, const std::string& config, const std::string& account,
               const std::vector<std::string>& extraArgs)
    {
        mDir = std::filesystem::temp_directory_path() / ("orv-baresip-" + std::to_string(::getpid()) + "-" + name);
        std::filesystem::create_directories(mDir);
        std::ofstream(mDir / "config") << config;
        std::ofstream(mDir / "accounts") << account;
        std::ofstream(mDir / "contacts");
        std::vector<std::string> args{"baresip", "-4", "-f", mDir.string()};
        args.insert(args.end(), extraArgs.begin(), extraArgs.end());
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const std::string log = (mDir / "out.log").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        started = Clock::now();
        const int rc = posix_spawn(&pid, kBaresipProgram, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        return rc == 0;
    }

    std::filesystem::path mDir;
    int mControlPort = 0;
    int mControl = -1;
    int mToken = 0;
};

} // namespace bench
