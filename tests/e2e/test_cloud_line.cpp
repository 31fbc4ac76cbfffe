// A cloud call-back line end to end: the service in a program folder whose SIP address names a
// cloud account, a client on the link, and a fake provider on 127.0.0.1 that checks every
// request's signing and answers from a script.
#include "harness/service_harness.h"
#include "tests/common/fake_cloud_provider.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>

#include <csignal>

using namespace e2e;
using testcloud::Answer;
using testcloud::FakeProvider;

namespace {

// Account values: 32 lower-case hexadecimal characters each, as the providers issue them.
const QString kMainSid = QStringLiteral("0a1b2c3d4e5f60718293a4b5c6d7e8f9");
const QString kMainToken = QStringLiteral("f0e1d2c3b4a5968778695a4b3c2d1e0f");
const QString kSid = QStringLiteral("11112222333344445555666677778888");
const QString kToken = QStringLiteral("9999aaaabbbbccccddddeeeeffff0000");
const QString kAppId = QStringLiteral("abcdefabcdefabcdefabcdefabcdef12");
const QString kWorkNumber = QStringLiteral("13900139000");
const QString kCustomer = QStringLiteral("13800138000");
const QString kRecordService = QStringLiteral("http://records.invalid");
const QString kStatusKey = QStringLiteral("StatusKey42");

QByteArray mihua(const QByteArray& resp)
{
    return "{\"resp\":" + resp + "}";
}

// The agent's state; in a call (4) the provider names the call, and the service takes that id.
QByteArray agentState(int status, const QByteArray& callId = "C1")
{
    return mihua("{\"respCode\":0,\"getUserState\":{\"status\":" + QByteArray::number(status)
                 + ",\"callId\":\"" + callId + "\",\"customer\":\"13800138000\"}}");
}

QByteArray makerState(int status)
{
    return "{\"state\":\"success\",\"status\":" + QByteArray::number(status) + "}";
}

QJsonObject bodyOf(const QString& frame)
{
    return QJsonDocument::fromJson(frame.toUtf8()).object().value(QStringLiteral("body")).toObject();
}

class CloudLineTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (program.state() != QProcess::NotRunning) {
            program.kill();
            program.waitForFinished(3000);
        }
    }

    // The provider's desktop program: any long-running program under its file name.
    void startProviderProgram()
    {
        QFile::copy(QStringLiteral("/bin/sleep"), programPath);
        program.start(programPath, {QStringLiteral("600")});
        ASSERT_TRUE(program.waitForStarted(3000));
    }

    void configure(const QString& accountCode, const QString& extra = QString(), const QString& workNumber = kWorkNumber)
    {
        folder.write(QStringLiteral("config.ini"),
                     QStringLiteral("softPhoneSipUrl=%1:5060\r\nsoftPhoneUserName=%2\r\nsoftPhonePassword=unused\r\n"
                                    "localSipMode=false\r\nrecordSavePath=%3\r\n"
                                    "cloudMihuaEndpoint=%4\r\ncloudRongyingEndpoint=%4\r\ncloudStatusService=%4\r\n"
                                    "cloudRecordUrlService=%5\r\ncloudStatusAuthorization=%6\r\n"
                                    "cloudProviderProgram=%7\r\n"
                                    "cloudCredential8.8.8.8=%8,%9,%10,%11,%12\r\n"
                                    "cloudCredential1.1.1.1=%10,%12,%11\r\n%13")
                         .arg(accountCode, workNumber, folder.file(QStringLiteral("rec")), provider.url(),
                              kRecordService, kStatusKey, programPath)
                         .arg(kMainSid, kMainToken, kSid, kToken, kAppId, extra)
                         .toUtf8());
    }

    // Starts the service, asks for the softphone line and returns the Initialized event.
    QString detect()
    {
        if (!service.startOnFreePort() || !client.connectTo(service.port()))
            return QString();
        client.request(QStringLiteral("checkDevice"), 1, "{\"n\":4}");
        return client.frameContaining(QStringLiteral("\"state\":7"), 10000);
    }

    void bringUp()
    {
        const QString initialized = detect();
        ASSERT_TRUE(initialized.contains(QStringLiteral("\"type\":4, \"success\":true"))) << initialized.toStdString();
        ASSERT_FALSE(client.frameContaining(QStringLiteral("\"state\":2"), 5000).isEmpty());
        client.drain(300);
    }

    void makeCall()
    {
        client.request(QStringLiteral("makeCall"), 2, QStringLiteral("{\"to\":\"%1\"}").arg(kCustomer).toUtf8());
    }

    QList<int> statesUntil(int lastState, int timeoutMs = 20000)
    {
        return e2e::statesUntil(client, lastState, timeoutMs, frames);
    }

    QString frameWith(const QString& text) const
    {
        for (const QString& frame : frames)
            if (frame.contains(text))
                return frame;
        return QString();
    }

    // Every request the provider saw is well formed and correctly signed.
    void expectSigned(bool mihuaProvider)
    {
        for (const testcloud::Request& r : provider.requests()) {
            if (testcloud::operationOf(r.path()) == QLatin1String("getStatus"))
                continue;
            EXPECT_EQ(testcloud::signingFault(r, mihuaProvider, kSid, kToken, kAppId), QString())
                << r.target.toStdString();
        }
    }

    // The day log shows the text within a few seconds (it is written in batches).
    bool logShows(const QString& text)
    {
        return waitFor([&] { return folder.dayLog().contains(text); }, 5000);
    }

    // No secret of the account reaches the log. (The application id is not one: the recording
    // address the clients receive carries it.)
    void expectNoSecretsLogged()
    {
        const QString log = folder.dayLog();
        ASSERT_FALSE(log.isEmpty());
        for (const QString& secret : {kMainSid, kMainToken, kToken, kSid, kStatusKey})
            EXPECT_FALSE(log.contains(secret)) << secret.toStdString();
        for (const testcloud::Request& r : provider.requests()) {
            if (!r.sig().isEmpty()) {
                EXPECT_FALSE(log.contains(r.sig()));
            }
        }
    }

    FakeProvider provider;
    ProgramFolder folder;
    ServiceProcess service{folder};
    Client client;
    QProcess program;
    // The program is recognised by its file name, as the provider's is: other tests may run one.
    QString programPath = folder.file(QStringLiteral("EmicallCenter.exe"));
    QStringList frames;
};

