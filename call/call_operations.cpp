#include "call/call_operations.h"

#include "call/call_core.h"
#include "call/device_detection.h"
#include "call/line_state_machine.h"
#include "drivers/sip/sip_driver.h"
#include "drivers/voicebox/voicebox_driver.h"
#include "host/apply_settings.h"
#include "host/clock.h"
#include "host/log.h"
#include "host/service.h"
#include "host/startup.h"
#include "host/waits.h"
#include "link/deferred_queue.h"
#include "link/event_notifier.h"

#include <cstdlib>

namespace {

int elapsedSince(int tick)
{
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

void CallOperations::CallTo(const QString& number)
{
    CallMembers& m = mCore.m();
    Trace(QStringLiteral("request CallTo:") + number);
    if (mCore.media.isPlaying && mCore.media.isPlaying() && mCore.media.forceStopPlay)
        mCore.media.forceStopPlay();
    if (elapsedSince(m.mLastCallTime) < kCallInterval) {
        Trace(QStringLiteral("call interval is too close, wait a moment before call again!"));
        return;
    }
    m.mLastCallTime = tickNow();
    m.mDialNumber = QString(number).remove(QLatin1Char('-'));
    if (startup().aiMode)
        m.mMicIn = true;

    if (mCore.deviceKind == VoiceBoxDevice) {
        // A hang-up still toggling the hook would refuse the toggle this call needs and leave
        // the line waiting for a handset: let it finish first.
        for (int waited = 0; mHangupStart != 0 && waited < 5000 && !startup().quitting; waited += 50)
            pumpWait(50);
        const int dialsBefore = mDialCount;
        // WaitOffHook left by an earlier request whose hook toggle did not happen gets the
        // toggle again, so the new call is not lost.
        if (m.mState == Ready || m.mState == WaitOffHook) {
            if (m.mState == Ready)
                mCore.line().SetState(WaitOffHook, QStringLiteral("-1"));
            if (startup().aiMode || mCore.box().ReadMicIn())
                DoHangup(true, false);
        }
        // A box that reports the hook change at once has taken the line to Offhook during the
        // hang-up's waits, and entering Offhook has dialled already: never dial a number twice.
        if (m.mState == Offhook && mDialCount == dialsBefore)
            DoCall();
    } else if (mCore.deviceKind == SipDevice) {
        DoCall();
    }
}

void CallOperations::DoCall()
{
    CallMembers& m = mCore.m();
    Trace(QStringLiteral("Enter DoCall"));
    if (mDialInProgress)
        return;
    mDialInProgress = true;
    if (m.mDeviceNumber.trimmed().isEmpty())
        m.mDeviceNumber = QStringLiteral("00000000000");
    m.mCutTones = true;
    while (elapsedSince(m.mLastHangupTime) < 2000 && !startup().quitting)
        pumpWait(500);

    if (!m.mDialNumber.isEmpty()) {
        LineView& v = mCore.view();
        v.dialEnabled = false;
        v.hangupEnabled = true;
        mCore.viewChanged();
        if (mCore.deviceKind == SipDevice && mCore.sipActive()) {
            SipDriver* sip = mCore.sip();
            if (!sip) {
                mDialInProgress = false;
                return;
            }
            m.mCutTones = false;
            m.mCallFailed = false;
            m.mState = Calling;
            if (mCore.values().playDigits) {
                sip->StopBusy();
                sip->StopFail();
                sip->PlayDigits(m.mDialNumber);
            }
            ++mDialCount;
            if (!sip->MakeCall(sip->accId(), m.mDialNumber)) {
                sip->StopDigits();
                sip->PlayFailTone();
                showMsg(QStringLiteral("呼叫失败"), true);
                m.mDialNumber.clear();
                Trace(QStringLiteral("Call Failed to SetReady"));
                DoSetReady();
                mCore.line().NotifyState(Ready, QString(), false);
                mDialInProgress = false;
                return;
            }
            pumpWait(2000);
        } else if (mCore.deviceKind == VoiceBoxDevice) {
            letPendingRun();
            letPendingRun();
            QString buffer = m.mDialNumber;
            ++mDialCount;
            mCore.box().general(1, 0, buffer);
            m.mDialNumber = buffer;
        }
        if (!m.mDialNumber.isEmpty()) {
            mCore.setPrompt(QStringLiteral("正在拨打:") + m.mDialNumber);
            showMsg(QStringLiteral("正在拨打:") + m.mDialNumber, true);
        }
        mCore.viewChanged();
    }
    mDialInProgress = false;
    Trace(QStringLiteral("Leave DoCall"));
}

void CallOperations::DoCallOutFinish()
{
    Trace(QStringLiteral("Enter DoCallOutFinish"));
    mCore.m().mLastCallTime = tickNow();
    mCore.line().SetState(Calling, QStringLiteral("-1"));
    if (SipDriver* sip = mCore.sip()) {
        mCore.box().ConnectMicToLine(true);
        if (sip->cloudMode()) {
            mCore.deferred().CancelDeferred(QStringLiteral("MHCheckState"));
            mCore.deferred().DeferCall(QStringLiteral("MHCheckState"),
                                       QStringLiteral("MHCheckState|--||1|4||--|120|--|1000"), 4000);
        }
    }
    Trace(QStringLiteral("Leave DoCallOutFinish"));
}

void CallOperations::DoOffHook()
{
    CallMembers& m = mCore.m();
    if (m.mState != Calling && m.mState != Ring) {
        m.mCallerNumber.clear();
        m.mDialNumber.clear();
    }
    if (mCore.deviceKind == VoiceBoxDevice) {
        mCore.box().ConnectMicToLine(true);
        mCore.box().setCtrl(2, 1);
        mCore.line().SetState(Offhook, QStringLiteral("-1"));
    } else if (mCore.deviceKind == SipDevice && !m.mCallerNumber.isEmpty()) {
        if (mCore.sipActive() && mCore.sip())
            mCore.sip()->Answer(mCore.sip()->accId(), m.mCallId, 200);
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
    LineView& v = mCore.view();
    v.prompt = text;
    v.answerVisible = false;
    v.dialVisible = true;
    v.dialEnabled = false;
    v.hangupEnabled = true;
    mCore.viewChanged();
    letPendingRun();
    letPendingRun();
    m.mCallerAnswered = true;
    DoConversation();
    Trace(QStringLiteral("Leave DoAnwserCall"));
}

void CallOperations::DoConversation()
{
    CallMembers& m = mCore.m();
    Trace(QStringLiteral("Enter DoConversation, mInConversation=") + boolText(m.mInConversation));
    if (!m.mInConversation) {
        if (m.mState == Ready) {
            Trace(QStringLiteral("Leave DoConversation, mState is ready"));
            return;
        }
        m.mInConversation = true;
        SipDriver* sip = mCore.sip();
        if (mCore.sipActive()) {
            if (mCore.values().playDigits && sip) {
                sip->StopBusy();
                sip->StopFail();
            }
            mCore.settings().set(QStringLiteral("overSampleTo16k"), false);
        }
        const MediaHooks& media = mCore.media;
        if (!startup().aiMode) {
            if (media.DoCallRecord)
                media.DoCallRecord();
        } else {
            if (media.MakeConversationFolder)
                media.MakeConversationFolder();
            if (media.conversationFolder)
                WriteConfigLog(mCore.settings(), media.conversationFolder());
            if (startup().aiWholeCall && media.DoCallRecord)
                media.DoCallRecord();
        }
        showMsg(QStringLiteral("开始新通话"), true);
        if (mCore.sipActive() && sip) {
            if (!startup().aiMode) {
                sip->ConnectMic(true);
                sip->ConnectSpk(true);
            }
            if (sip->cloudMode()) {
                mCore.deferred().CancelDeferred(QStringLiteral("MHCheckState"));
                mCore.deferred().DeferCall(QStringLiteral("MHCheckState"),
                                           QStringLiteral("MHCheckState|--||1||--|3600|--|1000"), 1);
            }
        }
        QString prompt;
        if (!m.mCallerNumber.isEmpty()) {
            prompt = QStringLiteral("通话中，来电号码:") + m.mCallerNumber;
            mCore.setPrompt(prompt);
            mCore.line().SetState(Conversation, QString());
        } else if (!m.mDialNumber.isEmpty()) {
            prompt = QStringLiteral("通话中, 去电号码:") + m.mDialNumber;
            mCore.setPrompt(prompt);
            if (!m.mCallFailed)
                mCore.line().SetState(Conversation, QString());
        }
        Trace(prompt);
    }
    Trace(QStringLiteral("Leave DoConversation, mInConversation=") + boolText(m.mInConversation));
}

void CallOperations::DoHangup(bool keepNumbers, bool soft)
{
    CallMembers& m = mCore.m();
    Trace(QStringLiteral("Enter DoHangup"));
    if (mHangupStart != 0 && elapsedSince(mHangupStart) < kHangupWindow) {
        Trace(QStringLiteral("Leave DoHangup, click too fast!"));
        return;
    }
    mHangupStart = tickNow();
    if (mHangupStart == 0)
        mHangupStart = 1;
    m.mCutTones = true;

    SipDriver* sip = mCore.sip();
    if (mCore.sipActive()) {
        if (mCore.values().playDigits && sip) {
            sip->StopBusy();
            sip->StopFail();
            sip->StopDigits();
        }
        if (m.mLastHangupTime <= 0 || elapsedSince(m.mLastHangupTime) >= 3000)
            m.mLastHangupTime = tickNow();
        else
            Trace(QStringLiteral("hangup interval is too close, wait a moment before hangup again!"));
        while (elapsedSince(m.mLastCallTime) < 2000 && !startup().quitting)
            pumpWait(500);
    }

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

    if (mCore.deviceKind == SipDevice && mCore.sipActive() && m.mState != Ready
        && (m.mInConversation || m.mState == Calling || m.mState == Conversation) && sip) {
        m.mInConversation = false;
        sip->HangUp(sip->accId(), m.mCallId);
        pumpWait(500);
    }

    if (!keepNumbers) {
        m.mCallerNumber.clear();
        m.mDialNumber.clear();
    }

    if (mCore.deviceKind == VoiceBoxDevice) {
        VoiceBoxDriver& box = mCore.box();
        if (soft) {
            DoSetReady();
            box.CloseDevice();
            mCore.detection().setGuard(true);
            box.InitVoiceBox(false);
            mCore.detection().setGuard(false);
            mHangupStart = 0;
            return;
        }
        switch (m.mState) {
        case WaitOffHook:
        case Offhook:
            box.general(4, 0, "0");
            letPendingRun();
            box.setCtrl(2, 1);
            letPendingRun();
            box.setCtrl(2, 0);
            letPendingRun();
            break;
        case Ring:
            box.setCtrlOnChannel(0, 5, 0);
            letPendingRun();
            box.general(30, 0, "0");
            pumpWait(1000);
            break;
        case Calling:
        case Conversation:
            box.setCtrl(2, 0);
            pumpWait(1000);
            box.setCtrl(2, 1);
            pumpWait(1000);
            box.setCtrlOnChannel(0, 5, 0);
            break;
        default:
            box.setCtrl(2, 1);
            break;
        }
    }
    mHangupStart = 0;
    Trace(QStringLiteral("Leave DoHangup"));
}

void CallOperations::DoSetReady()
{
    CallMembers& m = mCore.m();
    Trace(QStringLiteral("Enter DoSetReady"));
    if (m.mState == Ready) {
        Trace(QStringLiteral("Leave DoSetReady, alreay in ready state"));
        return;
    }
    if (m.mSipRegistrationError) {
        Trace(QStringLiteral("Leave DoSetReady, Pjsip Register Error"));
        return;
    }
    mCore.deferred().CancelAllDeferred();
    m.mCallFailed = false;
    m.mInConversation = false;
    m.mCutTones = false;
    mCore.box().mLineDropCount = 0;

    const MediaHooks& media = mCore.media;
    if (media.forceStopPlay)
        media.forceStopPlay();
    if (media.DoStopCallAllRecord)
        media.DoStopCallAllRecord();
    if (media.DoStopCallRecord)
        media.DoStopCallRecord(false);

    mCore.line().SetState(Ready, QStringLiteral("0"));

    if (SipDriver* sip = mCore.sip()) {
        sip->SetSpkLevel(3);
        sip->ConnectMic(false);
        sip->ConnectSpk(false);
        if (mCore.sipActive()) {
            mCore.events().NotifyMicIn(true);
            mCore.box().ConnectMicToLine(false);
        }
    }
    if (mCore.deviceKind == VoiceBoxDevice) {
        mCore.box().readyStateRouting();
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
    if (!m.mCallerNumber.isEmpty())
        return;
    // A new incoming call: an answer to an earlier one must not hide that this one is missed.
    m.mCallerAnswered = false;
    mCore.view().prompt += QStringLiteral(",来电号码:") + number;
    mCore.events().ReportCallerNumber(number);
    mCore.viewChanged();
}

void CallOperations::HandOn()
{
    mCore.line().tmrLineCheck().stop();
    mCore.box().setCtrl(2, 1);
    mCore.line().SetState(Offhook, QString());
}

void CallOperations::HandOff()
{
    if (mCore.deviceKind == VoiceBoxDevice)
        mCore.box().setCtrl(2, 0);
    else
        DoHangup(false, false);
}

void CallOperations::DialClicked(const QString& number)
{
    const int state = mCore.m().mState;
    if (state == Offhook || state == Ready || state == WaitOffHook)
        CallTo(number);
}
