/*
 * Carries out the call actions: placing a call, answering, starting the conversation, hanging up
 * and returning to Ready. Requests come from the client through CallTo, DialClicked, HandOn and
 * HandOff, and from line reports through CallLineEvents. Each action reads and writes the shared
 * CallMembers and moves the line through LineStateMachine. Several steps call pumpWait or
 * letPendingRun, which let other events run in the middle of an action, so after such waits the
 * code checks the state and call id again. mDialInProgress and mHangupStart keep DoCall and
 * DoHangup from running twice, and tick stamps space calls and hang-ups apart.
 */
#include "call/call_operations.h"

#include "base/clock.h"
#include "base/log.h"
#include "base/process_state.h"
#include "base/settings.h"
#include "base/startup.h"
#include "base/waits.h"
#include "base/working_values.h"
#include "call/call_core.h"
#include "call/cloud_calls.h"
#include "call/call_events.h"
#include "call/call_line_events.h"
#include "call/device_detection.h"
#include "call/line_state_machine.h"
#include "call/softphone_calls.h"
#include "link/deferred_queue.h"

#include <cstdlib>

namespace {

int elapsedSince(int tick)
{
    // The absolute difference gives a positive distance either way, e.g. now 10500 and tick 10000
    // give 500. A stamp of 0 yields the current tick itself.
    return std::abs(tickNow() - tick);
}

QString boolText(bool b)
{
    return b ? QStringLiteral("True") : QStringLiteral("False");
}

} // namespace

CallOperations::CallOperations(CallCore& core)
    : mCore(core)
{
}

bool CallOperations::callIntervalTooClose() const
{
    // True while fewer than kCallInterval ticks have passed since the last accepted call.
    return elapsedSince(mCore.m().mLastCallTime) < kCallInterval;
}

void CallOperations::CallTo(const QString& number, bool refused)
{
    CallMembers& m = mCore.m();
    Trace(QStringLiteral("request CallTo:") + number);
    // Running playback stops even when the request is then refused.
    if (mCore.media.isPlaying && mCore.media.isPlaying() && mCore.media.forceStopPlay)
        mCore.media.forceStopPlay();
    if (refused || callIntervalTooClose()) {
        Trace(QStringLiteral("call interval is too close, wait a moment before call again!"));
        return;
    }
    // The stamp is taken only once a call is accepted, so refused requests do not push back the
    // next allowed call.
    m.mLastCallTime = tickNow();
    // Hyphens are stripped, e.g. "010-1234" becomes "0101234".
    m.mDialNumber = QString(number).remove(QLatin1Char('-'));
    if (startup().aiMode)
        m.mMicIn = true;

    if (mCore.hookLine()) {
        // A hang-up still toggling the hook would refuse the toggle this call needs and leave
        // the line waiting for a handset: let it finish first.
        for (int waited = 0; mHangupStart != 0 && waited < 5000 && !processState().quitting; waited += 50)
            pumpWait(50);
        // DoCall raises the dial count, so comparing against this value shows whether the
        // hang-up's waits already dialled.
        const int dialsBefore = mDialCount;
        // WaitOffHook left by an earlier request whose hook toggle did not happen gets the
        // toggle again, so the new call is not lost.
        if (m.mState == Ready || m.mState == WaitOffHook) {
            if (m.mState == Ready)
                mCore.line().SetState(WaitOffHook, QStringLiteral("-1"));
            // DoHangup with keepNumbers true leaves mDialNumber set; on a hook line it hands
            // WaitOffHook to the driver's hangUp. Outside AI mode this happens only when the
            // handset reads as present.
            if (startup().aiMode || mCore.driver().readHandset())
                DoHangup(true, false);
        }
        // A box that reports the hook change at once has taken the line to Offhook during the
        // hang-up's waits, and entering Offhook has dialled already: never dial a number twice.
        if (m.mState == Offhook && mDialCount == dialsBefore)
            DoCall();
    } else if (mCore.deviceKind == SipDevice) {
        // SIP without a hook has nothing to toggle, so it dials at once.
        DoCall();
    }
}

