// baresip (Debian's package) as a comparison user agent: its own configuration folder, no sound
// card (a 1 kHz sine as the microphone, a bridge to nowhere as the speaker), one account at the
// benchmark's registrar, and its TCP control port (netstring JSON) for dialling and hanging up.
// Absent baresip is not an error: the figures beside it are then left out.
#pragma once

#include "bench_common.h"

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace bench {

inline bool baresipInstalled()
{
    return ::access("/usr/bin/baresip", X_OK) == 0 && std::filesystem::exists("/usr/lib/baresip/modules/ctrl_tcp.so");
}

class Baresip {
public:
    ~Baresip() { stop(); }

    // Starts baresip registering as user at the registrar on 127.0.0.1; incoming calls are
    // answered at once. The time just before exec is kept.
    bool start(int registrarPort, const std::string& user, int sipPort)
    {
        mDir = std::filesystem::temp_directory_path() / ("orv-baresip-" + std::to_string(::getpid()) + "-" + user);
        std::filesystem::create_directories(mDir);
        mControlPort = freePort();
        std::ofstream(mDir / "config") << "poll_method epoll\n"
                                       << "sip_listen 127.0.0.1:" << sipPort << "\n"
                                       << "net_interface 127.0.0.1\n"
                                       << "audio_player aubridge,nowhere\naudio_alert aubridge,nowhere\n"
                                       << "audio_source ausine,1000\nausrc_srate 48000\nauplay_srate 48000\nausrc_channels 2\n"
                                       << "module_path /usr/lib/baresip/modules\n"
                                       << "module g711.so\nmodule ausine.so\nmodule aubridge.so\n"
                                       << "module account.so\nmodule menu.so\nmodule ctrl_tcp.so\n"
                                       << "ctrl_tcp_listen 127.0.0.1:" << mControlPort << "\n";
        std::ofstream(mDir / "accounts") << "<sip:" << user << "@127.0.0.1:" << registrarPort
                                         << ">;auth_pass=x;regint=3600;answermode=auto;audio_codecs=PCMU\n";
        std::ofstream(mDir / "contacts");
        const std::string folder = mDir.string();
        const std::string log = (mDir / "out.log").string();
        char* argv[] = {const_cast<char*>("baresip"), const_cast<char*>("-4"), const_cast<char*>("-f"),
                        const_cast<char*>(folder.c_str()), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_APPEND, 0600);
        started = Clock::now();
        const int rc = posix_spawn(&pid, "/usr/bin/baresip", &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        return rc == 0;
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

    void stop()
    {
        if (mControl >= 0)
            ::close(mControl);
        mControl = -1;
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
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
    std::filesystem::path mDir;
    int mControlPort = 0;
    int mControl = -1;
    int mToken = 0;
};

} // namespace bench
