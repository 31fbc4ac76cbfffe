#pragma once
// coturn as the TURN server of a test, on 127.0.0.1 with a folder of its own: long-term
// credentials for one user, loopback peers allowed (it refuses them otherwise), and its verbose
// log in a file the test reads to see allocations and relayed bytes.
#include <string>
#include <sys/types.h>

namespace siptest {

class TurnServer {
public:
    static constexpr const char* kRealm = "orvane.test";

    ~TurnServer();
    // True once it listens.
    bool start(const std::string& user, const std::string& password);
    void stop();
    int port() const { return mPort; }
    std::string address() const { return "127.0.0.1:" + std::to_string(mPort); }
    std::string log() const;

private:
    pid_t mPid = -1;
    int mPort = 0;
    std::string mDir;
};

} // namespace siptest
