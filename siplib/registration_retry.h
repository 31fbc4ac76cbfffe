#pragma once
// Keeps an account registered. A registrar that restarts, stops answering or answers 503 for a
// while must not leave the account unregistered until someone notices. The SIP stack retries a
// failed refresh by itself only after a long wait and says nothing while the registration has
// in fact ended, so the registration's end is watched here: once it passes with no fresh
// confirmation, or a registration fails in a way that may pass, the account is registered again
// on its own, soon at first, then at most a minute apart (or as late as the registrar's
// Retry-After asks), until it is confirmed. A refusal of the credentials is not retried: a wrong
// password sent again and again locks accounts at providers.
#include <chrono>
#include <optional>

class RegistrationRetry {
public:
    using Clock = std::chrono::steady_clock;

    // Confirmed for this many seconds from now. True when this is news: the first confirmation,
    // or the first after a failure or a lapse; a refresh that only confirms again is not.
    bool registered(int expiresSeconds, Clock::time_point now);
    // The registration failed with this SIP code (0: no answer at all); retryAfterSeconds as the
    // registrar asked, 0 when it did not.
    void failed(int code, int retryAfterSeconds, Clock::time_point now);
    // True once when the confirmed registration ended without a new confirmation; the retries
    // are then under way.
    bool lapsed(Clock::time_point now);
    // True when an attempt is due; the next one is then scheduled, until a confirmation.
    bool due(Clock::time_point now);
    bool retrying() const { return mDue.has_value(); }
    // Failures that may pass: no answer, the registrar unavailable or failing.
    static bool passes(int code);

private:
    void scheduleNext(Clock::time_point now, int retryAfterSeconds);

    bool mConfirmed = false;
    std::optional<Clock::time_point> mEnds;
    std::optional<Clock::time_point> mDue;
    int mAttempts = 0;
};
