/*
 * Drives the SIP library as the softphone line. Init loads the library, skips local ports that
 * already accept connections and starts it; a single-shot timer then runs the library's iterate
 * again at the delay it asks for. The library reports through a plain callback: receive copies
 * each record into a Qt event posted to the registered cPjsip, and dispatch turns it into
 * PjsipEvents calls on the event loop. Most controls do nothing until Init succeeds and after
 * ShutDown.
 */
#include "drivers/sip/pjsip.h"

#include "base/log.h"
#include "base/waits.h"
#include "drivers/sip/local_network.h"
#include "drivers/sip/sip_from.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QRandomGenerator>
#include <algorithm>
#include <cmath>

namespace {

// Init tries the given port first, then random ones from randomPort, up to this many starts.
constexpr int kInitAttempts = 5;
constexpr int kRandomPortBase = 6010;
constexpr int kRandomPortSpan = 256;
// The library asks to be run again within this; it is bounded in case it answers nonsense.
constexpr int kMinIterateMs = 5;
constexpr int kMaxIterateMs = 1000;

// Offsetting from QEvent::User keeps the record's type apart from Qt's own event types; event()
// matches on it.
const QEvent::Type kRecordEvent = static_cast<QEvent::Type>(QEvent::User + cPjsip::kEventMessage);

// The object that receives the library's records; the library's callback carries no context.
cPjsip* gReceiver = nullptr;

class RecordEvent : public QEvent {
public:
    // The record is held by value, so handling it later does not depend on the pointer passed to
    // receive.
    explicit RecordEvent(const PjsipEventRecord& r)
        : QEvent(kRecordEvent)
        , record(r)
    {
    }
    PjsipEventRecord record;
};

// Encryption asked for and not to be had keeps the line down: starting it plain would send the
// audio unprotected.
bool encryptionAccepted(PjsipLibrary& library, int mode)
{
    const int result = library.setMediaEncryption(mode);
    // Plain mode is accepted whatever the library returns; every other mode needs a result of 0.
    if (result == 0 || mode == PjsipMediaPlain)
        return true;
    Trace(QStringLiteral("media encryption %1 cannot be used (library result %2); the SIP line is not started")
              .arg(mode)
              .arg(result));
    return false;
}

int randomPort()
{
    // generateDouble lies in [0,1), so the rounded product is 0 to 256 and the port lies between
    // 6010 and 6266; e.g. 0.5 gives 6138.
    return kRandomPortBase + static_cast<int>(std::lround(QRandomGenerator::global()->generateDouble() * kRandomPortSpan));
}

// The record's text: cut at its length when one is given, then at the first NUL.
QString recordText(const PjsipEventRecord& r)
{
    // The buffer's own size bounds the read: textLength 5 over "CALLING" gives "CALLI", while 0 or
    // a length past the buffer falls back to the whole buffer up to its first NUL.
    qsizetype length = static_cast<qsizetype>(sizeof(r.text));
    if (r.textLength > 0 && r.textLength < length)
        length = r.textLength;
    const char* end = std::find(r.text, r.text + length, '\0');
    return QString::fromUtf8(r.text, end - r.text);
}

// The level tables of the speaker and the microphone, index 0 first.
const std::vector<int>& speakerLevels()
{
    // Index 3 is level 0; an index past 16 is clamped to 960 by clampedIndex.
    static const std::vector<int> levels{-128, -64, -32, 0, 128, 256, 320, 384, 448, 512, 576, 640, 704, 768, 832, 896, 960};
    return levels;
}

const std::vector<int>& microphoneLevels()
{
    static const std::vector<int> levels{-128, -64, 0, 64, 128, 256, 384, 512};
    return levels;
}

int clampedIndex(int index, const std::vector<int>& table)
{
    // E.g. -2 gives index 0, and 20 gives the last index, 16 for the speaker and 7 for the
    // microphone.
    return std::clamp(index, 0, static_cast<int>(table.size()) - 1);
}

QByteArray fileArg(const QString& file)
{
    // The path is given to the library in the local 8-bit file name encoding.
    return QFile::encodeName(file);
}

} // namespace

