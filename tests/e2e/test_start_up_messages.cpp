// What the service tells the person who starts it: usage and version, options it did not
// understand, and why it could not start.
#include "harness/service_harness.h"

#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace e2e;

// Each case gets a fresh ProgramFolder, so a logs folder missing after the run shows that this
// run, and not an earlier one, started nothing.
TEST(StartUpAnswers, HelpAndVersionAnswerOnStandardOutputWithoutStarting)
{
    // Each case pairs one argument with a piece of text its answer must hold. The check is
    // containment, so the rest of the answer may change without breaking the test.
    struct AnswerCase {
        const char* arg;
        QString expected; // a text the answer holds
    };
    // The version case builds its text from ORV_VERSION_TEXT, so it follows whatever version the
    // build defines. "-h" is checked against a different part of the help text than "--help".
    const AnswerCase cases[] = {
        {"--help", QStringLiteral("docs/protocol.md")},
        {"-h", QStringLiteral("--l=PORT")},
        {"--version", QStringLiteral("orvbox %1\n").arg(QStringLiteral(ORV_VERSION_TEXT))},
    };
    for (const AnswerCase& c : cases) {
        // SCOPED_TRACE labels any failure below with the argument of the case that failed.
        SCOPED_TRACE(c.arg);
        ProgramFolder folder;
        ServiceProcess service(folder);
        service.captureOutput();
        ASSERT_TRUE(service.start({QString::fromLatin1(c.arg)}));
        // Five seconds is the limit to end. An answer that went on to run the service would keep
        // running and fail here rather than hang the test.
        ASSERT_TRUE(service.waitForExit(5000));
        EXPECT_EQ(service.exitCode(), 0);
        EXPECT_TRUE(service.standardOutput().contains(c.expected)) << service.standardOutput().toStdString();
        // Standard error must be exactly empty, not merely free of error lines.
        EXPECT_EQ(service.standardError(), QString());
        // The logs folder is looked for in the program folder. Its absence shows the process
        // answered and left without starting.
        EXPECT_FALSE(QDir(folder.file(QStringLiteral("logs"))).exists()) << "nothing is started";
    }
}

TEST(StartUpAnswers, OptionsNotUnderstoodAreReportedAndTheServiceStartsAnyway)
{
    struct ProblemCase {
        QStringList args;
        QString message; // empty: nothing may be reported
    };
    // "--p 8080" checks that a value given as a separate argument is not taken as the option's
    // value. 99999 lies above 65535, the largest TCP port. "--sn" has no value at all.
    const ProblemCase cases[] = {
        {{QStringLiteral("--p"), QStringLiteral("8080")},
         QStringLiteral("--p needs its value after \"=\" (write --p=8080); ignored")},
        {{QStringLiteral("--sn")}, QStringLiteral("--sn needs its value after \"=\" (write --sn=VALUE); ignored")},
        {{QStringLiteral("--bogus=1")}, QStringLiteral("unrecognised option --bogus=1; ignored (see orvbox --help)")},
        {{QStringLiteral("--ai=maybe")}, QStringLiteral("--ai=maybe: \"maybe\" is not a valid BOOL; ignored")},
        {{QStringLiteral("--p=99999")}, QStringLiteral("--p=99999: \"99999\" is not a valid PORT; ignored")},
        {{QStringLiteral("stray")},
         QStringLiteral("argument \"stray\" is not an option; ignored (options are written --name=value)")},
        // Started by a service manager: no runtime folder in the environment, and no stray line.
        {{}, QString()},
    };
    for (const ProblemCase& c : cases) {
        // The arguments are joined with spaces, so a failure shows the command line of its case.
        // The last case gives an empty trace.
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
        ProgramFolder folder;
        ServiceProcess service(folder);
        service.captureOutput();
        // Every case, not only the last, runs without XDG_RUNTIME_DIR. The last case shows that
        // this alone puts nothing on standard error.
        service.unsetEnvironment(QStringLiteral("XDG_RUNTIME_DIR"));
        // The start must succeed for every case: a problem option is reported and ignored, never
        // fatal.
        ASSERT_TRUE(service.startOnFreePort(c.args));
        Client client;
        ASSERT_TRUE(client.connectTo(service.port()));
        // A {"t":3} frame answered with {"type":3} is the check that the service is up and serving
        // on its port.
        client.sendFramed("{\"t\":3}");
        EXPECT_EQ(client.nextFrame(), QStringLiteral("{\"type\":3}"));
        if (c.message.isEmpty()) {
            EXPECT_EQ(service.standardError(), QString());
        } else {
            // Standard error is compared whole: the "orvbox: " prefix, the message and one
            // newline. For --bogus=1 it must be exactly "orvbox: unrecognised option --bogus=1;
            // ignored (see orvbox --help)" plus "\n", so a second line would fail.
            EXPECT_EQ(service.standardError(), QStringLiteral("orvbox: ") + c.message + QLatin1Char('\n'));
            // The same message goes into the day log, after "command line: ".
            EXPECT_TRUE(folder.dayLog().contains(QStringLiteral("command line: ") + c.message));
        }
    }
}

