#include "turn_server.h"
#include "sip_harness.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace siptest {

TurnServer::~TurnServer()
{
    stop();
    if (!mDir.empty())
        std::filesystem::remove_all(mDir);
}

bool TurnServer::start(const std::string& user, const std::string& password)
{
    return startOn(user, password, "127.0.0.1", {});
}

bool TurnServer::startOn(const std::string& user, const std::string& password, const std::string& address,
                         const std::vector<std::string>& through)
{
    char dir[] = "/tmp/orv-turn-XXXXXX";
    if (!mkdtemp(dir))
        return false;
    mDir = dir;
    mPort = freeUdpPort();
    mAddress = address;
    std::vector<std::string> args = through;
    const std::vector<std::string> own = {
        "turnserver", "-n", "--listening-ip=" + address, "--relay-ip=" + address,
        "--listening-port=" + std::to_string(mPort), "--lt-cred-mech", "--user=" + user + ":" + password,
        std::string("--realm=") + kRealm, "--allow-loopback-peers", "--no-tls", "--no-dtls", "--no-cli",
        "--log-file=" + mDir + "/turn.log", "--simple-log", "--verbose", "--pidfile=" + mDir + "/turn.pid",
        // Its user database stays in the test's folder, not the system's.
        "--userdb=" + mDir + "/turndb"};
    args.insert(args.end(), own.begin(), own.end());
    mPid = fork();
    if (mPid == 0) {
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        freopen("/dev/null", "w", stdout);
        freopen("/dev/null", "w", stderr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    if (mPid < 0)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (waitpid(mPid, &status, WNOHANG) == mPid) {
            mPid = -1;
            return false;
        }
        if (log().find("UDP listener opened on: " + TurnServer::address()) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

void TurnServer::stop()
{
    if (mPid > 0) {
        kill(mPid, SIGTERM);
        waitpid(mPid, nullptr, 0);
    }
    mPid = -1;
}

std::string TurnServer::log() const
{
    std::ifstream in(mDir + "/turn.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace siptest
