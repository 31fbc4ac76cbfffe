#include "call/line_state_machine.h"

#include "base/log.h"
#include "base/process_state.h"
#include "base/startup.h"
#include "base/clock.h"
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
    connect(&mLineCheck, &QTimer::timeout, this, &LineStateMachine::lineCheckTick);
}

bool LineStateMachine::isCallState(int state)
{
    return state == Offhook || state == Calling || state == Conversation;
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
    Trace(QStringLiteral("Enter SetState, state:") + QString::number(newState));
    if (newState != NoRington && m.mSipRegistrationError) {
        Trace(QStringLiteral("Leave SetState, Pjsip Register Error, ignore state:") + QString::number(newState));
        SetState(NoRington, QStringLiteral("-1"));
        return;
    }
    m.mPrevState = m.mState;
    m.mState = newState;
    m.mStateSince = unixNow();
    if (!isCallState(newState))
        mCore.unmuteAfterCall();
    Trace(QStringLiteral("mState ") + stateName(m.mPrevState) + QStringLiteral(" change to ") + stateName(newState));

    switch (newState) {
    case Initializing:
        m.mInConversation = false;
        if (mCore.media.isPlaying && mCore.media.isPlaying() && mCore.media.forceStopPlay)
            mCore.media.forceStopPlay();
        if (mCore.media.isRecording && mCore.media.isRecording() && mCore.media.DoStopCallRecord)
            mCore.media.DoStopCallRecord(false);
        mCore.announceChange();
        letPendingRun();
        break;
    case Ready:
        // The line check can only act on an AI conversation; elsewhere it would only wake the
        // idle service once a second.
        if (startup().aiMode)
            mLineCheck.start(1000);
        if (!m.mCallerNumber.isEmpty()) {
            if (m.mCallerAnswered)
                m.mCallerAnswered = false;
            else
                showMsg(QStringLiteral("未接来电，来电号码:") + m.mCallerNumber, true);
            m.mCallerNumber.clear();
        }
        m.mDialNumber.clear();
        m.mInConversation = false;
        break;
    case Offhook:
        mCore.announceChange();
        if (m.mPrevState == Ring)
            mCore.ops().DoAnwserCall();
        else
            mCore.ops().DoCall();
        NotifyState(Offhook, text, false);
        break;
    case Calling:
        m.mInConversation = false;
        break;
    default:
        break;
    }
    if (newState != Offhook) {
        mCore.deferred().DeferCall(QStringLiteral("NotifyState"),
                                   DeferredQueue::entryText(QStringLiteral("NotifyState"),
                                                            {QString::number(newState), text}),
                                   50);
        mCore.announceChange();
        letPendingRun();
    }
    mCore.announceChange();
    Trace(QStringLiteral("Leave SetState, state:") + QString::number(newState));
}

void LineStateMachine::NotifyState(int state, const QString& text, bool success)
{
    // Initialized must not overtake the Initializing the detection queued when it began: a line
    // that comes up within the queue's 50 ms would otherwise tell its clients Initialized, then
    // Initializing. (Offhook, also reported at once, follows the answer or dial it starts, whose
    // states are newer than it and stay queued.)
    if (state == Initialized)
        mCore.deferred().runNow(QStringLiteral("NotifyState"));
    mCore.events().NotifyState(state, text, success);
}

void LineStateMachine::lineCheckTick()
{
    if (processState().quitting) {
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
