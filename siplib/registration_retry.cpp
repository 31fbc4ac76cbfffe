/*
 * Decides when one account should be registered again. Each confirmation records when the
 * registration ends and resets the backoff. A failure or a lapse clears that end and, unless the
 * failure was a refusal, schedules an attempt. The caller polls due to learn when to register.
 */
#include "siplib/registration_retry.h"

#include <algorithm>

namespace {

constexpr int kFirstRetrySeconds = 2;
constexpr int kLongestRetrySeconds = 60;
// A registrar asking for more is not waited for longer than this.
constexpr int kLongestRetryAfterSeconds = 600;
// The refresh is sent well before the end; past the end by this, it did not succeed.
constexpr auto kLapseGrace = std::chrono::seconds(2);

} // namespace

bool RegistrationRetry::passes(int code)
{
    return code == 0 || code == 408 || code == 480 || (code >= 500 && code <= 599);
}

bool RegistrationRetry::registered(int expiresSeconds, Clock::time_point now)
{
    // The end is at least 1 s away, plus 2 s of grace; an expiry of 600 s ends 602 s from now.
    mEnds = now + std::chrono::seconds(std::max(expiresSeconds, 1)) + kLapseGrace;
    mDue.reset();
    mAttempts = 0;
    const bool news = !mConfirmed;
    mConfirmed = true;
    return news;
}

void RegistrationRetry::scheduleNext(Clock::time_point now, int retryAfterSeconds)
{
    const int shift = std::min(mAttempts, 5);
    ++mAttempts;
    // Successive attempts wait 2, 4, 8, 16, 32 s, then 64 s capped to 60. A Retry-After of 120
    // raises the wait to 120, and one of 900 is clamped to 600.
    int seconds = std::min(kFirstRetrySeconds << shift, kLongestRetrySeconds);
    seconds = std::max(seconds, std::clamp(retryAfterSeconds, 0, kLongestRetryAfterSeconds));
    mDue = now + std::chrono::seconds(seconds);
}

void RegistrationRetry::failed(int code, int retryAfterSeconds, Clock::time_point now)
{
    mConfirmed = false;
    mEnds.reset();
    // For a refusal the pending attempt is dropped, so retrying() turns false and due never fires.
    if (!passes(code)) {
        mDue.reset();
        return;
    }
    scheduleNext(now, retryAfterSeconds);
}

bool RegistrationRetry::lapsed(Clock::time_point now)
{
    if (!mEnds || now < *mEnds)
        return false;
    mEnds.reset();
    mConfirmed = false;
    scheduleNext(now, 0);
    return true;
}

bool RegistrationRetry::due(Clock::time_point now)
{
    if (!mDue || now < *mDue)
        return false;
    scheduleNext(now, 0);
    return true;
}
