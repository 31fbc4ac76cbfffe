/*
 * Runs a telephone line over the SIP library. It starts the library once per driver, registers one
 * account on it, and turns the line's requests into cPjsip calls while passing cPjsip's events on
 * to LineEvents. InitPjsipStack builds the cPjsip object and records its port in a state file;
 * InitDevicePjsip then picks the user, password and server and registers, and open runs just that
 * path. mStackRunning, mPjsip and mAccountId together show how far start-up got. Each request
 * checks mPjsip first, so a line whose library did not start ignores the request.
 */
#include "drivers/sip/sip_driver.h"

#include "base/log.h"
#include "base/process_state.h"
#include "base/startup.h"
#include "base/waits.h"
#include "drivers/sip/sip_media_encryption.h"
#include "base/working_values.h"
#include "call/line_events.h"
#include "drivers/sip/local_network.h"
#include "drivers/sip/sip_state_file.h"
#include "drivers/sip/sip_transport_setting.h"

#include <QHostAddress>

namespace {

constexpr int kSipChoice = 4;
// A selector of this length before the first ":" names a cloud call-back account, not a server.
constexpr int kCloudSelectorLength = 7;
// The speaker level applied by routeForReady and before each fail or hang-up tone.
constexpr int kReadyLevel = 3;
// The line is given this long to settle before it is made ready.
constexpr int kSettleMs = 200;

// The host part of a server address written "host" or "host:port".
QString hostOf(const QString& server)
{
    // section keeps everything before the first colon, so "host:5060" gives "host"; a string
    // without a colon comes back whole.
    return server.section(QLatin1Char(':'), 0, 0);
}

// Notes in the log when the server's web port answers. The line does not need the answer, so
// nothing waits for it: a provider that drops such packets would hold every client up.
void noteWhenHttpPortAnswers(const QString& server)
{
    // QHostAddress accepts only literal addresses, so a host name gives a null address and the
    // check stops here.
    const QHostAddress address(hostOf(server));
    if (address.isNull())
        return; // a name: resolving it here would block
    whenTcpPortAnswers(address, 80, [] { showMsg(QStringLiteral("设备服务器Http端口访问正常")); });
}

QString accountText(int id)
{
    // Wraps the account id in braces after a fixed label, so a failed registration's negative id
    // is logged in the same form as a good one.
    return QStringLiteral(", 帐户:{") + QString::number(id) + QLatin1Char('}');
}

} // namespace

SipDriver::SipDriver(LineEvents& events, const LineSettings& line, const SipAccountSettings& account)
    : mEvents(events)
    , mLine(line)
    , mAccount(account)
{
}

SipDriver::~SipDriver()
{
    // Destruction shuts the stack down, logging the account out first when one is registered.
    ShutdownPjsip();
}

QString SipDriver::stateFilePath() const
{
    // The state file's path depends on the robot index as well as on the line's data folder.
    return SipStateFile::pathFor(mLine.localDataFolder, processState().robotIndex);
}

QString SipDriver::server() const
{
    return mServer;
}

