// When a registration is tried again: after its end passes unconfirmed or a failure that may
// pass, sooner first, then at most a minute apart; never after refused credentials.
#include "siplib/registration_retry.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Clock = RegistrationRetry::Clock;

// Seconds between the attempts made over the given time, polled each second.
std::vector<int> attemptGaps(RegistrationRetry& retry, Clock::time_point from, int seconds)
{
    // Each gap is the time since the previous due() answer that was true; last starts at 0, so the
    // first gap is counted from `from` itself.
    std::vector<int> gaps;
    int last = 0;
    for (int s = 1; s <= seconds; ++s) {
        if (retry.due(from + std::chrono::seconds(s))) {
            gaps.push_back(s - last);
            last = s;
        }
    }
    return gaps;
}

TEST(RegistrationRetry, AFailureThatMayPassIsRetriedSoonerFirstThenAMinuteApart)
{
    // Traced for every code here: attempts fall at 2, 6, 14, 30, 62, 122, 182 and 242 s; the next
    // would be at 302, past 250, so exactly eight gaps are expected.
    for (const int code : {0, 408, 480, 500, 503, 504}) {
        RegistrationRetry retry;
        const auto start = Clock::now();
        retry.failed(code, 0, start);
        EXPECT_EQ(attemptGaps(retry, start, 250), (std::vector<int>{2, 4, 8, 16, 32, 60, 60, 60})) << code;
    }
}

TEST(RegistrationRetry, RefusedCredentialsAndOtherRefusalsAreNotRetried)
{
    // Refusals are expected to leave nothing pending: retrying() is false and due() is never true
    // in 100 s.
    for (const int code : {401, 403, 404, 407, 603}) {
        RegistrationRetry retry;
        const auto start = Clock::now();
        retry.failed(code, 0, start);
        EXPECT_FALSE(retry.retrying()) << code;
        EXPECT_TRUE(attemptGaps(retry, start, 100).empty()) << code;
    }
}

TEST(RegistrationRetry, TheRegistrarsRetryAfterIsWaitedForUpToTenMinutes)
{
    RegistrationRetry retry;
    const auto start = Clock::now();
    // The second argument is the registrar's wait in seconds: 30 makes the attempt due at exactly
    // 30 s, not at 29.
    retry.failed(503, 30, start);
    EXPECT_FALSE(retry.due(start + std::chrono::seconds(29)));
    EXPECT_TRUE(retry.due(start + std::chrono::seconds(30)));
    RegistrationRetry patient;
    // 100000 seconds is expected to be capped at 600.
    patient.failed(503, 100000, start);
    EXPECT_FALSE(patient.due(start + std::chrono::seconds(599)));
    EXPECT_TRUE(patient.due(start + std::chrono::seconds(600)));
}

TEST(RegistrationRetry, AConfirmedRegistrationLapsesOnceAfterItsEndAndAConfirmationStopsTheRetries)
{
    RegistrationRetry retry;
    const auto start = Clock::now();
    // The expected lapse comes two seconds past the end, so the refresh at 9 moves it from 12 to 9
    // + 10 + 2 = 21.
    EXPECT_TRUE(retry.registered(10, start));
    EXPECT_FALSE(retry.registered(10, start + std::chrono::seconds(9))) << "a refresh is no news";
    EXPECT_FALSE(retry.lapsed(start + std::chrono::seconds(20)));
    EXPECT_TRUE(retry.lapsed(start + std::chrono::seconds(21)));
    EXPECT_TRUE(retry.registered(10, start));
    EXPECT_FALSE(retry.lapsed(start + std::chrono::seconds(11)));
    EXPECT_TRUE(retry.lapsed(start + std::chrono::seconds(12)));
    // A lapse is expected to be reported only once per end.
    EXPECT_FALSE(retry.lapsed(start + std::chrono::seconds(13)));
    EXPECT_TRUE(retry.retrying());
    EXPECT_TRUE(retry.due(start + std::chrono::seconds(14)));
    // A confirmation after a lapse counts as news again and is expected to clear the pending
    // retry.
    EXPECT_TRUE(retry.registered(10, start + std::chrono::seconds(15))) << "confirmed again after a lapse";
    EXPECT_FALSE(retry.retrying());
    EXPECT_FALSE(retry.due(start + std::chrono::seconds(20)));
}

} // namespace
