/*
 * Turns call-side happenings into event texts built by event_text and broadcasts each through
 * mLink.NotifyClient, so every one is journaled and numbered for opted-in clients. Each notifier
 * first opens a Traced guard, whose constructor and destructor write the Enter and Leave debug
 * lines around it. Recording and conversation events name the call's parties from mCall plus the
 * far number kept in the Timed record.
 */
#include "link/event_notifier.h"

#include "call/call_members.h"
#include "host/log.h"
#include "host/startup.h"
#include "link/event_text.h"
#include "link/link_server.h"

namespace {

// Bundles the device number and cid of the current call with a far number the caller chooses, here
// the one stored with the recording.
event_text::CallParties parties(const CallMembers& call, const QString& farNumber)
{
    return {call.mDeviceNumber, farNumber, call.mCid};
}

// Enter/leave lines around a notifier.
struct Traced {
    explicit Traced(const QString& name, const QString& detail = QString())
        : mName(name)
    {
        TraceDebug(QStringLiteral("Enter ") + name + detail);
    }
    // Runs when the notifier returns, so the Leave line follows any lines that NotifyClient
    // writes.
    ~Traced() { TraceDebug(QStringLiteral("Leave ") + mName); }
    QString mName;
};

} // namespace

void EventNotifier::NotifyState(int state, const QString& typeText, bool success)
{
    Traced t(QStringLiteral("NotifyState"), QStringLiteral(", state=") + QString::number(state));
    switch (state) {
    case Initializing:
        mLink.NotifyClient(event_text::stateInitializing());
        break;
    case Ring:
        break; // the caller's number is reported by ReportCallerNumber
    case Initialized: {
        // The version is shown in the form and also sent, together with the device serial and the
        // type text, in the initialized event.
        const QString version = GetServiceVersion();
        showMsg(QStringLiteral("服务版本:") + version, true);
        mLink.NotifyClient(event_text::stateInitialized(mCall.mSerial, typeText, success, version));
        break;
    }
    default:
        // Every other state is reported with the far number the current call holds at that moment.
        mLink.NotifyClient(event_text::stateWithNumber(state, mCall.farNumber()));
        break;
    }
}

bool EventNotifier::ReportCallerNumber(const QString& number)
{
    Traced t(QStringLiteral("ReportCallerNumber"), QStringLiteral(", number=") + number);
    // Only the first number of a call is reported: while mCallerNumber holds a number, later
    // reports send nothing and return false.
    if (!mCall.mCallerNumber.isEmpty())
        return false;
    mCall.mCallerNumber = number;
    mLink.NotifyClient(event_text::stateRinging(number));
    return true;
}

void EventNotifier::NotifyMicIn(bool present)
{
    Traced t(QStringLiteral("NotifyMicIn"));
    mLink.NotifyClient(event_text::micIn(present));
}

void EventNotifier::NotifyOnDTMF(const QString& digits)
{
    Traced t(QStringLiteral("NotifyOnDTMF"));
    mLink.NotifyClient(event_text::dtmf(digits));
}

void EventNotifier::NotifySipLoginResult(int accId, bool success)
{
    Traced t(QStringLiteral("NotifySipLoginResult"));
    mLink.NotifyClient(event_text::sipLoginResult(accId, success));
}

void EventNotifier::NotifyStartPlay(const Timed& play)
{
    Traced t(QStringLiteral("NotifyStartPlay"));
    mLink.NotifyClient(event_text::startPlay(play.path, play.start));
}

void EventNotifier::NotifyPlayed(const Timed& play)
{
    Traced t(QStringLiteral("NotifyPlayed"));
    mLink.NotifyClient(event_text::played(play.path, play.start, play.stop));
}

void EventNotifier::NotifyStartRecord(const Timed& record)
{
    Traced t(QStringLiteral("NotifyStartRecord"));
    // The far number comes from the record rather than from mCall, so the event names the party
    // the file was recorded with.
    mLink.NotifyClient(event_text::startRecord(parties(mCall, record.farNumber), record.path, record.start));
}

void EventNotifier::NotifyRecorded(const Timed& record, qint64 billedSeconds)
{
    Traced t(QStringLiteral("NotifyRecorded"));
    mLink.NotifyClient(event_text::recorded(parties(mCall, record.farNumber), record.path, record.start, record.stop,
                                            billedSeconds));
}

void EventNotifier::NotifySpeechTimeout(const Timed& record)
{
    Traced t(QStringLiteral("NotifySpeechTimeout"));
    mLink.NotifyClient(event_text::speechTimeout(parties(mCall, record.farNumber), record.start, record.stop));
}

void EventNotifier::NotifyConversationFinish(const Timed& whole, const QString& secondPath)
{
    Traced t(QStringLiteral("NotifyConversationFinish"));
    mLink.NotifyClient(event_text::conversationFinish(parties(mCall, whole.farNumber), whole.path, secondPath,
                                                      whole.start, whole.stop));
}

void EventNotifier::NotifyCallFailed(int reason)
{
    Traced t(QStringLiteral("NotifyCallFailed"));
    mLink.NotifyClient(event_text::callFailed(reason));
}