bool SipDriver::InitPjsipStack()
{
    // A running stack is reused, so repeated opens never create a second cPjsip.
    if (mStackRunning)
        return true;
    SipStateFile state(stateFilePath());
    state.read();
    // A configured RTP port wins; otherwise the port saved by the last successful start is asked
    // for, and if that is 0, Init picks a random port.
    int port = mAccount.rtpPort > 0 ? mAccount.rtpPort : state.port();

    // The driver itself is the PjsipEvents that receives the library's events. The two salts go to
    // cPjsip along with the library.
    mPjsip = std::make_unique<cPjsip>(mLibrary, *this, SipPasswordSalts{mAccount.passwordSalt, mAccount.passwordSecondSalt});
    PjsipStartOptions options;
    options.log = mAccount.sipLog;
    options.record16k = mAccount.record16k;
    options.ice = mAccount.useICE;
    options.turn = mAccount.useTurn;
    options.stunServer = mAccount.stunServer;
    options.turnServer = mAccount.turnServer;
    options.turnUser = mAccount.turnUser;
    options.turnPassword = mAccount.turnPassword;
    // A robot plays and records files and needs no headset; a server may ask for files too.
    options.soundCard = !startup().aiMode && !mAccount.sipFilesOnly;
    options.captureDevice = mAccount.sipCaptureDevice;
    options.playbackDevice = mAccount.sipPlaybackDevice;
    options.echoCancellation = mAccount.sipEchoCancellation;
    options.trustedSources = mAccount.sipTrustedSources;
    options.registerExpires = mAccount.sipRegisterExpires;
    // An unrecognised setting still yields a mode, which the trace reports as SRTP required, so
    // unreadable text never quietly means plain media.
    bool encryptionUnderstood = true;
    options.mediaEncryption = sipMediaEncryptionMode(mAccount.sipMediaEncryption, &encryptionUnderstood);
    if (!encryptionUnderstood)
        Trace(QStringList{QStringLiteral("sipMediaEncryption not understood, SRTP required instead:"),
                          clipForLog(mAccount.sipMediaEncryption, 80)});
    chooseSignalling(mAccount, options);
    logSignalling(options);
    port = mPjsip->Init(port, options);
    // Init returns the bound port, so 0 or less means failure. kNoSoundDevice additionally reports
    // an unplugged microphone before the general failure handling.
    if (port <= 0) {
        if (port == cPjsip::kNoSoundDevice)
            mEvents.microphoneUnplugged();
        showMsg(QStringLiteral("pjsip初始化失败!"));
        // A library that did not start is let go at once: nothing is left half-open in it.
        mPjsip.reset();
        mEvents.openFailed(kSipChoice);
        return false;
    }
    showMsg(mAccount.sipLog ? QStringLiteral("pjsip日志已开启") : QStringLiteral("pjsip日志未开启"));
    showMsg(QStringLiteral("pjsip初始化成功，本地SIP端口:") + QString::number(port));
    // The port actually bound, possibly a random one, is saved so the next start asks for it again
    // when no RTP port is configured.
    state.setValue(QStringLiteral("Port"), QString::number(port));
    state.write();
    // Set only after success, so a failed start is tried again on the next call.
    mStackRunning = true;
    return true;
}