cPjsip::cPjsip(PjsipLibrary& library, PjsipEvents& events, SipPasswordSalts salts)
    : mLibrary(library)
    , mEvents(events)
    , mSalts(std::move(salts))
{
    Trace(QStringLiteral("cPjsip initialize"));
    // Single-shot so that each run schedules the next at the delay the library returns, not at a
    // fixed rate.
    mIterate.setSingleShot(true);
    connect(&mIterate, &QTimer::timeout, this, &cPjsip::iterate);
}

cPjsip::~cPjsip()
{
    Trace(QStringLiteral("cPjsip Terminate"));
    ShutDown();
}

void cPjsip::receive(const PjsipEventRecord* record)
{
    if (!record)
        return;
    if (!gReceiver) {
        Trace(QStringLiteral("pjsip message ") + QString::number(cPjsip::kEventMessage) + QStringLiteral(" without a receiver"));
        return;
    }
    // Posting defers handling to the event loop, so no PjsipEvents handler runs inside the
    // library's callback; Qt owns the posted event and deletes it after delivery.
    QCoreApplication::postEvent(gReceiver, new RecordEvent(*record));
}

bool cPjsip::event(QEvent* e)
{
    if (e->type() == kRecordEvent) {
        dispatch(static_cast<RecordEvent*>(e)->record);
        return true;
    }
    return QObject::event(e);
}

void cPjsip::iterate()
{
    if (!mInitialized)
        return;
    // mInitialized is read again after the run, so the timer is not restarted once it has become
    // false.
    const int next = mLibrary.iterate();
    if (mInitialized)
        mIterate.start(std::clamp(next, kMinIterateMs, kMaxIterateMs));
}

int cPjsip::Init(int port, const PjsipStartOptions& options)
{
    Trace(QStringLiteral("Start pjsip Init"));
    // Set before loading so that records the library sends while it starts reach this object.
    gReceiver = this;
    Trace(QStringLiteral("HookPjsip"));
    Trace(QStringLiteral("pjsip hwnd hooked!"));
    // Port 0 asks for a random port.
    if (port == 0)
        port = randomPort();
    showMsg(QStringLiteral("pjsip初始化，录音采集率:") + (options.record16k ? QStringLiteral("16000") : QStringLiteral("8000")));
    const QHostAddress local = localIpv4Address();

    if (!mLibrary.load()) {
        // 53: the file is not there; 48: it is there but cannot be loaded.
        const int error = mLibrary.loadResult() == LibraryLoad::Missing ? 53 : 48;
        showMsg(QStringLiteral("初始化截入pjsip库异常！ErrNumber:") + QString::number(error));
        return 0;
    }
    for (int attempt = 1; attempt <= kInitAttempts; ++attempt) {
        // A port where something accepts TCP within the 300 ms probe counts as taken and is
        // skipped without starting the library.
        if (tcpPortAnswers(local, port)) {
            showMsg(QStringLiteral("本地端口被占用，尝试其他端口"));
        } else {
            // Asked before each start: a shutdown between attempts forgets it.
            mLibrary.setAudio(options.soundCard, options.captureDevice.toUtf8(), options.playbackDevice.toUtf8(),
                              options.echoCancellation);
            mLibrary.setTrustedSources(options.trustedSources.toUtf8());
            mLibrary.setNatServers(options.stunServer.toUtf8(), options.turnServer.toUtf8(), options.turnUser.toUtf8(),
                                   options.turnPassword.toUtf8());
            if (options.registerExpires > 0)
                mLibrary.setRegisterExpires(options.registerExpires);
            // Unusable encryption or transport settings end Init at once, because another port
            // would not change them.
            if (!encryptionAccepted(mLibrary, options.mediaEncryption) || !chooseTransport(options))
                return 0;
            // receive is passed as a plain function and finds this object through gReceiver.
            const int result = mLibrary.init(&cPjsip::receive, port, options.log, options.record16k, options.ice, options.turn);
            if (result == 0) {
                mInitialized = true;
                // A zero delay runs the first iterate on the next turn of the event loop.
                mIterate.start(0);
                return port;
            }
            if (result == 3 || result == 4) {
                // No other port helps; whatever the library began is let go before the line gives up.
                mLibrary.shutdown();
                showMsg(QStringLiteral("初始化失败，没有找到声卡设备或声卡设备被禁用！"));
                return kNoSoundDevice;
            }
            showMsg(QStringLiteral("本地端口初始化失败，尝试其他端口"));
        }
        // The last attempt ends here without the shutdown and wait that precede a retry.
        if (attempt == kInitAttempts)
            break;
        mLibrary.shutdown();
        // Between attempts the library is shut down and 500 ms pass with events pumped, then
        // another random port is tried.
        pumpWait(500);
        port = randomPort();
    }
    return 0;
}