TEST(StartUpFailures, ATakenFixedPortEndsTheServiceWithAReasonAndExitCodeOne)
{
    // Listening on port 0 lets the system pick a free port. blocker holds that port taken for the
    // whole test.
    QTcpServer blocker;
    ASSERT_TRUE(blocker.listen(QHostAddress::LocalHost, 0));
    ProgramFolder folder;
    ServiceProcess service(folder);
    service.captureOutput();
    // --l= names a fixed port, here the one blocker holds, so the service cannot bind it.
    service.start({QStringLiteral("--l=%1").arg(blocker.serverPort())});
    ASSERT_TRUE(service.waitForExit(5000));
    // Exit code 1 sets a failed start apart from the help and version answers, which end with 0.
    EXPECT_EQ(service.exitCode(), 1);
    EXPECT_EQ(service.standardError(),
              QStringLiteral("orvbox: port %1 on 127.0.0.1 is taken; the service cannot start. "
                             "Choose another port with --l=PORT.\n")
                  .arg(blocker.serverPort()));
    const QString log = folder.dayLog();
    // The day log holds its own line naming the same port, and the closing line "start exit
    // process".
    EXPECT_TRUE(log.contains(QStringLiteral("指定的服务端口 %1 已被占用，服务结束退出，请指定其他端口号再试")
                                 .arg(blocker.serverPort())));
    EXPECT_TRUE(log.contains(QStringLiteral("start exit process")));
}

TEST(StartUpFailures, AProgramFolderAndADataFolderThatCannotBeWrittenEndTheServiceWithExitCodeOne)
{
    ProgramFolder folder;
    // A plain QProcess is used, so the environment and the program path are set here by hand.
    QProcess service;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The user's data folder, ~/.local/share/orvbox, would be inside the read-only folder.
    env.insert(QStringLiteral("HOME"), folder.path());
    // With XDG_DATA_HOME removed, the data folder falls under HOME, which points into the
    // read-only folder. The expected message below names it as %1/.local/share/orvbox/.
    env.remove(QStringLiteral("XDG_DATA_HOME"));
    env.remove(QStringLiteral("DISPLAY"));
    service.setProcessEnvironment(env);
    // Read and enter for owner, group and others, but no write: the folder can be listed and the
    // program run, but nothing can be made in it.
    const QFileDevice::Permissions readAndEnter = QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup
                                                  | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther;
    ASSERT_TRUE(QFile::setPermissions(folder.path(), readAndEnter));
    const QString program = folder.file(QStringLiteral("orvbox"));
    // Under root the permission bits would not stop writes. setpriv therefore runs the program as
    // uid and gid 65534 with no supplementary groups.
    if (getuid() == 0) {
        // Root writes anywhere: the service runs as an unprivileged user instead.
        service.start(QStringLiteral("setpriv"), {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                                  QStringLiteral("--clear-groups"), program});
    } else {
        service.start(program, {});
    }
    ASSERT_TRUE(service.waitForFinished(10000));
    // The owner gets write permission back right after the process ends, before the expectations,
    // so a failed expectation does not skip it.
    QFile::setPermissions(folder.path(), readAndEnter | QFileDevice::WriteOwner);
    EXPECT_EQ(service.exitCode(), 1);
    // Standard error is compared whole. %1 appears twice, and both folders are named with a
    // trailing slash.
    EXPECT_EQ(QString::fromLocal8Bit(service.readAllStandardError()),
              QStringLiteral("orvbox: cannot write in the program folder %1/ nor in the data folder "
                             "%1/.local/share/orvbox/ (the folder cannot be made); the service cannot start.\n")
                  .arg(folder.path()));
}

