// What a hostile local program or web page can send to the link, and what the service makes of
// it: refused or dropped with a log line, never run, never a crash, never a secret in a file.
#include "harness/service_harness.h"

#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtEndian>
#include <memory>
#include <vector>
#include <gtest/gtest.h>

#include <csignal>

using namespace e2e;

namespace {

const QString kHeartbeatAnswer = QStringLiteral("{\"type\":3}");
const QString kHttpRefused = QStringLiteral("发送的是HTTP请求，已拒绝并断开连接");
// Run, this request ends the service: its absence of effect shows that nothing was run.
const QByteArray kCloseRequest = "{\"t\":4,\"r\":\"close\",\"i\":1}";

class HostileInput : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(service.startOnFreePort());
        ASSERT_TRUE(client.connectTo(service.port()));
    }

    // The service still runs and still answers a well-behaved client.
    void expectStillServing()
    {
        EXPECT_TRUE(service.running());
        client.sendFramed("{\"t\":3}");
        EXPECT_EQ(client.frameContaining(kHeartbeatAnswer, 5000), kHeartbeatAnswer);
    }

    // Ends the service the normal way, so that everything it wrote is on disk.
    void closeService()
    {
        client.sendFramed(kCloseRequest);
        ASSERT_TRUE(service.waitForExit(10000));
    }

    ProgramFolder folder;
    ServiceProcess service{folder};
    Client client;
};

QByteArray framed(const QByteArray& payload)
{
    QByteArray frame(4, '\0');
    qToLittleEndian<qint32>(static_cast<qint32>(payload.size() - 1), frame.data());
    return frame + payload;
}

QByteArray nested(const QByteArray& open, const QByteArray& close, int depth)
{
    return open.repeated(depth) + close.repeated(depth);
}

// Runs a program to its end, letting events run meanwhile; its exit code, or -1.
int runToEnd(QProcess& process, const QString& program, const QStringList& args, int timeoutMs = 60000)
{
    process.start(program, args);
    if (!process.waitForStarted(10000))
        return -1;
    waitFor([&] { return process.state() == QProcess::NotRunning; }, timeoutMs);
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(5000);
        return -1;
    }
    return process.exitCode();
}

} // namespace

TEST_F(HostileInput, HttpRequestsAreRefusedAndNothingTheySendRuns)
{
    const QString curl = QStandardPaths::findExecutable(QStringLiteral("curl"));
    ASSERT_FALSE(curl.isEmpty()) << "curl is installed by the set-up script";
    const QString url = QStringLiteral("http://127.0.0.1:%1/").arg(service.port());
    QTemporaryDir bodies;
    const struct {
        const char* name;
        QByteArray body;
    } cases[] = {
        {"plain", kCloseRequest + "\r\n"},
        {"framed", framed(kCloseRequest)},
    };
    int refused = 0;
    for (const auto& c : cases) {
        QFile body(bodies.filePath(QLatin1String(c.name)));
        ASSERT_TRUE(body.open(QIODevice::WriteOnly));
        body.write(c.body);
        body.close();
        QProcess process;
        runToEnd(process, curl, {QStringLiteral("-s"), QStringLiteral("-m"), QStringLiteral("10"), QStringLiteral("-X"),
                                 QStringLiteral("POST"), QStringLiteral("-H"), QStringLiteral("Content-Type: text/plain"),
                                 QStringLiteral("--data-binary"), QLatin1Char('@') + body.fileName(), url});
        ++refused;
        EXPECT_TRUE(waitFor([&] { return folder.dayLog().count(kHttpRefused) >= refused; })) << c.name;
        EXPECT_TRUE(service.running()) << c.name;
    }

    // A request line and headers that arrive a few bytes at a time are refused just the same.
    Client page;
    ASSERT_TRUE(page.connectTo(service.port()));
    for (const QByteArray& piece : {QByteArray("GET / HT"), QByteArray("TP/1.1\r\nHo"), QByteArray("st: x\r\n\r\n")}) {
        page.sendRaw(piece);
        waitFor([] { return false; }, 100);
    }
    page.sendRaw(kCloseRequest + "\r\n");
    EXPECT_TRUE(page.waitForDisconnect());
    EXPECT_TRUE(waitFor([&] { return folder.dayLog().count(kHttpRefused) >= refused + 1; }));

    // The companion's own protocol is untouched: header-like text after its first message is an
    // ordinary broken message.
    client.sendRaw("{\"t\":3}\r\nHost: x\r\n");
    EXPECT_EQ(client.nextFrame(), kHeartbeatAnswer);
    EXPECT_TRUE(client.isConnected());
    expectStillServing();
}

