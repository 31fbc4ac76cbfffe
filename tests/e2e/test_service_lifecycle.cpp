// Start, single instance, port choice, day log and the ways the service ends.
#include "harness/service_harness.h"

#include <QFile>
#include <QRegularExpression>
#include <QTcpServer>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace e2e;

// Starts the orvbox service in fresh program folders and checks how it starts and how it ends.
// close ends the process with code 0 and removes running.txt, unload drops the connection and
// stops listening, and a second start in the same folder ends and may ask the first to show its
// window. A start without a fixed port scans upwards from 30358 for a free one, or ends with code
// 1, and the day log has a set name and line shape. The tests work through ServiceProcess, Client
// and the day log, searching for lines the service itself writes.
TEST(ServiceLifecycle, CloseEndsTheProcessWithExitCodeZeroAndNoReply)
{
    ProgramFolder folder;
    // An empty running.txt is present at start; after close, the log must hold the line checked
    // below and the file must be gone.
    folder.write(QStringLiteral("running.txt"), "");
    ServiceProcess service(folder);
    ASSERT_TRUE(service.startOnFreePort());
    Client client;
    ASSERT_TRUE(client.connectTo(service.port()));
    client.request(QStringLiteral("close"), 1);
    ASSERT_TRUE(service.waitForExit(5000));
    EXPECT_EQ(service.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(service.exitCode(), 0);
    // close is answered with no frame at all.
    EXPECT_TRUE(client.pending().isEmpty());
    const QString log = folder.dayLog();
    EXPECT_TRUE(log.contains(QStringLiteral("上次服务进程非自然退出，已清理残留")));
    EXPECT_TRUE(log.contains(QStringLiteral("start exit process")));
    EXPECT_FALSE(QFile::exists(folder.file(QStringLiteral("running.txt"))));
}

TEST(ServiceLifecycle, UnloadClosesTheLinkButKeepsTheProcess)
{
    ProgramFolder folder;
    ServiceProcess service(folder);
    ASSERT_TRUE(service.startOnFreePort());
    Client client;
    ASSERT_TRUE(client.connectTo(service.port()));
    client.request(QStringLiteral("unload"), 1);
    EXPECT_TRUE(client.waitForDisconnect());
    // A predicate that is never true makes waitFor a plain 300 ms wait, giving the process time to
    // end if unload did end it.
    waitFor([] { return false; }, 300);
    EXPECT_TRUE(service.running());
    Client late;
    // With a 500 ms timeout, either a refused or a timed-out connection passes, showing nothing
    // listens any more.
    EXPECT_FALSE(late.connectTo(service.port(), 500));
}

TEST(ServiceLifecycle, ASecondInstanceInTheSameFolderSaysSoAndEnds)
{
    ProgramFolder folder;
    ServiceProcess first(folder);
    ASSERT_TRUE(first.startOnFreePort());
    ServiceProcess second(folder);
    second.captureOutput();
    ASSERT_TRUE(second.start({}));
    ASSERT_TRUE(second.waitForExit(5000));
    EXPECT_EQ(second.exitCode(), 0);
    // The exact message, with the folder path followed by '/', must go to standard error while the
    // exit code is 0.
    EXPECT_EQ(second.standardError(),
              QStringLiteral("orvbox: another instance is already running in %1/; this one ends.\n").arg(folder.path()));
    EXPECT_TRUE(first.running());
    Client client;
    ASSERT_TRUE(client.connectTo(first.port()));
    // {"t":3} is answered with {"type":3}, which shows the first instance still serves requests.
    client.sendFramed("{\"t\":3}");
    EXPECT_EQ(client.nextFrame(), QStringLiteral("{\"type\":3}"));
}

// The desktop's menu entry starts "orvbox --c=show" while the line may already run hidden.
TEST(ServiceLifecycle, ASecondStartAskedToShowTheWindowHasTheRunningOneShowIt)
{
    const QString shown = QStringLiteral("a second start asked for the window: shown");
    ProgramFolder folder;
    ServiceProcess first(folder);
    ASSERT_TRUE(first.startOnFreePort());
    struct SecondStart {
        QStringList args;
        bool shows;
    };
    // No arguments asks for no window; --i=4 starts another line, so the first instance is not
    // asked; --c=show alone must make the first instance show its window.
    const SecondStart cases[] = {{{}, false}, {{QStringLiteral("--i=4"), QStringLiteral("--c=show")}, false},
                                 {{QStringLiteral("--c=show")}, true}};
    for (const SecondStart& c : cases) {
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
        ServiceProcess second(folder);
        ASSERT_TRUE(second.start(c.args));
        // Line 4 is another line: it runs, and is not asked.
        if (c.args.contains(QStringLiteral("--i=4")))
            EXPECT_TRUE(waitFor([&] { return folder.dayLog(4).contains(QStringLiteral("Socket服务启动成功")); }, 10000));
        else
            ASSERT_TRUE(second.waitForExit(5000));
        // Waits 5 s where a show is expected and only 500 ms otherwise, and requires the log line
        // to appear exactly when expected; the show case must stay last, since its line stays in
        // the log afterwards.
        EXPECT_EQ(waitFor([&] { return folder.dayLog().contains(shown); }, c.shows ? 5000 : 500), c.shows);
    }
    EXPECT_TRUE(first.running());
}

// One test for both cases: they hold the default ports and must not run side by side.
TEST(ServiceLifecycle, WithoutAFixedPortTheServiceScansFromTheDefaultAndEndsWhenAllAreTaken)
{
    // Hold the default port so the scan has to step past it.
    QTcpServer blocker;
    // When something else already holds 30358, holding is false and the lower bound below stays at
    // 30358.
    const bool holding = blocker.listen(QHostAddress::LocalHost, 30358);
    {
        ProgramFolder folder;
        ServiceProcess service(folder);
        ASSERT_TRUE(service.start({}));
        QRegularExpressionMatch match;
        ASSERT_TRUE(waitFor([&] {
            match = QRegularExpression(QStringLiteral("Socket服务启动成功，服务端口: (\\d+)")).match(folder.dayLog());
            return match.hasMatch();
        }, 10000));
        // The port the service chose is read from its own start-up log line.
        const int port = match.captured(1).toInt();
        EXPECT_GE(port, holding ? 30359 : 30358);
        EXPECT_LE(port, 30448);
        Client client;
        ASSERT_TRUE(client.connectTo(port));
        client.sendFramed("{\"t\":3}");
        EXPECT_EQ(client.nextFrame(), QStringLiteral("{\"type\":3}"));
    }

    // Ten steps of at most 10 from the default reach no further than 30448. A port some other
    // program holds is just as unavailable to the service.
    std::vector<std::unique_ptr<QTcpServer>> held;
    // All 91 ports from 30358 to 30448 are held; a failed listen is ignored, because a port
    // another program holds is just as unavailable.
    for (int port = 30358; port <= 30448; ++port) {
        held.push_back(std::make_unique<QTcpServer>());
        held.back()->listen(QHostAddress::LocalHost, static_cast<quint16>(port));
    }
    ProgramFolder folder;
    ServiceProcess service(folder);
    service.captureOutput();
    ASSERT_TRUE(service.start({}));
    ASSERT_TRUE(service.waitForExit(10000));
    EXPECT_EQ(service.exitCode(), 1);
    EXPECT_EQ(service.standardError(), QStringLiteral("orvbox: no free port from 30358 upwards on 127.0.0.1; the service "
                                                      "cannot start. Free a port or choose one with --l=PORT.\n"));
    EXPECT_TRUE(folder.dayLog().contains(QStringLiteral("可用服务端口范围均被占用，请重启系统后重试！")));
}

TEST(ServiceLifecycle, TheDayLogIsNamedByIndexAndDateWithCrLfLines)
{
    ProgramFolder folder;
    ServiceProcess service(folder);
    // The part after the hyphen selects day log 2, and the part before it appears in the log line
    // checked at the end.
    ASSERT_TRUE(service.startOnFreePort({QStringLiteral("--i=AABBCCDDEEFF-2"), QStringLiteral("--verbose=1")}));
    ASSERT_TRUE(waitFor([&] { return folder.dayLog(2).contains(QStringLiteral("server is starting")); }));
    const QByteArray raw = folder.read(folder.dayLogPath(2));
    const QList<QByteArray> lines = raw.split('\n');
    ASSERT_GT(lines.size(), 3);
    // Each line: an 8-digit date, a space, a 6-digit time, a tab, a number, a tab, the text, then
    // CR before the LF that split removed; the last piece, after the final newline, is skipped.
    const QRegularExpression shape(QStringLiteral("^\\d{8} \\d{6}\\t\\d+\\t.*\\r$"));
    for (int i = 0; i < lines.size() - 1; ++i)
        EXPECT_TRUE(shape.match(QString::fromUtf8(lines[i])).hasMatch()) << lines[i].toStdString();
    EXPECT_TRUE(raw.contains(QStringLiteral("配置的设备的Mac地址:AABBCCDDEEFF, 端口:2").toUtf8()));
}

TEST(ServiceLifecycle, TheVoiceBoxLibrariesAreCopiedFromTheDriverFolder)
{
    ProgramFolder folder(true);
    ServiceProcess service(folder);
    ASSERT_TRUE(service.startOnFreePort());
    EXPECT_TRUE(QFile::exists(folder.file(QStringLiteral("libqnviccub.so"))));
    EXPECT_TRUE(QFile::exists(folder.file(QStringLiteral("libbridge.so"))));
}

TEST(ServiceLifecycle, ShowAndHideBuildAndHideTheWindowWhileTheServiceRuns)
{
    ProgramFolder folder(true);
    ServiceProcess service(folder);
    ASSERT_TRUE(service.startOnFreePort({QStringLiteral("--c=show")}));
    Client client;
    ASSERT_TRUE(client.connectTo(service.port()));
    // The same id 1 is used for each of the four routes, and each must be answered with code 200
    // and an empty body.
    for (const char* route : {"hide", "show", "checkDevice", "hide"}) {
        client.request(QString::fromLatin1(route), 1);
        EXPECT_EQ(client.frameContaining(QStringLiteral("\"id\":1")), QStringLiteral("{\"type\":4,\"id\":1, \"code\":200, \"body\":{}}")) << route;
    }
    // A final ping shows the service still answers after the window was hidden again.
    client.sendFramed("{\"t\":3}");
    EXPECT_EQ(client.frameContaining(QStringLiteral("\"type\":3")), QStringLiteral("{\"type\":3}"));
    EXPECT_TRUE(service.running());
}