// Mihua: the agent signs in, a call is followed by the state poll to the conversation and back
// to Ready, and the recording is reported by the provider's address.
TEST_F(CloudLineTest, MihuaCallIsFollowedToConversationAndBack)
{
    startProviderProgram();
    provider.script(QStringLiteral("signIn"), {Answer::json(mihua("{\"respCode\":0}"))});
    provider.script(QStringLiteral("callOut"), {Answer::json(mihua("{\"respCode\":0,\"callOut\":{\"callId\":\"C1\"}}"))});
    // Sign-in poll: idle. After the call: in a call twice, then idle.
    provider.script(QStringLiteral("getUserState"),
                    {Answer::json(agentState(1)), Answer::json(agentState(4)), Answer::json(agentState(4)),
                     Answer::json(agentState(1))});
    configure(QStringLiteral("8.8.8.8"));
    bringUp();
    const auto signIn = provider.requestsFor(QStringLiteral("signIn"));
    ASSERT_EQ(signIn.size(), 1);
    EXPECT_EQ(signIn[0].body.toStdString(), QStringLiteral("{\"signIn\":{\"appId\":\"%1\",\"workNumber\":\"%2\",\"deviceNumber\":\"\"}}")
                                  .arg(kAppId, kWorkNumber)
                                  .toStdString());
    EXPECT_EQ(provider.requestsFor(QStringLiteral("getUserState")).size(), 1);

    makeCall();
    EXPECT_EQ(statesUntil(2, 20000), (QList<int>{5, 8, 2}));
    const auto callOut = provider.requestsFor(QStringLiteral("callOut"));
    ASSERT_EQ(callOut.size(), 1);
    EXPECT_EQ(callOut[0].body.toStdString(), QStringLiteral("{\"callOut\":{\"appId\":\"%1\",\"workNumber\":\"%2\",\"to\":\"%3\","
                                              "\"displayMode\":0,\"userData\":\"%3\"}}")
                                   .arg(kAppId, kWorkNumber, kCustomer)
                                   .toStdString());
    const auto polls = provider.requestsFor(QStringLiteral("getUserState"));
    ASSERT_EQ(polls.size(), 4);
    EXPECT_GE(polls[1].receivedMs - callOut[0].receivedMs, 4000); // the dial poll waits 4 s
    EXPECT_GE(polls[3].receivedMs - polls[2].receivedMs, 1100);

    const QJsonObject started = bodyOf(frameWith(QStringLiteral("onStartRecord")));
    EXPECT_EQ(started.value(QStringLiteral("to")).toString(), kCustomer);
    const QJsonObject recorded = bodyOf(frameWith(QStringLiteral("onRecorded")));
    EXPECT_EQ(recorded.value(QStringLiteral("remoteUrl")).toString(),
              kRecordService + QStringLiteral("/recordUrl?accId=") + kAppId + QStringLiteral("&callId=C1"));
    EXPECT_EQ(recorded.value(QStringLiteral("to")).toString(), kCustomer);
    expectSigned(true);
    expectNoSecretsLogged();
}