TEST_F(HostileInput, APageInARealBrowserCannotReachTheLink)
{
    const QString chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
    ASSERT_FALSE(chromium.isEmpty()) << "chromium is installed by the set-up script";

    // The page posts the close request twice, as plain text and as a frame, the way any site
    // could without a preflight; then it says so in its body.
    const QByteArray page = QStringLiteral(R"(<!doctype html><html><body>waiting<script>
const target = 'http://127.0.0.1:%1/';
const json = new TextEncoder().encode('%2');
const frame = new Uint8Array(4 + json.length);
new DataView(frame.buffer).setInt32(0, json.length - 1, true);
frame.set(json, 4);
async function post(body) {
  try { await fetch(target, {method: 'POST', mode: 'no-cors', body}); } catch (e) {}
}
(async () => {
  await post('%2\r\n');
  await post(new Blob([frame]));
  document.body.textContent = 'posted';
})();
</script></body></html>)")
                               .arg(service.port())
                               .arg(QString::fromLatin1(kCloseRequest))
                               .toUtf8();
    QTcpServer site;
    ASSERT_TRUE(site.listen(QHostAddress::LocalHost));
    QObject::connect(&site, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* s = site.nextPendingConnection()) {
            QObject::connect(s, &QTcpSocket::readyRead, s, [s, page] {
                s->readAll();
                s->write("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\nContent-Length: "
                         + QByteArray::number(page.size()) + "\r\n\r\n" + page);
                s->disconnectFromHost();
            });
            QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        }
    });

    QTemporaryDir profile;
    QProcess browser;
    runToEnd(browser, chromium,
             {QStringLiteral("--headless"), QStringLiteral("--no-sandbox"), QStringLiteral("--disable-gpu"),
              QStringLiteral("--disable-quic"), QStringLiteral("--no-first-run"),
              QStringLiteral("--disable-background-networking"), QStringLiteral("--disable-component-update"),
              QStringLiteral("--disable-sync"), QStringLiteral("--user-data-dir=") + profile.path(),
              QStringLiteral("--virtual-time-budget=10000"), QStringLiteral("--dump-dom"),
              QStringLiteral("http://127.0.0.1:%1/").arg(site.serverPort())},
             90000);
    const QByteArray dom = browser.readAllStandardOutput();
    ASSERT_TRUE(dom.contains("posted")) << dom.toStdString() << browser.readAllStandardError().toStdString();
    EXPECT_TRUE(waitFor([&] { return folder.dayLog().count(kHttpRefused) >= 2; }));
    expectStillServing();
}

TEST_F(HostileInput, DeeplyNestedValuesAreBrokenInputNotACrash)
{
    const QByteArray deepArray = nested("[", "]", 48000);
    const QByteArray deepObject = QByteArray("{\"a\":").repeated(30000) + "1" + QByteArray("}").repeated(30000);
    const QByteArray messages[] = {
        "{\"t\":4,\"r\":\"setSessionConfig\",\"i\":" + deepArray + "}",
        "{\"t\":4,\"r\":" + deepArray + "}",
        "{\"t\":4,\"r\":\"setSessionConfig\",\"m\":" + deepArray + "}",
        "{\"t\":0,\"b\":{\"user\":" + deepArray + "}}",
        "{\"t\":4,\"r\":\"sendDTMF\",\"b\":{\"dtmf\":" + deepObject + "}}",
        "{\"t\":4,\"r\":\"setConfig\",\"b\":{\"config\":{\"k\":" + deepArray + "}}}",
    };
    for (const QByteArray& m : messages)
        client.sendFramed(m);
    EXPECT_TRUE(waitFor([&] {
        return folder.dayLog().count(QStringLiteral("message is not a valid json string")) >= 7; // with the self-test text
    }, 10000));
    // Nesting within the limit is still an ordinary message.
    client.sendFramed("{\"t\":4,\"r\":\"setSessionConfig\",\"i\":7,\"b\":{\"x\":" + nested("[", "]", 20) + "}}");
    EXPECT_EQ(client.nextFrame(), QStringLiteral("{\"type\":4,\"id\":7, \"code\":200, \"body\":{}}"));
    expectStillServing();
}

