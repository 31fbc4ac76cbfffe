/*
 * Turns call happenings into wire texts and broadcasts each one to the link's clients through
 * NotifyClient. Each notifier opens with a Traced object that logs Enter when built and Leave when
 * destroyed, so the Leave line is written after the send has returned. Messages about recordings
 * take their parties from parties(): the device number and Cid come from the shared call members,
 * while the far number comes from the Timed record, because the members' numbers may already be
 * cleared when recordings stop.
 */
#include "call/call_events.h"

#include "base/log.h"
#include "base/startup.h"
#include "call/call_members.h"
#include "link/link_server.h"
#include "link/wire_text.h"

namespace {

wire_text::CallParties parties(const CallMembers& call, const QString& farNumber)
{
    // Aggregate initialisation is positional: device number, then far number, then Cid, in the
    // order of CallParties' fields.
    return {call.mDeviceNumber, farNumber, call.mCid};
}

// Enter/leave lines around a notifier.
struct Traced {
    explicit Traced(const QString& name, const QString& detail = QString())
        : mName(name)
    {
        // The optional detail is appended right after the name, e.g. "Enter NotifyState, state=3".
        TraceDebug(QStringLiteral("Enter ") + name + detail);
    }
    ~Traced() { TraceDebug(QStringLiteral("Leave ") + mName); }
    QString mName;
};

} // namespace

void CallEvents::NotifyState(int state, const QString& typeText, bool success)
{
    Traced t(QStringLiteral("NotifyState"), QStringLiteral(", state=") + QString::number(state));
    // Initializing and Initialized get their own texts, and Ring sends nothing. Every other state
    // goes out with farNumber, which prefers the dialled number: with dial number "123" and caller
    // number "456" the message carries "123".
    switch (state) {
    case Initializing:
        mLink.NotifyClient(wire_text::stateInitializing());
        break;
    case Ring:
        break; // the caller's number is reported by ReportCallerNumber
    case Initialized: {
        // Only this case uses typeText and success; the service version is both shown locally and
        // sent.
        const QString version = GetServiceVersion();
        showMsg(QStringLiteral("服务版本:") + version, true);
        mLink.NotifyClient(wire_text::stateInitialized(mCall.mSerial, typeText, success, version));
        break;
    }
    default:
        mLink.NotifyClient(wire_text::stateWithNumber(state, mCall.farNumber()));
        break;
    }
}

void CallEvents::ReportCallerNumber(const QString& number)
{
    Traced t(QStringLiteral("ReportCallerNumber"), QStringLiteral(", number=") + number);
    // The number passes straight through; CallOperations::ReportCallerNumber decides whether a
    // call reports it at all.
    mLink.NotifyClient(wire_text::stateRinging(number));
}

void CallEvents::NotifyMicIn(bool present)
{
    Traced t(QStringLiteral("NotifyMicIn"));
    mLink.NotifyClient(wire_text::micIn(present));
}

void CallEvents::NotifyOnDTMF(const QString& digits)
{
    Traced t(QStringLiteral("NotifyOnDTMF"));
    mLink.NotifyClient(wire_text::dtmf(digits));
}

void CallEvents::NotifySipLoginResult(int accId, bool success)
{
    Traced t(QStringLiteral("NotifySipLoginResult"));
    mLink.NotifyClient(wire_text::sipLoginResult(accId, success));
}

void CallEvents::NotifyStartPlay(const Timed& play)
{
    Traced t(QStringLiteral("NotifyStartPlay"));
    mLink.NotifyClient(wire_text::startPlay(play.path, play.start));
}

void CallEvents::NotifyPlayed(const Timed& play)
{
    Traced t(QStringLiteral("NotifyPlayed"));
    mLink.NotifyClient(wire_text::played(play.path, play.start, play.stop));
}

void CallEvents::NotifyStartRecord(const Timed& record)
{
    Traced t(QStringLiteral("NotifyStartRecord"));
    // The far number comes from the record rather than the members, so a recording started before
    // a hang-up still names its call.
    mLink.NotifyClient(wire_text::startRecord(parties(mCall, record.farNumber), record.path, record.start));
}

void CallEvents::NotifyRecorded(const Timed& record, qint64 billedSeconds)
{
    Traced t(QStringLiteral("NotifyRecorded"));
    // The billed seconds are passed through unchanged; the start and stop stamps come from the
    // record.
    mLink.NotifyClient(wire_text::recorded(parties(mCall, record.farNumber), record.path, record.start, record.stop,
                                            billedSeconds));
}

void CallEvents::NotifySpeechTimeout(const Timed& record)
{
    Traced t(QStringLiteral("NotifySpeechTimeout"));
    mLink.NotifyClient(wire_text::speechTimeout(parties(mCall, record.farNumber), record.start, record.stop));
}

void CallEvents::NotifyConversationFinish(const Timed& whole, const QString& secondPath)
{
    Traced t(QStringLiteral("NotifyConversationFinish"));
    // The whole-call record supplies the first path and the times, and the second path is sent
    // alongside it.
    mLink.NotifyClient(wire_text::conversationFinish(parties(mCall, whole.farNumber), whole.path, secondPath,
                                                      whole.start, whole.stop));
}

void CallEvents::NotifyCallFailed(int reason)
{
    Traced t(QStringLiteral("NotifyCallFailed"));
    mLink.NotifyClient(wire_text::callFailed(reason));
}