// The call's audio is on the agent's phone, not on this computer: the line cannot mute, and
// says so; the snapshot names the line.
TEST_F(CloudLineTest, MuteIsRefusedWithTheReason)
{
    startProviderProgram();
    provider.script(QStringLiteral("signIn"), {Answer::json(mihua("{\"respCode\":0}"))});
    provider.script(QStringLiteral("callOut"), {Answer::json(mihua("{\"respCode\":0,\"callOut\":{\"callId\":\"C1\"}}"))});
    provider.script(QStringLiteral("getUserState"),
                    {Answer::json(agentState(1)), Answer::json(agentState(4)), Answer::json(agentState(4)),
                     Answer::json(agentState(4)), Answer::json(agentState(4)), Answer::json(agentState(1))});
    configure(QStringLiteral("8.8.8.8"));
    bringUp();
    makeCall();
    ASSERT_EQ(statesUntil(8, 20000).last(), 8);
    const QString refused = QStringLiteral("{\"type\":4,\"id\":%1, \"code\":500, \"body\":{\"error\":\"the cloud call-back line "
                                           "cannot mute: the call's audio does not pass through this computer\"}}");
    client.request(QStringLiteral("mute"), 3);
    EXPECT_EQ(client.frameContaining(QStringLiteral("\"id\":3")), refused.arg(3));
    client.request(QStringLiteral("unmute"), 4);
    EXPECT_EQ(client.frameContaining(QStringLiteral("\"id\":4")), refused.arg(4));
    client.request(QStringLiteral("getLineState"), 5);
    const QJsonObject line = bodyOf(client.frameContaining(QStringLiteral("\"id\":5")));
    EXPECT_EQ(line.value(QStringLiteral("device")).toString(), QStringLiteral("cloud"));
    EXPECT_EQ(line.value(QStringLiteral("state")).toInt(), 8);
    EXPECT_FALSE(line.value(QStringLiteral("muted")).toBool());
}

