/*
 * Turns the merged settings into working values, voice-box parameters and controls, SIP account
 * values and printed log lines. ApplySettings first merges config.ini when it exists, then runs
 * the line, device, handset, recognition, call and log groups in that order, and the SIP account
 * only when the SIP driver is active and not skipped. Device keys come from the kDeviceKeys table:
 * each row is written through ApplyDeviceParam or ApplyDeviceControl, which pick the value with
 * deviceValue, and may run an after hook that prints or derives related values. WriteConfigLog
 * writes every setting to a file with secret values masked.
 */
#include "host/apply_settings.h"

#include "base/log.h"
#include "base/process_state.h"
#include "base/startup.h"
#include "base/text_codec.h"
#include "host/apply_settings_readers.h"
#include "host/recognition_settings.h"
#include "link/secret_mask.h"

#include <QDir>
#include <algorithm>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringList>

namespace {

// Param rows go through setParam and getParam on the device, Control rows through setCtrl and
// getCtrl.
enum class DeviceTarget { Param, Control };

// One row of kDeviceKeys: the setting key, whether it is a parameter or a control, its number on
// the box, a default, the printed label and an optional hook.
struct DeviceKey {
    const char* key;
    DeviceTarget target;
    int number;
    int defaultValue; // 0: no default, the box keeps its own value
    const char* label;
    // Runs after the row has been written and printed, whether or not the key was present or a
    // value was set.
    void (*after)(ConfigContext& ctx, bool print);
};

// Printed here rather than with their keys so the log reads the line settings together.
void printLineCheckValues(ConfigContext& ctx, bool print)
{
    // These working values come from applyLineKeys, so that group must run before applyDeviceKeys
    // or the printed values are those of the previous apply.
    const WorkingValues& v = ctx.values;
    showMsg(QStringLiteral("检测线路话声毫秒数:") + QString::number(v.line.checkVoiceMs), print);
    showMsg(QStringLiteral("检测线路静音毫秒数:") + QString::number(v.line.checkSilcenceMs), print);
    showMsg(QStringLiteral("线路对话静音超时秒数:") + QString::number(v.line.speechTimeout), print);
}

void printDialtonResultMethod(ConfigContext& ctx, bool print)
{
    // Reads parameter 28 back from the box after its row was applied; the row has an empty label,
    // so this is the only line printed for it, and any value other than 2 or 3 is reported as a
    // configuration error.
    if (!print)
        return;
    switch (ctx.device.getParam(28)) {
    case 2:
        showMsg(QStringLiteral("检测拨号音失败处理方式: 继续强制拨号"), print);
        break;
    case 3:
        showMsg(QStringLiteral("检测拨号音失败处理方式: 检测线路状态后再自动重拨"), print);
        break;
    default:
        showMsg(QStringLiteral("检测拨号音失败后动作配置出错"), print);
        break;
    }
}

// A threshold of 15, or one that is no number, means the box cannot tell rings apart; its ring
// events are then rejected. Any other number lets them through again.
void applyIgnoreRing(ConfigContext& ctx, bool)
{
    const QString key = QStringLiteral("ringThreshold");
    if (!ctx.settings.contains(key))
        return;
    // Examples: "15" or a value settingToInt cannot convert gives true, "12" gives false; an
    // absent key leaves mIgnoreRing as it was.
    const auto threshold = settingToInt(ctx.settings.value(key));
    ctx.values.voiceBox.mIgnoreRing = !threshold || *threshold == 15;
}

// Rows are applied and printed in this order. Rows with a default above 0 (busyCount 8,
// ringbackCount 2, dialSpeed 150, ctrlEcho 1) are written on every apply, even when their key is
// absent.
const DeviceKey kDeviceKeys[] = {
    {"speechThreshold", DeviceTarget::Param, 31, 0, "内置语音识别相似度阀值:", nullptr},
    {"connectSilence", DeviceTarget::Param, 11, 0, "内部通话时静音检测时长秒数:", nullptr},
    {"echoThreshold", DeviceTarget::Param, 33, 0, "回音抵消倍数:", nullptr},
    {"echoDecValue", DeviceTarget::Param, 34, 0, "全回音缩小倍数:", nullptr},
    {"sigSilenceAM", DeviceTarget::Param, 35, 0, "静音幅度大小:", nullptr},
    {"lineInAM", DeviceTarget::Param, 52, 0, "录音音量等级:", nullptr},
    {"lineOutAM", DeviceTarget::Param, 53, 0, "播放音量等级:", printLineCheckValues},
    {"dialtonTimeout", DeviceTarget::Param, 21, 0, "检测拨号音超时毫秒秒:", nullptr},
    {"playAM", DeviceTarget::Param, 54, 0, "喇叭音量:", nullptr},
    {"spkAM", DeviceTarget::Param, 51, 0, "耳机音量:", nullptr},
    {"micAM", DeviceTarget::Param, 50, 0, "麦克音量:", nullptr},
    {"busyCount", DeviceTarget::Param, 1, 8, "检测忙音个数:", nullptr},
    {"ringbackCount", DeviceTarget::Param, 12, 2, "检测回铃音个数:", nullptr},
    {"dialtonResultMethod", DeviceTarget::Param, 28, 0, "", printDialtonResultMethod},
    {"dialSpeed", DeviceTarget::Param, 7, 150, "DTMF拨号时间长度毫秒数:", nullptr},
    {"dialSilence", DeviceTarget::Param, 8, 0, "DTMF拨号时间静音间隔长度毫秒数:", nullptr},
    {"dialVol", DeviceTarget::Param, 9, 0, "拨号音量大小:", nullptr},
    {"ringThreshold", DeviceTarget::Param, 80, 0, "来电响铃信号分析门限:", applyIgnoreRing},
    {"ringHighElapse", DeviceTarget::Param, 26, 0, "检测来电震铃时响铃的至少时间长度毫秒数:", nullptr},
    {"ringLowElapse", DeviceTarget::Param, 27, 0, "检测来电震铃时不响铃的至少时间长度毫秒数:", nullptr},
    {"dtmfLevel", DeviceTarget::Param, 2, 0, "通话中DTMF检测时允许的性噪声级别:", nullptr},
    {"dtmfVol", DeviceTarget::Param, 3, 0, "通话中DTMF检测时允许的音量大小:", nullptr},
    {"dtmfCallIdLevel", DeviceTarget::Param, 100, 0, "来电号码DTMF检测时允许的性噪声级别:", nullptr},
    {"dtmfCallIdVol", DeviceTarget::Param, 102, 0, "来电号码DTMF检测时允许的音量大小:", nullptr},
    {"flashELapse", DeviceTarget::Param, 14, 0, "拍插簧间隔毫秒数:", nullptr},
    {"flashEndElaspse", DeviceTarget::Param, 15, 0, "拍插簧后延迟间隔毫秒数", nullptr},
    {"ctrlEcho", DeviceTarget::Control, 8, 1, "硬件回音抵消", nullptr},
    {"ctrlRecvFSK", DeviceTarget::Control, 9, 0, "接收FSK来电号码", nullptr},
    {"ctrlRecvDTMF", DeviceTarget::Control, 10, 0, "接收DTMF", nullptr},
    {"ctrlDTMFCallId", DeviceTarget::Control, 28, 0, "DTMF模式接收来电号码", nullptr},
    {"ctrlWatchDog", DeviceTarget::Control, 12, 0, "关门狗状态", nullptr},
};

// The value to give the box: the setting when it is 0 or more, else the default when there is
// one. Empty: leave the box alone.
std::optional<int> deviceValue(const Settings& s, const QString& key, int defaultValue)
{
    // Examples: "5" gives 5, "0" gives 0, "-1" with default 8 gives 8, "-1" or an absent key with
    // default 0 gives nothing, an absent key with default 150 gives 150.
    if (s.contains(key)) {
        const auto v = settingToInt(s.value(key));
        if (v && *v >= 0)
            return v;
    }
    if (defaultValue > 0)
        return defaultValue;
    return std::nullopt;
}

void applyRecordFolder(ConfigContext& ctx, bool print)
{
    WorkingValues& v = ctx.values;
    QString folder;
    readText(ctx.settings, QStringLiteral("recordSavePath"), folder);
    // An empty or absent recordSavePath falls back to the start-up save path; when both are empty
    // the folders keep their earlier values.
    if (folder.isEmpty())
        folder = startup().savePath;
    if (!folder.isEmpty()) {
        // With a native separator of '\', "D:/data" becomes "D:\data\" and the record folder
        // "D:\data\records\".
        folder = QDir::toNativeSeparators(folder);
        if (!folder.endsWith(QDir::separator()))
            folder += QDir::separator();
        v.line.localDataFolder = folder;
        v.line.recordFolder = folder + QStringLiteral("records") + QDir::separator();
        QDir().mkpath(v.line.recordFolder);
    }
    showMsg(QStringLiteral("录音文件保存路径:") + v.line.recordFolder, print);
}

// Absent keys or values that do not convert keep the earlier working values, because readInt and
// readBool leave their target alone then.
void applyLineKeys(ConfigContext& ctx, bool print)
{
    const Settings& s = ctx.settings;
    WorkingValues& v = ctx.values;
    readInt(s, QStringLiteral("filePlayVolumn"), v.line.filePlayVolumn);
    readInt(s, QStringLiteral("fileRecordVolumn"), v.line.fileRecordVolumn);
    readInt(s, QStringLiteral("checkVoiceMs"), v.line.checkVoiceMs);
    readInt(s, QStringLiteral("checkSilcenceMs"), v.line.checkSilcenceMs);
    readInt(s, QStringLiteral("speechTimeout"), v.line.speechTimeout);

    applyRecordFolder(ctx, print);
    showMsg(QStringLiteral("文件播放音量:") + QString::number(v.line.filePlayVolumn), print);
    showMsg(QStringLiteral("文件录音音量:") + QString::number(v.line.fileRecordVolumn), print);

    readBool(s, QStringLiteral("mediaStateConnect"), v.line.mediaStateConnect);
    // Printed with true rather than print, so this line and the forceMinWait line appear even when
    // printing is off.
    showMsg(QStringLiteral("以media state为1作为接通标记:") + onOffText(v.line.mediaStateConnect), true);
    readBool(s, QStringLiteral("forceMinWait"), v.recognition.forceMinWait);
    showMsg(QStringLiteral("总是强制在minWait设置的最小等待之后再返回识别结果:") + onOffText(v.recognition.forceMinWait),
            true);
}

void applyDeviceKeys(ConfigContext& ctx, bool print)
{
    for (const DeviceKey& k : kDeviceKeys) {
        // Labels in the table are UTF-8 literals, hence fromUtf8; keys are plain ASCII.
        const QString key = QLatin1String(k.key);
        const QString label = QString::fromUtf8(k.label);
        if (k.target == DeviceTarget::Param)
            ApplyDeviceParam(ctx, key, k.number, k.defaultValue, label, print);
        else
            ApplyDeviceControl(ctx, key, k.number, k.defaultValue, label, print);
        if (k.after)
            k.after(ctx, print);
    }
    showMsg(QStringLiteral("设备反极检测支持:")
                + (ctx.device.HasPolarityDetection() ? QStringLiteral("支持") : QStringLiteral("不支持")),
            print);
}

void applyHandsetKeys(ConfigContext& ctx, bool print)
{
    const Settings& s = ctx.settings;
    WorkingValues& v = ctx.values;
    // Reset first: a value that no longer converts must not leave the microphone cut.
    v.voiceBox.closeMicBeforeDial = false;
    readBool(s, QStringLiteral("closeMicBeforeDial"), v.voiceBox.closeMicBeforeDial);
    showMsg(v.voiceBox.closeMicBeforeDial ? QStringLiteral("拨号前关闭麦克风 已开启") : QStringLiteral("拨号前关闭麦克风 已关闭"),
            print);
    v.voiceBox.closeMicAfterDial = false;
    readBool(s, QStringLiteral("closeMicAfterDial"), v.voiceBox.closeMicAfterDial);
    showMsg(v.voiceBox.closeMicAfterDial ? QStringLiteral("拨号后关闭麦克风 已开启") : QStringLiteral("拨号后关闭麦克风 已关闭"),
            print);
    // Unlike the two microphone flags, this one is not reset, so an absent key keeps the value
    // from the previous apply.
    readBool(s, QStringLiteral("playOnLoudspeaker"), v.line.playOnLoudspeaker);
    if (v.line.playOnLoudspeaker)
        showMsg(QStringLiteral("线路声音已转到盒子喇叭上播放，开启无耳机监听模式"), print);
}

// The STUN and TURN servers of the SIP line; of the TURN password only its length is shown.
void applyNatServerKeys(ConfigContext& ctx, bool print)
{
    const Settings& s = ctx.settings;
    SipAccountSettings& sip = ctx.values.sip;
    // Each server value is replaced and printed only when its key is present; absent keys keep the
    // earlier value.
    if (readText(s, QStringLiteral("stunServer"), sip.stunServer))
        showMsg(QStringLiteral("STUN服务器: ") + sip.stunServer, print);
    if (readText(s, QStringLiteral("turnServer"), sip.turnServer))
        showMsg(QStringLiteral("TURN服务器: ") + sip.turnServer, print);
    if (readText(s, QStringLiteral("turnUser"), sip.turnUser))
        showMsg(QStringLiteral("TURN帐户: ") + sip.turnUser, print);
    if (readText(s, QStringLiteral("turnPassword"), sip.turnPassword))
        showMsg(QStringLiteral("TURN密码") + maskedLength(sip.turnPassword), print);
}

void applyCallKeys(ConfigContext& ctx, bool print)
{
    const Settings& s = ctx.settings;
    WorkingValues& v = ctx.values;
    ProcessState& process = processState();
    readBool(s, QStringLiteral("record16k"), v.sip.record16k);
    // The machine's sound, not the account's: read whichever line is in use.
    readBool(s, QStringLiteral("sipFilesOnly"), v.sip.sipFilesOnly);
    readText(s, QStringLiteral("sipCaptureDevice"), v.sip.sipCaptureDevice);
    readText(s, QStringLiteral("sipPlaybackDevice"), v.sip.sipPlaybackDevice);
    readBool(s, QStringLiteral("sipEchoCancellation"), v.sip.sipEchoCancellation);
    readText(s, QStringLiteral("sipTrustedSources"), v.sip.sipTrustedSources);
    readInt(s, QStringLiteral("sipRegisterExpires"), v.sip.sipRegisterExpires);
    readText(s, QStringLiteral("sipMediaEncryption"), v.sip.sipMediaEncryption);
    readText(s, QStringLiteral("sipTransport"), v.sip.sipTransport);
    readText(s, QStringLiteral("sipTlsCaFile"), v.sip.sipTlsCaFile);
    readText(s, QStringLiteral("sipTlsPin"), v.sip.sipTlsPin);
    readBool(s, QStringLiteral("sipTlsVerify"), v.sip.sipTlsVerify);
    readBool(s, QStringLiteral("useICE"), v.sip.useICE);
    showMsg(QStringLiteral("启用ICE打洞: ") + onOffText(v.sip.useICE), print);
    readBool(s, QStringLiteral("useTurn"), v.sip.useTurn);
    showMsg(QStringLiteral("启用Turn中转: ") + onOffText(v.sip.useTurn), print);
    applyNatServerKeys(ctx, print);

    readInt(s, QStringLiteral("idleToneDelay"), v.line.idleToneDelay);
    // A delay below 1, such as 0, turns the idle tone off; the same rule holds for failToneDelay
    // below.
    showMsg(v.line.idleToneDelay < 1 ? QStringLiteral("已关闭正常挂断提示音")
                                : QStringLiteral("已启用正常挂断提示音，提示音延时 ")
                                      + QString::number(v.line.idleToneDelay) + QStringLiteral(" 毫秒"),
            print);
    readInt(s, QStringLiteral("failToneDelay"), v.line.failToneDelay);
    showMsg(v.line.failToneDelay < 1 ? QStringLiteral("已关闭呼叫异常断线提示音")
                                : QStringLiteral("已启用呼叫异常断线提示音，提示音延时 ")
                                      + QString::number(v.line.failToneDelay) + QStringLiteral(" 毫秒"),
            print);
    readBool(s, QStringLiteral("hangupNoDelay"), v.line.hangupNoDelay);
    showMsg(v.line.hangupNoDelay ? QStringLiteral("主叫主动挂断时不延时播放断线提示音")
                                 : QStringLiteral("主叫主动挂断时也播放断线提示音"),
            print);
    readBool(s, QStringLiteral("playDigits"), v.line.playDigits);
    showMsg(QStringLiteral("启用拨号提示音:") + onOffText(v.line.playDigits), print);

    readBool(s, QStringLiteral("ignoreIncomingCall"), v.line.ignoreIncomingCall);
    if (v.line.ignoreIncomingCall)
        showMsg(QStringLiteral("已配置忽略所有来电！"), true);

    readBool(s, QStringLiteral("sipAsDevice"), v.sip.sipAsDevice);
    // Called on each apply while the setting is true, not only when it changes.
    if (v.sip.sipAsDevice && ctx.selectSipDevice)
        ctx.selectSipDevice();
    // A softphone setup is hard to diagnose without the SIP library's own log.
    if (s.contains(QStringLiteral("sipAsDevice"))) {
        // Set whenever the key is present, even with a false value, and never turned back off
        // here.
        v.sip.sipLog = true;
        process.verboseTrace = true;
    }

    readBool(s, QStringLiteral("localSipMode"), v.sip.localSipMode);
    const auto localMode = settingToBool(s.value(QStringLiteral("localSipMode")));
    // Tests the setting itself rather than v.sip.localSipMode, so a true value left from an
    // earlier apply does not make robotIndex be read again.
    if (s.contains(QStringLiteral("localSipMode")) && localMode.value_or(false))
        readInt(s, QStringLiteral("robotIndex"), process.robotIndex);
    readBool(s, QStringLiteral("roundRobin"), v.sip.roundRobin);
}

} // namespace