bool cPjsip::chooseTransport(const PjsipStartOptions& options)
{
    const int refused = mLibrary.setTransport(options.transport.toUtf8(), QFile::encodeName(options.tlsCaFile),
                                              options.tlsPins.toUtf8(), options.tlsVerify);
    if (refused == 0)
        return true;
    // Index 0 is never read because 0 returned above; codes outside 1 to 3 get the generic text.
    static const char* const reasons[] = {"", "sipTransport is not udp, tcp or tls", "sipTlsPin is not a list of SHA-256 fingerprints",
                                          "sipTlsCaFile cannot be read"};
    const char* reason = refused > 0 && refused < 4 ? reasons[refused] : "refused by the SIP library";
    showMsg(QStringLiteral("SIP transport settings not usable: ") + QLatin1String(reason));
    return false;
}

void cPjsip::ShutDown()
{
    // A second call, or one before Init succeeded, does nothing, which lets the destructor call it
    // unconditionally.
    if (!mInitialized)
        return;
    // Cleared first, so an iterate already queued returns at once.
    mInitialized = false;
    mIterate.stop();
    mLibrary.shutdown();
    // gReceiver is cleared only if it still names this object.
    if (gReceiver == this)
        gReceiver = nullptr;
    Trace(QStringLiteral("UnHookPjsip"));
}

int cPjsip::registerWith(const QString& server, const QString& user, const QString& password)
{
    if (!mInitialized)
        return -1;
    // The password passes through passwordToSend with the configured salts before it reaches the
    // library.
    const QString sent = passwordToSend(user, password, mSalts);
    int id = -1;
    // A nonzero result and a negative id both count as failure, returned as -1.
    if (mLibrary.registerAccount(server.toUtf8(), user.toUtf8(), sent.toUtf8(), &id) != 0 || id < 0)
        return -1;
    return id;
}

int cPjsip::Register(const QString& server, const QString& user, const QString& password)
{
    const int id = registerWith(server, user, password);
    if (id >= 0) {
        // mServer is kept for MakeCall, which builds the callee address from it.
        mServer = server;
        mAccountId = id;
        // The line's REGISTER leaves now, not after whatever the caller does next. Its events are
        // posted, so no handler runs from here.
        iterate();
    }
    return id;
}

int cPjsip::TestRegister(const QString& server, const QString& user, const QString& password)
{
    const int id = registerWith(server, user, password);
    // A test login's REGISTER waits for the library's next turn: the request's broadcast lets
    // pending work run between its sends, and a registrar that answers at once would otherwise
    // have the client read onSipLoginResult before the reply to its sipLogin.
    if (id >= 0)
        mIterate.start(kMinIterateMs);
    return id;
}

void cPjsip::Logout(int accountId)
{
    if (!mInitialized)
        return;
    mLibrary.logout(accountId);
    // Only the line's own account forgets its id; logging out another account leaves mAccountId as
    // it is.
    if (accountId == mAccountId)
        mAccountId = -1;
    // The logout goes out on the library's run 5 ms later rather than at whatever delay it last
    // asked for.
    mIterate.start(kMinIterateMs);
}

