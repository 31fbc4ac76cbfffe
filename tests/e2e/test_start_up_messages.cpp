// What the service tells the person who starts it: usage and version, options it did not
// understand, and why it could not start.
#include "harness/service_harness.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace e2e;

TEST(StartUpAnswers, HelpAndVersionAnswerOnStandardOutputWithoutStarting)
{
    struct AnswerCase {
        const char* arg;
        QString expected; // a text the answer holds
    };
    const AnswerCase cases[] = {
        {"--help", QStringLiteral("docs/protocol.md")},
        {"-h", QStringLiteral("--l=PORT")},
        {"--version", QStringLiteral("orvbox %1\n").arg(QStringLiteral(ORV_VERSION_TEXT))},
    };
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(c.arg);
        ProgramFolder folder;
        ServiceProcess service(folder);
        service.captureOutput();
        ASSERT_TRUE(service.start({QString::fromLatin1(c.arg)}));
        ASSERT_TRUE(service.waitForExit(5000));
        EXPECT_EQ(service.exitCode(), 0);
        EXPECT_TRUE(service.standardOutput().contains(c.expected)) << service.standardOutput().toStdString();
        EXPECT_EQ(service.standardError(), QString());
        EXPECT_FALSE(QDir(folder.file(QStringLiteral("logs"))).exists()) << "nothing is started";
    }
}

TEST(StartUpAnswers, OptionsNotUnderstoodAreReportedAndTheServiceStartsAnyway)
{
    struct ProblemCase {
        QStringList args;
        QString message; // empty: nothing may be reported
    };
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
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
        ProgramFolder folder;
        ServiceProcess service(folder);
        service.captureOutput();
        service.unsetEnvironment(QStringLiteral("XDG_RUNTIME_DIR"));
        ASSERT_TRUE(service.startOnFreePort(c.args));
        Client client;
        ASSERT_TRUE(client.connectTo(service.port()));
        client.sendFramed("{\"t\":3}");
        EXPECT_EQ(client.nextFrame(), QStringLiteral("{\"type\":3}"));
        if (c.message.isEmpty()) {
            EXPECT_EQ(service.standardError(), QString());
        } else {
            EXPECT_EQ(service.standardError(), QStringLiteral("orvbox: ") + c.message + QLatin1Char('\n'));
            EXPECT_TRUE(folder.dayLog().contains(QStringLiteral("command line: ") + c.message));
        }
    }
}

TEST(StartUpFailures, ATakenFixedPortEndsTheServiceWithAReasonAndExitCodeOne)
{
    QTcpServer blocker;
    ASSERT_TRUE(blocker.listen(QHostAddress::LocalHost, 0));
    ProgramFolder folder;
    ServiceProcess service(folder);
    service.captureOutput();
    service.start({QStringLiteral("--l=%1").arg(blocker.serverPort())});
    ASSERT_TRUE(service.waitForExit(5000));
    EXPECT_EQ(service.exitCode(), 1);
    EXPECT_EQ(service.standardError(),
              QStringLiteral("orvbox: port %1 on 127.0.0.1 is taken; the service cannot start. "
                             "Choose another port with --l=PORT.\n")
                  .arg(blocker.serverPort()));
    const QString log = folder.dayLog();
    EXPECT_TRUE(log.contains(QStringLiteral("指定的服务端口 %1 已被占用，服务结束退出，请指定其他端口号再试")
                                 .arg(blocker.serverPort())));
    EXPECT_TRUE(log.contains(QStringLiteral("start exit process")));
}

TEST(StartUpFailures, AProgramFolderThatCannotBeWrittenEndsTheServiceWithExitCodeOne)
{
    ProgramFolder folder;
    QProcess service;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), folder.path());
    env.remove(QStringLiteral("DISPLAY"));
    service.setProcessEnvironment(env);
    const QFileDevice::Permissions readAndEnter = QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup
                                                  | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther;
    ASSERT_TRUE(QFile::setPermissions(folder.path(), readAndEnter));
    const QString program = folder.file(QStringLiteral("orvbox"));
    if (getuid() == 0) {
        // Root writes anywhere: the service runs as an unprivileged user instead.
        service.start(QStringLiteral("setpriv"), {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                                  QStringLiteral("--clear-groups"), program});
    } else {
        service.start(program, {});
    }
    ASSERT_TRUE(service.waitForFinished(10000));
    QFile::setPermissions(folder.path(), readAndEnter | QFileDevice::WriteOwner);
    EXPECT_EQ(service.exitCode(), 1);
    EXPECT_EQ(QString::fromLocal8Bit(service.readAllStandardError()),
              QStringLiteral("orvbox: cannot write in the program folder %1/ (permission denied); "
                             "the service cannot start.\n")
                  .arg(folder.path()));
}
