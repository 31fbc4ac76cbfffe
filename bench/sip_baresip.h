#pragma once
// baresip as a third user agent on the virtual headset, for the mouth-to-ear figures: a child
// process with a configuration folder of its own, its sound through ALSA's PulseAudio plugin
// (the "pulse" ALSA device, which follows PULSE_SERVER), calling the far end once with PCMU.
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace bench {

class HeadsetBaresip {
public:
    ~HeadsetBaresip()
    {
        if (mPid > 0) {
            ::kill(mPid, SIGTERM);
            // It hangs up and unregisters before it leaves; a second later it is made to.
            for (int i = 0; i < 20 && ::waitpid(mPid, nullptr, WNOHANG) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (::waitpid(mPid, nullptr, WNOHANG) == 0) {
                ::kill(mPid, SIGKILL);
                ::waitpid(mPid, nullptr, 0);
            }
        }
        if (!mDir.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(mDir, ec);
        }
    }

    // The program's path, empty when it is not installed.
    static std::string program()
    {
        for (const char* path : {"/usr/bin/baresip", "/usr/local/bin/baresip"}) {
            if (::access(path, X_OK) == 0)
                return path;
        }
        return {};
    }

    // Starts baresip calling sip:802 at the far end; its own output goes to a log in its folder.
    bool call(int farPort)
    {
        const std::string path = program();
        if (path.empty())
            return false;
        mDir = std::filesystem::temp_directory_path() / ("orv-baresip-" + std::to_string(::getpid()));
        std::filesystem::create_directories(mDir);
        const std::string far = "127.0.0.1:" + std::to_string(farPort);
        std::ofstream(mDir + "/config") << "poll_method\t\tpoll\n"
                                        << "sip_listen\t\t127.0.0.1:0\n"
                                        << "audio_player\t\talsa,pulse\n"
                                        << "audio_source\t\talsa,pulse\n"
                                        << "audio_alert\t\talsa,pulse\n"
                                        << "audio_srate\t\t8000\n"
                                        << "audio_channels\t\t1\n"
                                        << "module_path\t\t/usr/lib/baresip/modules\n"
                                        << "module\t\t\tg711.so\n"
                                        << "module\t\t\talsa.so\n"
                                        << "module_app\t\taccount.so\n"
                                        << "module_app\t\tmenu.so\n";
        std::ofstream(mDir + "/accounts") << "<sip:804@" << far << ">;regint=0;audio_codecs=PCMU\n";
        std::ofstream(mDir + "/contacts");
        const std::string dial = "/dial sip:802@" + far;
        std::vector<std::string> args{path, "-4", "-f", mDir, "-e", dial};
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, (mDir + "/log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        const int rc = posix_spawn(&mPid, path.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        return rc == 0;
    }

    // The last lines baresip wrote, for saying why its call did not come up.
    std::string logTail() const
    {
        std::ifstream in(mDir + "/log");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return text.size() > 600 ? text.substr(text.size() - 600) : text;
    }

private:
    std::string mDir;
    pid_t mPid = -1;
};

} // namespace bench