namespace {

// The cloud call-back services: endpoints, the status service's Authorization value, the
// provider's program, and every "cloudCredential<code>" row.
void readCloudSettings(const Settings& s, CloudSettings& cloud)
{
    readText(s, QStringLiteral("cloudMihuaEndpoint"), cloud.mihuaEndpoint);
    readText(s, QStringLiteral("cloudRongyingEndpoint"), cloud.rongyingEndpoint);
    readText(s, QStringLiteral("cloudStatusService"), cloud.statusService);
    readText(s, QStringLiteral("cloudRecordUrlService"), cloud.recordUrlService);
    readText(s, QStringLiteral("cloudStatusAuthorization"), cloud.statusAuthorization);
    readText(s, QStringLiteral("cloudProviderProgram"), cloud.providerProgram);
    const QString prefix = QStringLiteral("cloudCredential");
    for (const auto& [key, value] : s.pairs()) {
        // Matching ignores case on the prefix and keeps the rest as the row code:
        // "CloudCredentialAB" becomes row "AB", while a key of exactly "cloudCredential" is
        // skipped. Rows are never removed here.
        if (key.startsWith(prefix, Qt::CaseInsensitive) && key.size() > prefix.size())
            cloud.credentialRows.insert(key.mid(prefix.size()), settingToText(value));
    }
}

} // namespace