// Installed, the program folder belongs to root: the day log, config.ini and the instance locks
// are the user's, in $XDG_DATA_HOME/orvbox/, and robot lines share the program folder.
TEST(ReadOnlyProgramFolder, TheServiceKeepsItsFilesInTheUsersDataFolderAndRunsOncePerRobotIndex)
{
    ProgramFolder folder;
    QTemporaryDir home;
    const QFileDevice::Permissions all = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                         | QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
                                         | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    // readAndEnter is all nine bits minus the three write bits.
    const QFileDevice::Permissions readAndEnter = all & ~(QFileDevice::WriteOwner | QFileDevice::WriteGroup | QFileDevice::WriteOther);
    // Open to the user the service runs as, who makes the data folder itself.
    ASSERT_TRUE(QFile::setPermissions(home.path(), all));
    // data ends with "/", so the day log and config.ini paths are built by plain concatenation.
    // The expected message for line3Again names the folder with that slash.
    const QString data = home.filePath(QStringLiteral("data/orvbox/"));
    const int webSocketPort = freePort();
    ASSERT_TRUE(QFile::setPermissions(folder.path(), readAndEnter));

    // Every ServiceProcess gets the same environment before it starts. Since all share home, all
    // share one data folder, one config.ini and one set of instance locks.
    const auto started = [&](ServiceProcess& service, const QStringList& args) {
        service.runAsOrdinaryUser();
        service.captureOutput();
        service.setEnvironment(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        service.setEnvironment(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        service.setEnvironment(QStringLiteral("HOME"), home.path());
        // The harness's runtime folder is the program folder, which that user does not own.
        service.unsetEnvironment(QStringLiteral("XDG_RUNTIME_DIR"));
        return service.start(args);
    };
    // Log files are named logs/log-<index>_<local date in yyyy-MM-dd>.log. For example, robot
    // index 3 reads logs/log-3_ followed by the date and .log.
    const QString today = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
    const auto dayLog = [&](int index) {
        QFile file(data + QStringLiteral("logs/log-%1_%2.log").arg(index).arg(today));
        // A missing or unreadable file gives an empty string, so waitFor keeps polling until the
        // log appears.
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };

    // A first start makes the data folder; config.ini placed there is read by the next.
    {
        // first goes out of scope at the end of this block, before config.ini is written.
        ServiceProcess first(folder);
        ASSERT_TRUE(started(first, {QStringLiteral("--l=%1").arg(freePort())}));
        // Waits up to 10 s for index 0's log to report the socket service started. A failure
        // prints first's standard error.
        ASSERT_TRUE(waitFor([&] { return dayLog(0).contains(QStringLiteral("Socket服务启动成功")); }, 10000))
            << first.standardError().toStdString();
    }
    // config.ini can only be written once the first start has made the data folder.
    QFile config(data + QStringLiteral("config.ini"));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write(QStringLiteral("webSocketPort=%1\n").arg(webSocketPort).toUtf8());
    config.close();

    ServiceProcess line0(folder);
    // line0 passes no --i, and its log is read as index 0.
    ASSERT_TRUE(started(line0, {QStringLiteral("--l=%1").arg(freePort())}));
    ServiceProcess line3(folder);
    // Lines share config.ini: the second takes a WebSocket port of its own.
    ASSERT_TRUE(started(line3, {QStringLiteral("--l=%1").arg(freePort()), QStringLiteral("--i=3"),
                                QStringLiteral("--ws=%1").arg(freePort())}));
    // line3Again repeats index 3 with no --l. It must end on its own with exit code 0 and one line
    // naming the data folder, so a second instance of an index is not treated as an error.
    ServiceProcess line3Again(folder);
    ASSERT_TRUE(started(line3Again, {QStringLiteral("--i=3")}));
    ASSERT_TRUE(line3Again.waitForExit(5000));
    EXPECT_EQ(line3Again.exitCode(), 0);
    EXPECT_EQ(line3Again.standardError(),
              QStringLiteral("orvbox: another instance with robot index 3 is already running in %1; this one ends.\n").arg(data));

    // Both running lines answer a type 3 frame on their own ports.
    for (ServiceProcess* line : {&line0, &line3}) {
        Client client;
        ASSERT_TRUE(client.connectTo(line->port()));
        client.sendFramed("{\"t\":3}");
        EXPECT_EQ(client.nextFrame(), QStringLiteral("{\"type\":3}"));
    }
    // The day log names the data folder and says why it is used: the program folder cannot be
    // written.
    EXPECT_TRUE(dayLog(0).contains(QStringLiteral("data folder: %1 (per user: the program folder %2/ cannot be written)")
                                       .arg(data, folder.path())));
    EXPECT_TRUE(waitFor([&] { return dayLog(0).contains(QStringLiteral("WebSocket服务启动成功，服务端口: %1").arg(webSocketPort)); }));
    EXPECT_TRUE(waitFor([&] { return dayLog(3).contains(QStringLiteral("Socket服务启动成功")); }));
    // Nothing was written to the program folder: no logs folder appeared there.
    EXPECT_FALSE(QFileInfo::exists(folder.file(QStringLiteral("logs"))));
    QFile::setPermissions(folder.path(), readAndEnter | QFileDevice::WriteOwner);
}