bool SipDriver::InitDevicePjsip()
{
    Trace(QStringLiteral("InitDevicePjsip"));
    const QString url = mAccount.softPhoneSipUrl.trimmed();
    if (url.isEmpty())
        return false;
    // Only the length of the part before the first colon is checked. With kCloudSelectorLength at
    // 7, any seven-character prefix, whatever its letters, sends the address to the cloud line.
    const QString selector = url.section(QLatin1Char(':'), 0, 0);
    if (selector.size() == kCloudSelectorLength) {
        // The cloud line takes such an address; the library is not started for it.
        Trace(QStringLiteral("SIP address names a cloud account: ") + selector);
        return false;
    }
    if (!InitPjsipStack()) {
        Trace(QStringLiteral("Pjsip 初始化失败！"));
        return false;
    }

    QString server = url;
    QString user = mAccount.softPhoneUserName;
    QString password = mAccount.softPhonePassword;
    // A start-up override replaces the account: its own user, an empty password (so the default
    // password is sent later), and the phone box address as the server.
    if (!startup().sipAccountOverride.isEmpty()) {
        user = startup().sipAccountOverride;
        password.clear();
        server = mAccount.phoneBoxAddress;
    }
    // With no user configured, robots above index 0 register as 1000 plus their index, so robot 3
    // becomes 1003. In local SIP mode, round-robin uses user 8001 with no password; otherwise the
    // password is set equal to the user.
    if (user.isEmpty()) {
        if (processState().robotIndex > 0)
            user = QString::number(processState().robotIndex + 1000);
        if (mAccount.localSipMode) {
            if (mAccount.roundRobin) {
                user = QStringLiteral("8001");
                password.clear();
            } else {
                password = user;
            }
        }
        showMsg(mAccount.roundRobin ? QStringLiteral("pjsip采用轮拨模式") : QStringLiteral("pjsip采用坐席帐户模式"));
    } else if (mAccount.localSipMode && user.size() == 4 && user.startsWith(QStringLiteral("10"))) {
        password = user;
    }
    // Stops here when no user could be chosen, such as robot index 0 with nothing configured
    // outside local mode.
    if (user.isEmpty() || !mPjsip)
        return false;

    // An account that is already registered is logged out first, so re-opening never leaves two
    // accounts on the library.
    if (mAccountId >= 0) {
        mPjsip->Logout(mAccountId);
        showMsg(QStringLiteral("pjsip帐户已登出,帐户:{") + QString::number(mAccountId) + QLatin1Char('}'));
        mAccountId = -1;
        pumpWait(200);
        if (!mPjsip)
            return false; // shut down during the wait
    }
    mEvents.accountRegistering();
    // An empty password is replaced by the account default before sending. The logged length is
    // that of the chosen password, so it reads 0 in that case.
    const QString sent = password.isEmpty() ? mAccount.defaultPassword : password;
    const QString lengthText = QStringLiteral(", 密码长度:") + QString::number(password.size());
    const int id = mPjsip->Register(server, user, sent);
    // The id, user and server are stored even when registration fails; OnRegState reports mUser
    // with every registration state.
    mAccountId = id;
    mUser = user;
    mServer = server;
    if (id < 0) {
        showMsg(QStringLiteral("pjsip注册失败，服务器Ip:") + server + QStringLiteral("，用户名:") + user + accountText(id) + lengthText);
        mEvents.openFailed(kSipChoice);
        return false;
    }
    SipStateFile state(stateFilePath());
    state.read();
    // The local IPv4 address is written to the state file only when it differs from the stored
    // one.
    const QString ip = localIpv4Address().toString();
    if (ip != state.value(QStringLiteral("Ip"))) {
        state.setValue(QStringLiteral("Ip"), ip);
        state.write();
    }
    showMsg(QStringLiteral("pjsip已成功提交登录请求，服务器Ip:") + server + QStringLiteral("，用户名:") + user + accountText(id) + lengthText);
    noteWhenHttpPortAnswers(server);
    // Only round-robin mode without a password raises lineUp here, after kSettleMs; every other
    // case returns without it.
    if (!mAccount.roundRobin || !password.isEmpty())
        return true;
    mEvents.lineUp(kSipChoice, kSettleMs, QStringLiteral("软电话控制已开启"));
    return true;
}

void SipDriver::ReconnectPJSip()
{
    // Clearing the flag and the account before the reset makes InitDevicePjsip build a fresh stack
    // rather than reuse the old one.
    mStackRunning = false;
    mAccountId = -1;
    mPjsip.reset();
    InitDevicePjsip();
}

void SipDriver::ShutdownPjsip()
{
    // Does nothing unless InitPjsipStack succeeded, so a failed or never-started stack is left
    // alone.
    if (!mStackRunning)
        return;
    if (mPjsip) {
        if (mAccountId >= 0)
            mPjsip->Logout(mAccountId);
        mPjsip->ShutDown();
    }
    mPjsip.reset();
    mAccountId = -1;
    mStackRunning = false;
    // The audio and mute flags are reset, so the next stack starts with the microphone governed by
    // startCallAudio again.
    mCallAudio = false;
    mMuted = false;
}

bool SipDriver::open(bool)
{
    return InitDevicePjsip();
}

void SipDriver::close()
{
    // The library keeps running; only the account leaves, so no call reaches a line not in use.
    if (mPjsip && mAccountId >= 0) {
        mPjsip->Logout(mAccountId);
        showMsg(QStringLiteral("pjsip帐户已登出,帐户:{") + QString::number(mAccountId) + QLatin1Char('}'));
        mAccountId = -1;
    }
    showMsg(QStringLiteral("软电话控制已关闭"));
}

bool SipDriver::isOpen() const
{
    // A line counts as open whenever a cPjsip object exists, even with no account registered, as
    // after close.
    return mPjsip != nullptr;
}