TEST_F(HostileInput, NumbersOutOfRangeAreRefusedNotWrapped)
{
    // "t" beyond int: 4294967299 would wrap to 3, a heartbeat.
    for (const QByteArray& t : {QByteArray("4294967299"), QByteArray("1e300"), QByteArray("-9223372036854775809"),
                               QByteArray("18446744073709551615")})
        client.sendFramed("{\"t\":" + t + "}");
    EXPECT_TRUE(waitFor([&] { return folder.dayLog().count(QStringLiteral("message type is not a number")) >= 4; }));
    EXPECT_TRUE(client.pending().isEmpty());

    const QString typeMismatch = QStringLiteral(", \"code\":500, \"body\":{\"error\":\"Type mismatch\"}}");
    int id = 10;
    for (const QByteArray& volume : {QByteArray("18446744073709551615"), QByteArray("4294967296"), QByteArray("1e300"),
                                    QByteArray("-2147483649"), QByteArray("\"99999999999\"")}) {
        client.request(QStringLiteral("setMicVolumn"), ++id, "{\"volumn\":" + volume + "}");
        EXPECT_EQ(client.nextFrame(), QStringLiteral("{\"type\":4,\"id\":%1").arg(id) + typeMismatch)
            << volume.toStdString();
    }
    // Every route refuses a declared field of the wrong type alike, whichever line is open (none
    // here, where the playback level would otherwise never be read).
    const QList<std::pair<QString, QByteArray>> badFields = {
        {QStringLiteral("setPlayVolumn"), "{\"volumn\":\"abc\"}"},
        {QStringLiteral("setPlayVolumn"), "{\"volumn\":18446744073709551615}"},
        {QStringLiteral("setSpkVolumn"), "{\"volumn\":\"abc\"}"},
        {QStringLiteral("hangUp"), "{\"soft\":\"maybe\"}"},
        {QStringLiteral("setConfig"), "{\"config\":\"recordSavePath=/tmp\"}"},
    };
    for (const auto& [route, body] : badFields) {
        client.request(route, ++id, body);
        EXPECT_EQ(client.nextFrame(), QStringLiteral("{\"type\":4,\"id\":%1").arg(id) + typeMismatch)
            << route.toStdString() << " " << body.toStdString();
    }
    client.request(QStringLiteral("setMicVolumn"), ++id, "{\"volumn\":5}");
    EXPECT_EQ(client.nextFrame(), QStringLiteral("{\"type\":4,\"id\":%1, \"code\":200, \"body\":{}}").arg(id));
}

