// The SIP line end to end: the service with its SIP library in a program folder, a client on the
// link, and sipp or Kamailio as registrar and far party on 127.0.0.1.
#include "harness/service_harness.h"
#include "sip/network_lab.h"
#include "sip/sip_harness.h"
#include "sip/turn_server.h"
#include "sip/virtual_headset.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QUdpSocket>
#include <QRegularExpression>
#include <algorithm>
#include <QTemporaryDir>
#include <cmath>
#include <cstring>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/time.h>

using namespace e2e;

namespace {

constexpr const char* kPassword = "Secr3tPw";

QString stateEvent(int state, const QString& number = QString())
{
    return QStringLiteral("{\"type\":4,\"route\":\"onCallStateChange\", \"code\":200, \"body\":{\"state\":%1, \"number\":\"%2\"}}\r\n")
        .arg(state)
        .arg(number);
}

QJsonObject bodyOf(const QString& frame)
{
    return QJsonDocument::fromJson(frame.toUtf8()).object().value(QStringLiteral("body")).toObject();
}

// The file a play event names, from its base64 file URL.
QString fileOf(const QString& frame)
{
    return QString::fromUtf8(QByteArray::fromBase64(bodyOf(frame).value(QStringLiteral("url64")).toString().toLatin1()));
}

// A tone as 8 kHz 16-bit mono WAV.
QByteArray toneWav(int hertz, int ms, int amplitude)
{
    QByteArray pcm;
    const int samples = 8 * ms;
    for (int i = 0; i < samples; ++i) {
        const qint16 s = static_cast<qint16>(amplitude * std::sin(2 * M_PI * hertz * i / 8000.0));
        pcm.append(reinterpret_cast<const char*>(&s), 2);
    }
    QByteArray wav("RIFF");
    auto put32 = [&wav](quint32 v) { wav.append(reinterpret_cast<const char*>(&v), 4); };
    auto put16 = [&wav](quint16 v) { wav.append(reinterpret_cast<const char*>(&v), 2); };
    put32(36 + static_cast<quint32>(pcm.size()));
    wav.append("WAVEfmt ");
    put32(16);
    put16(1);
    put16(1);
    put32(8000);
    put32(16000);
    put16(2);
    put16(16);
    wav.append("data");
    put32(static_cast<quint32>(pcm.size()));
    return wav + pcm;
}

// The RMS level of each 100 ms of a 16-bit mono WAV at 8 kHz.
QList<double> levelsOf(const QByteArray& wav)
{
    QList<double> levels;
    const qsizetype data = wav.indexOf("data");
    if (data < 0)
        return levels;
    const QByteArray pcm = wav.mid(data + 8);
    const auto* samples = reinterpret_cast<const qint16*>(pcm.constData());
    const qsizetype count = pcm.size() / 2;
    for (qsizetype start = 0; start + 800 <= count; start += 800) {
        double sum = 0;
        for (qsizetype i = start; i < start + 800; ++i)
            sum += double(samples[i]) * samples[i];
        levels << std::sqrt(sum / 800);
    }
    return levels;
}

// A service whose config.ini names an account at a registrar on 127.0.0.1.
class SipLine : public ::testing::Test {
protected:
    void SetUp() override { folder.addSipLibrary(); }

    // Writes config.ini for the account at port, plus the extra lines.
    void configure(int registrarPort, const QString& extra = QString(), const QString& password = QLatin1String(kPassword))
    {
        sipPort = siptest::freeUdpPort();
        folder.write(QStringLiteral("config.ini"),
                     QStringLiteral("softPhoneSipUrl=127.0.0.1:%1\r\nsoftPhoneUserName=801\r\nsoftPhonePassword=%2\r\n"
                                    "localSipMode=false\r\nrtpPort=%3\r\nrecordSavePath=%4\r\n%5%6")
                         .arg(registrarPort)
                         .arg(password)
                         .arg(sipPort)
                         .arg(folder.file(QStringLiteral("rec")), audio, extra)
                         .toUtf8());
    }

    // Starts the service (once) and asks for a device.
    bool requestDetection(int n = 4)
    {
        if (!service.running()) {
            if (!service.startOnFreePort(serviceArgs) || !client.connectTo(service.port()))
                return false;
        }
        client.request(QStringLiteral("checkDevice"), 1, QStringLiteral("{\"n\":%1}").arg(n).toUtf8());
        return true;
    }

    // Asks for a device and returns the Initialized event.
    QString detect(int n = 4)
    {
        if (!requestDetection(n))
            return QString();
        return client.frameContaining(QStringLiteral("\"state\":7"), 10000);
    }

    // Detects the line and waits until it is Ready.
    void bringUp()
    {
        const QString initialized = detect();
        ASSERT_TRUE(initialized.contains(QStringLiteral("\"type\":4, \"success\":true"))) << initialized.toStdString();
        ASSERT_EQ(client.frameContaining(QStringLiteral("\"state\":2"), 5000), stateEvent(2));
        client.drain(300);
    }

    // States of the onCallStateChange events up to lastState, in order; the other frames are kept.
    QList<int> statesUntil(int lastState, int timeoutMs = 15000)
    {
        return e2e::statesUntil(client, lastState, timeoutMs, frames);
    }

    QString frameWith(const QString& text) const
    {
        for (const QString& f : frames) {
            if (f.contains(text))
                return f;
        }
        return QString();
    }

    // An agent's desktop: the virtual headset is the service's sound (before configure()).
    bool useHeadset()
    {
        if (!headset.start())
            return false;
        service.setEnvironment(QStringLiteral("PULSE_SERVER"), QString::fromStdString(headset.server()));
        audio.clear();
        return true;
    }