void CallOperations::DoCall()
{
    CallMembers& m = mCore.m();
    Trace(QStringLiteral("Enter DoCall"));
    // A second DoCall while one is dialling returns at once.
    if (mDialInProgress)
        return;
    mDialInProgress = true;
    // A blank device number is replaced by eleven zeros, the same default as in CallMembers.
    if (m.mDeviceNumber.trimmed().isEmpty())
        m.mDeviceNumber = QStringLiteral("00000000000");
    m.mCutTones = true;
    // Waits in 500 ms steps until 2000 ticks have passed since the last hang-up. With no hang-up
    // yet (stamp 0) there is no wait once the tick count itself exceeds 2000.
    while (elapsedSince(m.mLastHangupTime) < 2000 && !processState().quitting)
        pumpWait(500);

    if (!m.mDialNumber.isEmpty()) {
        mCore.announceChange();
        if (mCore.deviceKind == SipDevice && mCore.sipActive()) {
            if (!placeSoftphoneCall())
                return;
        } else if (LineDriver* line = mCore.lineInUse()) {
            // Queued events get two rounds to run before the number goes to the line.
            letPendingRun();
            letPendingRun();
            // The count rises before dialling, so CallTo's check sees a dial that the line is
            // still carrying out.
            ++mDialCount;
            // The driver returns the number to keep; an empty result suppresses the dialling
            // message.
            m.mDialNumber = line->dial(m.mDialNumber);
        }
        if (!m.mDialNumber.isEmpty())
            showMsg(QStringLiteral("正在拨打:") + m.mDialNumber, true);
        mCore.announceChange();
    }
    mDialInProgress = false;
    Trace(QStringLiteral("Leave DoCall"));
}

bool CallOperations::placeSoftphoneCall()
{
    CallMembers& m = mCore.m();
    LineDriver* sip = mCore.lineInUse();
    // An unopened SIP line fails the call without touching the state.
    if (!sip || !sip->isOpen()) {
        mDialInProgress = false;
        return false;
    }
    m.mCutTones = false;
    m.mCallFailed = false;
    // The line says when dialling is under way; until then no state goes out.
    m.mState = Calling;
    ++mDialCount;
    // On failure: stop tones, play the fail tone while SIP is active, clear the number, go Ready,
    // and report Ready with success false.
    if (!sip->placeCall(m.mDialNumber)) {
        sip->stopTones(true);
        if (mCore.sipActive())
            sip->playFailTone();
        showMsg(QStringLiteral("呼叫失败"), true);
        m.mDialNumber.clear();
        Trace(QStringLiteral("Call Failed to SetReady"));
        DoSetReady();
        mCore.line().NotifyState(Ready, QString(), false);
        mDialInProgress = false;
        return false;
    }
    // A placed call is followed by a 2000 ms wait with events running.
    pumpWait(2000);
    return true;
}

void CallOperations::DoCallOutFinish()
{
    Trace(QStringLiteral("Enter DoCallOutFinish"));
    // The call stamp is renewed when dialling ends, so the interval check measures from this
    // point.
    mCore.m().mLastCallTime = tickNow();
    mCore.line().SetState(Calling, QStringLiteral("-1"));
    // Only with an open SIP line is the voice box's microphone connected to the line and a cloud
    // dial poll queued.
    if (softphoneLine()) {
        if (LineDriver* box = mCore.driverFor(VoiceBoxDevice))
            box->connectMicToLine(true);
        if (mCore.cloudCalls().line())
            mCore.cloudCalls().queuePoll(CloudCalls::kDialPoll, CloudCalls::kDialPollStartMs);
    }
    Trace(QStringLiteral("Leave DoCallOutFinish"));
}

