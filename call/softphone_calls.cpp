/*
 * Turns what the SIP softphone line reports about its calls and its account into call-control
 * actions. Ring, dial, connect, disconnect and failure reports move the line through the core's
 * operations and state machine and show notices to the user. The latest report's call id is stored
 * in the call members, so a deferred HangupCall ends whichever call is current when it runs. Test
 * logins from DoSipLogin are kept in mTestAccounts by account id, so their registration results go
 * to the client as login results. Registration results for the line's own account bring it up or
 * mark it refused.
 */
#include "call/softphone_calls.h"

#include "base/clock.h"
#include "base/log.h"
#include "base/process_state.h"
#include "base/user_notice.h"
#include "base/startup.h"
#include "base/waits.h"
#include "base/working_values.h"
#include "call/call_core.h"
#include "call/call_events.h"
#include "call/call_operations.h"
#include "call/cloud_calls.h"
#include "call/line_state_machine.h"
#include "link/deferred_queue.h"

#include <cstdlib>

namespace {

// Callers with shorter numbers are internal lines or anonymous: not taken.
constexpr int kShortestCaller = 7;
// How long each account warning counts down before it closes.
constexpr int kWarningSeconds = 20;
// Settle time lineUp waits after a successful registration before the line is made Ready.
constexpr int kSettleMs = 200;
// Reported in place of a caller that says "unknown" or has five characters or fewer before any
// '@'.
const QString kUnknownNumber = QStringLiteral("00000000000");

// The absolute difference, so the result is never negative even when tick lies after the current
// tick.
int elapsedSince(int tick)
{
    return std::abs(tickNow() - tick);
}

const QString crlf = QStringLiteral("\r\n");

} // namespace

SoftphoneCalls::SoftphoneCalls(CallCore& core)
    : mCore(core)
{
    // The entry reads mCallId when it runs, not when it is queued, so it ends the call current 100
    // ms later.
    mCore.deferred().registerEntry(QStringLiteral("HangupCall"), [this](const QStringList&) {
        if (LineDriver* sip = line())
            sip->endCall(mCore.m().mCallId);
    });
}

LineDriver* SoftphoneCalls::line()
{
    // The SIP driver, but only while it is open; callers skip their line operations on null.
    LineDriver* sip = mCore.driverFor(SipDevice);
    return sip && sip->isOpen() ? sip : nullptr;
}

void SoftphoneCalls::failTone()
{
    // The fail tone plays only when the line is open and the core reports the softphone as active.
    if (LineDriver* sip = line(); sip && mCore.sipActive())
        sip->playFailTone();
}

void SoftphoneCalls::OnRing(const QString& number, int callId)
{
    CallMembers& m = mCore.m();
    // Stored before any branch, so the deferred HangupCall of a refused call ends this call.
    m.mCallId = callId;
    if (number.isEmpty()) {
        mCore.ops().DoSetReady();
    } else if (mCore.values().line.ignoreIncomingCall || number.size() < kShortestCaller) {
        Trace(QStringLiteral("自动拒绝来电，号码:") + number);
        mCore.deferred().DeferCall(QStringLiteral("HangupCall"), QStringLiteral("HangupCall"), 100);
        return;
    } else {
        // Ring is entered first and the caller reported before the line moves on to Calling, so
        // clients see the ring and the number.
        mCore.line().SetState(Ring, QStringLiteral("-1"));
        QString caller = number.section(QLatin1Char('@'), 0, 0);
        if (caller.contains(QStringLiteral("unknown")) || caller.size() <= 5)
            caller = kUnknownNumber;
        mCore.ops().ReportCallerNumber(caller);
        mCore.line().SetState(Calling, QStringLiteral("-1"));
    }
    Trace(QStringLiteral("OnRing") + number);
}

