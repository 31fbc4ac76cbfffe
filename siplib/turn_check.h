#pragma once
// Asks the TURN server for a relay with the configured credential once, as the library starts,
// and says what came of it. The stack asks again for every call but keeps a refusal among its own
// log lines and goes on without the relay: the call still connects, over whatever direct path
// there is, and nobody would learn why the media were not relayed. The relay granted here is
// given back at once.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

class TurnCheck {
public:
    using Clock = std::chrono::steady_clock;

    TurnCheck() = default;
    TurnCheck(const TurnCheck&) = delete;
    TurnCheck& operator=(const TurnCheck&) = delete;
    ~TurnCheck();

    // Starts asking server ("host" or "host:port", 3478 by default); the verdict comes from
    // poll(), also when the server cannot be reached at all.
    void start(const std::string& server, const std::string& user, const std::string& password, Clock::time_point now);
    bool running() const { return mStage != Stage::Idle; }

    struct Verdict {
        std::string text; // the line for the host, never holding the password
        // The credential was refused or the server is not there: asking again for every call
        // would only hold each call's INVITE back for seconds while the stack waits for the relay.
        bool relayUnusable = false;
    };
    // Reads the server's answers and asks again when one is overdue; the verdict once the outcome
    // is known, and the check is over.
    std::optional<Verdict> poll(Clock::time_point now);

private:
    enum class Stage { Idle, Unauthenticated, Authenticated };

    // Sends an Allocate (with the credential once the server named its realm and nonce).
    void sendAllocate(Clock::time_point now);
    void sendRequest(const std::string& encoded, Clock::time_point now);
    // Gives the relay just granted back, so it does not linger on the server.
    void release();
    Verdict finish(const std::string& text, bool relayUnusable);

    int mFd = -1;
    Stage mStage = Stage::Idle;
    std::string mServer, mUser, mPassword, mRealm, mNonce;
    std::string mTransaction; // of the request in flight
    std::string mLastRequest; // encoded, for resending
    Clock::time_point mNextResend;
    int mResends = 0;
    bool mStaleNonceRetried = false;
};