void CallOperations::DoOffHook()
{
    CallMembers& m = mCore.m();
    // The numbers survive only for an outgoing call or a ringing one; picking up in any other
    // state starts clean.
    if (m.mState != Calling && m.mState != Ring) {
        m.mCallerNumber.clear();
        m.mDialNumber.clear();
    }
    if (mCore.hookLine()) {
        mCore.driver().connectMicToLine(true);
        mCore.driver().takeOffHook();
        // Entering Offhook may dial a pending number, as CallTo relies on.
        mCore.line().SetState(Offhook, QStringLiteral("-1"));
    } else if (mCore.deviceKind == SipDevice && !m.mCallerNumber.isEmpty()) {
        // A softphone call is answered only when the line is open and SIP is active, but
        // DoAnwserCall runs either way.
        if (LineDriver* sip = softphoneLine(); sip && mCore.sipActive())
            sip->answerCall(m.mCallId);
        DoAnwserCall();
    }
}

void CallOperations::DoAnwserCall()
{
    CallMembers& m = mCore.m();
    Trace(QStringLiteral("Enter DoAnwserCall"));
    if (m.mDeviceNumber.trimmed().isEmpty())
        m.mDeviceNumber = QStringLiteral("00000000000");
    const QString text = QStringLiteral("已接听来电，来电号码:") + m.mCallerNumber;
    showMsg(text, true);
    // The call id is saved before events can run, so a different call ringing meanwhile can be
    // told apart.
    const int answering = m.mCallId;
    mCore.announceChange();
    letPendingRun();
    letPendingRun();
    // The pending events can end this call (a caller hanging up at the answer) and ring the next
    // one: that call is not answered, and no conversation is begun for it.
    if (m.mState == Ready || m.mCallId != answering) {
        Trace(QStringLiteral("Leave DoAnwserCall, the call ended while it was answered"));
        return;
    }
    // The answer is recorded only after both checks pass, so a call that ended is not marked
    // answered.
    m.mCallerAnswered = true;
    DoConversation();
    Trace(QStringLiteral("Leave DoAnwserCall"));
}

void CallOperations::DoConversation()
{
    CallMembers& m = mCore.m();
    Trace(QStringLiteral("Enter DoConversation, mInConversation=") + boolText(m.mInConversation));
    // The body runs once per call; DoSetReady and a SIP hang-up clear the flag again.
    if (!m.mInConversation) {
        if (m.mState == Ready) {
            Trace(QStringLiteral("Leave DoConversation, mState is ready"));
            return;
        }
        m.mInConversation = true;
        LineDriver* sip = mCore.sipActive() ? softphoneLine() : nullptr;
        if (mCore.sipActive()) {
            if (sip)
                sip->stopTones(false);
            // While SIP carries the audio, the overSampleTo16k setting is turned off at each
            // conversation start.
            mCore.settings().set(QStringLiteral("overSampleTo16k"), false);
        }
        const MediaHooks& media = mCore.media;
        // Outside AI mode the call is recorded. In AI mode a conversation folder is made, the
        // settings are written beside it, and the whole call is recorded only when aiWholeCall is
        // set.
        if (!startup().aiMode) {
            if (media.DoCallRecord)
                media.DoCallRecord();
        } else {
            if (media.MakeConversationFolder)
                media.MakeConversationFolder();
            if (media.conversationFolder && mCore.host().writeConfigLog)
                mCore.host().writeConfigLog(media.conversationFolder());
            if (startup().aiWholeCall && media.DoCallRecord)
                media.DoCallRecord();
        }
        // Starting the recording lets pending events run: a far party that hung up at once has
        // already returned the line to Ready, and the conversation is not announced.
        if (!m.mInConversation || m.mState == Ready) {
            Trace(QStringLiteral("Leave DoConversation, the call ended while it began"));
            return;
        }
        showMsg(QStringLiteral("开始新通话"), true);
        // Softphone call audio starts with the levels kept in the core, and only outside AI mode.
        if (sip && !startup().aiMode)
            sip->startCallAudio(mCore.sipMicLevel(), mCore.sipSpeakerLevel());
        QString prompt;
        // An incoming number takes precedence; an outgoing call already marked failed does not
        // enter Conversation.
        if (!m.mCallerNumber.isEmpty()) {
            prompt = QStringLiteral("通话中，来电号码:") + m.mCallerNumber;
            mCore.announceChange();
            mCore.line().SetState(Conversation, QString());
        } else if (!m.mDialNumber.isEmpty()) {
            prompt = QStringLiteral("通话中, 去电号码:") + m.mDialNumber;
            mCore.announceChange();
            if (!m.mCallFailed)
                mCore.line().SetState(Conversation, QString());
        }
        Trace(prompt);
        // A cloud call is followed from here on. The first check runs once the line shows the
        // conversation: a call that has already ended then ends as an answered one.
        if (mCore.sipActive() && mCore.cloudCalls().line())
            mCore.cloudCalls().startPoll(CloudCalls::kConversationPoll);
    }
    Trace(QStringLiteral("Leave DoConversation, mInConversation=") + boolText(m.mInConversation));
}