void SoftphoneCalls::OnDial(const QString& text, int callId)
{
    Trace(QStringLiteral("OnDial:") + text);
    // The call is known from its first report: a hang-up before the far end answers anything
    // must reach this call, not the one before it.
    mCore.m().mCallId = callId;
    // A call already marked failed, by OnError or OnFailConnected, sends the line back to Ready
    // instead of finishing the dial.
    if (mCore.m().mCallFailed) {
        mCore.line().SetState(Ready, QStringLiteral("-1"));
        return;
    }
    // The far party is heard while the call is set up, before it is answered.
    if (LineDriver* sip = line())
        sip->hearFarParty();
    mCore.ops().DoCallOutFinish();
}

void SoftphoneCalls::OnEarlyConnected(int callId)
{
    mCore.m().mCallId = callId;
}

void SoftphoneCalls::OnConnected(int callId)
{
    Trace(QStringLiteral("OnConnected"));
    CallMembers& m = mCore.m();
    m.mCallId = callId;
    // A connected call resets both, so the next failure gets its restart and its busy notice
    // again.
    mRestartedOn488 = false;
    mBusyNoticed = false;
    const int state = m.mState;
    // Only a call being set up, ringing or coming from Ready enters the conversation; a repeated
    // connect during Conversation is ignored.
    if (state == Offhook || state == Calling || state == Ready || state == Ring) {
        if (mCore.media.DoStopDialRecord)
            mCore.media.DoStopDialRecord();
        mCore.ops().DoConversation();
    }
}

void SoftphoneCalls::OnDisconnected(int)
{
    Trace(QStringLiteral("OnDisConnected"));
    mBusyNoticed = false;
    // When the softphone is not the active line, nothing is stopped and the line state is left as
    // it is.
    if (!mCore.sipActive())
        return;
    if (mCore.media.DoStopCallAllRecord)
        mCore.media.DoStopCallAllRecord();
    if (mCore.media.DoStopCallRecord)
        mCore.media.DoStopCallRecord(false);
    if (LineDriver* sip = line()) {
        // mCutTones unset means the far end hung up; when it is set, the fail tone plays unless
        // hangupNoDelay is on. It is cleared at the end, so it applies to this disconnect only.
        if (!mCore.m().mCutTones)
            sip->playHangupTone(); // the far end hung up
        else if (!mCore.values().line.hangupNoDelay)
            sip->playFailTone();
    }
    // A call answered a moment ago counts as a conversation even before the line shows it.
    if (mCore.m().mState == Conversation || mCore.m().mInConversation) {
        showMsg(QStringLiteral("通话已断开"));
        Trace(QStringLiteral("Disconnect To SetReady"));
        mCore.ops().DoSetReady();
    }
    mCore.m().mCutTones = false;
}

void SoftphoneCalls::OnFailConnected(int, int code)
{
    Trace(QStringLiteral("OnFailConnected"));
    CallMembers& m = mCore.m();
    // A failure after the conversation started shows nothing, but the line still goes back to
    // Ready below.
    if (!m.mInConversation) {
        const int elapsed = elapsedSince(m.mLastCallTime);
        bool report = false;
        switch (code) {
        case 486:
            Trace(QStringLiteral("callfailed timer") + QString::number(elapsed));
            // A busy line soon after the last call shows the explanation once; later busy failures
            // only sound the fail tone until a connect or disconnect clears mBusyNoticed.
            if (elapsed <= 5999) {
                mCore.events().NotifyCallFailed(code);
                if (mBusyNoticed) {
                    failTone();
                } else {
                    showMsg(QStringLiteral("呼叫失败, 线路仍被占用，比如上通电话还未完全拆线，或者正碰到来电，断开错误号:") + QString::number(code));
                    mBusyNoticed = true;
                }
            } else if (elapsed <= 30000) {
                if (!m.mCutTones)
                    failTone();
                showMsg(QStringLiteral("呼叫已断开，错误号:") + QString::number(code));
            } else {
                if (!m.mCutTones)
                    failTone();
                showMsg(QStringLiteral("通话线路已断开"));
            }
            break;
        case 480:
            // 480 after a long wait is shown as an unanswered call; an earlier one is reported to
            // the client.
            if (elapsed > 50000) {
                failTone();
                showMsg(QStringLiteral("呼叫已断开，被叫长时间未接听"));
            } else {
                report = true;
            }
            break;
        case 488:
            // A quick 488 restarts the line once; mRestartedOn488 stays set until a call connects,
            // so a second 488 is reported instead.
            if (elapsed < 3000 && !mRestartedOn488) {
                mRestartedOn488 = true;
                if (LineDriver* sip = mCore.driverFor(SipDevice))
                    sip->restart();
            } else {
                report = true;
            }
            break;
        case 487:
            if (!mCore.values().line.hangupNoDelay)
                failTone();
            showMsg(QStringLiteral("呼叫已被主叫方挂断"));
            break;
        default:
            report = true;
            break;
        }
        if (report) {
            // The client gets the failure code, and the cloud call side shows its text for it.
            mCore.events().NotifyCallFailed(code);
            mCore.cloudCalls().showCallError(code);
        }
    }
    Trace(QStringLiteral("Fail Disconnect to SetReady"));
    // The line returns to Ready after the wait. mCallFailed then makes a dial report still
    // arriving for this call go to Ready.
    pumpWait(1000);
    mCore.ops().DoSetReady();
    m.mCallFailed = true;
    m.mCutTones = false;
}