// Unlike most keys, apiConfigKey, softPhoneUserName and softPhonePassword are cleared when absent,
// so removing them from the settings removes them from the account.
void ApplySipAccount(ConfigContext& ctx)
{
    const Settings& s = ctx.settings;
    WorkingValues& v = ctx.values;
    // The configuration string carries the provider's credentials: only its length is shown.
    if (readText(s, QStringLiteral("apiConfigKey"), v.sip.apiConfigKey))
        showMsg(QStringLiteral("sip模式改用API方式，配置字符串") + maskedLength(v.sip.apiConfigKey), true);
    else
        v.sip.apiConfigKey.clear();

    // The URL is printed with true whenever the key is present, even if it did not change.
    if (s.contains(QStringLiteral("softPhoneSipUrl"))) {
        const QString url = settingToText(s.value(QStringLiteral("softPhoneSipUrl")));
        if (url != v.sip.softPhoneSipUrl)
            v.sip.softPhoneSipUrl = url;
        showMsg(QStringLiteral("sip客户端连接的设备或服务器ip地址:") + url, true);
    }
    if (readText(s, QStringLiteral("softPhoneUserName"), v.sip.softPhoneUserName))
        showMsg(QStringLiteral("sip客户端连接的sip服务器帐户:") + v.sip.softPhoneUserName, true);
    else
        v.sip.softPhoneUserName.clear();
    if (!readText(s, QStringLiteral("softPhonePassword"), v.sip.softPhonePassword))
        v.sip.softPhonePassword.clear();
    readBool(s, QStringLiteral("localDataInAppPath"), v.sip.localDataInAppPath);
    readInt(s, QStringLiteral("rtpPort"), v.sip.rtpPort);
    readText(s, QStringLiteral("sipPasswordSalt"), v.sip.passwordSalt);
    readText(s, QStringLiteral("sipPasswordSecondSalt"), v.sip.passwordSecondSalt);
    readText(s, QStringLiteral("sipDefaultPassword"), v.sip.defaultPassword);
    readText(s, QStringLiteral("phoneBoxAddress"), v.sip.phoneBoxAddress);
    readCloudSettings(s, v.cloud);

    // On the local network the device takes calls without an account.
    if (v.sip.localSipMode) {
        showMsg(QStringLiteral("sip客户端使用内网语音设备直连模式"), true);
        v.sip.softPhoneUserName.clear();
        v.sip.softPhonePassword.clear();
    } else {
        showMsg(QStringLiteral("sip客户端使用sip服务器帐户模式"), true);
    }
    // The SIP line restarts only through this callback; without it the new account values wait for
    // the next restart done elsewhere.
    if (ctx.reconnectSip)
        ctx.reconnectSip();
}