void SipDriver::sendDtmf(const QString& digits)
{
    if (mPjsip)
        mPjsip->SendDTMF(digits);
}

void SipDriver::routeForReady()
{
    if (!mPjsip)
        return;
    // Idle routing: the speaker goes back to kReadyLevel and both the mic and the speaker are
    // disconnected. Clearing mCallAudio stops later unmuting from reconnecting the mic.
    mPjsip->SetSpkLevel(kReadyLevel);
    mCallAudio = false;
    mPjsip->ConnectMic(false);
    mPjsip->ConnectSpk(false);
}

int SipDriver::startRecording(RecordingKind kind, QString& path)
{
    if (!mPjsip)
        return 0;
    // The returned handle tells finishRecording which stop routine to call; 0 means nothing was
    // started.
    if (kind == RecordingKind::WholeConversation) {
        mPjsip->StartAllRecord(path);
        return WholeRecording;
    }
    mPjsip->StartRecord(path);
    return CallRecording;
}

QString SipDriver::finishRecording(int handle)
{
    if (mPjsip) {
        if (handle == WholeRecording)
            mPjsip->StopAllRecord();
        else if (handle == CallRecording)
            mPjsip->StopRecord();
    }
    // The recorded file's path is not returned; callers always get an empty string.
    return QString();
}

int SipDriver::play(const QString& file)
{
    if (!mPjsip)
        return 0;
    mPjsip->StartPlay(file);
    // 1 is a fixed handle; stopPlayback ignores its handle and stops whatever is playing.
    return 1;
}

void SipDriver::stopPlayback(int)
{
    if (mPjsip)
        mPjsip->StopPlay();
}

void SipDriver::setPlaybackVolume(int, int level)
{
    if (mPjsip)
        mPjsip->SetPlayLevel(level);
}

bool SipDriver::placeCall(const QString& number)
{
    if (!mPjsip)
        return false;
    // When local tones are on, pending busy and fail tones are stopped and the dialled digits are
    // played before the call goes out.
    if (mLine.playDigits) {
        mPjsip->StopBusy();
        mPjsip->StopFail();
        mPjsip->PlayDigits(number);
    }
    // Uses the current mAccountId, which is -1 when no account is registered.
    return mPjsip->MakeCall(mAccountId, number);
}

void SipDriver::answerCall(int callId)
{
    if (mPjsip)
        mPjsip->Answer(mAccountId, callId, 200);
}

void SipDriver::endCall(int callId)
{
    if (mPjsip)
        mPjsip->HangUp(mAccountId, callId);
}

void SipDriver::stopTones(bool digitsToo)
{
    if (!mPjsip || !mLine.playDigits)
        return;
    mPjsip->StopBusy();
    mPjsip->StopFail();
    if (digitsToo)
        mPjsip->StopDigits();
}

bool SipDriver::tonesEnabled(int delay) const
{
    // Tones need both a positive delay and a live stack, so a delay of 0 turns that tone off.
    return delay > 0 && mPjsip;
}

void SipDriver::waitTone(int delay)
{
    // The wait ends early when the stack goes away, which is why callers check mPjsip again after
    // it.
    interruptibleWait(delay, [this] { return !mPjsip; });
}

void SipDriver::playFailTone()
{
    // Silences any digits, plays the fail tone for failToneDelay, then stops it.
    if (!tonesEnabled(mLine.failToneDelay))
        return;
    mPjsip->SetSpkLevel(kReadyLevel);
    mPjsip->StopDigits();
    mPjsip->PlayFail();
    waitTone(mLine.failToneDelay);
    if (mPjsip)
        mPjsip->StopFail();
}

void SipDriver::playHangupTone()
{
    if (!tonesEnabled(mLine.idleToneDelay))
        return;
    mPjsip->SetSpkLevel(kReadyLevel);
    // Without playDigits no busy tone is started, though the stop below still runs.
    if (mLine.playDigits) {
        mPjsip->StopDigits();
        mPjsip->PlayBusy();
        waitTone(mLine.idleToneDelay);
    }
    if (mPjsip)
        mPjsip->StopBusy();
}