void CallOperations::DoHangup(bool keepNumbers, bool soft)
{
    CallMembers& m = mCore.m();
    Trace(QStringLiteral("Enter DoHangup"));
    // mHangupStart stays nonzero while a hang-up is running, so a DoHangup that arrives during its
    // waits within kHangupWindow is refused.
    if (mHangupStart != 0 && elapsedSince(mHangupStart) < kHangupWindow) {
        Trace(QStringLiteral("Leave DoHangup, click too fast!"));
        return;
    }
    mHangupStart = tickNow();
    // 0 means no hang-up is running, so a tick of exactly 0 is stored as 1.
    if (mHangupStart == 0)
        mHangupStart = 1;
    m.mCutTones = true;

    if (mCore.sipActive()) {
        if (LineDriver* sip = softphoneLine())
            sip->stopTones(true);
        // The hang-up stamp is renewed only when none exists or 3000 ticks have passed; otherwise
        // the older stamp stays and DoCall's 2000-tick wait counts from it.
        if (m.mLastHangupTime <= 0 || elapsedSince(m.mLastHangupTime) >= 3000)
            m.mLastHangupTime = tickNow();
        else
            Trace(QStringLiteral("hangup interval is too close, wait a moment before hangup again!"));
        // A hang-up waits until 2000 ticks have passed since the last call began.
        while (elapsedSince(m.mLastCallTime) < 2000 && !processState().quitting)
            pumpWait(500);
    }

    // With neither number set there is nothing to hang up; the line is only sent to Ready if it is
    // not there already.
    if (m.mCallerNumber.isEmpty() && m.mDialNumber.isEmpty()) {
        showMsg(QStringLiteral("通话已断开，无需再次挂断"), true);
        if (m.mState != Ready) {
            Trace(QStringLiteral("Hangup To Direct SetReady"));
            DoSetReady();
        }
    } else {
        showMsg(QStringLiteral("正在挂断当前电话, ")
                    + (!m.mCallerNumber.isEmpty() ? QStringLiteral("来电号码:") + m.mCallerNumber
                                                  : QStringLiteral("去电号码:") + m.mDialNumber),
                true);
    }

    // The softphone call is ended only when it is actually in progress: SIP is active, the state
    // is not Ready, and the call is in conversation or calling.
    if (mCore.deviceKind == SipDevice && mCore.sipActive() && m.mState != Ready
        && (m.mInConversation || m.mState == Calling || m.mState == Conversation)) {
        // A provider may leave the call to the agent's phone: the line is then not touched.
        if (!mCore.cloudCalls().hangUpAllowed())
            return;
        m.mInConversation = false;
        if (LineDriver* sip = softphoneLine())
            sip->endCall(m.mCallId);
        pumpWait(500);
        mCore.cloudCalls().afterHangUp();
    }

    // CallTo passes true so the number it is about to dial survives the hook toggle.
    if (!keepNumbers) {
        m.mCallerNumber.clear();
        m.mDialNumber.clear();
    }

    if (LineDriver* line = mCore.hookLine() ? mCore.lineInUse() : nullptr) {
        // A soft hang-up goes Ready and closes the line, then reopens it with the detection guard
        // raised and lowers the guard afterwards; the driver's own hangUp is not called.
        if (soft) {
            DoSetReady();
            mCore.closeLine();
            mCore.detection().setGuard(true);
            line->open(false);
            mCore.detection().setGuard(false);
            mHangupStart = 0;
            return;
        }
        // A hard hang-up hands the driver the current state.
        line->hangUp(static_cast<LineState>(m.mState));
    }
    mHangupStart = 0;
    Trace(QStringLiteral("Leave DoHangup"));
}

