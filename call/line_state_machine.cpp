#include "call/line_state_machine.h"

#include "base/log.h"
#include "base/startup.h"
#include "base/waits.h"
#include "base/working_values.h"
#include "call/call_core.h"
#include "call/call_events.h"
#include "call/call_operations.h"
#include "link/deferred_queue.h"

namespace {
const char* const kStateNames[] = {"Initializing", "NoRington", "Ready", "WaitOffHook", "Offhook",
                                   "Calling", "Ring", "Initialized", "Conversation"};
}

LineStateMachine::LineStateMachine(CallCore& core)
    : mCore(core)
{
    mFlap.setInterval(500);
    connect(&mFlap, &QTimer::timeout, this, &LineStateMachine::flapTick);
    connect(&mLineCheck, &QTimer::timeout, this, &LineStateMachine::lineCheckTick);
}

QString LineStateMachine::stateName(int state)
{
    if (state < 0 || state > 8)
        return QString();
    return QLatin1String(kStateNames[state]);
}

void LineStateMachine::SetState(int newState, const QString& text)
{
    CallMembers& m = mCore.m();
    LineView& v = mCore.view();
    Trace(QStringLiteral("Enter SetState, state:") + QString::number(newState));
    if (newState != NoRington && m.mSipRegistrationError) {
        Trace(QStringLiteral("Leave SetState, Pjsip Register Error, ignore state:") + QString::number(newState));
        SetState(NoRington, QStringLiteral("-1"));
        return;
    }
    mFlap.stop();
    m.mPrevState = m.mState;
    m.mState = newState;
    Trace(QStringLiteral("mState ") + stateName(m.mPrevState) + QStringLiteral(" change to ") + stateName(newState));

    switch (newState) {
    case Initializing:
        v.dialEnabled = false;
        v.dialVisible = true;
        v.answerVisible = false;
        v.hangupEnabled = false;
        v.playEnabled = true;
        v.stopPlayEnabled = false;
        v.icon = LineView::Icon::PhoneBad;
        v.prompt = QStringLiteral("准备初始化设备...");
        m.mInConversation = false;
        if (mCore.media.isPlaying && mCore.media.isPlaying() && mCore.media.forceStopPlay)
            mCore.media.forceStopPlay();
        if (mCore.media.isRecording && mCore.media.isRecording() && mCore.media.DoStopCallRecord)
            mCore.media.DoStopCallRecord(false);
        mCore.viewChanged();
        letPendingRun();
        break;
    case NoRington:
        v.icon = LineView::Icon::PhoneBad;
        v.prompt = QStringLiteral("未检测到拨号音，设备无法正常工作！");
        break;
    case Ready:
        // The line check can only act on an AI conversation; elsewhere it would only wake the
        // idle service once a second.
        if (startup().aiMode)
            mLineCheck.start(1000);
        v.playEnabled = true;
        if (!m.mCallerNumber.isEmpty()) {
            if (m.mCallerAnswered)
                m.mCallerAnswered = false;
            else
                showMsg(QStringLiteral("未接来电，来电号码:") + m.mCallerNumber, true);
            m.mCallerNumber.clear();
        }
        m.mDialNumber.clear();
        m.mInConversation = false;
        v.dialEnabled = true;
        v.dialVisible = true;
        v.answerVisible = false;
        v.hangupEnabled = false;
        v.stopPlayEnabled = false;
        v.icon = LineView::Icon::PhoneGood;
        v.prompt = QStringLiteral("设备正常待命...");
        break;
    case WaitOffHook:
        v.hangupEnabled = true;
        v.icon = LineView::Icon::Offhook;
        v.prompt = QStringLiteral("请摘机...");
        mFlap.start();
        break;
    case Offhook: {
        const bool playing = mCore.media.isPlaying && mCore.media.isPlaying();
        if (!playing) {
            v.playEnabled = true;
            v.stopPlayEnabled = false;
        }
        v.hangupEnabled = true;
        mFlap.stop();
        v.icon = LineView::Icon::Offhook;
        mCore.viewChanged();
        if (m.mPrevState == Ring) {
            mCore.ops().DoAnwserCall();
        } else {
            mCore.setPrompt(QStringLiteral("已摘机"));
            mCore.ops().DoCall();
        }
        NotifyState(Offhook, text, false);
        break;
    }
    case Calling:
        m.mInConversation = false;
        if (!m.mCallerNumber.isEmpty())
            v.prompt = QStringLiteral("等待接听，来电号码:") + m.mCallerNumber;
        else if (!m.mDialNumber.isEmpty())
            v.prompt = QStringLiteral("等待对方接听, 去电号码:") + m.mDialNumber;
        v.hangupEnabled = true;
        v.playEnabled = true;
        v.stopPlayEnabled = false;
        mFlap.stop();
        v.icon = LineView::Icon::Calling;
        break;
    case Conversation:
        mFlap.stop();
        v.icon = LineView::Icon::Calling;
        break;
    case Ring:
        mFlap.start();
        v.dialVisible = false;
        v.answerVisible = true;
        if (m.mMicIn) {
            v.answerEnabled = true;
            v.hangupEnabled = true;
        }
        v.icon = LineView::Icon::Ring;
        if (!v.prompt.contains(QStringLiteral("来电振铃中")))
            v.prompt = QStringLiteral("来电振铃中");
        break;
    default:
        break;
    }
    if (newState != Offhook) {
        mCore.deferred().DeferCall(QStringLiteral("NotifyState"),
                                   DeferredQueue::entryText(QStringLiteral("NotifyState"),
                                                            {QString::number(newState), text}),
                                   50);
        mCore.viewChanged();
        letPendingRun();
    }
    mCore.viewChanged();
    Trace(QStringLiteral("Leave SetState, state:") + QString::number(newState));
}

void LineStateMachine::NotifyState(int state, const QString& text, bool success)
{
    mCore.events().NotifyState(state, text, success);
}

void LineStateMachine::flapTick()
{
    mFlapToggle = !mFlapToggle;
    LineView& v = mCore.view();
    const int state = mCore.m().mState;
    if (state == WaitOffHook)
        v.icon = mFlapToggle ? LineView::Icon::Offhook2 : LineView::Icon::Offhook;
    else if (state == Ring)
        v.icon = mFlapToggle ? LineView::Icon::Ring2 : LineView::Icon::Ring;
    else
        return;
    mCore.viewChanged();
}

void LineStateMachine::lineCheckTick()
{
    if (startup().quitting) {
        mLineCheck.stop();
        return;
    }
    const MediaHooks& media = mCore.media;
    // A query recording of an AI conversation ends when the user stays silent too long. The
    // check follows whichever recording runs: only whole-call conversations start one here.
    if (mCore.lineInUse() && startup().aiMode
        && mCore.m().mState == Conversation && media.isRecording && media.isRecording()
        && media.recordingSeconds && media.recordingSeconds() > mCore.values().line.speechTimeout
        && media.DoStopCallRecord) {
        media.DoStopCallRecord(true);
    }
}
