/*
 * These tests run ApplySettings on a Settings map, a WorkingValues block and a FakeDevice. They
 * then check three things: the parameter and control writes the device received, the working
 * values filled in, and the screen lines printed. The fixture saves the global startup and process
 * state before each test and restores them afterwards. Meanwhile it points the program and local
 * data folders at a temporary directory, so config.ini and record folders land there.
 * ScreenCapture collects ScreenLog lines only while it is in scope. WriteConfigLog masking and
 * readWebSocketSettings are checked in tests without the fixture.
 */
#include "base/log.h"
#include "base/process_state.h"
#include "base/startup.h"
#include "base/text_codec.h"
#include "host/apply_settings.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace {

// Records what configuration does to the box; reads give back what was last set.
class FakeDevice : public DevicePort {
public:
    // Every write is logged in call order and also kept as the latest value per parameter, so
    // tests can check both the sequence and the final state.
    void setParam(int param, int value) override
    {
        paramSets.push_back({param, value});
        params[param] = value;
    }
    // count is checked before operator[] so that reading an unset parameter yields 0 without
    // inserting it into the map.
    int getParam(int param) override { return params.count(param) ? params[param] : 0; }
    void setCtrl(int control, int value) override
    {
        ctrlSets.push_back({control, value});
        ctrls[control] = value;
    }
    int getCtrl(int control) override { return ctrls.count(control) ? ctrls[control] : 0; }
    bool HasPolarityDetection() override { return polarity; }
    // Each call's argument is appended, so repeated runs show up as a sequence such as on, off,
    // on, off.
    void ConnectMicToLine(bool on) override { micCalls.push_back(on); }

    // Scans the whole write log and keeps the last match, so writes {1,8} then {1,4} give 4. A
    // parameter never written gives -1000, the same number as kNotSet.
    int lastParamSet(int param) const
    {
        int found = -1000;
        for (const auto& [p, v] : paramSets)
            if (p == param)
                found = v;
        return found;
    }

    std::vector<std::pair<int, int>> paramSets;
    std::vector<std::pair<int, int>> ctrlSets;
    std::map<int, int> params;
    std::map<int, int> ctrls;
    std::vector<bool> micCalls;
    bool polarity = false;
};

// Must equal the sentinel returned by lastParamSet; the tables compare against it to mean the
// parameter was never written.
constexpr int kNotSet = -1000;

// Screen lines printed while it lives, without their time prefix.
class ScreenCapture {
public:
    ScreenCapture()
    {
        // The pattern strips only a leading hh:mm:ss:millis stamp (one to three millisecond
        // digits) and its space. It is static so it is compiled once. The lambda captures this,
        // which is why the destructor disconnects it.
        mConnection = QObject::connect(&ScreenLog::instance(), &ScreenLog::lineAppended,
                                       [this](const QString& line) {
                                           static const QRegularExpression prefix(
                                               QStringLiteral("^\\d\\d:\\d\\d:\\d\\d:\\d{1,3} "));
                                           QString text = line;
                                           lines.append(text.remove(prefix));
                                       });
    }
    ~ScreenCapture() { QObject::disconnect(mConnection); }
    // A substring search over every captured line; it is used to prove that a secret appears
    // nowhere, not just that no line equals it.
    bool anyContains(const QString& text) const
    {
        for (const QString& line : lines)
            if (line.contains(text))
                return true;
        return false;
    }
    QStringList lines;

private:
    QMetaObject::Connection mConnection;
};

const QString kMediaOff = QStringLiteral("以media state为1作为接通标记:关闭");
const QString kForceOff = QStringLiteral("总是强制在minWait设置的最小等待之后再返回识别结果:关闭");

class ApplySettingsTest : public ::testing::Test {
protected:
    // The saved copies are taken before anything is changed. startupBeforeStart gives the writable
    // startup record, which is reset to defaults and then pointed at the temporary folder with a
    // trailing separator. The local data folder is copied into the working values too, so they
    // start from the same place.
    void SetUp() override
    {
        mSaved = startup();
        mSavedState = processState();
        ASSERT_TRUE(mProgramDir.isValid());
        Startup& s = startupBeforeStart();
        s = Startup{};
        s.programFolder = QDir::toNativeSeparators(mProgramDir.path()) + QDir::separator();
        s.localDataFolder = s.programFolder;
        values.line.localDataFolder = s.localDataFolder;
    }
    // Restores both globals so that later tests and suites see the state they had before this
    // test.
    void TearDown() override
    {
        startupBeforeStart() = mSaved;
        processState() = mSavedState;
    }