bool cPjsip::MakeCall(int accountId, const QString& number)
{
    // A new call attempt clears mCutTones before anything else, even while the library is down.
    mCutTones = false;
    if (!mInitialized)
        return false;
    // E.g. number "8001" with mServer "host" gives "sip:8001@host"; the library's result 0 means
    // placed.
    const bool placed = mLibrary.makeCall(accountId, (QStringLiteral("sip:") + number + QLatin1Char('@') + mServer).toUtf8()) == 0;
    // The INVITE leaves with the library's next run: run it now rather than a turn of the loop
    // later. Its events are posted, so no handler runs from here.
    iterate();
    return placed;
}

void cPjsip::HangUp(int accountId, int callId)
{
    mCutTones = true;
    // mCutTones is set even when nothing is hung up. The library is asked only while a call is
    // current, and with the callId given rather than mCurrentCallId.
    if (mInitialized && mCurrentCallId >= 0) {
        mLibrary.hangUp(accountId, callId);
        mIterate.start(0);
    }
}

void cPjsip::Answer(int accountId, int callId, int code)
{
    if (!mInitialized)
        return;
    mLibrary.answer(accountId, callId, code);
    mIterate.start(0);
}

void cPjsip::SendDTMF(const QString& digits)
{
    if (mInitialized)
        mLibrary.sendDtmf(digits.toLatin1());
}

void cPjsip::ConnectMic(bool on)
{
    if (mInitialized)
        mLibrary.connectMic(on);
}

void cPjsip::ConnectSpk(bool on)
{
    if (mInitialized)
        mLibrary.connectSpk(on);
}

void cPjsip::SetSpkLevel(int index)
{
    const int i = clampedIndex(index, speakerLevels());
    // Speaker and microphone settings clamp the index to their table and send that table's level;
    // the trace shows the clamped index, not the level.
    mLibrary.setSpkLevel(speakerLevels()[static_cast<size_t>(i)]);
    Trace(QStringLiteral("sip spk level set to:") + QString::number(i));
}

void cPjsip::SetMicLevel(int index)
{
    const int i = clampedIndex(index, microphoneLevels());
    mLibrary.setMicLevel(microphoneLevels()[static_cast<size_t>(i)]);
    Trace(QStringLiteral("sip mic level set to:") + QString::number(i));
}

void cPjsip::SetPlayLevel(int level)
{
    // The level is passed through without a table or clamping, and without checking mInitialized.
    mLibrary.setPlayLevel(level);
}

bool cPjsip::GetAdjustLevel(int& mic, int& spk)
{
    // The result is true only while initialized and when the library returns 0; otherwise mic and
    // spk carry no result.
    return mInitialized && mLibrary.getAdjustLevel(&mic, &spk) == 0;
}

int cPjsip::tone(int result, const char* name)
{
    // The tone controls trace their name and return the library's result unchanged, without
    // checking mInitialized.
    Trace(QLatin1String(name));
    return result;
}

int cPjsip::PlayBusy() { return tone(mLibrary.playBusy(), "PlayBusy"); }
int cPjsip::StopBusy() { return tone(mLibrary.stopBusy(), "StopBusy"); }
int cPjsip::PlayFail() { return tone(mLibrary.playFail(), "PlayFail"); }
int cPjsip::StopFail() { return tone(mLibrary.stopFail(), "StopFail"); }
int cPjsip::PlayDigits(const QString& digits) { return tone(mLibrary.playDigits(digits.toLatin1()), "PlayDigits"); }
int cPjsip::StopDigits() { return tone(mLibrary.stopDigits(), "StopDigits"); }

void cPjsip::StartPlay(const QString& file)
{
    // Play and record requests are dropped while the library is down; file paths go through
    // fileArg.
    if (mInitialized)
        mLibrary.startPlay(fileArg(file));
}

void cPjsip::StopPlay()
{
    if (mInitialized)
        mLibrary.stopPlay();
}

void cPjsip::StartRecord(const QString& file)
{
    if (mInitialized)
        mLibrary.startRecord(fileArg(file));
}