// Mihua: a hang-up from the PC cancels the provider's call and returns the line to Ready.
TEST_F(CloudLineTest, MihuaHangUpFromThePcCancelsTheCall)
{
    startProviderProgram();
    provider.script(QStringLiteral("signIn"), {Answer::json(mihua("{\"respCode\":0}"))});
    provider.script(QStringLiteral("callOut"), {Answer::json(mihua("{\"respCode\":0,\"callOut\":{\"callId\":\"C7\"}}"))});
    provider.script(QStringLiteral("callCancel"), {Answer::json(mihua("{\"respCode\":0}"))});
    provider.script(QStringLiteral("getUserState"), {Answer::json(agentState(1)), Answer::json(agentState(4, "C7"))});
    configure(QStringLiteral("8.8.8.8"));
    bringUp();
    makeCall();
    ASSERT_EQ(statesUntil(8), (QList<int>{5, 8}));
    client.request(QStringLiteral("hangUp"), 3);
    EXPECT_EQ(statesUntil(2, 8000), (QList<int>{2}));
    const auto cancel = provider.requestsFor(QStringLiteral("callCancel"));
    ASSERT_EQ(cancel.size(), 1);
    EXPECT_EQ(cancel[0].body.toStdString(),
              QStringLiteral("{\"callCancel\":{\"appId\":\"%1\",\"workNumber\":\"%2\",\"callId\":\"C7\"}}")
                  .arg(kAppId, kWorkNumber)
                  .toStdString());
    EXPECT_FALSE(frameWith(QStringLiteral("onRecorded")).isEmpty());
    expectSigned(true);
}

// Rongying: the seat is bound, the call followed through the maker's status service, and the
// recording reported with the provider's billed seconds once its record is filed.
TEST_F(CloudLineTest, RongyingCallReportsTheBilledSeconds)
{
    provider.script(QStringLiteral("CreateSeatAccount"), {Answer::json("{\"statuscode\":\"200\",\"statusmsg\":\"ok\"}")});
    provider.script(QStringLiteral("click/call/event"), {Answer::json("{\"Flag\":1,\"Msg\":\"S1\"}")});
    provider.script(QStringLiteral("getStatus"),
                    {Answer::json(makerState(4)), Answer::json(makerState(4)), Answer::json(makerState(4)),
                     Answer::json(makerState(1))});
    provider.script(QStringLiteral("click/call/record"),
                    {Answer::json("{\"Flag\":3002,\"Msg\":\"not yet\"}"),
                     Answer::json("{\"Flag\":1,\"Data\":[{\"billsec\":37}]}")});
    configure(QStringLiteral("1.1.1.1"));
    bringUp();
    const auto seat = provider.requestsFor(QStringLiteral("CreateSeatAccount"));
    ASSERT_EQ(seat.size(), 1);
    EXPECT_EQ(seat[0].body.toStdString(), QStringLiteral("{\"appId\":\"%1\",\"bindNumber\":\"%2\"}").arg(kAppId, kWorkNumber).toStdString());

    makeCall();
    ASSERT_EQ(statesUntil(8), (QList<int>{5, 8}));
    // The agent's phone holds the call: the PC may not end it.
    client.request(QStringLiteral("hangUp"), 3);
    EXPECT_EQ(statesUntil(2, 20000), (QList<int>{2}));
    EXPECT_TRUE(logShows(QStringLiteral("融营手机回拨模式不支持在PC端挂断！")));
    EXPECT_TRUE(provider.requestsFor(QStringLiteral("callCancel")).isEmpty());

    const auto call = provider.requestsFor(QStringLiteral("click/call/event"));
    ASSERT_EQ(call.size(), 1);
    EXPECT_EQ(call[0].body.toStdString(), QStringLiteral("{\"AccountSid\":\"%1\",\"Appid\":\"%2\",\"Caller\":\"%3\",\"Callee\":\"%4\"}")
                                .arg(kSid, kAppId, kWorkNumber, kCustomer)
                                .toStdString());
    const auto status = provider.requestsFor(QStringLiteral("getStatus"));
    ASSERT_GE(status.size(), 4);
    EXPECT_EQ(status[0].path(), QStringLiteral("/getStatus"));
    EXPECT_EQ(status[0].headers.value("authorization"), kStatusKey.toUtf8());
    EXPECT_EQ(status[0].body.toStdString(), std::string("{\"SessionId\":\"S1\"}"));
    const auto records = provider.requestsFor(QStringLiteral("click/call/record"));
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records[1].body.toStdString(), std::string("{\"CallDetail\":{\"SessionId\":\"S1\"}}"));
    EXPECT_GE(records[1].receivedMs - records[0].receivedMs, 2000);

    const QJsonObject recorded = bodyOf(frameWith(QStringLiteral("onRecorded")));
    EXPECT_EQ(recorded.value(QStringLiteral("remoteUrl")).toString(), kRecordService + QStringLiteral("/recordUrl?SessionId=S1"));
    EXPECT_EQ(recorded.value(QStringLiteral("duration")).toInt(), 37);
    expectSigned(false);
    expectNoSecretsLogged();
}

