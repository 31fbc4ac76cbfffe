/*
 * Implements the LineEvents interface that line drivers report to, turning each report into a
 * call-control step. Hook, ring and device-loss reports move the line state machine. Dial, answer,
 * hang-up and idle reports go to CallOperations, and softphone call and account reports are
 * forwarded to SoftphoneCalls with their call id. Media hooks are called only when they are set. A
 * drop counter lets repeated drops outside a call start device detection again;
 * CallOperations::DoSetReady clears it through resetDropCount.
 */
#include "call/call_line_events.h"

#include "base/startup.h"
#include "call/call_core.h"
#include "call/call_events.h"
#include "call/call_operations.h"
#include "call/cloud_calls.h"
#include "call/device_detection.h"
#include "call/line_state_machine.h"
#include "call/softphone_calls.h"

namespace {
// Drops counted while no call is up before the device is looked for again.
constexpr int kDropsBeforeDetection = 6;
} // namespace

CallLineEvents::CallLineEvents(CallCore& core)
    : mCore(core)
{
}

LineState CallLineEvents::lineState() const
{
    // The state is kept as an int in the shared members and cast to the enum for drivers.
    return static_cast<LineState>(mCore.m().mState);
}

bool CallLineEvents::handsetPresent() const
{
    return mCore.m().mMicIn;
}

void CallLineEvents::stopPlayForced()
{
    if (mCore.media.forceStopPlay)
        mCore.media.forceStopPlay();
}

void CallLineEvents::stopDialRecord()
{
    if (mCore.media.DoStopDialRecord)
        mCore.media.DoStopDialRecord();
}

void CallLineEvents::opened(const QString& serial, int deviceChoice)
{
    // The serial is stored before Initialized goes out, so whatever handles that state already
    // sees the opened box. The device choice travels as the type text.
    mCore.m().mSerial = serial;
    mCore.line().NotifyState(Initialized, QString::number(deviceChoice), true);
}

void CallLineEvents::offHook()
{
    mCore.line().SetState(Offhook);
}

void CallLineEvents::lineIdle()
{
    mCore.ops().DoSetReady();
}

void CallLineEvents::ringing()
{
    mCore.line().SetState(Ring);
}

void CallLineEvents::callerId(const QString& number)
{
    mCore.ops().ReportCallerNumber(number);
}

void CallLineEvents::dialFinished()
{
    // When the dial number is empty, the report is ignored and no outgoing call is finished.
    if (!mCore.m().mDialNumber.isEmpty())
        mCore.ops().DoCallOutFinish();
}

void CallLineEvents::farAnswered()
{
    // The dial recording stops before the conversation starts its own recording.
    stopDialRecord();
    mCore.ops().DoConversation();
}

void CallLineEvents::farHungUp()
{
    // Playback is stopped before the hang-up; the numbers are cleared (keepNumbers false) and the
    // hang-up is a hard one.
    stopPlayForced();
    mCore.ops().DoHangup(false, false);
}

bool CallLineEvents::lineDropped()
{
    const int state = mCore.m().mState;
    // Drops count only below Ready or at Offhook, which depends on the numeric order of LineState.
    // Counts 1 to 6 fall through and return true; the 7th drop clears the detection guard, runs
    // detection and returns false without stopping the dial recording. The counter is not reset
    // here, so every later drop triggers detection too.
    if (state < Ready || state == Offhook) {
        // A line that keeps dropping while it is not in a call: look for the device again.
        if (++mLineDropCount > kDropsBeforeDetection) {
            mCore.detection().setGuard(false);
            mCore.detection().CheckDeviceImp();
            return false;
        }
    }
    stopDialRecord();
    return true;
}

void CallLineEvents::dtmf(const QString& digits)
{
    mCore.events().NotifyOnDTMF(digits);
}

void CallLineEvents::microphonePlugged()
{
    mCore.m().mMicIn = true;
    mCore.events().NotifyMicIn(true);
}

void CallLineEvents::microphoneUnplugged()
{
    // The robot needs no handset; it keeps counting as present. The flag is set before the
    // event goes out: sending lets other line events run, and they must see the handset gone.
    if (!startup().aiMode)
        mCore.m().mMicIn = false;
    mCore.events().NotifyMicIn(false);
}

void CallLineEvents::handsetRead(bool present)
{
    // Unlike microphoneUnplugged, a read result replaces the flag even in AI mode.
    mCore.m().mMicIn = present;
    mCore.events().NotifyMicIn(present);
}

void CallLineEvents::lineSilent()
{
    // Silence ends the current recording only in AI mode when recording is per segment rather than
    // per whole call.
    if (startup().aiMode && !startup().aiWholeCall && mCore.media.DoStopCallRecord)
        mCore.media.DoStopCallRecord(false);
}

void CallLineEvents::playbackEnded()
{
    stopPlayForced();
}

void CallLineEvents::deviceLost()
{
    // Losing the device sends the line back to Initializing.
    mCore.line().SetState(Initializing);
}

void CallLineEvents::incomingCall(const QString& number, int callId)
{
    mCore.softphone().OnRing(number, callId);
}

void CallLineEvents::callDialling(const QString& text, int callId)
{
    mCore.softphone().OnDial(text, callId);
}

void CallLineEvents::callEarly(int callId)
{
    mCore.softphone().OnEarlyConnected(callId);
}

void CallLineEvents::callConnected(int callId)
{
    mCore.softphone().OnConnected(callId);
}

void CallLineEvents::callDisconnected(int callId)
{
    mCore.softphone().OnDisconnected(callId);
}

void CallLineEvents::callFailed(int callId, int code)
{
    mCore.softphone().OnFailConnected(callId, code);
}

void CallLineEvents::filePlayed(const QString& file)
{
    if (mCore.media.filePlayed)
        mCore.media.filePlayed(file);
}

void CallLineEvents::lineError(const QString& text)
{
    mCore.softphone().OnError(text);
}

void CallLineEvents::accountRegistering()
{
    mCore.softphone().accountRegistering();
}

void CallLineEvents::accountState(int accountId, int code, const QString& user)
{
    mCore.softphone().OnRegState(accountId, code, user);
}

void CallLineEvents::openFailed(int deviceChoice)
{
    // A failed open reports Initialized with success false, again carrying the device choice as
    // the type text.
    mCore.line().NotifyState(Initialized, QString::number(deviceChoice), false);
}

void CallLineEvents::lineUp(int deviceChoice, int settleMs, const QString& notice)
{
    mCore.softphone().lineUp(deviceChoice, settleMs, notice);
}

void CallLineEvents::agentSignedIn()
{
    // Signing in starts the cloud poll of the sign-in kind.
    mCore.cloudCalls().startPoll(CloudCalls::kSignInPoll);
}