namespace {

void markSipDevice(ConfigContext& ctx)
{
    const QString marker = QStringLiteral("sip模式");
    // Both callbacks are needed; the marker check keeps repeated applies from appending the
    // version and account to the caption again.
    if (ctx.caption && ctx.setCaption) {
        const QString caption = ctx.caption();
        if (!caption.contains(marker))
            ctx.setCaption(caption + QStringLiteral(" 版本:") + QString::number(revisionNumber())
                           + QLatin1Char(' ') + marker + QStringLiteral(", 帐户:")
                           + ctx.values.sip.softPhoneUserName);
    }
    // The softphone owns the handset then; the box must not feed it into the line as well.
    if (ctx.sipLibraryExists && ctx.sipLibraryExists())
        ctx.device.ConnectMicToLine(false);
}

} // namespace

void ApplyDeviceParam(ConfigContext& ctx, const QString& key, int n, int defaultValue,
                      const QString& label, bool print)
{
    // With a label and print on, the value is read back from the box, so when nothing was set the
    // box's own value is shown.
    if (const auto value = deviceValue(ctx.settings, key, defaultValue))
        ctx.device.setParam(n, *value);
    if (!label.isEmpty() && print)
        showMsg(label + QString::number(ctx.device.getParam(n)), print);
}

void ApplyDeviceControl(ConfigContext& ctx, const QString& key, int n, int defaultValue,
                        const QString& label, bool print)
{
    // Any control value other than 1 read back from the box is printed as disabled.
    if (const auto value = deviceValue(ctx.settings, key, defaultValue))
        ctx.device.setCtrl(n, *value);
    if (!label.isEmpty() && print)
        showMsg(label + (ctx.device.getCtrl(n) == 1 ? QStringLiteral(" 已启用") : QStringLiteral(" 已禁用")),
                print);
}