void SipDriver::hearFarParty()
{
    if (mPjsip)
        mPjsip->ConnectSpk(true);
}

void SipDriver::startCallAudio(int micLevel, int speakerLevel)
{
    if (!mPjsip)
        return;
    // mCallAudio marks a call with live audio, so muteMicrophone may reconnect the mic; the mic is
    // connected only when not muted.
    mCallAudio = true;
    mPjsip->ConnectMic(!mMuted);
    mPjsip->ConnectSpk(true);
    mPjsip->SetMicLevel(micLevel);
    mPjsip->SetSpkLevel(speakerLevel);
}

bool SipDriver::muteMicrophone(bool muted)
{
    if (!mPjsip)
        return false;
    mMuted = muted;
    // Outside a call only muting reaches the library. Unmuting while idle is only stored: the mic
    // stays disconnected until startCallAudio applies the stored state.
    if (mCallAudio || muted) {
        Trace(QStringLiteral("ConnectMic(") + (muted ? QStringLiteral("false") : QStringLiteral("true"))
              + QLatin1Char(')'));
        mPjsip->ConnectMic(!muted);
    }
    return true;
}

void SipDriver::setCallMicLevel(int index)
{
    if (mPjsip)
        mPjsip->SetMicLevel(index);
}

void SipDriver::setCallSpeakerLevel(int index)
{
    if (mPjsip)
        mPjsip->SetSpkLevel(index);
}

QString SipDriver::adjustedLevels()
{
    // Zeros are reported when there is no stack or the library leaves the values unwritten.
    int mic = 0;
    int spk = 0;
    if (mPjsip)
        mPjsip->GetAdjustLevel(mic, spk);
    return QStringLiteral("micLevel:") + QString::number(mic) + QStringLiteral(", spkLevel:") + QString::number(spk);
}

int SipDriver::testLogin(const QString& server, const QString& user, const QString& password)
{
    // A test login may start the stack itself, without registering the line's own account.
    if (!mStackRunning)
        InitPjsipStack();
    if (!mStackRunning || !mPjsip)
        return kLineDown;
    const int id = mPjsip->TestRegister(server, user, password);
    // A negative id becomes kLoginRefused; a valid id is returned so the caller can later pass it
    // to logoutAccount.
    return id < 0 ? kLoginRefused : id;
}

void SipDriver::logoutAccount(int accountId)
{
    if (mPjsip)
        mPjsip->Logout(accountId);
}

// Each On... handler only forwards to LineEvents, dropping the parameters that LineEvents does not
// take.
void SipDriver::OnRing(const QString& number, int callId)
{
    mEvents.incomingCall(number, callId);
}

void SipDriver::OnDial(const QString& text, int callId)
{
    mEvents.callDialling(text, callId);
}

void SipDriver::OnFailConnected(const QString&, int callId, int code, const QString&)
{
    mEvents.callFailed(callId, code);
}

void SipDriver::OnEarlyConnected(const QString&, int callId)
{
    mEvents.callEarly(callId);
}

void SipDriver::OnRegState(int accountId, int code, const QString&)
{
    mEvents.accountState(accountId, code, mUser);
}

void SipDriver::OnConnected(const QString&, int callId)
{
    mEvents.callConnected(callId);
}

void SipDriver::OnDisconnected(const QString&, int callId)
{
    mEvents.callDisconnected(callId);
}

void SipDriver::OnDTMF(int, const QString& digit)
{
    Trace(QStringLiteral("onDTMF") + digit);
    mEvents.dtmf(digit);
}

void SipDriver::OnFilePlayed(const QString& file)
{
    mEvents.filePlayed(file);
}

void SipDriver::OnError(const QString& text)
{
    showMsg(text);
    // Errors are always shown, but they reach the line only while the stack runs, so errors during
    // a failed start raise no line error.
    if (mStackRunning)
        mEvents.lineError(text);
}
