// orvbox-cli as a developer meets it: its help, its mistakes, its exit codes, and --follow.
#include "harness/service_harness.h"

#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <csignal>

using namespace e2e;

namespace {

// Runs orvbox-cli as a child process and checks its exit codes and output: bad arguments give 2
// with a message on standard error, an unreachable service or simulator gives 1, a reply carrying
// an error code gives 3, and --follow prints broadcast frames with timestamps until SIGINT. runCli
// starts the program with its standard input closed and returns a CliRun with exit code -1 and
// empty texts when it does not finish within 10 s. The follow test keeps its own QProcess instead,
// so output can be read while the program is still running. Two tests start a service in a fresh
// program folder on a free port.
struct CliRun {
    int exitCode = -1;
    QString out;
    QString err;
};

CliRun runCli(const QStringList& args)
{
    QProcess cli;
    cli.start(QStringLiteral(ORV_PROGRAM_DIR "/orvbox-cli"), args);
    // The program sees end of input at once, so it cannot wait on standard input for requests.
    cli.closeWriteChannel();
    // A run that does not finish gives the default CliRun, whose exit code -1 matches none of the
    // expected codes, so the timeout shows up as a failed check.
    if (!cli.waitForFinished(10000))
        return {};
    return {cli.exitCode(), QString::fromUtf8(cli.readAllStandardOutput()), QString::fromUtf8(cli.readAllStandardError())};
}

} // namespace

TEST(OrvboxCli, ArgumentsAreCheckedBeforeAnythingIsSent)
{
    struct ArgCase {
        QStringList args;
        int exitCode;
        QString text; // in standard output for the help, else in standard error
    };
    // Each case is a separate run; --help appears twice so that two texts of its output are
    // checked.
    const ArgCase cases[] = {
        {{QStringLiteral("--help")}, 0, QStringLiteral("(default 30358)")},
        {{QStringLiteral("--help")}, 0, QStringLiteral("docs/protocol.md")},
        {{QStringLiteral("--port=abc"), QStringLiteral("hangUp")}, 2, QStringLiteral("--port=abc is not a port number (1 to 65535).")},
        {{QStringLiteral("--port=99999"), QStringLiteral("hangUp")}, 2, QStringLiteral("--port=99999 is not a port number")},
        {{QStringLiteral("--port=-1"), QStringLiteral("hangUp")}, 2, QStringLiteral("--port=-1 is not a port number")},
        {{QStringLiteral("--wait=soon")}, 2, QStringLiteral("--wait=soon is not a number of milliseconds")},
        {{QStringLiteral("--wait=-2")}, 2, QStringLiteral("--wait=-2 is not a number of milliseconds")},
        {{QStringLiteral("--linesim=0"), QStringLiteral("status")}, 2, QStringLiteral("--linesim=0 is not a port number")},
        {{QStringLiteral("--colour")}, 2, QStringLiteral("Unknown option 'colour'.")},
    };
    for (const ArgCase& c : cases) {
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
        const CliRun run = runCli(c.args);
        EXPECT_EQ(run.exitCode, c.exitCode);
        // Exit code 0 means the text is looked for in standard output, any other code in standard
        // error: "--colour" expects 2, so "Unknown option 'colour'." must appear in run.err.
        EXPECT_TRUE((c.exitCode == 0 ? run.out : run.err).contains(c.text)) << run.out.toStdString() << run.err.toStdString();
    }
}