    // A machine with no sound card: the calls' audio goes through files unless a test says so.
    QString audio = QStringLiteral("sipFilesOnly=true\r\n");
    siptest::VirtualHeadset headset;
    QStringList serviceArgs;
    ProgramFolder folder;
    ServiceProcess service{folder};
    Client client;
    siptest::Sipp sipp;
    int sipPort = 0;
    QStringList frames;
};

TEST_F(SipLine, AccountInTheSettingsFileRegistersAndTheLineComesUpReady)
{
    ASSERT_TRUE(sipp.serve("registrar.xml", {{"CODE", "200"}}));
    // The server's web port is tried beside the registration, and noted when it answers.
    QTcpServer web;
    const bool webListens = web.listen(QHostAddress::LocalHost, 80);
    configure(sipp.port());
    // The client hears the line start, come up and be ready, in that order, however quickly the
    // registrar answers.
    ASSERT_TRUE(requestDetection());
    EXPECT_EQ(statesUntil(2), (QList<int>{0, 7, 2}));
    if (webListens) {
        EXPECT_TRUE(waitFor([&] { return folder.dayLog().contains(QStringLiteral("设备服务器Http端口访问正常")); }, 5000));
    }
    const QString log = folder.dayLog();
    EXPECT_TRUE(log.contains(QStringLiteral("pjsip初始化成功，本地SIP端口:%1").arg(sipPort)));
    EXPECT_TRUE(log.contains(QStringLiteral("已成功登录")));
    EXPECT_TRUE(log.contains(QStringLiteral("密码长度:8")));
    // The password reaches the registrar, never a file of ours.
    EXPECT_FALSE(log.contains(QLatin1String(kPassword)));
    // Kept under the local data folder, which the recording folder setting moves.
    const QByteArray state = folder.read(QStringLiteral("rec/config/pjsip_pb0.ini"));
    EXPECT_TRUE(state.contains("Port=" + QByteArray::number(sipPort))) << state.toStdString();
}

struct RefusedRegistration {
    const char* code;
    int lineState;       // where the line ends
    const char* logLine; // what the day log says
};

void PrintTo(const RefusedRegistration& c, std::ostream* os)
{
    *os << "registrar answers " << c.code;
}

class RegistrarAnswers : public SipLine, public ::testing::WithParamInterface<RefusedRegistration> {};

TEST_P(RegistrarAnswers, RefusedAccountLeavesTheLineNotReadyWithTheReasonLogged)
{
    const RefusedRegistration& c = GetParam();
    ASSERT_TRUE(sipp.serve("registrar.xml", {{"CODE", c.code}}));
    configure(sipp.port());
    ASSERT_TRUE(requestDetection());
    const QList<int> states = statesUntil(c.lineState);
    ASSERT_FALSE(states.isEmpty());
    EXPECT_EQ(states.last(), c.lineState);
    EXPECT_FALSE(states.contains(2)) << "the line must not become Ready";
    EXPECT_TRUE(waitFor([&] { return folder.dayLog().contains(QString::fromUtf8(c.logLine)); }, 5000)) << c.logLine;
    // A refused account keeps the line out of Ready until it registers again.
    client.request(QStringLiteral("hangUp"), 5);
    client.drain(1500);
    EXPECT_FALSE(client.pending().join(QString()).contains(stateEvent(2)));
}

INSTANTIATE_TEST_SUITE_P(Codes, RegistrarAnswers,
                         ::testing::Values(RefusedRegistration{"403", 1, "登录失败，用户名或密码可能有误"},
                                           RefusedRegistration{"500", 1, "其他sip注册登录异常, 代码:500"}),
                         [](const auto& info) { return std::string("Code") + info.param.code; });

TEST_F(SipLine, UnusableAccountsEndWithTheLineDownAndTheServiceAnswering)
{
    struct Case {
        const char* name;
        QString url;
        const char* logLine;
    };
    const int silent = siptest::freeUdpPort();
    const Case cases[] = {
        {"malformed address", QStringLiteral("bad host::name"), "pjsip注册失败"},
        // Seven characters name a cloud account: this one has no row, and no provider is reached.
        {"cloud account code without a row", QStringLiteral("abcdefg:x"), "cloud account code without a row"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        configure(silent);
        QString config = QString::fromUtf8(folder.read(QStringLiteral("config.ini")));
        config.replace(QStringLiteral("127.0.0.1:%1").arg(silent), c.url);
        folder.write(QStringLiteral("config.ini"), config.toUtf8());
        const QString initialized = detect();
        EXPECT_TRUE(initialized.contains(QStringLiteral("\"success\":false"))) << initialized.toStdString();
        EXPECT_TRUE(waitFor([&] { return folder.dayLog().contains(QString::fromUtf8(c.logLine)); }, 3000));
        client.drain(500);
    }
    // Still answering.
    client.request(QStringLiteral("getVolumn"), 9);
    EXPECT_FALSE(client.frameContaining(QStringLiteral("\"id\":9")).isEmpty());
}

// The gateway box on the local network, the default mode: round robin takes the shared account
// "8001" with the built-in password, and the line is Ready without waiting for the registrar.
TEST_F(SipLine, LocalNetworkRoundRobinRegistersTheSharedAccountWithTheDefaultPassword)
{
    siptest::Kamailio kamailio;
    ASSERT_TRUE(kamailio.start("807080"));
    configure(kamailio.port(), QStringLiteral("roundRobin=true\r\n"));
    QString config = QString::fromUtf8(folder.read(QStringLiteral("config.ini")));
    config.replace(QStringLiteral("localSipMode=false"), QStringLiteral("localSipMode=true"));
    folder.write(QStringLiteral("config.ini"), config.toUtf8());
    const QString initialized = detect();
    ASSERT_TRUE(initialized.contains(QStringLiteral("\"type\":4, \"success\":true"))) << initialized.toStdString();
    EXPECT_EQ(client.frameContaining(QStringLiteral("\"state\":2"), 5000), stateEvent(2));
    EXPECT_TRUE(waitFor([&] { return folder.dayLog().contains(QStringLiteral("已成功登录")); }, 8000));
    const QString log = folder.dayLog();
    EXPECT_TRUE(log.contains(QStringLiteral("pjsip采用轮拨模式")));
    EXPECT_TRUE(log.contains(QStringLiteral("用户名:8001")));
    // The account's own password from the settings is not used in this mode.
    EXPECT_FALSE(log.contains(QLatin1String(kPassword)));
}

TEST_F(SipLine, RegistrationTimeOutWarnsAndLeavesTheLineAlone)
{
    ASSERT_TRUE(sipp.serve("registrar.xml", {{"CODE", "408"}}));
    configure(sipp.port());
    ASSERT_TRUE(requestDetection());
    EXPECT_TRUE(waitFor([&] { return folder.dayLog().contains(QStringLiteral("服务器登录超时！")); }, 8000));
    client.drain(500);
    EXPECT_FALSE(client.pending().join(QString()).contains(stateEvent(2)));
}

TEST_F(SipLine, HangUpEndsACallTheFarEndNeverAnsweredAndGarbageIsIgnored)
{
    ASSERT_TRUE(sipp.serve("far_party_silent.xml", {}));
    configure(sipp.port());
    bringUp();
    // Garbage at the SIP port first: the line goes on as if nothing came.
    QUdpSocket noise;
    for (const QByteArray& junk : {QByteArray(1400, '\xff'), QByteArray("INVITE\r\n\r\n"), QByteArray("SIP/2.0 200\r\nVia: x\r\n\r\n"),
                                   QByteArray(3, '\0')})
        noise.writeDatagram(junk, QHostAddress::LocalHost, static_cast<quint16>(sipPort));
    client.request(QStringLiteral("makeCall"), 2, "{\"to\":\"13800138000\"}");
    ASSERT_EQ(statesUntil(5).last(), 5);
    client.drain(2500); // no hang-up within 2 s of the dial
    client.request(QStringLiteral("hangUp"), 3);
    // Back to Ready well before the 32 s a request without any answer takes to time out.
    const QList<int> states = statesUntil(2, 10000);
    ASSERT_FALSE(states.isEmpty());
    EXPECT_EQ(states.last(), 2);
}

TEST_F(SipLine, RegistrarThatNeverAnswersLeavesTheLineInitializingAndItCanBeTriedAgain)
{
    configure(siptest::freeUdpPort());
    ASSERT_TRUE(requestDetection());
    client.drain(3000);
    EXPECT_FALSE(client.pending().join(QString()).contains(stateEvent(2)));
    // A registrar that comes up later is found by the next detection.
    ASSERT_TRUE(sipp.serve("registrar.xml", {{"CODE", "200"}}));
    QString config = QString::fromUtf8(folder.read(QStringLiteral("config.ini")));
    config.replace(QRegularExpression(QStringLiteral("softPhoneSipUrl=[^\\r]*")), QStringLiteral("softPhoneSipUrl=127.0.0.1:%1").arg(sipp.port()));
    folder.write(QStringLiteral("config.ini"), config.toUtf8());
    bringUp();
}

TEST_F(SipLine, AnsweredCallIsRecordedIntoOneFileReportedTwice)
{
    ASSERT_TRUE(sipp.serve("far_party_answers.xml", {{"RING_MS", "300"}, {"HOLD_MS", "3000"}}));
    configure(sipp.port());
    bringUp();
    client.request(QStringLiteral("makeCall"), 2, "{\"to\":\"138-0013-8000\",\"cid\":\"c-1\"}");
    const QList<int> states = statesUntil(2, 20000);
    EXPECT_EQ(states, (QList<int>{5, 8, 2}));
    const QString start = frameWith(QStringLiteral("onStartRecord"));
    const QString finish = frameWith(QStringLiteral("onConversationFinish"));
    const QString recorded = frameWith(QStringLiteral("onRecorded"));
    ASSERT_FALSE(start.isEmpty());
    ASSERT_FALSE(finish.isEmpty());
    ASSERT_FALSE(recorded.isEmpty());
    EXPECT_LT(frames.indexOf(finish), frames.indexOf(recorded)) << "the conversation is reported first";
    EXPECT_EQ(bodyOf(recorded).value(QStringLiteral("to")).toString(), QStringLiteral("13800138000"));
    EXPECT_EQ(bodyOf(recorded).value(QStringLiteral("cid")).toString(), QStringLiteral("c-1"));
    const QString file = folder.dayLog().section(QStringLiteral("pjsip全会话录音文件名:"), 1).section(QLatin1Char('\n'), 0, 0).trimmed();
    ASSERT_FALSE(file.isEmpty());
    EXPECT_TRUE(file.endsWith(QStringLiteral("-1-13800138000.wav"))) << file.toStdString();
    // Both parties, 8 kHz 16-bit: about three seconds hold well over 20,000 bytes.
    EXPECT_TRUE(waitFor([&] { return QFileInfo(file).size() > 20000; }, 5000)) << QFileInfo(file).size();
    const QByteArray wav = folder.read(file).left(44);
    EXPECT_TRUE(wav.startsWith("RIFF"));
    // Finished, its sizes are those of the file, and sox reads all it announces.
    const siptest::WavCheck check = siptest::checkWav(file.toStdString());
    EXPECT_EQ(check.riffSize + 8, check.fileBytes);
    EXPECT_EQ(check.dataSize + 44, check.fileBytes);
    EXPECT_TRUE(check.soxReadsIt);
}

TEST_F(SipLine, ARecordingSurvivesTheServiceKilledMidCallUpToTheLastSecond)
{
    ASSERT_TRUE(sipp.serve("far_party_answers.xml", {{"RING_MS", "300"}, {"HOLD_MS", "20000"}}));
    configure(sipp.port());
    bringUp();
    client.request(QStringLiteral("makeCall"), 2, "{\"to\":\"138-0013-8000\",\"cid\":\"c-k\"}");
    const QString start = client.frameContaining(QStringLiteral("onStartRecord"), 15000);
    ASSERT_FALSE(start.isEmpty());
    QElapsedTimer recordingFor;
    recordingFor.start();
    const QString file = fileOf(start).remove(QRegularExpression(QStringLiteral("^file://")));
    ASSERT_FALSE(file.isEmpty());
    client.drain(3000);
    const qint64 killedAfterMs = recordingFor.elapsed();
    ASSERT_EQ(::kill(static_cast<pid_t>(service.pid()), SIGKILL), 0);
    ASSERT_TRUE(service.waitForExit());

    // Where it was reported: a WAV that sox reads to its end, its sizes those of the file,
    // holding the call up to at most about a second before the kill.
    const siptest::WavCheck wav = siptest::checkWav(file.toStdString());
    EXPECT_TRUE(wav.soxReadsIt) << file.toStdString();
    EXPECT_EQ(wav.riffSize + 8, wav.fileBytes);
    EXPECT_EQ(wav.dataSize + 44, wav.fileBytes);
    EXPECT_EQ(wav.soxRate, 8000);
    EXPECT_GE(wav.soxSamples / 8, killedAfterMs - 1000) << "ms recorded, of " << killedAfterMs;
}

// The scratch folder of the SIP library in a process: the one whose lock the process holds.
QString workFolderOf(qint64 pid)
{
    QDirIterator fds(QStringLiteral("/proc/%1/fd").arg(pid), QDir::System | QDir::Files);
    while (fds.hasNext()) {
        const QString target = QFileInfo(fds.next()).symLinkTarget();
        if (target.startsWith(QLatin1String("/tmp/pjsip_pb-")) && target.endsWith(QLatin1String("/.owner")))
            return QFileInfo(target).path();
    }
    return QString();
}

// Files under the folder whose bytes hold the text.
QStringList filesHolding(const QString& root, const QByteArray& text)
{
    QStringList found;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        if (f.open(QIODevice::ReadOnly) && f.readAll().contains(text))
            found << path;
    }
    return found;
}

// The library keeps no call history of its own: the client is told of each call and keeps what
// it wants. Whom the line spoke to is not left in a file in /tmp.
TEST_F(SipLine, AnEndedCallLeavesNoRecordOfTheCallerInTheLibrarysScratchFolder)
{
    ASSERT_TRUE(sipp.serve("registrar.xml", {{"CODE", "200"}}));
    configure(sipp.port());
    bringUp();
    const QString work = workFolderOf(service.pid());
    ASSERT_FALSE(work.isEmpty()) << "the library holds a lock in its folder";
    siptest::Sipp caller;
    ASSERT_TRUE(caller.callWith("caller.xml", sipPort, {{"FROM", "<sip:13912345678@127.0.0.1>"}, {"DIGIT", "1"}, {"HOLD_MS", "500"}}));
    ASSERT_EQ(client.frameContaining(QStringLiteral("\"state\":6"), 10000), stateEvent(6, QStringLiteral("13912345678")));
    client.request(QStringLiteral("offHook"), 5);
    const QList<int> states = statesUntil(2, 20000);
    ASSERT_TRUE(states.contains(8));
    ASSERT_EQ(states.last(), 2);
    EXPECT_TRUE(waitFor([&] { return caller.finished(); }, 10000));
    const QStringList holding = filesHolding(work, "13912345678");
    EXPECT_TRUE(holding.isEmpty()) << holding.join(QStringLiteral(", ")).toStdString();
}

// Another instance ends the old one with SIGKILL: what its line kept in /tmp (a call's DTLS key
// among it) is cleared by the next start of the library, not left for good.
TEST_F(SipLine, WhatAKilledServiceLeftInTmpIsClearedByTheNextStart)
{
    ASSERT_TRUE(sipp.serve("registrar.xml", {{"CODE", "200"}}));
    configure(sipp.port());
    bringUp();
    const QString work = workFolderOf(service.pid());
    ASSERT_FALSE(work.isEmpty()) << "the library holds a lock in its folder";
    ASSERT_EQ(::kill(static_cast<pid_t>(service.pid()), SIGKILL), 0);
    ASSERT_TRUE(service.waitForExit());
    ASSERT_TRUE(QFileInfo::exists(work));
    // A folder only counts as abandoned once it is a minute old: younger, its owner may still be
    // setting it up.
    const timeval minutesAgo[2] = {{time(nullptr) - 120, 0}, {time(nullptr) - 120, 0}};
    ASSERT_EQ(::utimes(work.toLocal8Bit().constData(), minutesAgo), 0);

    siptest::Sipp registrar;
    ASSERT_TRUE(registrar.serve("registrar.xml", {{"CODE", "200"}}));
    configure(registrar.port());
    ServiceProcess second{folder};
    ASSERT_TRUE(second.startOnFreePort());
    Client other;
    ASSERT_TRUE(other.connectTo(second.port()));
    other.request(QStringLiteral("checkDevice"), 1, "{\"n\":4}");
    EXPECT_EQ(other.frameContaining(QStringLiteral("\"state\":2"), 10000), stateEvent(2));
    EXPECT_FALSE(QFileInfo::exists(work));
    const QString secondWork = workFolderOf(second.pid());
    EXPECT_FALSE(secondWork.isEmpty());
    EXPECT_NE(secondWork, work);
}

TEST_F(SipLine, ARegistrarUnavailableForAWhileTakesTheLineDownAndItComesBackOnItsOwn)
{
    ASSERT_TRUE(sipp.serve("registrar_unavailable.xml", {{"EXPIRES", "3"}, {"REFRESH", "503"}}));
    configure(sipp.port(), QStringLiteral("sipRegisterExpires=3\r\n"));
    bringUp();
    // The refresh is answered 503: once the registration has ended, the line goes down as a
    // failed registration takes it, and comes back Ready with no client asking once the
    // registrar takes the account again.
    EXPECT_FALSE(client.frameContaining(QStringLiteral("\"state\":1"), 15000).isEmpty());
    EXPECT_EQ(client.frameContaining(QStringLiteral("\"state\":2"), 15000), stateEvent(2));
    EXPECT_TRUE(folder.dayLog().contains(QStringLiteral("其他sip注册登录异常, 代码:503")));
}

TEST_F(SipLine, KamailioStoppedAndStartedWhileRegisteredHasTheLineRegisteredAgainOnItsOwn)
{
    siptest::Kamailio kamailio;
    ASSERT_TRUE(kamailio.start(kPassword));
    configure(kamailio.port(), QStringLiteral("sipRegisterExpires=3\r\n"));
    bringUp();
    kamailio.stop();
    // Unreachable: the registration ends unconfirmed and is reported as no answer.
    EXPECT_TRUE(waitFor([&] { return folder.dayLog().contains(QStringLiteral("register state:408")); }, 15000));
    // Back with no memory of the account: it is registered again without a client asking, and a
    // call through it to the account rings the line.
    ASSERT_TRUE(kamailio.startAgain());
    const int confirmed = folder.dayLog().count(QStringLiteral("register state:200"));
    ASSERT_TRUE(waitFor([&] { return folder.dayLog().count(QStringLiteral("register state:200")) > confirmed; }, 30000));
    siptest::Sipp caller;
    ASSERT_TRUE(caller.callFrom("127.0.0.1", 1, "caller.xml", kamailio.port(),
                                {{"FROM", "<sip:13912345678@127.0.0.1>"}, {"DIGIT", "1"}, {"HOLD_MS", "500"}}, "801"));
    EXPECT_EQ(client.frameContaining(QStringLiteral("\"state\":6"), 10000), stateEvent(6, QStringLiteral("13912345678")));
}

// A request from the test's own address, its Via, Call-ID and branch made unique by n.
QByteArray sipRequest(const QByteArray& method, int n, const QByteArray& extraHeaders, const QByteArray& body,
                      const QByteArray& contentLength = QByteArray())
{
    const QByteArray id = QByteArray::number(n);
    return method + " sip:801@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5999;branch=z9hG4bK-torture-" + id
           + "\r\nFrom: <sip:13900000000@127.0.0.1>;tag=t" + id + "\r\nTo: <sip:801@127.0.0.1>\r\nCall-ID: torture-" + id
           + "\r\nCSeq: 1 " + method + "\r\nMax-Forwards: 70\r\n" + extraHeaders + "Content-Length: "
           + (contentLength.isEmpty() ? QByteArray::number(body.size()) : contentLength) + "\r\n\r\n" + body;
}

TEST_F(SipLine, HostileRequestsAtTheSipPortLeaveTheServiceRunningAndTheLineUsable)
{
    ASSERT_TRUE(sipp.serve("registrar.xml", {{"CODE", "200"}}));
    configure(sipp.port());
    bringUp();
    const QByteArray sdp = "v=0\r\no=x 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio 7000 RTP/AVP 0\r\n";
    const QByteArray brokenSdp = "v=0\r\no=\r\nc=IN IP4 999.1.1.1\r\nm=audio -5 RTP/AVP 300 x\r\na=rtpmap:\r\n";
    const QByteArray sdpType = "Content-Type: application/sdp\r\n";
    int n = 0;
    const QList<QByteArray> torture = {
        sipRequest("INVITE", ++n, sdpType, sdp, "99999"),              // claims more than it holds
        sipRequest("INVITE", ++n, sdpType, sdp, "-1"),                 // a negative length
        sipRequest("INVITE", ++n, sdpType, sdp, "12abc"),              // not a number
        sipRequest("INVITE", ++n, sdpType, sdp, "0"),                  // a body it disowns
        sipRequest("OPTIONS", ++n, "X-Huge: " + QByteArray(60000, 'a') + "\r\n", QByteArray()),
        sipRequest("OPTIONS", ++n, QByteArray(3000, 'H') + ": v\r\n", QByteArray()),
        sipRequest("FROBNICATE", ++n, QByteArray(), QByteArray()),     // unknown method
        sipRequest("REGISTER", ++n, QByteArray(), QByteArray()),       // not a registrar
        sipRequest("INVITE", ++n, "Via: SIP/2.0/UDP 127.0.0.1:5999;branch=z9hG4bK-torture-1\r\n" + sdpType, sdp),
        sipRequest("INVITE", ++n, sdpType, brokenSdp),
        sipRequest("INVITE", ++n, "Content-Type: application/sdp; charset=\"\r\n", QByteArray(5000, '\0')),
        sipRequest("BYE", ++n, QByteArray(), QByteArray()),            // for no call
        sipRequest("CANCEL", ++n, QByteArray(), QByteArray()),
        sipRequest("ACK", ++n, QByteArray(), QByteArray()),
        QByteArray("INVITE sip:801@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP\r\n\r\n"),
        QByteArray("\r\n\r\n\r\n"),
    };
    QUdpSocket trusted;
    for (const QByteArray& request : torture)
        trusted.writeDatagram(request, QHostAddress::LocalHost, static_cast<quint16>(sipPort));
    // A burst of INVITEs from an unlisted source, and of broken ones: read at the pace of a busy
    // line, not at one a second, so the real caller behind them is not left unanswered.
    QUdpSocket stranger;
    ASSERT_TRUE(stranger.bind(QHostAddress(QStringLiteral("127.0.0.2")), 0));
    for (int i = 0; i < 150; ++i) {
        stranger.writeDatagram(sipRequest("INVITE", 1000 + i, sdpType, sdp), QHostAddress::LocalHost,
                               static_cast<quint16>(sipPort));
        stranger.writeDatagram(sipRequest("INVITE", 2000 + i, sdpType, brokenSdp, "7"), QHostAddress::LocalHost,
                               static_cast<quint16>(sipPort));
    }
    client.drain(3000);
    ASSERT_TRUE(service.running());
    // The line is still usable: a real caller rings it.
    siptest::Sipp caller;
    ASSERT_TRUE(caller.callWith("caller.xml", sipPort, {{"FROM", "<sip:13912345678@127.0.0.1>"}, {"DIGIT", "1"}, {"HOLD_MS", "500"}}));
    EXPECT_EQ(client.frameContaining(QStringLiteral("\"state\":6, \"number\":\"13912345678\""), 40000),
              stateEvent(6, QStringLiteral("13912345678")));
    EXPECT_TRUE(service.running());
}

// Mute reaches the SIP library's microphone switch during the call and is kept only for it.
TEST_F(SipLine, MuteSwitchesTheMicrophoneOfTheCallOffAndOnAgain)
{
    ASSERT_TRUE(sipp.serve("far_party_answers.xml", {{"RING_MS", "300"}, {"HOLD_MS", "4000"}}));
    configure(sipp.port());
    bringUp();
    client.request(QStringLiteral("makeCall"), 2, "{\"to\":\"13800138000\"}");
    ASSERT_EQ(statesUntil(8, 20000).last(), 8);
    const auto ask = [this](const QString& route, int id) {
        client.request(route, id);
        return client.frameContaining(QStringLiteral("\"id\":%1,").arg(id));
    };
    const QString done = QStringLiteral("{\"type\":4,\"id\":%1, \"code\":200, \"body\":{}}");
    EXPECT_EQ(ask(QStringLiteral("mute"), 3), done.arg(3));
    EXPECT_TRUE(waitFor([&] { return folder.dayLog().contains(QStringLiteral("ConnectMic(false)")); }));
    const QJsonObject muted = bodyOf(ask(QStringLiteral("getLineState"), 4));
    EXPECT_TRUE(muted.value(QStringLiteral("muted")).toBool());
    EXPECT_EQ(muted.value(QStringLiteral("device")).toString(), QStringLiteral("sip"));
    EXPECT_EQ(ask(QStringLiteral("unmute"), 5), done.arg(5));
    EXPECT_TRUE(waitFor([&] { return folder.dayLog().contains(QStringLiteral("ConnectMic(true)")); }));
    EXPECT_EQ(ask(QStringLiteral("mute"), 6), done.arg(6));
    // The far party hangs up: the next call starts unmuted.
    EXPECT_EQ(statesUntil(2, 15000).last(), 2);
    EXPECT_FALSE(bodyOf(ask(QStringLiteral("getLineState"), 7)).value(QStringLiteral("muted")).toBool());
    EXPECT_TRUE(waitFor([&] { return folder.dayLog().contains(QStringLiteral("call over, microphone unmuted for the next call")); }));
}

struct Refusal {
    const char* code;
    const char* ringMs;
    bool reported; // sent to clients as onCallFailed
};

void PrintTo(const Refusal& c, std::ostream* os)
{
    *os << c.code << " after " << c.ringMs << " ms";
}

class FarPartyRefuses : public SipLine, public ::testing::WithParamInterface<Refusal> {};

TEST_P(FarPartyRefuses, FailedCallReturnsToReadyAndIsReportedByItsCode)
{
    const Refusal& c = GetParam();
    ASSERT_TRUE(sipp.serve("far_party_refuses.xml", {{"RING_MS", c.ringMs}, {"FINAL", c.code}}));
    configure(sipp.port());
    bringUp();
    client.request(QStringLiteral("makeCall"), 2, "{\"to\":\"13800138000\"}");
    const QList<int> states = statesUntil(2, 25000);
    ASSERT_FALSE(states.isEmpty());
    EXPECT_EQ(states.last(), 2);
    const QString failed = frameWith(QStringLiteral("onCallFailed"));
    if (c.reported)
        EXPECT_TRUE(failed.contains(QStringLiteral("\"reason\":%1").arg(QLatin1String(c.code)))) << failed.toStdString();
    else
        EXPECT_TRUE(failed.isEmpty()) << failed.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Codes, FarPartyRefuses,
                         ::testing::Values(Refusal{"486", "2000", true}, Refusal{"486", "10000", false},
                                           Refusal{"480", "500", true}, Refusal{"487", "500", false},
                                           Refusal{"503", "500", true}),
                         [](const auto& info) { return std::string("Code") + info.param.code + "After" + info.param.ringMs + "ms"; });

TEST_F(SipLine, DigitsSentIntoTheCallComeBackOnceEachFromAnEchoingFarParty)
{
    ASSERT_TRUE(sipp.serve("far_party_answers.xml", {{"RING_MS", "200"}, {"HOLD_MS", "8000"}}));
    configure(sipp.port());
    bringUp();
    client.request(QStringLiteral("makeCall"), 2, "{\"to\":\"13800138000\"}");
    ASSERT_EQ(statesUntil(8).value(1), 8);
    client.request(QStringLiteral("sendDTMF"), 3, "{\"dtmf\":\"159\"}");
    QStringList digits;
    waitFor([&] {
        for (const QString& f : client.pending()) {
            if (f.contains(QStringLiteral("onDTMF")))
                digits << bodyOf(f).value(QStringLiteral("dtmf")).toString();
        }
        client.drain(0);
        return digits.size() >= 3;
    }, 8000);
    client.drain(1000);
    for (const QString& f : client.pending()) {
        if (f.contains(QStringLiteral("onDTMF")))
            digits << bodyOf(f).value(QStringLiteral("dtmf")).toString();
    }
    EXPECT_EQ(digits, (QStringList{QStringLiteral("1"), QStringLiteral("5"), QStringLiteral("9")}));
    client.request(QStringLiteral("hangUp"), 4);
    EXPECT_EQ(statesUntil(2).last(), 2);
}

TEST_F(SipLine, IncomingCallRingsIsAnsweredCarriesDigitsAndEndsReady)
{
    ASSERT_TRUE(sipp.serve("registrar.xml", {{"CODE", "200"}}));
    configure(sipp.port());
    bringUp();
    siptest::Sipp caller;
    ASSERT_TRUE(caller.callWith("caller.xml", sipPort, {{"FROM", "<sip:13912345678@127.0.0.1>"}, {"DIGIT", "7"}, {"HOLD_MS", "2000"}}));
    ASSERT_EQ(client.frameContaining(QStringLiteral("\"state\":6"), 10000), stateEvent(6, QStringLiteral("13912345678")));
    client.request(QStringLiteral("offHook"), 5);
    const QList<int> states = statesUntil(2, 20000);
    EXPECT_TRUE(states.contains(8));
    const QString dtmf = frameWith(QStringLiteral("onDTMF"));
    EXPECT_TRUE(dtmf.contains(QStringLiteral("\"7\""))) << dtmf.toStdString();
    EXPECT_FALSE(folder.dayLog().contains(QStringLiteral("未接来电")));
}

TEST_F(SipLine, ACallerHangingUpAsTheCallIsAnsweredLeavesTheLineReadyForTheNextCall)
{
    ASSERT_TRUE(sipp.serve("registrar.xml", {{"CODE", "200"}}));
    configure(sipp.port());
    bringUp();
    {
        // The BYE comes while the service is still starting the answered call's recording.
        siptest::Sipp caller;
        ASSERT_TRUE(caller.callWith("caller_hangs_up_at_answer.xml", sipPort, {{"FROM", "<sip:13912345678@127.0.0.1>"}}));
        ASSERT_EQ(client.frameContaining(QStringLiteral("\"state\":6"), 10000), stateEvent(6, QStringLiteral("13912345678")));
        client.request(QStringLiteral("offHook"), 5);
        const QList<int> states = statesUntil(2, 20000);
        ASSERT_FALSE(states.isEmpty());
        EXPECT_EQ(states.last(), 2) << folder.dayLog().right(4000).toStdString();
        EXPECT_TRUE(waitFor([&] { return caller.finished(); }, 10000));
    }
    frames.clear();
    siptest::Sipp next;
    ASSERT_TRUE(next.callWith("caller.xml", sipPort, {{"FROM", "<sip:13912345678@127.0.0.1>"}, {"DIGIT", "1"}, {"HOLD_MS", "500"}}));
    ASSERT_EQ(client.frameContaining(QStringLiteral("\"state\":6"), 10000), stateEvent(6, QStringLiteral("13912345678")));
    client.request(QStringLiteral("offHook"), 6);
    const QList<int> states = statesUntil(2, 20000);
    EXPECT_TRUE(states.contains(8));
    EXPECT_EQ(states.last(), 2);
}

// The answer of a call whose caller hangs up at once is still starting the recording when the
// line is back in Ready; the next caller may ring in that moment. That call rings until the
// client answers it: the earlier answer does not carry it into a conversation unanswered.
TEST_F(SipLine, ACallRingingInWhileTheLastOneIsStillBeingAnsweredRingsUntilItIsAnswered)
{
    ASSERT_TRUE(sipp.serve("registrar.xml", {{"CODE", "200"}}));
    configure(sipp.port());
    bringUp();
    siptest::Sipp first;
    ASSERT_TRUE(first.callWith("caller_hangs_up_at_answer.xml", sipPort, {{"FROM", "<sip:13912345678@127.0.0.1>"}}));
    ASSERT_EQ(client.frameContaining(QStringLiteral("\"state\":6"), 10000), stateEvent(6, QStringLiteral("13912345678")));
    client.request(QStringLiteral("offHook"), 5);
    ASSERT_FALSE(client.frameContaining(QStringLiteral("\"state\":2"), 10000).isEmpty());
    // The next INVITE at once, from the provider's address (a caller started now would come too
    // late for that moment).
    const QByteArray sdp = "v=0\r\no=x 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio 7000 RTP/AVP 0\r\n";
    QUdpSocket next;
    next.writeDatagram(sipRequest("INVITE", 1, "Contact: <sip:13900000000@127.0.0.1:5999>\r\nContent-Type: application/sdp\r\n", sdp),
                       QHostAddress::LocalHost,
                       static_cast<quint16>(sipPort));
    ASSERT_EQ(client.frameContaining(QStringLiteral("\"state\":6"), 10000), stateEvent(6, QStringLiteral("13900000000"))) << folder.dayLog().right(3000).toStdString();
    QStringList whileRinging;
    QElapsedTimer ringing;
    ringing.start();
    while (ringing.elapsed() < 1500) {
        const QString frame = client.nextFrame(100);
        if (!frame.isEmpty())
            whileRinging << frame;
    }
    EXPECT_FALSE(whileRinging.join(QLatin1Char('\n')).contains(QStringLiteral("\"state\":8")))
        << whileRinging.join(QLatin1Char('\n')).toStdString();
    client.request(QStringLiteral("offHook"), 6);
    EXPECT_FALSE(client.frameContaining(QStringLiteral("\"state\":8"), 10000).isEmpty()) << folder.dayLog().right(4000).toStdString();
}

TEST_F(SipLine, CallersThatAreNotTakenRingNothingOrRingAsUnknown)
{
    ASSERT_TRUE(sipp.serve("registrar.xml", {{"CODE", "200"}}));
    configure(sipp.port());
    bringUp();
    {
        // Six digits: refused through the deferred hang-up, the line never rings.
        siptest::Sipp shortCaller;
        ASSERT_TRUE(shortCaller.callWith("caller.xml", sipPort, {{"FROM", "<sip:123456@127.0.0.1>"}, {"DIGIT", "1"}, {"HOLD_MS", "500"}}));
        EXPECT_TRUE(waitFor([&] { return shortCaller.finished(); }, 10000));
        EXPECT_TRUE(folder.dayLog().contains(QStringLiteral("自动拒绝来电，号码:123456")));
        EXPECT_FALSE(client.pending().join(QString()).contains(QStringLiteral("\"state\":6")));
    }
    siptest::Sipp anonymous;
    ASSERT_TRUE(anonymous.callWith("caller.xml", sipPort, {{"FROM", "\"unknown\" <sip:unknown@127.0.0.1>"}, {"DIGIT", "1"}, {"HOLD_MS", "500"}}));
    // "unknown" is seven letters, so the call is taken and rings as the anonymous number.
    EXPECT_EQ(client.frameContaining(QStringLiteral("\"state\":6"), 10000), stateEvent(6, QStringLiteral("00000000000")));
}

TEST_F(SipLine, OnlyTheProviderAndListedSourcesRingOthersAreRefusedAndLoggedOnce)
{
    ASSERT_TRUE(sipp.serve("registrar.xml", {{"CODE", "200"}}));
    configure(sipp.port(), QStringLiteral("sipTrustedSources=127.0.0.3\r\n"));
    bringUp();
    {
        // A burst from an address that is neither the registrar nor listed, claiming to be the
        // registrar: 403 alone for each (sipp fails a call that rings), no ringing, one log line.
        siptest::Sipp scanner;
        ASSERT_TRUE(scanner.callFrom("127.0.0.2", 5, "untrusted_caller.xml", sipPort, {{"CLAIMED", "127.0.0.1"}}));
        ASSERT_TRUE(waitFor([&] { return scanner.finished(); }, 20000));
        int exitCode = -1;
        scanner.finished(&exitCode);
        EXPECT_EQ(exitCode, 0) << "a call was not refused with 403 alone";
        client.drain(500);
        EXPECT_FALSE(client.pending().join(QString()).contains(QStringLiteral("\"state\":6")));
        EXPECT_EQ(folder.dayLog().count(QStringLiteral("refused a call from 127.0.0.2")), 1) << folder.dayLog().toStdString();
    }
    // The listed source rings.
    siptest::Sipp listed;
    ASSERT_TRUE(listed.callFrom("127.0.0.3", 1, "caller.xml", sipPort,
                                {{"FROM", "<sip:13912345678@127.0.0.3>"}, {"DIGIT", "1"}, {"HOLD_MS", "500"}}));
    EXPECT_EQ(client.frameContaining(QStringLiteral("\"state\":6"), 10000), stateEvent(6, QStringLiteral("13912345678")));
}

TEST_F(SipLine, SipLoginTestsAnAccountBesideTheLineAndReportsItsResult)
{
    struct Case {
        const char* code;
        bool success;
    };
    // The library starts for the test login before any line does: on a desktop with a headset, as
    // an agent's (the settings that could ask for files are read when a line is detected).
    ASSERT_TRUE(useHeadset());
    for (const Case& c : {Case{"200", true}, Case{"403", false}}) {
        SCOPED_TRACE(c.code);
        siptest::Sipp registrar;
        ASSERT_TRUE(registrar.serve("registrar.xml", {{"CODE", c.code}}));
        if (!service.running()) {
            configure(registrar.port());
            ASSERT_TRUE(service.startOnFreePort());
            ASSERT_TRUE(client.connectTo(service.port()));
        }
        client.request(QStringLiteral("sipLogin"), 7,
                       QStringLiteral("{\"sipUrl\":\"127.0.0.1:%1\",\"userName\":\"802\",\"password\":\"x1\"}").arg(registrar.port()).toUtf8());
        const QString broadcast = client.frameContaining(QStringLiteral("\"id\":7"), 5000);
        const QString reply = client.frameContaining(QStringLiteral("\"id\":7"), 5000);
        const QRegularExpression idBody(QStringLiteral("\"body\":([1-9]\\d*)\\}"));
        const auto m = idBody.match(broadcast);
        ASSERT_TRUE(m.hasMatch()) << broadcast.toStdString();
        EXPECT_EQ(reply, QStringLiteral("{\"type\":4,\"id\":7, \"code\":200, \"body\":{}}"));
        const QString result = client.frameContaining(QStringLiteral("onSipLoginResult"), 8000);
        EXPECT_EQ(result, QStringLiteral("{\"type\":4,\"route\":\"onSipLoginResult\", \"code\":200, \"body\":{\"accId\":%1,\"success\":%2}}\r\n")
                              .arg(m.captured(1), c.success ? QStringLiteral("true") : QStringLiteral("false")));
        EXPECT_FALSE(client.pending().join(QString()).contains(QStringLiteral("onCallStateChange")))
            << "a test login leaves the line alone";
        client.request(QStringLiteral("sipLogout"), 8, QStringLiteral("{\"accId\":%1}").arg(m.captured(1)).toUtf8());
        EXPECT_FALSE(client.frameContaining(QStringLiteral("\"id\":8")).isEmpty());
    }
}

TEST_F(SipLine, KamailioWithDigestAuthenticationTakesTheRightPasswordOnly)
{
    siptest::Kamailio kamailio;
    ASSERT_TRUE(kamailio.start(kPassword));
    configure(kamailio.port());
    bringUp();
    service.process().terminate();
    ASSERT_TRUE(service.waitForExit(8000));

    configure(kamailio.port(), QString(), QStringLiteral("wrong-one"));
    ServiceProcess second{folder};
    ASSERT_TRUE(second.startOnFreePort());
    Client other;
    ASSERT_TRUE(other.connectTo(second.port()));
    other.request(QStringLiteral("checkDevice"), 1, "{\"n\":4}");
    EXPECT_FALSE(other.frameContaining(QStringLiteral("\"state\":1"), 15000).isEmpty());
    EXPECT_TRUE(folder.dayLog().contains(QStringLiteral("登录失败，用户名或密码可能有误")));
}

TEST_F(SipLine, AskingForTheVoiceBoxAfterAllFellBackToSipTriesTheBoxAgain)
{
    ASSERT_TRUE(sipp.serve("registrar.xml", {{"CODE", "200"}}));
    configure(sipp.port());
    const QString viaAll = detect(0);
    ASSERT_TRUE(viaAll.contains(QStringLiteral("\"type\":4, \"success\":true"))) << viaAll.toStdString();
    client.drain(1500);
    const QString box = detect(2);
    // No box in this folder: the answer is "no device", not the softphone again.
    EXPECT_TRUE(box.contains(QStringLiteral("\"success\":false"))) << box.toStdString();
    EXPECT_TRUE(box.contains(QStringLiteral("\"type\":0"))) << box.toStdString();
}

TEST_F(SipLine, PromptsAndSequencesPlayIntoTheCallWithOneStartAndOneEnd)
{
    ASSERT_TRUE(sipp.serve("far_party_answers.xml", {{"RING_MS", "200"}, {"HOLD_MS", "10000"}}));
    configure(sipp.port());
    // Two short prompts: half a second of tone each.
    folder.write(QStringLiteral("a.wav"), toneWav(500, 500, 8000));
    folder.write(QStringLiteral("b.wav"), toneWav(700, 500, 8000));
    bringUp();
    client.request(QStringLiteral("makeCall"), 2, "{\"to\":\"13800138000\"}");
    ASSERT_EQ(statesUntil(8).value(1), 8);
    const QString list = folder.file(QStringLiteral("a.wav")) + QLatin1Char(',') + folder.file(QStringLiteral("b.wav"));
    client.request(QStringLiteral("play"), 3, QStringLiteral("{\"file\":\"%1\"}").arg(list).toUtf8());
    const QString started = client.frameContaining(QStringLiteral("onStartPlay"), 5000);
    const QString played = client.frameContaining(QStringLiteral("onPlayed"), 8000);
    EXPECT_TRUE(fileOf(started).endsWith(QStringLiteral("/a.wav"))) << started.toStdString();
    EXPECT_TRUE(fileOf(played).endsWith(QStringLiteral("/b.wav"))) << played.toStdString();
    client.drain(500);
    EXPECT_FALSE(client.pending().join(QString()).contains(QStringLiteral("onStartPlay")));

    // A stop asked by the client fades the prompt out in twelve steps before it ends.
    client.request(QStringLiteral("play"), 4, QStringLiteral("{\"file\":\"%1\"}").arg(folder.file(QStringLiteral("a.wav"))).toUtf8());
    ASSERT_FALSE(client.frameContaining(QStringLiteral("onStartPlay"), 5000).isEmpty());
    client.request(QStringLiteral("stopPlay"), 5, QStringLiteral("{\"file\":\"%1\"}").arg(folder.file(QStringLiteral("a.wav"))).toUtf8());
    EXPECT_FALSE(client.frameContaining(QStringLiteral("onPlayed"), 5000).isEmpty());
    client.request(QStringLiteral("hangUp"), 6);
    EXPECT_EQ(statesUntil(2).last(), 2);
}

// A second user agent on the library, registered as 802 at a Kamailio of its own: it records
// what it hears and plays a 1 kHz greeting when the call's audio starts.
struct GreetingFarParty {
    // True once Kamailio runs and the far party, in the library's media encryption mode, is
    // registered there.
    bool start(int encryption = PjsipMediaPlain)
    {
        if (!kamailio.start(kPassword))
            return false;
        heard = dir.filePath(QStringLiteral("heard.wav"));
        const QString greeting = dir.filePath(QStringLiteral("greeting.wav"));
        QFile g(greeting);
        if (!g.open(QIODevice::WriteOnly))
            return false;
        g.write(toneWav(1000, 1500, 10000));
        g.close();
        peer.start(QString::fromUtf8(ORV_FAR_PARTY), {QStringLiteral("127.0.0.1:%1").arg(kamailio.port()), QStringLiteral("802"),
                                                    QLatin1String(kPassword), heard, greeting, QString::number(encryption)});
        return waitFor([&] { return (output += peer.readAllStandardOutput()).contains("registered"); }, 10000);
    }