TEST_F(HostileInput, SecretsNeverReachAFileWhateverTheirSpelling)
{
    client.handshake();
    client.nextFrame();
    // A key written with an escape, the cloud configuration key, spacing and a line break
    // between key and value inside one frame.
    client.request(QStringLiteral("setConfig"), 2,
                   "{\"config\":{\"softPhonePass\\u0077ord\":\"Sekr1t-A\",\"apiConfigKey\":\"acct:Sekr1t-B\","
                   "\"aliyunKeySecret\" :\n \"Sekr1t-C\"}}");
    EXPECT_EQ(client.nextFrame(5000), QStringLiteral("{\"type\":4,\"id\":2, \"code\":200, \"body\":{}}"));
    // Plain text cut at a CR LF between key and value: two broken messages.
    client.sendRaw("{\"t\":4,\"r\":\"setConfig\",\"b\":{\"config\":{\"softPhonePassword\":\r\n\"Sekr1t-D\"}}}\r\n");
    // A message cut by a read boundary between key and value.
    client.sendRaw("{\"t\":4,\"r\":\"sipLogin\",\"b\":{\"password\":");
    ASSERT_TRUE(waitFor([&] { return folder.dayLog().count(QStringLiteral("not shown")) >= 4; }));
    client.sendRaw("\"Sekr1t-E\"}}\r\n");
    ASSERT_TRUE(waitFor([&] { return folder.dayLog().count(QStringLiteral("not shown")) >= 5; }));
    expectStillServing();
    closeService();

    QDirIterator files(folder.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    int read = 0;
    while (files.hasNext()) {
        const QString path = files.next();
        if (QFileInfo(path).fileName() == QLatin1String("orvbox"))
            continue;
        ++read;
        EXPECT_FALSE(folder.read(path).contains("Sekr1t")) << path.toStdString();
    }
    EXPECT_GT(read, 0);
}

TEST_F(HostileInput, LoggedTextCannotForgeLinesAndTheDayLogIsBounded)
{
    // A bare LF or a NUL inside a message must not start a line of its own: raw in the text
    // (which then does not parse), or as JSON escapes in a field that is logged decoded.
    const QByteArray forged = "\n20200101 000000\t12\tstart exit process when system error";
    client.sendFramed("{\"t\":99,\"x\":\"" + forged + "\"}");
    client.sendFramed(QByteArray("{\"t\":99,\"y\":\"a\0b\"}", 19));
    client.request(QStringLiteral("sipLogin"), 2,
                   "{\"sipUrl\":\"127.0.0.1\",\"userName\":\"u\\n20200101 000000\\t12\\tforged\\u0000\"}");
    client.request(QStringLiteral("setConfig"), 3, "{\"config\":{\"logFileMaxMB\":1}}");
    EXPECT_FALSE(client.frameContaining(QStringLiteral("\"id\":3")).isEmpty());

    // About 3 MB of logged text: each message's copy in the log is cut, and the day log goes on
    // in numbered files of at most 1 MB.
    const QByteArray padded = "{\"t\":99,\"pad\":\"" + QByteArray(20000, 'p') + "\"}";
    for (int i = 0; i < 700; ++i)
        client.sendFramed(padded);
    const QString second = folder.dayLogPath().replace(QStringLiteral(".log"), QStringLiteral(".1.log"));
    const QString third = folder.dayLogPath().replace(QStringLiteral(".log"), QStringLiteral(".2.log"));
    EXPECT_TRUE(waitFor([&] { return QFile::exists(third); }, 30000));
    expectStillServing();
    closeService();

    const QRegularExpression linePrefix(QStringLiteral("^\\d{8} \\d{6}\\t\\d+\\t"));
    for (const QString& path : {folder.dayLogPath(), second, third}) {
        const QByteArray bytes = folder.read(path);
        EXPECT_LE(bytes.size(), 1024 * 1024) << path.toStdString();
        EXPECT_FALSE(bytes.contains('\0')) << path.toStdString();
        const QStringList lines = QString::fromUtf8(bytes).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        for (const QString& line : lines) {
            ASSERT_TRUE(linePrefix.match(line).hasMatch()) << line.left(200).toStdString();
            ASSERT_FALSE(line.contains(QLatin1Char('\n')));
            ASSERT_FALSE(line.startsWith(QLatin1String("20200101"))) << line.toStdString();
        }
    }
    const QString log = folder.dayLog();
    EXPECT_TRUE(log.contains(QStringLiteral("用户名:u\\n20200101 000000\\t12\\tforged\\0")));
    EXPECT_TRUE(log.contains(QStringLiteral("characters in all)")));
}

TEST_F(HostileInput, AFaultEndsTheServiceWithANonZeroCode)
{
    ASSERT_EQ(::kill(static_cast<pid_t>(service.pid()), SIGSEGV), 0);
    ASSERT_TRUE(service.waitForExit());
    EXPECT_EQ(service.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(service.exitCode(), 128 + SIGSEGV);
    EXPECT_TRUE(folder.dayLog().contains(QStringLiteral("start exit process when system error")));
}

TEST(HostileConnections, AtTheDescriptorLimitAcceptingPausesAndResumes)
{
    ProgramFolder folder;
    ServiceProcess service{folder};
    service.setOpenFileLimit(64);
    ASSERT_TRUE(service.startOnFreePort());
    // More connections than the service has descriptors: the rest wait in the kernel's backlog.
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 90; ++i) {
        clients.push_back(std::make_unique<Client>());
        ASSERT_TRUE(clients.back()->connectTo(service.port()));
    }
    const QString failed = QStringLiteral("accept failed: no file descriptor left");
    ASSERT_TRUE(waitFor([&] { return folder.dayLog().contains(failed); }));
    // Several retry periods later there is still one line for the whole run of failures. (A
    // descriptor the starting service lets go of on a slow machine may let one connection in
    // and start a second run: that is a second line, never one per retry.)
    waitFor([] { return false; }, 600);
    const qsizetype lines = folder.dayLog().count(failed);
    waitFor([] { return false; }, 1600);
    EXPECT_EQ(folder.dayLog().count(failed), lines);
    EXPECT_LE(lines, 2);
    EXPECT_TRUE(service.running());

    // Connections closing free descriptors; the waiting ones are then taken and served.
    clients.erase(clients.begin(), clients.begin() + 40);
    Client& waiting = *clients.back();
    waiting.sendFramed("{\"t\":3}");
    EXPECT_EQ(waiting.nextFrame(5000), kHeartbeatAnswer);
}