TEST(OrvboxCli, NothingListeningIsNamedWithHostAndPort)
{
    // Nothing is started on this port, so it serves as the unreachable address for both the
    // service case and the simulator case.
    const int port = freePort();
    struct Case {
        QStringList args;
        QString text;
    };
    const Case cases[] = {
        {{QStringLiteral("--port=%1").arg(port), QStringLiteral("hangUp")},
         QStringLiteral("orvbox-cli: cannot connect to the service at 127.0.0.1:%1: ").arg(port)},
        {{QStringLiteral("--linesim=%1").arg(port), QStringLiteral("status")},
         QStringLiteral("orvbox-cli: cannot connect to the line simulator at 127.0.0.1:%1: ").arg(port)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
        const CliRun run = runCli(c.args);
        EXPECT_EQ(run.exitCode, 1);
        // Only the start of the message is fixed; the socket error text that follows the last
        // colon varies.
        EXPECT_TRUE(run.err.startsWith(c.text)) << run.err.toStdString();
    }
}

TEST(OrvboxCli, AFailedReplyGivesExitCodeThree)
{
    ProgramFolder folder;
    ServiceProcess service(folder);
    ASSERT_TRUE(service.startOnFreePort());
    const QString port = QStringLiteral("--port=%1").arg(service.port());
    struct Case {
        QString request;
        int exitCode;
        QString reply;
    };
    // A mismatched argument type must come back as code 500 and exit code 3, while a 200 reply
    // exits with 0; in both cases the reply frame is printed as it is, followed by a newline.
    const Case cases[] = {
        {QStringLiteral("setMicVolumn volumn=loud"), 3, QStringLiteral("{\"type\":4,\"id\":1, \"code\":500, \"body\":{\"error\":\"Type mismatch\"}}")},
        {QStringLiteral("setSessionConfig"), 0, QStringLiteral("{\"type\":4,\"id\":1, \"code\":200, \"body\":{}}")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request.toStdString());
        // The request is split on spaces, so "setMicVolumn volumn=loud" becomes two arguments
        // after --port and --wait=300.
        const CliRun run = runCli(QStringList{port, QStringLiteral("--wait=300")} + c.request.split(QLatin1Char(' ')));
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_TRUE(run.out.contains(c.reply + QLatin1Char('\n'))) << run.out.toStdString();
    }
}

TEST(OrvboxCli, FollowPrintsEventsCausedElsewhereUntilInterrupted)
{
    ProgramFolder folder;
    ServiceProcess service(folder);
    ASSERT_TRUE(service.startOnFreePort());
    QProcess follower;
    QString printed;
    // Output is collected as it arrives, because the follower keeps running; printed only grows
    // while events are processed, so the checks poll it through waitFor.
    QObject::connect(&follower, &QProcess::readyReadStandardOutput,
                     [&] { printed += QString::fromUtf8(follower.readAllStandardOutput()); });
    follower.start(QStringLiteral(ORV_PROGRAM_DIR "/orvbox-cli"),
                   {QStringLiteral("--port=%1").arg(service.port()), QStringLiteral("--follow"), QStringLiteral("--timestamps"),
                    QStringLiteral("--wait=0")});
    follower.closeWriteChannel();
    // The heartbeat frame shows the follower is connected and reading before the other client
    // sends anything, so the broadcast below cannot be missed.
    ASSERT_TRUE(waitFor([&] { return printed.contains(QLatin1String("\"heartbeat\":600")); }));

    // Another client's sipLogin is broadcast to every connection.
    Client other;
    ASSERT_TRUE(other.connectTo(service.port()));
    other.request(QStringLiteral("sipLogin"), 41);
    ASSERT_TRUE(waitFor([&] { return printed.contains(QLatin1String("\"id\":41")); }));
    // A timestamp of the form 12:34:56.789, one space, then the exact frame; MultilineOption lets
    // ^ and $ match at each line, so the frame may be on any line of the output.
    const QRegularExpression stamped(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d{3} \\{\"type\":4, \"id\":41, \"code\":200, \"body\":0\\}$"),
                                     QRegularExpression::MultilineOption);
    EXPECT_TRUE(stamped.match(printed).hasMatch()) << printed.toStdString();

    ::kill(static_cast<pid_t>(follower.processId()), SIGINT);
    ASSERT_TRUE(waitFor([&] { return follower.state() == QProcess::NotRunning; }));
    EXPECT_EQ(follower.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(follower.exitCode(), 0);
}