    siptest::Kamailio kamailio;
    QTemporaryDir dir;
    QString heard;
    QProcess peer;
    QByteArray output; // what it printed so far
};

// The far party records what it hears and greets at the start of the call.
TEST_F(SipLine, PromptAndItsFadeReachTheFarPartyAndTheRecordingHoldsTheFarParty)
{
    GreetingFarParty farParty;
    ASSERT_TRUE(farParty.start());
    QProcess& peer = farParty.peer;
    const QString heard = farParty.heard;

    folder.write(QStringLiteral("prompt.wav"), toneWav(440, 6000, 12000));
    configure(farParty.kamailio.port());
    bringUp();
    client.request(QStringLiteral("makeCall"), 2, "{\"to\":\"802\"}");
    ASSERT_EQ(statesUntil(8).value(1), 8);
    client.drain(2500); // the far party's greeting, then quiet
    const QString prompt = folder.file(QStringLiteral("prompt.wav"));
    client.request(QStringLiteral("play"), 3, QStringLiteral("{\"file\":\"%1\"}").arg(prompt).toUtf8());
    ASSERT_FALSE(client.frameContaining(QStringLiteral("onStartPlay"), 5000).isEmpty());
    client.drain(1500);
    client.request(QStringLiteral("stopPlay"), 4, QStringLiteral("{\"file\":\"%1\"}").arg(prompt).toUtf8());
    ASSERT_FALSE(client.frameContaining(QStringLiteral("onPlayed"), 5000).isEmpty());
    client.drain(1000);
    client.request(QStringLiteral("hangUp"), 5);
    EXPECT_EQ(statesUntil(2).last(), 2);
    ASSERT_TRUE(peer.waitForFinished(15000)) << peer.readAllStandardOutput().toStdString();
    EXPECT_EQ(peer.exitCode(), 0);

    // What the far party heard: the prompt at full level, then the fade's intermediate levels,
    // then quiet. A prompt cut off at once would have no levels between full and quiet.
    const QList<double> far = levelsOf(folder.read(heard));
    ASSERT_GT(far.size(), 30);
    const double full = *std::max_element(far.begin() + 20, far.end());
    EXPECT_GT(full, 3000) << "the prompt reached the far party";
    int last = far.size() - 1;
    while (last > 0 && far[last] < full * 0.05)
        --last;
    int fading = 0;
    for (int i = std::max(0, last - 14); i <= last; ++i) {
        if (far[i] > full * 0.08 && far[i] < full * 0.7)
            ++fading;
    }
    QStringList shown;
    for (double level : far)
        shown << QString::number(qRound(level));
    EXPECT_GE(fading, 4) << "levels between full and quiet at the end of the prompt: " << shown.join(QLatin1Char(' ')).toStdString();

    // The service's recording holds the far party's greeting, heard before any prompt played.
    const QString file = folder.dayLog().section(QStringLiteral("pjsip全会话录音文件名:"), 1).section(QLatin1Char('\n'), 0, 0).trimmed();
    const QList<double> near = levelsOf(folder.read(file));
    ASSERT_GT(near.size(), 20);
    EXPECT_GT(*std::max_element(near.begin(), near.begin() + 20), 2000) << "the far party's greeting";
}

struct SoundlessStart {
    const char* name;
    QStringList args;
    bool lineUp;
};

void PrintTo(const SoundlessStart& c, std::ostream* os)
{
    *os << c.name;
}

class NoSoundServer : public SipLine, public ::testing::WithParamInterface<SoundlessStart> {};

// A desktop line needs a headset; a robot plays and records files and needs none.
TEST_P(NoSoundServer, TheDesktopLineIsRefusedAndTheRobotLineComesUp)
{
    const SoundlessStart& c = GetParam();
    ASSERT_TRUE(sipp.serve("registrar.xml", {{"CODE", "200"}}));
    audio.clear();
    serviceArgs = c.args;
    service.setEnvironment(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:/nonexistent/native"));
    configure(sipp.port());
    if (c.lineUp) {
        const QString initialized = detect();
        EXPECT_TRUE(initialized.contains(QStringLiteral("\"success\":true"))) << initialized.toStdString();
        EXPECT_EQ(client.frameContaining(QStringLiteral("\"state\":2"), 5000), stateEvent(2));
        return;
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        // The service stays usable: it answers and tries again on request (once the detection
        // before has finished: one runs at a time).
        client.drain(attempt ? 2000 : 0);
        ASSERT_TRUE(requestDetection());
        EXPECT_FALSE(client.frameContaining(QStringLiteral("\"micIn\":false"), 10000).isEmpty());
        const QString initialized = client.frameContaining(QStringLiteral("\"state\":7"), 10000);
        EXPECT_TRUE(initialized.contains(QStringLiteral("\"success\":false"))) << initialized.toStdString();
    }
    const QString log = folder.dayLog();
    EXPECT_TRUE(log.contains(QStringLiteral("初始化失败，没有找到声卡设备或声卡设备被禁用！")));
    EXPECT_TRUE(log.contains(QStringLiteral("pjsip初始化失败!")));
    EXPECT_FALSE(log.contains(QStringLiteral("本地端口初始化失败"))) << "no other port is tried";
}

INSTANTIATE_TEST_SUITE_P(Lines, NoSoundServer,
                         ::testing::Values(SoundlessStart{"Desktop", {}, false},
                                           SoundlessStart{"Robot", {QStringLiteral("--ai=true")}, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The agent's headset in a call placed from the client: the far party (a second user agent at
// the same Kamailio) sends 1000 Hz and records; the agent's microphone sends 600 Hz.
class SipHeadsetLine : public SipLine {
protected:
    static constexpr int kMicHz = 600;
    static constexpr int kFarHz = 1000;

    void SetUp() override
    {
        SipLine::SetUp();
        ASSERT_TRUE(useHeadset()) << "pulseaudio and parec run here";
        ASSERT_TRUE(kamailio.start(kPassword));
        heard = peerDir.filePath(QStringLiteral("heard.wav"));
        const QString tone = QString::fromStdString(
            siptest::writeToneWav(peerDir.filePath(QStringLiteral("far.wav")).toStdString(), kFarHz, 20000, 2000));
        peer.start(QString::fromUtf8(ORV_FAR_PARTY), {QStringLiteral("127.0.0.1:%1").arg(kamailio.port()), QStringLiteral("802"),
                                                    QLatin1String(kPassword), heard, tone});
        ASSERT_TRUE(waitFor([&] { return peer.readAllStandardOutput().contains("registered"); }, 10000));
        audio = headsetSettings;
        configure(kamailio.port());
        bringUp();
    }

    // Calls the far party and speaks into the microphone once the conversation started.
    void callAndSpeak()
    {
        client.request(QStringLiteral("makeCall"), 2, "{\"to\":\"802\"}");
        ASSERT_EQ(statesUntil(8).value(1), 8);
        ASSERT_TRUE(headset.speak(siptest::writeToneWav(peerDir.filePath(QStringLiteral("mic.wav")).toStdString(), kMicHz,
                                                        20000, 3000)));
    }

    // The far party's program ended (it may have before anyone asked).
    bool farPartyEnded()
    {
        return peer.state() == QProcess::NotRunning || peer.waitForFinished(15000);
    }

    // Lets the call run; the ear's sample count at the end.
    size_t hold(int milliseconds)
    {
        client.drain(milliseconds);
        return headset.ear().size();
    }

    // Settings of the headset's sound beside the defaults.
    QString headsetSettings;
    siptest::Kamailio kamailio;
    QTemporaryDir peerDir;
    QString heard;
    QProcess peer;
};

TEST_F(SipHeadsetLine, ACallCarriesTheHeadsetBothWaysTheVolumeButtonsReachTheEarAndTheRecordingHoldsBoth)
{
    const size_t beforeCall = headset.ear().size();
    ASSERT_NO_FATAL_FAILURE(callAndSpeak());
    const size_t start = hold(1000);
    const size_t loudEnd = hold(2500); // the conversation's speaker level, index 11
    client.request(QStringLiteral("setSpkVolumn"), 3, "{\"volumn\":3}"); // the level that leaves it as it is
    // What the ear hears lags the change by what the sound server holds: the last 1.5 s count.
    const size_t plainEnd = hold(4000);
    const size_t plainStart = plainEnd - 12000;
    client.request(QStringLiteral("hangUp"), 4);
    EXPECT_EQ(statesUntil(2).last(), 2);
    const size_t after = hold(500);
    const size_t end = hold(1500);
    ASSERT_TRUE(farPartyEnded());

    const std::vector<int16_t> ear = headset.ear();
    const double loud = siptest::peakToneLevel(ear, kFarHz, start, loudEnd);
    const double plain = siptest::peakToneLevel(ear, kFarHz, plainStart, plainEnd);
    EXPECT_GT(plain, 1000) << "the far party is heard in the ear";
    EXPECT_GT(loud, plain * 3) << "loud " << loud << ", plain " << plain;
    EXPECT_LT(siptest::peakToneLevel(ear, kFarHz, 0, beforeCall), 100) << "nothing in the ear before the call";
    EXPECT_LT(siptest::peakToneLevel(ear, kFarHz, after, end), 100) << "nothing in the ear after the call";

    const std::vector<int16_t> far = siptest::wavSamples(heard.toStdString());
    EXPECT_GT(siptest::peakToneLevel(far, kMicHz), 1000) << "the microphone reached the far party";

    const QString file = folder.dayLog().section(QStringLiteral("pjsip全会话录音文件名:"), 1).section(QLatin1Char('\n'), 0, 0).trimmed();
    ASSERT_TRUE(waitFor([&] { return QFileInfo(file).size() > 20000; }, 5000)) << file.toStdString();
    const std::vector<int16_t> recorded = siptest::wavSamples(file.toStdString());
    EXPECT_GT(siptest::peakToneLevel(recorded, kFarHz), 1000) << "the recording holds the far party";
    EXPECT_GT(siptest::peakToneLevel(recorded, kMicHz), 1000) << "the recording holds the microphone";
}

// Mute during a call: the far party hears the microphone's tone stop and come back with unmute.
TEST_F(SipHeadsetLine, MuteSilencesTheMicrophoneForTheFarPartyAndUnmuteBringsItBack)
{
    client.request(QStringLiteral("makeCall"), 2, "{\"to\":\"802\"}");
    ASSERT_EQ(statesUntil(8).value(1), 8);
    ASSERT_TRUE(headset.speak(siptest::writeToneWav(peerDir.filePath(QStringLiteral("mic.wav")).toStdString(), kMicHz,
                                                    20000, 16000)));
    const QString done = QStringLiteral("{\"type\":4,\"id\":%1, \"code\":200, \"body\":{}}");
    hold(3000);
    client.request(QStringLiteral("mute"), 3);
    EXPECT_EQ(client.frameContaining(QStringLiteral("\"id\":3,")), done.arg(3));
    hold(3000);
    client.request(QStringLiteral("unmute"), 4);
    EXPECT_EQ(client.frameContaining(QStringLiteral("\"id\":4,")), done.arg(4));
    hold(5000); // what the far party hears may trail the microphone by seconds on a busy machine
    client.request(QStringLiteral("hangUp"), 5);
    EXPECT_EQ(statesUntil(2).last(), 2);
    ASSERT_TRUE(farPartyEnded());

    // The microphone's tone in quarter seconds of what the far party heard: heard, a silence of
    // about the mute's length, heard again.
    const std::vector<int16_t> far = siptest::wavSamples(heard.toStdString());
    constexpr size_t kQuarter = 2000;
    std::string pattern;
    for (size_t at = 0; at + kQuarter <= far.size(); at += kQuarter)
        pattern += siptest::toneLevel(far, kMicHz, at, at + kQuarter) > 1000 ? '+' : '-';
    EXPECT_TRUE(QRegularExpression(QStringLiteral("\\+{4,}-{8,16}\\+{4,}")).match(QString::fromStdString(pattern)).hasMatch())
        << "quarter seconds with the microphone heard (+) or not (-): " << pattern;
}

struct LevelCase {
    const char* name;
    bool echoCanceller;
    // The echo canceller treats a steady tone as echo to suppress, by an amount of its own and
    // the more while it adapts at first: with it the far party can only be asked to hear the
    // microphone louder once it is turned up.
    bool exactMicrophone;
};

void PrintTo(const LevelCase& c, std::ostream* os)
{
    *os << c.name;
}

class SipHeadsetLevels : public SipHeadsetLine, public ::testing::WithParamInterface<LevelCase> {
protected:
    void SetUp() override
    {
        if (!GetParam().echoCanceller)
            headsetSettings = QStringLiteral("sipEchoCancellation=false\r\n");
        SipHeadsetLine::SetUp();
    }
};

// The volume buttons during one call, down and up again, both at once: the far party hears the
// microphone and the agent's ear hears the far party at the gains of the level tables. Phases:
// the conversation's own levels (microphone index 4, twice the sound; speaker index 11, six
// times) for 5 s, then index 2 and 3 (the sound as it is) and index 5 and 5 (three times) for 8 s
// each.
TEST_P(SipHeadsetLevels, TheVolumeButtonsChangeWhatBothPartiesHearDuringTheCall)
{
    constexpr size_t kRate = 8000; // the ear's and the far party's samples a second
    client.request(QStringLiteral("makeCall"), 2, "{\"to\":\"802\"}");
    ASSERT_EQ(statesUntil(8).value(1), 8);
    ASSERT_TRUE(headset.speak(siptest::writeToneWav(peerDir.filePath(QStringLiteral("mic.wav")).toStdString(), kMicHz,
                                                    30000, 3000)));
    const size_t connected = headset.ear().size();
    hold(5000);
    client.request(QStringLiteral("setMicVolumn"), 3, "{\"volumn\":2}");
    client.request(QStringLiteral("setSpkVolumn"), 4, "{\"volumn\":3}");
    hold(8000);
    client.request(QStringLiteral("setMicVolumn"), 5, "{\"volumn\":5}");
    client.request(QStringLiteral("setSpkVolumn"), 6, "{\"volumn\":5}");
    const size_t lastChange = hold(8000);
    client.request(QStringLiteral("hangUp"), 7);
    EXPECT_EQ(statesUntil(2).last(), 2);
    ASSERT_TRUE(farPartyEnded());

    // Levels in quarter seconds, each taken as the loudest of the 4 s around it: on a busy machine
    // either way may lose seconds of sound, and gaps only ever read low. Then the level at first,
    // at its lowest and at its highest after that: how late each change is heard does not matter
    // (seconds, on a busy machine), only that each level lasts.
    constexpr size_t kQuarter = kRate / 4;
    const auto firstLowestAfter = [&](const std::vector<double>& quarters) {
        constexpr size_t kSpan = 16;
        std::vector<double> envelope;
        for (size_t i = 0; i + kSpan <= quarters.size(); ++i)
            envelope.push_back(*std::max_element(quarters.begin() + static_cast<std::ptrdiff_t>(i),
                                                 quarters.begin() + static_cast<std::ptrdiff_t>(i + kSpan)));
        if (envelope.size() < 20)
            return std::vector<double>{0, 0, 0};
        const auto lowest = std::min_element(envelope.begin(), envelope.end());
        return std::vector<double>{envelope.front(), *lowest, *std::max_element(lowest, envelope.end())};
    };

    // The ear holds only the far party's tone, from the answer to the last change and the 8 s
    // after it (what follows is the hang-up's tone).
    const std::vector<int16_t> ear = headset.ear();
    std::vector<double> earQuarters;
    for (size_t at = connected; at + kQuarter <= std::min(ear.size(), lastChange); at += kQuarter)
        earQuarters.push_back(siptest::loneToneAmplitude(ear, at, at + kQuarter));
    const std::vector<double> spk = firstLowestAfter(earQuarters);

    // The far party's recording holds its own tone beside the microphone's, from its onset.
    const std::vector<int16_t> far = siptest::wavSamples(heard.toStdString());
    std::vector<double> farQuarters;
    for (size_t at = 0; at + kQuarter <= far.size(); at += kQuarter) {
        const double level = siptest::toneLevel(far, kMicHz, at, at + kQuarter);
        if (!farQuarters.empty() || level > 200)
            farQuarters.push_back(level);
    }
    const std::vector<double> mic = firstLowestAfter(farQuarters);

    const auto shown = [](const std::vector<double>& levels) {
        std::string text;
        for (double level : levels)
            text += std::to_string(std::lround(level)) + " ";
        return text;
    };
    ASSERT_GT(spk[1], 500) << "the far party is heard in the ear: " << shown(spk);
    ASSERT_GT(mic[1], 200) << "the microphone is heard by the far party: " << shown(mic);
    EXPECT_NEAR(spk[0] / spk[1], 6, 1.5) << "ear levels " << shown(spk);
    EXPECT_NEAR(spk[2] / spk[1], 3, 0.75) << "ear levels " << shown(spk);
    if (GetParam().exactMicrophone) {
        EXPECT_NEAR(mic[0] / mic[1], 2, 0.5) << "far party levels " << shown(mic);
        EXPECT_NEAR(mic[2] / mic[1], 3, 0.75) << "far party levels " << shown(mic);
    } else {
        EXPECT_GT(mic[2], mic[1] * 1.4) << "far party levels " << shown(mic);
    }
}

INSTANTIATE_TEST_SUITE_P(Headset, SipHeadsetLevels,
                         ::testing::Values(LevelCase{"WithoutEchoCanceller", false, true},
                                           LevelCase{"WithEchoCanceller", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct SoundLoss {
    const char* name;
    const char* module; // the sound server's module unloaded; none: the server killed
    const char* logged;
};

void PrintTo(const SoundLoss& c, std::ostream* os)
{
    *os << c.name;
}

class SipHeadsetLost : public SipHeadsetLine, public ::testing::WithParamInterface<SoundLoss> {};

// The headset's sound server gone during a call, or a device of the headset pulled out while the
// server runs on: the call ends, the line comes back Ready and the loss is logged once; the next
// dial fails as a missing sound device does.
TEST_P(SipHeadsetLost, TheCallEndsTheLossIsLoggedOnceAndTheLineStaysUsable)
{
    const SoundLoss& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(callAndSpeak());
    hold(1000);
    if (c.module)
        ASSERT_TRUE(headset.unplug(c.module));
    else
        headset.kill();
    EXPECT_EQ(statesUntil(2, 10000).last(), 2);
    EXPECT_TRUE(farPartyEnded());
    // Logged once (the traces beside it aside).
    const QString log = folder.dayLog();
    EXPECT_EQ(log.count(QRegularExpression(QStringLiteral("\\d{3} sound device lost"))), 1) << log.right(2000).toStdString();
    EXPECT_TRUE(log.contains(QLatin1String(c.logged))) << log.right(2000).toStdString();
    client.drain(3000); // calls are spaced apart
    client.request(QStringLiteral("makeCall"), 3, "{\"to\":\"802\"}");
    EXPECT_FALSE(client.frameContaining(QStringLiteral("\"micIn\":false"), 5000).isEmpty());
    EXPECT_TRUE(service.running());
}

INSTANTIATE_TEST_SUITE_P(Headset, SipHeadsetLost,
                         ::testing::Values(SoundLoss{"SoundServerKilled", nullptr, "sound device lost: the sound server does not answer"},
                                           SoundLoss{"MicrophoneUnplugged", "module-remap-source",
                                                     "sound device lost: PulseAudio Unknown: agent_mic is gone"},
                                           SoundLoss{"WholeHeadsetUnplugged", "module-null-sink",
                                                     "sound device lost: PulseAudio Unknown: agent_mic is gone"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A prompt played into the call reaches the far party while the headset is in use.
TEST_F(SipHeadsetLine, APromptPlaysIntoTheCallBesideTheHeadset)
{
    folder.write(QStringLiteral("prompt.wav"), toneWav(440, 2000, 8000));
    ASSERT_NO_FATAL_FAILURE(callAndSpeak());
    hold(500);
    const QString prompt = folder.file(QStringLiteral("prompt.wav"));
    client.request(QStringLiteral("play"), 3, QStringLiteral("{\"file\":\"%1\"}").arg(prompt).toUtf8());
    EXPECT_FALSE(client.frameContaining(QStringLiteral("onPlayed"), 6000).isEmpty());
    hold(2000); // on a busy machine the call's audio may trail the player
    client.request(QStringLiteral("hangUp"), 4);
    EXPECT_EQ(statesUntil(2).last(), 2);
    ASSERT_TRUE(farPartyEnded());
    const std::vector<int16_t> far = siptest::wavSamples(heard.toStdString());
    EXPECT_GT(siptest::peakToneLevel(far, 440), 3000) << "the prompt reached the far party";
    EXPECT_GT(siptest::peakToneLevel(far, kMicHz), 1000) << "so did the microphone";
}

// An incoming call, answered from the client: the caller echoes what it hears, so the agent's
// microphone comes back to the agent's ear only while the call is up.
TEST_F(SipHeadsetLine, AnIncomingCallCarriesTheHeadsetBothWaysOnlyOnceAnswered)
{
    siptest::Sipp caller;
    ASSERT_TRUE(caller.callWith("caller.xml", sipPort, {{"FROM", "<sip:13912345678@127.0.0.1>"}, {"DIGIT", "7"}, {"HOLD_MS", "4000"}}));
    ASSERT_EQ(client.frameContaining(QStringLiteral("\"state\":6"), 10000), stateEvent(6, QStringLiteral("13912345678")));
    ASSERT_TRUE(headset.speak(siptest::writeToneWav(peerDir.filePath(QStringLiteral("mic.wav")).toStdString(), kMicHz, 20000, 3000)));
    const size_t ringing = hold(1000);
    client.request(QStringLiteral("offHook"), 5);
    EXPECT_TRUE(statesUntil(2, 20000).contains(8));
    const size_t ended = headset.ear().size();
    const size_t end = hold(1500);
    const std::vector<int16_t> ear = headset.ear();
    EXPECT_LT(siptest::peakToneLevel(ear, kMicHz, 0, ringing), 100) << "nothing while it rings";
    EXPECT_GT(siptest::peakToneLevel(ear, kMicHz, ringing, ended), 1000) << "the microphone, there and back";
    EXPECT_LT(siptest::peakToneLevel(ear, kMicHz, ended + 4000, end), 100) << "nothing after the call";
}

// How the calls' audio is protected, both parties on our library through Kamailio: what each
// sends reaches the other, and both report the protection they agreed on.
struct Protection {
    const char* name;
    const char* setting; // the service's sipMediaEncryption
    int farParty;        // the far party's mode (PjsipMediaEncryptionMode)
    const char* inUse;   // the protection both report
};

void PrintTo(const Protection& c, std::ostream* os)
{
    *os << c.name;
}

class ProtectedCall : public SipLine, public ::testing::WithParamInterface<Protection> {};

TEST_P(ProtectedCall, AudioReachesEachSideUnderTheAgreedProtection)
{
    const Protection& c = GetParam();
    GreetingFarParty farParty;
    ASSERT_TRUE(farParty.start(c.farParty));
    QProcess& peer = farParty.peer;
    QByteArray& peerOutput = farParty.output;

    folder.write(QStringLiteral("prompt.wav"), toneWav(440, 2000, 12000));
    configure(farParty.kamailio.port(), QStringLiteral("sipMediaEncryption=%1\r\n").arg(QLatin1String(c.setting)));
    bringUp();
    client.request(QStringLiteral("makeCall"), 2, "{\"to\":\"802\"}");
    ASSERT_EQ(statesUntil(8).value(1), 8);
    client.drain(2000); // the far party's greeting
    const QString prompt = folder.file(QStringLiteral("prompt.wav"));
    client.request(QStringLiteral("play"), 3, QStringLiteral("{\"file\":\"%1\"}").arg(prompt).toUtf8());
    ASSERT_FALSE(client.frameContaining(QStringLiteral("onPlayed"), 10000).isEmpty());
    client.drain(500);
    client.request(QStringLiteral("hangUp"), 4);
    EXPECT_EQ(statesUntil(2).last(), 2);
    ASSERT_TRUE(peer.waitForFinished(15000));
    peerOutput += peer.readAllStandardOutput();
    EXPECT_EQ(peer.exitCode(), 0) << peerOutput.toStdString();

    const QString inUse = QStringLiteral("media encryption: ") + QLatin1String(c.inUse);
    EXPECT_TRUE(QString::fromUtf8(peerOutput).contains(inUse + QLatin1Char('\n'))) << peerOutput.toStdString();
    EXPECT_TRUE(folder.dayLog().contains(QStringLiteral("pjsip sip msg:") + inUse)) << folder.dayLog().toStdString();
    const QList<double> far = levelsOf(folder.read(farParty.heard));
    ASSERT_GT(far.size(), 20);
    EXPECT_GT(*std::max_element(far.begin(), far.end()), 3000) << "the prompt reached the far party";
    const QString file = folder.dayLog().section(QStringLiteral("pjsip全会话录音文件名:"), 1).section(QLatin1Char('\n'), 0, 0).trimmed();
    const QList<double> near = levelsOf(folder.read(file));
    ASSERT_GT(near.size(), 20);
    EXPECT_GT(*std::max_element(near.begin(), near.begin() + 20), 2000) << "the far party's greeting reached the recording";
}

INSTANTIATE_TEST_SUITE_P(Modes, ProtectedCall,
                         ::testing::Values(Protection{"SrtpRequiredBothSides", "required", PjsipMediaSrtpRequired, "SRTP"},
                                           Protection{"SrtpOfferedBothSides", "offered", PjsipMediaSrtpOffered, "SRTP"},
                                           Protection{"SrtpRequiredToAFarPartyOfferingIt", "required", PjsipMediaSrtpOffered, "SRTP"},
                                           Protection{"DtlsBothSides", "dtls", PjsipMediaDtlsRequired, "DTLS-SRTP"}),
                         [](const auto& info) { return std::string(info.param.name); });

// What goes on the wire: a far party that takes nothing but RTP/SAVP with an SDES key (sipp
// fails the scenario otherwise) answers in kind, and the call is a conversation.
TEST_F(SipLine, RequiredSrtpIsOfferedAsSavpWithAKeyAndAnSrtpAnswerMakesTheCall)
{
    ASSERT_TRUE(sipp.serve("far_party_srtp.xml", {{"RING_MS", "300"}, {"HOLD_MS", "2000"}}));
    configure(sipp.port(), QStringLiteral("sipMediaEncryption=required\r\n"));
    bringUp();
    client.request(QStringLiteral("makeCall"), 2, "{\"to\":\"13800138000\"}");
    EXPECT_EQ(statesUntil(2, 20000), (QList<int>{5, 8, 2}));
    ASSERT_TRUE(waitFor([&] { return sipp.finished(); }, 15000));
    int exitCode = -1;
    sipp.finished(&exitCode);
    EXPECT_EQ(exitCode, 0) << "the offer was not RTP/SAVP with a key";
    EXPECT_TRUE(folder.dayLog().contains(QStringLiteral("pjsip sip msg:media encryption: SRTP")));
}

// A far party that speaks plain RTP only: an offer of SRTP falls back to plain, a requirement
// ends the call before it is a conversation, with one line saying why, and the line is ready
// again. A value the service does not know asks for encryption all the same.
struct PlainFarParty {
    const char* name;
    const char* setting;
    QList<int> states;
    const char* logLine;
};

void PrintTo(const PlainFarParty& c, std::ostream* os)
{
    *os << c.name;
}

class PlainFarPartyCall : public SipLine, public ::testing::WithParamInterface<PlainFarParty> {};

TEST_P(PlainFarPartyCall, EndsAsTheSettingAsks)
{
    const PlainFarParty& c = GetParam();
    ASSERT_TRUE(sipp.serve("far_party_answers.xml", {{"RING_MS", "300"}, {"HOLD_MS", "2000"}}));
    configure(sipp.port(), QStringLiteral("sipMediaEncryption=%1\r\n").arg(QLatin1String(c.setting)));
    bringUp();
    client.request(QStringLiteral("makeCall"), 2, "{\"to\":\"13800138000\"}");
    EXPECT_EQ(statesUntil(2, 20000), c.states);
    const QString failed = frameWith(QStringLiteral("onCallFailed"));
    if (c.states.contains(8))
        EXPECT_TRUE(failed.isEmpty()) << failed.toStdString();
    else
        EXPECT_TRUE(failed.contains(QStringLiteral("\"reason\":606"))) << frames.join(QString()).toStdString();
    EXPECT_EQ(folder.dayLog().count(QLatin1String(c.logLine)), 1) << folder.dayLog().toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Settings, PlainFarPartyCall,
    ::testing::Values(PlainFarParty{"Offered", "offered", {5, 8, 2}, "media encryption: none"},
                      PlainFarParty{"Required", "required", {5, 2}, "media encryption required (SRTP)"},
                      PlainFarParty{"Dtls", "dtls", {5, 2}, "media encryption required (DTLS-SRTP)"},
                      PlainFarParty{"UnknownValue", " SRTP ", {5, 2}, "sipMediaEncryption not understood"}),
    [](const auto& info) { return std::string(info.param.name); });

// A caller offering plain audio to a line that requires encryption is refused before it rings.
TEST_F(SipLine, APlainIncomingCallToALineRequiringEncryptionIsRefusedWithoutRinging)
{
    ASSERT_TRUE(sipp.serve("registrar.xml", {{"CODE", "200"}}));
    configure(sipp.port(), QStringLiteral("sipMediaEncryption=required\r\n"));
    bringUp();
    siptest::Sipp caller;
    ASSERT_TRUE(caller.callWith("caller.xml", sipPort, {{"FROM", "<sip:13912345678@127.0.0.1>"}, {"DIGIT", "1"}, {"HOLD_MS", "500"}}));
    ASSERT_TRUE(waitFor([&] { return caller.finished(); }, 20000));
    client.drain(500);
    EXPECT_FALSE(client.pending().join(QString()).contains(QStringLiteral("\"state\":6")));
    EXPECT_EQ(folder.dayLog().count(QStringLiteral("refused 1 incoming call(s) offering unencrypted audio")), 1)
        << folder.dayLog().toStdString();
}

} // namespace

// The line behind NATs with coturn as its TURN server, the credential from the settings file, and
// a far party without ICE (a second user agent at the same Kamailio). The TURN server is asked
// with the credential once as the line starts and, when it took it, again by the stack for each
// call; a refused credential is said in the day log and calls go on without the relay, not
// asking for it again. The credential stays out of every file the service writes.
struct TurnCredential {
    const char* name;
    const char* user;       // the TURN user, known to coturn with kTurnPassword
    const char* password;   // what the settings file gives
    const char* verdict;    // the day log's line on it
    const char* serverSays; // coturn's log line on each of the service's Allocate requests
    bool callAsks;          // the call asks coturn for a relay too
};

void PrintTo(const TurnCredential& c, std::ostream* os)
{
    *os << c.name;
}

constexpr const char* kTurnUser = "orv-agent";
constexpr const char* kTurnPassword = "Tp-9v3Lq77";

class SipTurnLine : public SipLine, public ::testing::WithParamInterface<TurnCredential> {
protected:
    void SetUp() override
    {
        SipLine::SetUp();
        ASSERT_TRUE(kamailio.start(kPassword));
        ASSERT_TRUE(turn.start(GetParam().user, kTurnPassword)) << "coturn runs here";
        ASSERT_NO_FATAL_FAILURE(startFarParty(QStringLiteral("127.0.0.1:%1").arg(kamailio.port())));
    }

    // Starts the far party (through the command given, if any) at the registrar and waits until
    // it is registered; it greets whoever calls (for the time given) and records the call to `heard`.
    void startFarParty(const QString& registrar, const QStringList& through = {}, int greetingMs = 1500)
    {
        heard = peerDir.filePath(QStringLiteral("heard.wav"));
        const QString greeting = peerDir.filePath(QStringLiteral("greeting.wav"));
        QFile g(greeting);
        ASSERT_TRUE(g.open(QIODevice::WriteOnly));
        g.write(toneWav(1000, greetingMs, 10000));
        g.close();
        QStringList command = through;
        command << QString::fromUtf8(ORV_FAR_PARTY) << registrar << QStringLiteral("802") << QLatin1String(kPassword) << heard
                << greeting;
        peer.start(command.takeFirst(), command);
        ASSERT_TRUE(waitFor([&] { return peer.readAllStandardOutput().contains("registered"); }, 10000));
        folder.write(QStringLiteral("prompt.wav"), toneWav(440, 3000, 12000));
    }

    // Calls the far party, plays the prompt into the call once its greeting is over and hangs up.
    void callWithPrompt()
    {
        client.request(QStringLiteral("makeCall"), 2, "{\"to\":\"802\"}");
        ASSERT_EQ(statesUntil(8).value(1), 8);
        client.drain(2000);
        const QString prompt = folder.file(QStringLiteral("prompt.wav"));
        client.request(QStringLiteral("play"), 3, QStringLiteral("{\"file\":\"%1\"}").arg(prompt).toUtf8());
        ASSERT_FALSE(client.frameContaining(QStringLiteral("onStartPlay"), 5000).isEmpty());
        client.drain(2000);
        client.request(QStringLiteral("hangUp"), 5);
        EXPECT_EQ(statesUntil(2).last(), 2);
        ASSERT_TRUE(peer.state() == QProcess::NotRunning || peer.waitForFinished(15000))
            << peer.readAllStandardOutput().toStdString();
    }

    // The loudest 100 ms of a recording.
    static double loudest(const QByteArray& wav)
    {
        const QList<double> levels = levelsOf(wav);
        return levels.isEmpty() ? 0 : *std::max_element(levels.begin(), levels.end());
    }

    static int occurrences(const std::string& text, const std::string& part)
    {
        int count = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++count;
        return count;
    }

    siptest::Kamailio kamailio;
    siptest::TurnServer turn;
    QTemporaryDir peerDir;
    QString heard;
    QProcess peer;
};

TEST_P(SipTurnLine, TheCredentialIsCheckedWithTheServerTheCallCarriesAudioAndNoFileHoldsTheSecret)
{
    const TurnCredential& c = GetParam();
    configure(kamailio.port(), QStringLiteral("useICE=true\r\nuseTurn=true\r\nturnServer=%1\r\nturnUser=%2\r\nturnPassword=%3\r\n")
                                   .arg(QString::fromStdString(turn.address()), QLatin1String(c.user),
                                        QLatin1String(c.password)));
    bringUp();
    const QString verdict = QStringLiteral("TURN server %1 %2").arg(QString::fromStdString(turn.address()), QLatin1String(c.verdict));
    ASSERT_TRUE(waitFor([&] { return folder.dayLog().contains(verdict); }, 10000)) << folder.dayLog().toStdString();
    const int lineAsked = occurrences(turn.log(), c.serverSays);
    EXPECT_GE(lineAsked, 1);
    ASSERT_NO_FATAL_FAILURE(callWithPrompt());
    EXPECT_EQ(peer.exitCode(), 0);

    // Both ways, with the relay or without it.
    EXPECT_GT(loudest(folder.read(heard)), 3000) << "the prompt reached the far party";
    const QString file = folder.dayLog().section(QStringLiteral("pjsip全会话录音文件名:"), 1).section(QLatin1Char('\n'), 0, 0).trimmed();
    EXPECT_GT(loudest(folder.read(file)), 2000) << "the far party's greeting reached the service";
    const std::string log = turn.log();
    if (c.callAsks)
        EXPECT_GT(occurrences(log, c.serverSays), lineAsked) << log;
    else
        EXPECT_EQ(occurrences(log, c.serverSays), lineAsked) << log;

    const QString dayLog = folder.dayLog();
    EXPECT_TRUE(dayLog.contains(QStringLiteral("TURN服务器: ") + QString::fromStdString(turn.address())));
    EXPECT_TRUE(dayLog.contains(QStringLiteral("TURN密码******(%1)").arg(std::strlen(c.password))));
    // The settings file is where the secret came from; nothing the service wrote holds it.
    QStringList holding = filesHolding(folder.file(QString()), c.password);
    holding.removeAll(folder.file(QStringLiteral("config.ini")));
    EXPECT_EQ(holding, QStringList());
}

INSTANTIATE_TEST_SUITE_P(Credentials, SipTurnLine,
                         ::testing::Values(TurnCredential{"Right", kTurnUser, kTurnPassword, "accepted user orv-agent",
                                                          "user <orv-agent>: incoming packet ALLOCATE processed, success", true},
                                           TurnCredential{"Wrong", kTurnUser, "Wrong-Pw-4", "refused the credentials of user orv-agent (401",
                                                          "user orv-agent credentials are incorrect", false},
                                           // Providers often give the SIP user for TURN too, with a password of its own.
                                           TurnCredential{"SameUserAsTheLine", "801", kTurnPassword, "accepted user 801",
                                                          "user <801>: incoming packet ALLOCATE processed, success", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The line and a far party on networks of their own that reach each other only through the TURN
// server (see network_lab.h), both with ICE: the call's audio can only go through coturn's relay,
// which its log then counts. Where the machine does not let a test have its own network, the test
// says so and is skipped.
class SipRelayedLine : public SipTurnLine {
protected:
    void SetUp() override
    {
        if (!siptest::lab::inside())
            return;
        SipLine::SetUp();
        const std::string failed = siptest::lab::build();
        ASSERT_EQ(failed, "") << "the test's own network";
        namespace lab = siptest::lab;
        ASSERT_TRUE(kamailio.startOn(kPassword, lab::kServersAddress, lab::on("servers")));
        ASSERT_TRUE(turn.startOn(kTurnUser, kTurnPassword, lab::kServersAddress, lab::on("servers"))) << "coturn runs";
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("ORV_FAR_PARTY_ICE"), QStringLiteral("1"));
        peer.setProcessEnvironment(environment);
        QStringList through;
        for (const std::string& part : lab::on("far"))
            through << QString::fromStdString(part);
        // The far party greets as soon as the call is answered, before the relay is chosen: long
        // enough that most of it crosses the relay.
        ASSERT_NO_FATAL_FAILURE(startFarParty(QStringLiteral("%1:%2").arg(QLatin1String(lab::kServersAddress)).arg(kamailio.port()),
                                              through, 6000));
    }

    // The largest of coturn's counters of bytes to and from the far party ("peer usage" lines:
    // rb received from the peer, sb sent to it) for the user.
    static std::pair<long, long> peerBytes(const std::string& log, const std::string& user)
    {
        std::pair<long, long> most{0, 0};
        const QRegularExpression usage(QStringLiteral("peer usage: realm=<[^>]*>, username=<%1>, rp=\\d+, rb=(\\d+), sp=\\d+, sb=(\\d+)")
                                           .arg(QRegularExpression::escape(QString::fromStdString(user))));
        for (auto it = usage.globalMatch(QString::fromStdString(log)); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            most.first = std::max(most.first, m.captured(1).toLong());
            most.second = std::max(most.second, m.captured(2).toLong());
        }
        return most;
    }
};

TEST_F(SipRelayedLine, WithNoDirectPathTheCallsAudioGoesThroughTheTurnRelayBothWays)
{
    if (!siptest::lab::inside()) {
        const siptest::lab::Run run = siptest::lab::runOwnNetwork("SipRelayedLine.*");
        if (!run.permitted)
            GTEST_SKIP() << "this machine does not let the test have a network of its own (unshare --net --mount needs root)";
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_NE(run.output.find("[  PASSED  ] 1 test."), std::string::npos) << run.output;
        return;
    }
    configure(kamailio.port(), QStringLiteral("useICE=true\r\nuseTurn=true\r\nturnServer=%1\r\nturnUser=%2\r\nturnPassword=%3\r\n")
                                   .arg(QString::fromStdString(turn.address()), QLatin1String(kTurnUser), QLatin1String(kTurnPassword)));
    QByteArray config = folder.read(QStringLiteral("config.ini"));
    config.replace("softPhoneSipUrl=127.0.0.1:", QByteArray("softPhoneSipUrl=") + siptest::lab::kServersAddress + ':');
    folder.write(QStringLiteral("config.ini"), config);
    bringUp();
    const QString verdict = QStringLiteral("TURN server %1 accepted user %2").arg(QString::fromStdString(turn.address()), QLatin1String(kTurnUser));
    ASSERT_TRUE(waitFor([&] { return folder.dayLog().contains(verdict); }, 10000)) << folder.dayLog().toStdString();
    ASSERT_NO_FATAL_FAILURE(callWithPrompt());
    EXPECT_EQ(peer.exitCode(), 0);

    EXPECT_GT(loudest(folder.read(heard)), 3000) << "the prompt reached the far party";
    const QString file = folder.dayLog().section(QStringLiteral("pjsip全会话录音文件名:"), 1).section(QLatin1Char('\n'), 0, 0).trimmed();
    EXPECT_GT(loudest(folder.read(file)), 2000) << "the far party's greeting reached the service";

    // The relay was allocated for the call (besides the line's check as it started), and the
    // audio crossed it both ways: a second of 8 kHz G.711 is 8,000 bytes, of Opus several hundred.
    std::string log;
    ASSERT_TRUE(waitFor([&] { log = turn.log(); return peerBytes(log, kTurnUser).first > 0; }, 10000)) << log;
    EXPECT_GE(occurrences(log, std::string("user <") + kTurnUser + ">: incoming packet ALLOCATE processed, success"), 2) << log;
    const auto [fromFarParty, toFarParty] = peerBytes(log, kTurnUser);
    RecordProperty("relayedBytesFromFarParty", std::to_string(fromFarParty));
    RecordProperty("relayedBytesToFarParty", std::to_string(toFarParty));
    EXPECT_GT(fromFarParty, 4000) << log;
    EXPECT_GT(toFarParty, 4000) << log;
}
