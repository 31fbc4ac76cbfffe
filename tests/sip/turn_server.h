#pragma once
// coturn as the TURN server of a test, on 127.0.0.1 with a folder of its own: long-term
// credentials for one user, loopback peers allowed (it refuses them otherwise), and its verbose
// log in a file the test reads to see allocations and relayed bytes.
#include <string>
#include <sys/types.h>
#include <vector>

namespace siptest {

class TurnServer {
public:
    static constexpr const char* kRealm = "orvane.test";

    ~TurnServer();
    // True once it listens.
    bool start(const std::string& user, const std::string& password);
    // The same on another address (listening and relaying), run through the command given (e.g.
    // "ip netns exec NAME").
    bool startOn(const std::string& user, const std::string& password, const std::string& address,
                 const std::vector<std::string>& through);
    void stop();
    int port() const { return mPort; }
    std::string address() const { return mAddress + ":" + std::to_string(mPort); }
    std::string log() const;

private:
    pid_t mPid = -1;
    int mPort = 0;
    std::string mAddress = "127.0.0.1";
    std::string mDir;
};

} // namespace siptest