void cPjsip::StopRecord()
{
    if (mInitialized)
        mLibrary.stopRecord();
}

void cPjsip::StartAllRecord(const QString& file)
{
    if (mInitialized)
        mLibrary.startAllRecord(fileArg(file));
}

void cPjsip::StopAllRecord()
{
    if (mInitialized)
        mLibrary.stopAllRecord();
}

void cPjsip::dispatch(const PjsipEventRecord& r)
{
    // Call states arrive as text and are compared exactly as the library spells them.
    const QString text = recordText(r);
    switch (r.kind) {
    case PjsipStarted:
        Trace(QStringLiteral("Initialized"));
        // A fresh start leaves no call current.
        mCurrentCallId = -1;
        break;
    case PjsipIncomingCall: {
        Trace(QStringLiteral("incoming call") + text);
        mCurrentCallId = r.callId;
        // The From text is parsed into the caller for OnRing.
        mEvents.OnRing(ParseSipFrom(text), r.callId);
        break;
    }
    case PjsipCallState:
        Trace(QStringLiteral("call state:") + text);
        if (text == QLatin1String("CALLING")) {
            // The call is current from here: a hang-up before any answer ends it too.
            mCurrentCallId = r.callId;
            mEvents.OnDial(QStringLiteral("call id is ") + QString::number(r.callId), r.callId);
        } else if (text == QLatin1String("DISCONNCTD")) {
            Trace(QStringLiteral("Disconnect Reason") + QString::number(r.code));
            // A disconnect resets the early flag, so the next call reports its early state again.
            mEarlyReported = false;
            mCurrentCallId = -1;
            // Code 200 is a normal end; any other code, e.g. 486, goes to OnFailConnected with
            // that code.
            if (r.code == 200)
                mEvents.OnDisconnected(QString(), r.callId);
            else
                mEvents.OnFailConnected(QString(), r.callId, r.code, QString());
            // Cleared only after the handlers have run, so during them it still holds what HangUp
            // set.
            mCutTones = false;
        } else if (text == QLatin1String("EARLY")) {
            mCurrentCallId = r.callId;
            // EARLY may arrive more than once; only the first is reported until CONFIRMED or a
            // disconnect resets the flag.
            if (!mEarlyReported) {
                mEarlyReported = true;
                mEvents.OnEarlyConnected(QString(), r.callId);
            }
        } else if (text == QLatin1String("CONFIRMED")) {
            mEarlyReported = false;
            mCurrentCallId = r.callId;
            mEvents.OnConnected(QString(), r.callId);
        } else if (text == QLatin1String("Request Timeout")) {
            // A request timeout is reported as failure code 408; mCurrentCallId is left as it was.
            mEvents.OnFailConnected(QString(), r.callId, 408, QString());
        }
        break;
    case PjsipMediaState:
        Trace(QStringLiteral("media state:") + QString::number(r.code));
        break;
    case PjsipDtmf:
        Trace(QStringLiteral("dtmf") + QString::number(r.code));
        // The digit itself when the library gives it; its code otherwise.
        mEvents.OnDTMF(r.callId, text.isEmpty() ? QString::number(r.code) : text);
        break;
    case PjsipCallOut:
        Trace(QStringLiteral("Call Out") + text);
        break;
    case PjsipPlayEnd:
        Trace(QStringLiteral("playend"));
        mEvents.OnFilePlayed(text);
        break;
    case PjsipError:
        Trace(QStringLiteral("pjsip Error:") + text);
        mEvents.OnError(text);
        break;
    case PjsipSipMessage:
        // Empty SIP messages are not traced.
        if (!text.isEmpty())
            Trace(QStringLiteral("pjsip sip msg:") + text);
        break;
    case PjsipRegState:
        Trace(QStringLiteral("register state:") + QString::number(r.code) + QStringLiteral(" status:") + text);
        // The registration's account, code and status text are passed on unchanged.
        mEvents.OnRegState(r.accountId, r.code, text);
        break;
    default:
        Trace(QStringLiteral("Unknown Message") + text);
        break;
    }
}
