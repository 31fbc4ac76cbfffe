/*
 * Traces a countdown notice, then emits it through the single UserNotices object to any connected
 * window.
 */
#include "base/user_notice.h"

#include "base/log.h"

UserNotices& UserNotices::instance()
{
    static UserNotices notices;
    return notices;
}

void showCountdownMessage(const QString& text, int seconds)
{
    Trace(text);
    emit UserNotices::instance().countdownRequested(text, seconds);
}