// Mihua: an agent whose softphone dropped its sign-in is signed in again, and the call is placed
// with exactly one more call-out 1.5 s later.
TEST_F(CloudLineTest, MihuaSignsTheAgentInAgainOnce)
{
    startProviderProgram();
    provider.script(QStringLiteral("signIn"), {Answer::json(mihua("{\"respCode\":0}"))});
    provider.script(QStringLiteral("callOut"), {Answer::json(mihua("{\"respCode\":100525}")),
                                                Answer::json(mihua("{\"respCode\":0,\"callOut\":{\"callId\":\"C2\"}}"))});
    provider.script(QStringLiteral("getUserState"), {Answer::json(agentState(1)), Answer::json(agentState(3))});
    configure(QStringLiteral("8.8.8.8"));
    bringUp();
    makeCall();
    EXPECT_EQ(statesUntil(5, 8000), (QList<int>{5}));
    const QStringList ops = provider.operations();
    EXPECT_EQ(ops.mid(0, 5), (QStringList{"signIn", "getUserState", "callOut", "signIn", "callOut"}));
    const auto callOut = provider.requestsFor(QStringLiteral("callOut"));
    ASSERT_EQ(callOut.size(), 2);
    EXPECT_GE(callOut[1].receivedMs - callOut[0].receivedMs, 1500);
    EXPECT_TRUE(frameWith(QStringLiteral("onCallFailed")).isEmpty());
}

// A call-out the provider refuses, or does not answer properly, is a failed call with a reason;
// the line is back at Ready and never waits longer than the request's bound.
TEST_F(CloudLineTest, FailedCallOutsReportTheReason)
{
    struct Case {
        const char* what;
        Answer answer;
        int reason;
    };
    const QByteArray huge = "{\"resp\":{\"respCode\":0,\"pad\":\"" + QByteArray(400 * 1024, 'x') + "\"}}";
    const QList<Case> cases{
        {"provider error code", Answer::json(mihua("{\"respCode\":102722}")), 102722},
        {"HTTP 500", Answer::http(500, "oops"), -1},
        {"no answer", Answer::none(), -1},
        {"HTML", Answer::http(200, "<html><body>maintenance</body></html>"), -1},
        {"invalid JSON", Answer::http(200, "{\"resp\":{\"respCode\":0,"), -1},
        {"reply too large", Answer::http(200, huge), -1},
        {"no resp member", Answer::json("{\"respCode\":0}"), -1},
    };
    startProviderProgram();
    provider.script(QStringLiteral("signIn"), {Answer::json(mihua("{\"respCode\":0}"))});
    provider.script(QStringLiteral("getUserState"), {Answer::json(agentState(1))});
    QList<Answer> answers;
    for (const Case& c : cases)
        answers.append(c.answer);
    provider.script(QStringLiteral("callOut"), answers);
    configure(QStringLiteral("8.8.8.8"));
    bringUp();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QThread::msleep(3100); // calls closer together than 3 s are not placed
        frames.clear();
        makeCall();
        const QString failed = client.frameContaining(QStringLiteral("onCallFailed"), 8000);
        EXPECT_EQ(bodyOf(failed).value(QStringLiteral("reason")).toInt(), c.reason) << failed.toStdString();
        EXPECT_EQ(client.frameContaining(QStringLiteral("\"state\":2"), 5000).isEmpty(), false);
        client.drain(300);
    }
    EXPECT_EQ(provider.requestsFor(QStringLiteral("callOut")).size(), cases.size());
    // The provider's own text for its code, from the table written beside the program.
    EXPECT_TRUE(logShows(QStringLiteral("米话API接口返回错误号(102722):")));
    EXPECT_TRUE(logShows(QStringLiteral("漫道返回：同一号码发送内容相同")));
    EXPECT_TRUE(QFile::exists(folder.file(QStringLiteral("mh_errorcode.ini"))));
    EXPECT_TRUE(logShows(QStringLiteral("呼叫API端口失败，返回Http错误:500")));
}