    // SIP is inactive unless asked for. The reconnect hook only counts its calls in reconnects, so
    // tests can tell whether the account was re-applied.
    ConfigContext context(bool sipActive = false)
    {
        ConfigContext ctx(settings, values, device);
        ctx.sipActive = sipActive;
        ctx.reconnectSip = [this] { ++reconnects; };
        return ctx;
    }
    // Writes config.ini into the program folder in GBK via toGbk, the encoding in which
    // ApplySettings is expected to read it back.
    void writeConfigIni(const QString& text)
    {
        QFile file(mProgramDir.filePath(QStringLiteral("config.ini")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(toGbk(text));
    }
    QString tempPath(const QString& name) const { return mProgramDir.filePath(name); }

    Settings settings;
    WorkingValues values;
    FakeDevice device;
    int reconnects = 0;

private:
    Startup mSaved;
    ProcessState mSavedState;
    QTemporaryDir mProgramDir;
};

// With no keys set, only defaults reach the box, in this order: parameter 1 to 8, 12 to 2, 7 to
// 150, control 8 to 1, and one call connecting the microphone. The working values receive their
// own defaults.
TEST_F(ApplySettingsTest, EmptySettingsSetOnlyTheBoxDefaults)
{
    auto ctx = context();
    ApplySettings(ctx, false, true);

    const std::vector<std::pair<int, int>> params{{1, 8}, {12, 2}, {7, 150}};
    const std::vector<std::pair<int, int>> ctrls{{8, 1}};
    EXPECT_EQ(device.paramSets, params);
    EXPECT_EQ(device.ctrlSets, ctrls);
    EXPECT_EQ(device.micCalls, std::vector<bool>{true});
    EXPECT_EQ(values.line.filePlayVolumn, 100);
    EXPECT_EQ(values.line.speechTimeout, 10);
    EXPECT_EQ(values.recognition.aliMinWaitMs, 800);
    EXPECT_TRUE(values.sip.localSipMode);
    EXPECT_TRUE(values.line.recordFolder.endsWith(QStringLiteral("Lorvix") + QDir::separator()
                                             + QStringLiteral("Records") + QDir::separator()));
}

// Each case gets a fresh Settings and FakeDevice so that lastParamSet sees only that run. A
// negative or unreadable count falls back to 8, zero is kept, and a plain integer QVariant is read
// as well as text.
TEST_F(ApplySettingsTest, BusyCountBelowZeroOrNotANumberUsesDefault)
{
    const struct {
        QVariant value;
        int expected;
    } cases[] = {{QStringLiteral("-1"), 8}, {QStringLiteral("abc"), 8}, {QStringLiteral("0"), 0},
                 {QStringLiteral("5"), 5},  {QVariant(3), 3}};
    for (const auto& c : cases) {
        Settings s;
        FakeDevice box;
        s.set(QStringLiteral("busyCount"), c.value);
        ConfigContext ctx(s, values, box);
        ApplySettings(ctx, false, true);
        EXPECT_EQ(box.lastParamSet(1), c.expected) << c.value.toString().toStdString();
    }
}

// dialVol has no default, so a negative value writes nothing to parameter 9. Control 9 is a
// separate register and takes ctrlRecvFSK's 1.
TEST_F(ApplySettingsTest, NegativeValueWithoutDefaultLeavesParameterAlone)
{
    settings.set(QStringLiteral("dialVol"), QStringLiteral("-3"));
    settings.set(QStringLiteral("ctrlRecvFSK"), QStringLiteral("1"));
    auto ctx = context();
    ApplySettings(ctx, false, true);
    EXPECT_EQ(device.lastParamSet(9), kNotSet);
    EXPECT_EQ(device.ctrls[9], 1);
}

// The config file's SPEECHTIMEOUT, spelled in another case, overrides the client's 20 with 15. It
// is stored under the existing key, so the map still holds two entries. Its line is printed even
// though printing was not requested.
TEST_F(ApplySettingsTest, ConfigFileOverridesClientValueAndTurnsPrintingOn)
{
    settings.MergeSettings({{QStringLiteral("speechTimeout"), 20}});
    writeConfigIni(QStringLiteral("SPEECHTIMEOUT=15\r\nbusyCount=4\r\n"));
    ScreenCapture screen;
    auto ctx = context();
    ApplySettings(ctx, false, true);

    EXPECT_EQ(values.line.speechTimeout, 15);
    EXPECT_EQ(settings.value(QStringLiteral("speechTimeout")).toString(), QStringLiteral("15"));
    EXPECT_EQ(settings.size(), 2);
    EXPECT_EQ(device.lastParamSet(1), 4);
    EXPECT_TRUE(screen.lines.contains(QStringLiteral("线路对话静音超时秒数:15")));
}

// Zero or negative values fall back to 800, a number is taken as is, and text that is not a number
// or an absent key leaves the earlier 300 untouched.
TEST_F(ApplySettingsTest, AliMinWaitMs)
{
    const struct {
        const char* value; // nullptr: key absent
        int before;
        int expected;
    } cases[] = {{"0", 300, 800}, {"-5", 300, 800}, {"500", 300, 500}, {"x", 300, 300}, {nullptr, 300, 300}};
    for (const auto& c : cases) {
        Settings s;
        WorkingValues v;
        v.recognition.aliMinWaitMs = c.before;
        if (c.value)
            s.set(QStringLiteral("aliMinWaitMs"), QString::fromUtf8(c.value));
        ConfigContext ctx(s, v, device);
        ApplySettings(ctx, false, true);
        EXPECT_EQ(v.recognition.aliMinWaitMs, c.expected) << (c.value ? c.value : "(absent)");
    }
}

// Going by the table, 15 and unreadable text turn ring ignoring on, 10 turns it off even when it
// was on, and an absent key leaves it as it was. Parameter 80 is written only when the value reads
// as a number.
TEST_F(ApplySettingsTest, RingThresholdDecidesIgnoreRing)
{
    const struct {
        const char* value; // nullptr: key absent
        bool before;
        bool ignore;
        int param80;
    } cases[] = {
        {"15", false, true, 15},
        {"abc", false, true, kNotSet},
        {"10", true, false, 10},
        {nullptr, false, false, kNotSet},
    };
    for (const auto& c : cases) {
        Settings s;
        WorkingValues v;
        FakeDevice box;
        v.voiceBox.mIgnoreRing = c.before;
        if (c.value)
            s.set(QStringLiteral("ringThreshold"), QString::fromUtf8(c.value));
        ConfigContext ctx(s, v, box);
        ApplySettings(ctx, false, true);
        const char* name = c.value ? c.value : "(absent)";
        EXPECT_EQ(v.voiceBox.mIgnoreRing, c.ignore) << name;
        EXPECT_EQ(box.lastParamSet(80), c.param80) << name;
    }
}

// With printing on, the first five captured lines are fixed. The four detection lines must follow
// the line-out volume line directly. Every other listed line need only appear in the order given.
TEST_F(ApplySettingsTest, PrintedLinesComeInLogOrder)
{
    settings.set(QStringLiteral("lineOutAM"), QStringLiteral("6"));
    settings.set(QStringLiteral("checkVoiceMs"), QStringLiteral("120"));
    // Presets control 9 to 0 so that the FSK line printed from the value read back says disabled.
    device.ctrls[9] = 0;
    ScreenCapture screen;
    auto ctx = context();
    ApplySettings(ctx, true, true);

    const QStringList head{QStringLiteral("录音文件保存路径:") + values.line.recordFolder,
                           QStringLiteral("文件播放音量:100"), QStringLiteral("文件录音音量:100"),
                           kMediaOff, kForceOff};
    ASSERT_GE(screen.lines.size(), head.size());
    EXPECT_EQ(screen.lines.mid(0, head.size()), head);

    const qsizetype lineOut = screen.lines.indexOf(QStringLiteral("播放音量等级:6"));
    ASSERT_GE(lineOut, 0);
    const QStringList afterLineOut{QStringLiteral("检测线路话声毫秒数:120"),
                                   QStringLiteral("检测线路静音毫秒数:100"),
                                   QStringLiteral("线路对话静音超时秒数:10"),
                                   QStringLiteral("检测拨号音超时毫秒秒:0")};
    EXPECT_EQ(screen.lines.mid(lineOut + 1, afterLineOut.size()), afterLineOut);

    const QStringList ordered{QStringLiteral("内置语音识别相似度阀值:0"),
                              QStringLiteral("播放音量等级:6"),
                              QStringLiteral("检测忙音个数:8"),
                              QStringLiteral("检测回铃音个数:2"),
                              QStringLiteral("检测拨号音失败后动作配置出错"),
                              QStringLiteral("DTMF拨号时间长度毫秒数:150"),
                              QStringLiteral("拍插簧后延迟间隔毫秒数0"),
                              QStringLiteral("硬件回音抵消 已启用"),
                              QStringLiteral("接收FSK来电号码 已禁用"),
                              QStringLiteral("设备反极检测支持:不支持"),
                              QStringLiteral("拨号前关闭麦克风 已关闭"),
                              QStringLiteral("用户词典文件路径:"),
                              QStringLiteral("阿里云识别结果等待最短毫秒数: 800"),
                              QStringLiteral("启用ICE打洞: 关闭"),
                              QStringLiteral("主叫主动挂断时不延时播放断线提示音")};
    // Starting at -1 means the first line need only be present. A missing line has index -1 and
    // fails the greater-than check.
    qsizetype last = -1;
    for (const QString& line : ordered) {
        const qsizetype at = screen.lines.indexOf(line);
        EXPECT_GT(at, last) << line.toStdString();
        last = at;
    }
}

// With printing off, only three lines appear: the media-state line (on here), the force line and
// the ignore-all-calls warning.
TEST_F(ApplySettingsTest, OnlyAlwaysLinesWhenPrintIsOff)
{
    settings.set(QStringLiteral("ignoreIncomingCall"), QStringLiteral("true"));
    settings.set(QStringLiteral("mediaStateConnect"), QStringLiteral("1"));
    ScreenCapture screen;
    auto ctx = context();
    ApplySettings(ctx, false, true);

    const QStringList expected{QStringLiteral("以media state为1作为接通标记:开启"), kForceOff,
                               QStringLiteral("已配置忽略所有来电！")};
    EXPECT_EQ(screen.lines, expected);
}

// The three blocks share settings and working values. In the first, the third argument is true, so
// the account is skipped: no reconnect, no user name, and apiConfigKey keeps "old". In the second,
// the account is applied, a reconnect is requested once, the key absent from settings clears
// apiConfigKey, and the account lines print even with printing off. In the third, local mode
// clears the user name and password, and the password is never printed.
TEST_F(ApplySettingsTest, SipBlockAppliesAccountOnlyWhenActiveAndNotSkipped)
{
    settings.set(QStringLiteral("softPhoneSipUrl"), QStringLiteral("192.168.1.10"));
    settings.set(QStringLiteral("softPhoneUserName"), QStringLiteral("8001"));
    settings.set(QStringLiteral("softPhonePassword"), QStringLiteral("pw-5Xq81"));
    settings.set(QStringLiteral("localSipMode"), QStringLiteral("false"));
    settings.set(QStringLiteral("rtpPort"), QStringLiteral("4000"));
    settings.set(QStringLiteral("sipFilesOnly"), QStringLiteral("true"));
    settings.set(QStringLiteral("sipCaptureDevice"), QStringLiteral("PulseAudio Unknown: agent_mic"));
    settings.set(QStringLiteral("sipPlaybackDevice"), QStringLiteral("ALSA Unknown: default"));
    settings.set(QStringLiteral("sipEchoCancellation"), QStringLiteral("false"));
    values.sip.apiConfigKey = QStringLiteral("old");

    {
        auto ctx = context(true);
        ApplySettings(ctx, false, true);
        EXPECT_EQ(reconnects, 0);
        EXPECT_EQ(values.sip.softPhoneUserName, QString());
        EXPECT_EQ(values.sip.apiConfigKey, QStringLiteral("old"));
        // The sound settings are the machine's: read even when the account is not.
        EXPECT_TRUE(values.sip.sipFilesOnly);
        EXPECT_EQ(values.sip.sipCaptureDevice, QStringLiteral("PulseAudio Unknown: agent_mic"));
        EXPECT_EQ(values.sip.sipPlaybackDevice, QStringLiteral("ALSA Unknown: default"));
        EXPECT_FALSE(values.sip.sipEchoCancellation);
    }
    {
        ScreenCapture screen;
        auto ctx = context(true);
        ApplySettings(ctx, false, false);
        EXPECT_EQ(reconnects, 1);
        EXPECT_EQ(values.sip.softPhoneSipUrl, QStringLiteral("192.168.1.10"));
        EXPECT_EQ(values.sip.softPhoneUserName, QStringLiteral("8001"));
        EXPECT_EQ(values.sip.softPhonePassword, QStringLiteral("pw-5Xq81"));
        EXPECT_EQ(values.sip.rtpPort, 4000);
        EXPECT_TRUE(values.sip.apiConfigKey.isEmpty());
        const QStringList expected{kMediaOff, kForceOff,
                                   QStringLiteral("sip客户端连接的设备或服务器ip地址:192.168.1.10"),
                                   QStringLiteral("sip客户端连接的sip服务器帐户:8001"),
                                   QStringLiteral("sip客户端使用sip服务器帐户模式")};
        EXPECT_EQ(screen.lines, expected);
    }
    {
        settings.set(QStringLiteral("localSipMode"), QStringLiteral("true"));
        ScreenCapture screen;
        auto ctx = context(true);
        ApplySettings(ctx, true, false);
        EXPECT_TRUE(values.sip.softPhoneUserName.isEmpty());
        EXPECT_TRUE(values.sip.softPhonePassword.isEmpty());
        EXPECT_TRUE(screen.lines.contains(QStringLiteral("sip客户端使用内网语音设备直连模式")));
        EXPECT_FALSE(screen.anyContains(QStringLiteral("pw-5Xq81")));
    }
}

// A path with or without a trailing separator, or the startup save path when the key is absent,
// all yield base/records/ as the record folder and base/ as the local data folder. Removing base
// at the start of each case makes the existence check prove that this run created the folder.
TEST_F(ApplySettingsTest, RecordSavePathMovesRecordFolder)
{
    const QString sep = QDir::separator();
    const QString base = QDir::toNativeSeparators(tempPath(QStringLiteral("store")));
    const struct {
        const char* name;
        QString recordSavePath; // empty: key absent
        QString savePath;
    } cases[] = {
        {"with trailing separator", base + sep, {}},
        {"without trailing separator", base, {}},
        {"from --savepath", {}, base + sep},
    };
    for (const auto& c : cases) {
        QDir(base).removeRecursively();
        Settings s;
        WorkingValues v;
        startupBeforeStart().savePath = c.savePath;
        if (!c.recordSavePath.isEmpty())
            s.set(QStringLiteral("recordSavePath"), c.recordSavePath);
        ScreenCapture screen;
        ConfigContext ctx(s, v, device);
        ApplySettings(ctx, true, true);

        const QString expected = base + sep + QStringLiteral("records") + sep;
        EXPECT_EQ(v.line.recordFolder, expected) << c.name;
        EXPECT_EQ(v.line.localDataFolder, base + sep) << c.name;
        EXPECT_TRUE(QDir(expected).exists()) << c.name;
        EXPECT_TRUE(screen.lines.contains(QStringLiteral("录音文件保存路径:") + expected)) << c.name;
    }
}

// The value is written to parameter 28, and the printed wording follows the value the fake reads
// back: 2 and 3 have their own text, while 5 gets the configuration-error line.
TEST_F(ApplySettingsTest, DialtonResultMethodPrintsValueReadBack)
{
    const struct {
        int value;
        QString line;
    } cases[] = {
        {2, QStringLiteral("检测拨号音失败处理方式: 继续强制拨号")},
        {3, QStringLiteral("检测拨号音失败处理方式: 检测线路状态后再自动重拨")},
        {5, QStringLiteral("检测拨号音失败后动作配置出错")},
    };
    for (const auto& c : cases) {
        Settings s;
        FakeDevice box;
        s.set(QStringLiteral("dialtonResultMethod"), c.value);
        ScreenCapture screen;
        ConfigContext ctx(s, values, box);
        ApplySettings(ctx, true, true);
        EXPECT_EQ(box.lastParamSet(28), c.value);
        EXPECT_TRUE(screen.lines.contains(c.line)) << c.value;
    }
}

// Applying twice checks what repeats and what does not. The caption suffix is added only once.
// selectSipDevice runs on every call, and each run connects and then cuts the microphone, giving
// true, false twice. The SIP log and verbose trace are switched on.
TEST_F(ApplySettingsTest, SipAsDeviceMarksCaptionOnceAndCutsMicrophone)
{
    settings.set(QStringLiteral("sipAsDevice"), QStringLiteral("true"));
    settings.set(QStringLiteral("softPhoneUserName"), QStringLiteral("8001"));
    settings.set(QStringLiteral("localSipMode"), QStringLiteral("false"));
    values.sip.sipLog = false;
    processState().verboseTrace = false;
    QString caption = QStringLiteral("Orvane-版本:12");
    int selections = 0;
    auto ctx = context(true);
    ctx.selectSipDevice = [&] { ++selections; };
    ctx.sipLibraryExists = [] { return true; };
    ctx.caption = [&] { return caption; };
    ctx.setCaption = [&](const QString& text) { caption = text; };

    ApplySettings(ctx, false, false);
    ApplySettings(ctx, false, false);

    EXPECT_EQ(caption, QStringLiteral("Orvane-版本:12 版本:") + QString::number(revisionNumber())
                           + QStringLiteral(" sip模式, 帐户:8001"));
    EXPECT_EQ(selections, 2);
    EXPECT_TRUE(values.sip.sipLog);
    EXPECT_TRUE(processState().verboseTrace);
    EXPECT_EQ(device.micCalls, (std::vector<bool>{true, false, true, false}));
}

// A negative engine type becomes 0, and the unreadable "maybe" turns closeMicBeforeDial off.
// enableDAR and removeNoise are set on whatever they held before. The 0.125 threshold prints with
// two decimals as 0.13, and a key ID without its secret prints a reminder.
TEST_F(ApplySettingsTest, RecognitionKeysAndResetSwitches)
{
    settings.set(QStringLiteral("asrSilenceSkip"), QStringLiteral("false"));
    settings.set(QStringLiteral("asrEngineType"), QStringLiteral("-2"));
    settings.set(QStringLiteral("aliyunKeyID"), QStringLiteral("LTAI-id"));
    settings.set(QStringLiteral("closeMicBeforeDial"), QStringLiteral("maybe"));
    settings.set(QStringLiteral("lowPowerValue"), QStringLiteral("0.125"));
    values.voiceBox.closeMicBeforeDial = true;
    values.recognition.enableDAR = false;
    ScreenCapture screen;
    auto ctx = context();
    ApplySettings(ctx, true, true);

    EXPECT_TRUE(values.recognition.removeNoise);
    EXPECT_FALSE(values.recognition.asrSilenceSkip);
    EXPECT_EQ(values.recognition.asrEngineType, 0);
    EXPECT_FALSE(values.voiceBox.closeMicBeforeDial);
    EXPECT_TRUE(values.recognition.enableDAR);
    EXPECT_EQ(values.recognition.aliyunKeyId, QStringLiteral("LTAI-id"));
    EXPECT_TRUE(screen.lines.contains(QStringLiteral("消噪低音量阈值:0.13")));
    EXPECT_TRUE(screen.lines.contains(QStringLiteral("阿里识别引擎还需要配置和AccessKeyID相应的AccessKeySecret")));
    EXPECT_TRUE(screen.lines.contains(QStringLiteral("是否启用语音流消噪: 关闭")));
}

// The 11-character key is printed only as a mask with its length.
TEST_F(ApplySettingsTest, TheCloudConfigurationKeyIsShownByItsLengthOnly)
{
    settings.set(QStringLiteral("apiConfigKey"), QStringLiteral("acct:key-31"));
    ScreenCapture screen;
    auto ctx = context(true);
    ApplySettings(ctx, false, false);
    EXPECT_EQ(values.sip.apiConfigKey, QStringLiteral("acct:key-31"));
    EXPECT_TRUE(screen.lines.contains(QStringLiteral("sip模式改用API方式，配置字符串******(11)")));
    EXPECT_FALSE(screen.lines.join(QLatin1Char('\n')).contains(QStringLiteral("key-31")));
}

// All four NAT values are stored as given, but the 8-character TURN password is printed only by
// its length.
TEST_F(ApplySettingsTest, NatServersAreReadAndTheTurnPasswordIsShownByItsLengthOnly)
{
    settings.set(QStringLiteral("stunServer"), QStringLiteral("stun.example.net:3478"));
    settings.set(QStringLiteral("turnServer"), QStringLiteral("turn.example.net:3479"));
    settings.set(QStringLiteral("turnUser"), QStringLiteral("agent-7"));
    settings.set(QStringLiteral("turnPassword"), QStringLiteral("tp-Zq41x"));
    ScreenCapture screen;
    auto ctx = context(true);
    ApplySettings(ctx, true, false);
    EXPECT_EQ(values.sip.stunServer, QStringLiteral("stun.example.net:3478"));
    EXPECT_EQ(values.sip.turnServer, QStringLiteral("turn.example.net:3479"));
    EXPECT_EQ(values.sip.turnUser, QStringLiteral("agent-7"));
    EXPECT_EQ(values.sip.turnPassword, QStringLiteral("tp-Zq41x"));
    EXPECT_TRUE(screen.lines.contains(QStringLiteral("TURN服务器: turn.example.net:3479")));
    EXPECT_TRUE(screen.lines.contains(QStringLiteral("TURN帐户: agent-7")));
    EXPECT_TRUE(screen.lines.contains(QStringLiteral("TURN密码******(8)")));
    EXPECT_FALSE(screen.lines.join(QLatin1Char('\n')).contains(QStringLiteral("tp-Zq41x")));
}

// A 4096-byte file already in place must be replaced, not appended to. Pairs come out in insertion
// order with CRLF endings; the password, secret, token, API key and TURN password are masked while
// the TURN user is not. The boolean is written as True, and the whole text is encoded with
// encodeOutgoing.
TEST(WriteConfigLog, WritesPairsWithSecretsMaskedAndReplacesFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile old(dir.filePath(QStringLiteral("configs.log")));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write(QByteArray(4096, 'x'));
    old.close();

    Settings s;
    s.set(QStringLiteral("speechTimeout"), QStringLiteral("15"));
    s.set(QStringLiteral("softPhonePassword"), QStringLiteral("pw-5Xq81"));
    s.set(QStringLiteral("aliyunKeySecret"), QStringLiteral("sec-77"));
    s.set(QStringLiteral("cloudApiTOKEN"), QStringLiteral("tok-9"));
    s.set(QStringLiteral("recordSavePath"), QStringLiteral("D:\\录音"));
    s.set(QStringLiteral("useICE"), true);
    s.set(QStringLiteral("apiConfigKey"), QStringLiteral("acct:key-31"));
    s.set(QStringLiteral("turnUser"), QStringLiteral("agent-7"));
    s.set(QStringLiteral("turnPassword"), QStringLiteral("tp-Zq41x"));
    ASSERT_TRUE(WriteConfigLog(s, dir.path()));

    QFile file(dir.filePath(QStringLiteral("configs.log")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray expected = encodeOutgoing(QStringLiteral(
        "speechTimeout=15\r\nsoftPhonePassword=******\r\naliyunKeySecret=******\r\n"
        "cloudApiTOKEN=******\r\nrecordSavePath=D:\\录音\r\nuseICE=True\r\napiConfigKey=******\r\n"
        "turnUser=agent-7\r\nturnPassword=******\r\n"));
    EXPECT_EQ(file.readAll(), expected);
}

} // namespace

// With no keys, the server is off: port 0, no origins and no console. The port key is matched in
// another case, TRUE reads as true, and the origins text is kept verbatim, spaces included.
TEST(WebSocketSettings, ReadFromTheirKeysAndOffWhenAbsent)
{
    Settings none;
    const WebSocketSettings off = readWebSocketSettings(none);
    EXPECT_EQ(off.port, 0);
    EXPECT_TRUE(off.origins.isEmpty());
    EXPECT_FALSE(off.servesConsole);

    Settings s;
    s.MergeSettings(parseConfigText(QStringLiteral(
        "websocketport=30359\r\nwebSocketOrigins=https://crm.test, null\r\nwebSocketConsole=TRUE\r\n")));
    const WebSocketSettings on = readWebSocketSettings(s);
    EXPECT_EQ(on.port, 30359);
    EXPECT_EQ(on.origins, QStringLiteral("https://crm.test, null"));
    EXPECT_TRUE(on.servesConsole);
}