namespace {

// The size at which the day log continues in a numbered file, in MB.
void applyLogKeys(const Settings& s)
{
    // Absent or unconvertible values keep the default. The clamp turns "0" into 1 MB and "10000"
    // into 4096 MB; the cast to qint64 comes before the multiplication because 4096 * 1024 * 1024
    // does not fit in an int.
    int megabytes = static_cast<int>(DayLog::kDefaultMaxFileBytes / (1024 * 1024));
    readInt(s, QStringLiteral("logFileMaxMB"), megabytes);
    DayLog::instance().setMaxFileBytes(static_cast<qint64>(std::clamp(megabytes, 1, 4096)) * 1024 * 1024);
}

} // namespace

void ApplySettings(ConfigContext& ctx, bool print, bool skipSip)
{
    TraceDebug(QStringLiteral("Enter ApplySettings"));
    // Re-read every time: the file is the last word over values a client sent earlier.
    const QString configPath = dataFolder() + QStringLiteral("config.ini");
    if (QFileInfo::exists(configPath)) {
        // Whenever config.ini exists, printing is forced on for the whole apply, whatever the
        // caller asked.
        print = true;
        ctx.settings.MergeSettings(LoadConfig(configPath));
    }

    // Order matters: applyDeviceKeys prints values that applyLineKeys reads, and ApplySipAccount
    // relies on localSipMode from applyCallKeys.
    applyLineKeys(ctx, print);
    applyDeviceKeys(ctx, print);
    applyHandsetKeys(ctx, print);
    applyRecognitionSettings(ctx.settings, ctx.values, print);
    applyCallKeys(ctx, print);
    applyLogKeys(ctx.settings);
    if (ctx.sipActive && !skipSip)
        ApplySipAccount(ctx);

    // Connected on every apply first; markSipDevice may disconnect it again when the SIP library
    // exists, so these two steps must stay in this order.
    ctx.device.ConnectMicToLine(true);
    if (ctx.values.sip.sipAsDevice)
        markSipDevice(ctx);
    TraceDebug(QStringLiteral("Leave ApplySettings"));
}