// Values go into the request bodies as JSON text: quotes and apostrophes cannot change a body's
// structure, and arrive as they were configured.
TEST_F(CloudLineTest, WorkNumberIsSentAsJsonText)
{
    const QString workNumber = QStringLiteral("139'00\"13\\9000");
    provider.script(QStringLiteral("CreateSeatAccount"), {Answer::json("{\"statuscode\":200}")});
    configure(QStringLiteral("1.1.1.1"), QString(), workNumber);
    bringUp();
    const auto seat = provider.requestsFor(QStringLiteral("CreateSeatAccount"));
    ASSERT_EQ(seat.size(), 1);
    const QJsonObject body = seat[0].json();
    EXPECT_EQ(body.size(), 2) << seat[0].body.toStdString();
    EXPECT_EQ(body.value(QStringLiteral("bindNumber")).toString(), workNumber);
    EXPECT_EQ(body.value(QStringLiteral("appId")).toString(), kAppId);
}

// Rongying: a refused call reports the provider's flag and shows its text.
TEST_F(CloudLineTest, RongyingRefusalShowsTheProviderText)
{
    provider.script(QStringLiteral("CreateSeatAccount"), {Answer::json("{\"Flag\":1,\"Msg\":\"bound\"}")});
    provider.script(QStringLiteral("click/call/event"), {Answer::json("{\"Flag\":2002,\"Msg\":\"limited\"}")});
    configure(QStringLiteral("1.1.1.1"));
    bringUp();
    makeCall();
    const QString failed = client.frameContaining(QStringLiteral("onCallFailed"), 8000);
    EXPECT_EQ(bodyOf(failed).value(QStringLiteral("reason")).toInt(), 2002);
    EXPECT_TRUE(logShows(QStringLiteral("融营API接口返回错误号(2002):")));
    EXPECT_TRUE(logShows(QStringLiteral("被叫号码限制外呼")));
}

// A poll that never sees a state it waits for makes its tries plus one checks, each at least
// 1100 ms after the previous one finished, and then stops.
TEST_F(CloudLineTest, StatePollStopsAfterItsTries)
{
    startProviderProgram();
    provider.script(QStringLiteral("signIn"), {Answer::json(mihua("{\"respCode\":0}"))});
    provider.script(QStringLiteral("getUserState"), {Answer::json(agentState(2))});
    configure(QStringLiteral("8.8.8.8"));
    bringUp();
    waitFor([this] { return provider.requestsFor(QStringLiteral("getUserState")).size() >= 11; }, 20000);
    waitFor([] { return false; }, 3000);
    const auto polls = provider.requestsFor(QStringLiteral("getUserState"));
    ASSERT_EQ(polls.size(), 11);
    for (qsizetype i = 1; i < polls.size(); ++i)
        EXPECT_GE(polls[i].receivedMs - polls[i - 1].receivedMs, 1100) << i;
}