void SoftphoneCalls::OnError(const QString& text)
{
    CallMembers& m = mCore.m();
    // A hang-up or account-deletion error returns a busy line to Ready after a wait; a line
    // already idle or starting up is left alone.
    if (text.contains(QStringLiteral("pjsua_call_hangup()")) || text.contains(QStringLiteral("deleting account"))) {
        if (m.mState != Ready && m.mState != Initializing && m.mState != Initialized) {
            pumpWait(2000);
            mCore.line().SetState(Ready, QStringLiteral("-1"));
        }
    } else {
        Trace(QStringLiteral("unknown pjsip error:") + text);
    }
    // A failed call attempt is marked failed, and when the text names the device id the client is
    // told the microphone is out.
    if (text.contains(QStringLiteral("Error making call"))) {
        if (text.contains(QStringLiteral("使用的设备标识号")))
            mCore.events().NotifyMicIn(false);
        m.mCallFailed = true;
    }
}

void SoftphoneCalls::accountRegistering()
{
    // A new registration clears the error, so SetState stops forcing every state to NoRington.
    mCore.m().mSipRegistrationError = false;
}

void SoftphoneCalls::lineUp(int deviceChoice, int settleMs, const QString& notice)
{
    // The state is set directly, not through SetState, so no entry actions run and no event is
    // queued; DoSetReady then brings the line to Ready.
    mCore.line().NotifyState(Initialized, QString::number(deviceChoice), true);
    mCore.m().mState = Initialized;
    if (settleMs > 0)
        pumpWait(settleMs);
    mCore.ops().DoSetReady();
    showMsg(notice);
}

void SoftphoneCalls::warnRefusedAccount(int code, const QString& user)
{
    if (startup().aiMode)
        return;
    showCountdownMessage(QStringLiteral("sip帐户登录失败！") + crlf + crlf + QStringLiteral("sip服务器地址:")
                     + mCore.values().sip.softPhoneSipUrl + crlf + QStringLiteral("sip登录用户名是:") + user + crlf
                     + QStringLiteral("sip服务器返回错误代码:  ") + QString::number(code) + crlf + crlf
                     + QStringLiteral("请确认sip帐户配置正确之后尝试再次连接！"),
                 kWarningSeconds);
}

void SoftphoneCalls::warnRegistrationTimeout(const QString& user)
{
    showCountdownMessage(QStringLiteral("服务器登录超时！") + crlf + crlf + QStringLiteral("sip服务器地址:")
                     + mCore.values().sip.softPhoneSipUrl + crlf + QStringLiteral("sip登录用户名是:") + user
                     + crlf + QStringLiteral("请检查语音网关盒后台是否为此用户配置了坐席分机") + crlf + crlf
                     + QStringLiteral("请确认sip帐户配置正确之后尝试再次连接！"),
                 kWarningSeconds);
}