WebSocketSettings readWebSocketSettings(const Settings& settings)
{
    // Keys that are absent or do not convert keep the defaults of WebSocketSettings, so the port
    // stays 0 and no WebSocket port is opened.
    WebSocketSettings ws;
    readInt(settings, QStringLiteral("webSocketPort"), ws.port);
    readText(settings, QStringLiteral("webSocketOrigins"), ws.origins);
    readBool(settings, QStringLiteral("webSocketConsole"), ws.servesConsole);
    return ws;
}

bool WriteConfigLog(const Settings& settings, const QString& conversationFolder)
{
    QStringList lines;
    for (const auto& [key, value] : settings.pairs()) {
        const QString text = settingToText(value);
        // The file sits beside the recordings, which are shared more widely than the settings.
        const bool masked = isSecretKey(key) && !text.isEmpty();
        lines.append(key + QLatin1Char('=') + (masked ? QStringLiteral("******") : text));
    }
    QString content;
    // With no settings the file is replaced by an empty one.
    if (!lines.isEmpty())
        content = lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");

    // QSaveFile writes to a temporary file and replaces configs.log only on commit, so a failed
    // write leaves the previous file in place and returns false.
    QSaveFile file(QDir(conversationFolder).filePath(QStringLiteral("configs.log")));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(encodeOutgoing(content));
    return file.commit();
}
