/*
 * Follows a call on a cloud call-back line by polling the provider for the agent's state, and
 * turns each answer into a line state, a return to Ready, a conversation or an error box. Polls
 * run through the deferred queue under one entry name registered in the constructor; cancelling
 * that name before queueing keeps at most one poll pending. Each check re-queues itself with one
 * try fewer until the state is among the expected ones or the tries run out. Every step first asks
 * line(), which is null unless the open SIP driver has a cloud side, so a poll that outlives its
 * line ends quietly.
 */
#include "call/cloud_calls.h"

#include "base/log.h"
#include "base/user_notice.h"
#include "call/call_core.h"
#include "call/call_operations.h"
#include "call/cloud_line.h"
#include "call/line_state_machine.h"
#include "call/softphone_calls.h"
#include "link/deferred_queue.h"

namespace {

const QString kPollName = QStringLiteral("MHCheckState");
const QString crlf = QStringLiteral("\r\n");
constexpr int kErrorBoxSeconds = 10;
// A call the provider gave up on while the agent's phone was never answered.
constexpr int kUnansweredCode = 408;
// From these codes on a failed call carries the provider's own error.
constexpr int kMihuaErrorFrom = 10000;
constexpr int kRongyingErrorFrom = 1000;

} // namespace

CloudCalls::CloudCalls(CallCore& core)
    : mCore(core)
{
    // A queued poll is rebuilt from its text arguments, but its third argument is ignored and
    // kCheckDelayMs used instead. Every re-check is therefore queued 1000 + 100 = 1100 ms after
    // the previous check, not progressively later.
    mCore.deferred().registerEntry(kPollName, [this](const QStringList& args) {
        MHCheckState(args.value(0), args.value(1).toInt(), kCheckDelayMs);
    });
}

CloudLine* CloudCalls::line()
{
    if (mCore.deviceKind != SipDevice)
        return nullptr;
    LineDriver* inUse = mCore.lineInUse();
    return inUse && inUse->isOpen() ? inUse->cloud() : nullptr;
}

void CloudCalls::startPoll(const Poll& poll)
{
    // The pending poll is cancelled first, so a queued poll from an earlier phase cannot run
    // beside the new one.
    mCore.deferred().CancelDeferred(kPollName);
    MHCheckState(QString::fromLatin1(poll.expected), poll.tries, kCheckDelayMs);
}

void CloudCalls::queuePoll(const Poll& poll, int delayMs)
{
    DeferredQueue& queue = mCore.deferred();
    queue.CancelDeferred(kPollName);
    queue.DeferCall(kPollName,
                    DeferredQueue::entryText(kPollName, {QString::fromLatin1(poll.expected), QString::number(poll.tries),
                                                         QString::number(kCheckDelayMs)}),
                    delayMs);
}

void CloudCalls::MHCheckState(const QString& expected, int tries, int delay)
{
    TraceDebug(QStringLiteral("Expected:") + expected + QStringLiteral(", CheckTimes:") + QString::number(tries));
    CloudLine* cloud = line();
    if (!cloud)
        return;
    const int state = cloud->agentState();
    // The request let other events run: the line may have gone meanwhile.
    if (!line())
        return;
    if (state == 0)
        mCore.line().SetState(NoRington, QStringLiteral("-1"));
    if (state > CloudLine::kProviderErrorAbove) {
        showProviderError(state);
        mCore.ops().DoSetReady();
        return;
    }
    // Example: expected "|1|4|" and state 3 means "|3|" is not found, so tries drops from 120 to
    // 119 and a re-check follows in 1100 ms. A state of -1 is handled the same way. When tries
    // falls below 0 the poll stops with no further action.
    if (!expected.contains(QLatin1Char('|') + QString::number(state) + QLatin1Char('|'))) {
        --tries;
        if (tries < 0)
            return;
        const int interval = delay + kRecheckExtraMs;
        mCore.deferred().DeferCall(kPollName,
                                   DeferredQueue::entryText(kPollName, {expected, QString::number(tries),
                                                                        QString::number(interval)}),
                                   interval);
        return;
    }
    switch (state) {
    // Idle while still Calling means the agent's phone was never answered, so the call fails with
    // 408; idle in any other state returns the line to Ready.
    case CloudLine::kAgentIdle:
        if (mCore.m().mState == Calling)
            mCore.softphone().OnFailConnected(0, kUnansweredCode);
        else
            mCore.ops().DoSetReady();
        break;
    case CloudLine::kAgentRinging:
        mCore.line().SetState(Calling, QStringLiteral("-1"));
        break;
    case CloudLine::kAgentInCall:
        mCore.ops().DoConversation();
        break;
    default:
        break;
    }
}

bool CloudCalls::hangUpAllowed()
{
    CloudLine* cloud = line();
    // Without a cloud line, or on Mihua, the PC may hang up. On Rongying the answer is always
    // false: the agent is either shown a notice or the line is made ready.
    if (!cloud || cloud->provider() != CloudLine::Rongying)
        return true;
    // The agent's phone holds the call: only the phone can end it.
    if (cloud->agentState() > CloudLine::kAgentIdle)
        showCountdownMessage(QStringLiteral("融营手机回拨模式不支持在PC端挂断！") + crlf + crlf
                                 + QStringLiteral("请先在手机上挂断电话..."),
                             kErrorBoxSeconds);
    else
        mCore.ops().DoSetReady();
    return false;
}

void CloudCalls::afterHangUp()
{
    CloudLine* cloud = line();
    // Only Mihua is polled after hang-up, allowing up to 5 re-checks for idle, which then makes
    // the line ready.
    if (cloud && cloud->provider() == CloudLine::Mihua)
        startPoll(kHangupPoll);
}

void CloudCalls::showCallError(int code)
{
    CloudLine* cloud = line();
    if (!cloud)
        return;
    // Codes below a provider's threshold show nothing.
    if (cloud->provider() == CloudLine::Mihua && code >= kMihuaErrorFrom) {
        showProviderError(code);
    } else if (cloud->provider() == CloudLine::Rongying && code >= kRongyingErrorFrom) {
        QString text = cloud->errorText(CloudLine::Rongying, code);
        // When the provider has no text for the code, the message of the last refused call is
        // shown instead.
        if (text.isEmpty())
            text = cloud->refusalMessage();
        errorBox(QStringLiteral("融营API接口返回错误号("), code, text);
    }
}

void CloudCalls::showProviderError(int code)
{
    CloudLine* cloud = line();
    // The box is shown even when the line is gone, with an empty text.
    errorBox(QStringLiteral("米话API接口返回错误号("), code, cloud ? cloud->errorText(CloudLine::Mihua, code) : QString());
}

void CloudCalls::errorBox(const QString& title, int code, const QString& text)
{
    showCountdownMessage(title + QString::number(code) + QStringLiteral("):") + crlf + crlf + QLatin1Char('\t') + text,
                         kErrorBoxSeconds);
}