void SoftphoneCalls::OnRegState(int accountId, int code, const QString& user)
{
    CallMembers& m = mCore.m();
    // For a test account the shown user is the part of the stored "user@server" before '@'.
    const bool testAccount = mTestAccounts.contains(accountId);
    const QString who = testAccount ? mTestAccounts.value(accountId).section(QLatin1Char('@'), 0, 0) : user;
    const QString account = QStringLiteral("pjsip帐户{") + QString::number(accountId) + QLatin1Char('}');
    if (code == 403 || code == 407) {
        showMsg(account + QStringLiteral("登录失败，用户名或密码可能有误"));
        warnRefusedAccount(code, who);
        if (testAccount) {
            mCore.events().NotifySipLoginResult(accountId, false);
            return;
        }
        // With the error set, SetState turns every later state into NoRington until
        // accountRegistering clears it.
        m.mSipRegistrationError = true;
        mCore.line().SetState(NoRington, QStringLiteral("-1"));
    } else if (code == 200) {
        const int state = m.mState;
        // The state check comes before the test-account check, so a success arriving during a call
        // is dropped for test logins too.
        if (state != Initialized && state != Initializing && state != Ready && state != NoRington)
            return;
        showMsg(account + QStringLiteral("已成功登录"));
        if (testAccount) {
            mCore.events().NotifySipLoginResult(accountId, true);
            return;
        }
        lineUp(SipDevice, kSettleMs, QStringLiteral("软电话控制已开启"));
    } else if (code == 408) {
        // A timeout warns only while the line is starting up outside AI mode; at any other time it
        // is ignored.
        if (m.mState == Initializing && !startup().aiMode)
            warnRegistrationTimeout(who);
    } else {
        if (testAccount) {
            // A test login that ends otherwise is a failed login too; the line is not touched.
            mCore.events().NotifySipLoginResult(accountId, false);
            return;
        }
        mCore.line().SetState(NoRington, QString());
        showMsg(QStringLiteral("其他sip注册登录异常, 代码:") + QString::number(code));
    }
}

int SoftphoneCalls::DoSipLogin(const QString& server, const QString& user, const QString& password)
{
    LineDriver* sip = mCore.driverFor(SipDevice);
    if (!sip)
        return 0;
    const int id = sip->testLogin(server, user, password);
    // testLogin gives kLoginRefused or kLineDown as negatives; both return 0 to the client.
    if (id < 0) {
        // Also when the library could not start: the client learns nothing else of it.
        showMsg(QStringLiteral("pjsip测试登录请求失败，服务器Ip:") + server + QStringLiteral("，用户名:") + user);
        return 0;
    }
    showMsg(QStringLiteral("pjsip已成功提交测试登录请求，服务器Ip:") + server + QStringLiteral("，用户名:") + user
            + QStringLiteral(", 帐户:{") + QString::number(id) + QLatin1Char('}'));
    // Kept as "user@server", so OnRegState can route this account's results to the client.
    mTestAccounts.insert(id, user + QLatin1Char('@') + server);
    return id;
}

void SoftphoneCalls::DoSipLogout(int accountId)
{
    if (LineDriver* sip = mCore.driverFor(SipDevice))
        sip->logoutAccount(accountId);
    // Removed from the map even when there is no SIP driver to log it out.
    mTestAccounts.remove(accountId);
}

void SoftphoneCalls::stepMicLevel(int delta)
{
    LineDriver* sip = line();
    if (!sip)
        return;
    // The step is added to the level the core keeps: mic level 5 with delta -1 stores 4 and sends
    // it to the line, whose adjusted levels are then shown.
    const int level = mCore.sipMicLevel() + delta;
    mCore.setSipLevels(level, mCore.sipSpeakerLevel());
    sip->setCallMicLevel(level);
    showMsg(sip->adjustedLevels());
}

void SoftphoneCalls::stepSpeakerLevel(int delta)
{
    LineDriver* sip = line();
    if (!sip)
        return;
    const int level = mCore.sipSpeakerLevel() + delta;
    mCore.setSipLevels(mCore.sipMicLevel(), level);
    sip->setCallSpeakerLevel(level);
    showMsg(sip->adjustedLevels());
}