void CallOperations::DoSetReady()
{
    CallMembers& m = mCore.m();
    Trace(QStringLiteral("Enter DoSetReady"));
    // Already at Ready, or with a SIP registration error, the line keeps its state and nothing is
    // stopped.
    if (m.mState == Ready) {
        Trace(QStringLiteral("Leave DoSetReady, alreay in ready state"));
        return;
    }
    if (m.mSipRegistrationError) {
        Trace(QStringLiteral("Leave DoSetReady, Pjsip Register Error"));
        return;
    }
    // Queued deferred entries such as a replayed CallTo are dropped, so they cannot run on the
    // fresh Ready line.
    mCore.deferred().CancelAllDeferred();
    m.mCallFailed = false;
    m.mInConversation = false;
    m.mCutTones = false;
    mCore.lineEventHandler().resetDropCount();
    mCore.softphone().resetBusyNotice();

    const MediaHooks& media = mCore.media;
    // Playback and recordings stop before the state changes to Ready.
    if (media.forceStopPlay)
        media.forceStopPlay();
    if (media.DoStopCallAllRecord)
        media.DoStopCallAllRecord();
    if (media.DoStopCallRecord)
        media.DoStopCallRecord(false);

    mCore.line().SetState(Ready, QStringLiteral("0"));

    // An open SIP line is always routed for Ready; while SIP is active the handset is also
    // reported present and the voice box's microphone is taken off the line.
    if (LineDriver* sip = softphoneLine()) {
        sip->routeForReady();
        if (mCore.sipActive()) {
            mCore.events().NotifyMicIn(true);
            if (LineDriver* box = mCore.driverFor(VoiceBoxDevice))
                box->connectMicToLine(false);
        }
    }
    if (LineDriver* line = mCore.hookLine() ? mCore.lineInUse() : nullptr) {
        line->routeForReady();
        // In AI mode on a hook line the day log is not rolled.
        if (startup().aiMode) {
            Trace(QStringLiteral("Leave DoSetReady"));
            return;
        }
    }
    DayLog::instance().RollLogFile();
    Trace(QStringLiteral("Leave DoSetReady"));
}

void CallOperations::ReportCallerNumber(const QString& number)
{
    CallMembers& m = mCore.m();
    // Only the first number of a call is kept; repeated caller-id reports are ignored until the
    // numbers are cleared.
    if (!m.mCallerNumber.isEmpty())
        return;
    // A new incoming call: an answer to an earlier one must not hide that this one is missed.
    m.mCallerAnswered = false;
    m.mCallerNumber = number;
    mCore.events().ReportCallerNumber(number);
    mCore.announceChange();
}

void CallOperations::HandOn()
{
    // Taking the handset stops the line-check timer and moves to Offhook with an empty type text.
    mCore.line().tmrLineCheck().stop();
    mCore.driver().takeOffHook();
    mCore.line().SetState(Offhook, QString());
}

void CallOperations::HandOff()
{
    // On a hook line the driver only puts the hook down and the line reports the result; other
    // lines get a full hang-up that clears the numbers.
    if (mCore.hookLine())
        mCore.driver().putOnHook();
    else
        DoHangup(false, false);
}

void CallOperations::DialClicked(const QString& number)
{
    const int state = mCore.m().mState;
    // Dialling is accepted only at Offhook, Ready or WaitOffHook; in any other state the click is
    // ignored.
    if (state == Offhook || state == Ready || state == WaitOffHook)
        CallTo(number);
}

LineDriver* CallOperations::softphoneLine()
{
    LineDriver* sip = mCore.driverFor(SipDevice);
    // The SIP driver counts only while it is open, so each caller checks for null to cover both a
    // missing and a closed softphone.
    return sip && sip->isOpen() ? sip : nullptr;
}