// Mihua needs the provider's desktop program: without it the line does not come up.
TEST_F(CloudLineTest, MihuaWithoutTheProviderProgramStaysDown)
{
    provider.script(QStringLiteral("signIn"), {Answer::json(mihua("{\"respCode\":0}"))});
    programPath = folder.file(QStringLiteral("ProviderNotRunning%1.exe").arg(QCoreApplication::applicationPid()));
    configure(QStringLiteral("8.8.8.8"));
    const QString initialized = detect();
    EXPECT_TRUE(initialized.contains(QStringLiteral("\"success\":false"))) << initialized.toStdString();
    EXPECT_TRUE(provider.requestsFor(QStringLiteral("getUserState")).isEmpty());
}

// The parent of a process, from /proc/PID/stat; 0 when it is gone.
qint64 parentOf(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 1 ? fields.at(1).toLongLong() : 0;
}

// The processes whose arguments name the path (a script runs as its interpreter with it). The
// shell's own short-lived forks (each one about to run a command of the script) carry the same
// arguments for a moment; a copy whose parent is in the list is such a fork, not a second start.
QList<qint64> processesRunning(const QString& path)
{
    QList<qint64> pids;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(entry));
        if (isPid && cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().split('\0').contains(path.toLocal8Bit()))
            pids << pid;
    }
    QList<qint64> started;
    for (qint64 pid : pids) {
        if (!pids.contains(parentOf(pid)))
            started << pid;
    }
    return started;
}

// On Linux a program is often a script: the service starts it once and sees it running.
TEST_F(CloudLineTest, AProviderProgramThatIsAScriptIsStartedOnceAndSeenRunning)
{
    provider.script(QStringLiteral("signIn"), {Answer::json(mihua("{\"respCode\":0}"))});
    provider.script(QStringLiteral("getUserState"), {Answer::json(agentState(1))});
    programPath = folder.file(QStringLiteral("provider-%1.sh").arg(QCoreApplication::applicationPid()));
    folder.write(QFileInfo(programPath).fileName(), "#!/bin/sh\nwhile :; do sleep 1; done\n");
    QFile::setPermissions(programPath, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    configure(QStringLiteral("8.8.8.8"));
    const QString initialized = detect();
    const QList<qint64> started = processesRunning(programPath);
    EXPECT_TRUE(initialized.contains(QStringLiteral("\"type\":4, \"success\":true"))) << initialized.toStdString();
    ASSERT_FALSE(client.frameContaining(QStringLiteral("\"state\":2"), 5000).isEmpty());
    // The agent signs in after the line is Ready, and a checkDevice arriving while a detection
    // still runs starts none: ask again once the first one has ended.
    ASSERT_TRUE(logShows(QStringLiteral("Leave CheckDevice")));
    client.request(QStringLiteral("checkDevice"), 3, "{\"n\":4}");
    const QString again = client.frameContaining(QStringLiteral("\"state\":7"), 20000);
    const QList<qint64> afterSecond = processesRunning(programPath);
    for (qint64 pid : afterSecond)
        ::kill(static_cast<pid_t>(pid), SIGTERM);
    EXPECT_EQ(started.size(), 1);
    EXPECT_EQ(afterSecond, started) << "a second detection starts no second copy";
    EXPECT_TRUE(again.contains(QStringLiteral("\"success\":true"))) << again.toStdString();
    EXPECT_FALSE(folder.dayLog().contains(QStringLiteral("cloud provider program is not running")));
}

// A sign-in the provider refuses keeps the line down and says why.
TEST_F(CloudLineTest, RefusedSignInKeepsTheLineDown)
{
    startProviderProgram();
    provider.script(QStringLiteral("signIn"), {Answer::json(mihua("{\"respCode\":100500}"))});
    configure(QStringLiteral("8.8.8.8"));
    detect();
    EXPECT_TRUE(logShows(QStringLiteral("米话坐席帐户登录失败！错误号:100500")));
    EXPECT_TRUE(logShows(QStringLiteral("创建云总机企业分机用户失败")));
    client.request(QStringLiteral("makeCall"), 2, "{\"to\":\"13800138000\"}");
    client.drain(1500);
    EXPECT_TRUE(provider.requestsFor(QStringLiteral("callOut")).isEmpty());
}

} // namespace
