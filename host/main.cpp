// The orvbox service: start-up, single instance and the main window's life.
#include "base/components.h"
#include "base/log.h"
#include "base/process_state.h"
#include "base/startup.h"
#include "base/waits.h"
#include "desktop/clip_call.h"
#include "host/command_line.h"
#include "host/console.h"
#include "host/instance_channel.h"
#include "host/recognition_settings.h"
#include "host/service.h"
#include "link/route_reference.h"
#include "platform/platform.h"
#include "platform/stop_signals.h"
#include "ui/main_window.h"
#include "ui/recognition_test_window.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTimer>
#include <cstdio>
#include <memory>

namespace {

void CrashHandler()
{
    // The line first reaches the log: a hang-up that stalls in a faulted process runs out of its
    // time, and the log must still say why the process ended.
    Trace(QStringLiteral("start exit process when system error"));
    DayLog::instance().flush();
    if (Service* service = Service::instance())
        service->hangupForFault();
    DayLog::instance().flush();
}

void StartMainWindow(Service& service, MainWindow& window, ClipCall& clipCall)
{
    const bool show = QFile::exists(dataFolder() + QStringLiteral("show.txt"))
                      || startup().showArg == QLatin1String("show");
    processState().mainWindowLoaded = true;
    window.attach(service);
    if (show)
        service.setWindowVisible(true);
    service.Form_Load();
    // Loading ends with the clipboard watcher on.
    if (!processState().quitting)
        clipCall.LoadClipBoard();
}

void printOut(const QString& text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
}

// Answers that need nothing started: usage and version. Returns true when the process is done.
bool answeredAtOnce(const QStringList& args)
{
    if (args.contains(QLatin1String("--help")) || args.contains(QLatin1String("-h"))) {
        printOut(commandLineHelp());
        return true;
    }
    if (args.contains(QLatin1String("--version"))) {
        printOut(QStringLiteral("orvbox %1\n").arg(GetServiceVersion()));
        return true;
    }
    return false;
}

// The route names, one a line, for the protocol reference's test; nothing is started.
// The routes by name, one a line; with "=markdown", the route table of the protocol reference.
int listRoutes(bool asTable)
{
    Service service;
    ClipCall clipCall(service);
    if (asTable)
        printOut(routeReferenceTable(service.router().routeDeclarations()));
    else
        printOut(service.router().routeNames().join(QLatin1Char('\n')) + QLatin1Char('\n'));
    return 0;
}

// The last writes of the start-up values; from here on they are only read. Returns what the
// command line got wrong.
QStringList takeCommandLine(const QStringList& args)
{
    Startup& s = startupBeforeStart();
    const QStringList problems = parseCommandLine(args.join(QLatin1Char(' ')), s);
    if (!s.savePath.isEmpty())
        s.localDataFolder = s.savePath;
    startProcessState(s);
    return problems;
}

// The recognition test window instead of the service: the service does not start.
int RunRecognitionTest(const QString& file)
{
    Recognizer recognizer;
    recognizer.parameters() = recognitionParametersFromConfig();
    // The window opens on no engine, so a file named on the command line is run with the local
    // dial-result grammar; config.ini only supplies the engines' credentials here.
    recognizer.parameters().engineType = kEngineNone;
    RecognitionTestWindow window(recognizer);
    platform::StopSignals stopSignals;
    QObject::connect(&stopSignals, &platform::StopSignals::stopRequested, &window, &QWidget::close);
    QObject::connect(&window, &RecognitionTestWindow::closed, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    // Loaded inside the event loop, so a stop request during the first run ends the program.
    QTimer::singleShot(0, &window, [&window, file] { window.Form_Load(file); });
    const int code = QApplication::exec();
    DayLog::instance().flush();
    return code;
}

// The one lock of a robot line in its data folder: robot lines share an installed program
// folder, and each runs once. Index 0 keeps the name it always had.
QString instanceLockName(int robotIndex)
{
    return robotIndex == 0 ? QStringLiteral("orvbox.lock") : QStringLiteral("orvbox-%1.lock").arg(robotIndex);
}

// Ends the process when another instance runs this robot line or there is nowhere to write.
// Returns the exit code to end with, or -1 to go on.
int takeSingleInstance()
{
    const QString folder = dataFolder();
    const int robotIndex = startup().robotIndex;
    QString lockError;
    const platform::InstanceLock taken = QFileInfo(folder).isDir()
                                             ? platform::acquireSingleInstance(folder, instanceLockName(robotIndex), &lockError)
                                             : platform::InstanceLock::Failed;
    switch (taken) {
    case platform::InstanceLock::Acquired:
        return -1;
    case platform::InstanceLock::HeldByAnother:
        // The desktop's menu entry while the line runs hidden: the running one shows its window.
        if (startup().showArg == QLatin1String("show"))
            InstanceChannel::askToShow();
        tellConsole(robotIndex == 0
                        ? QStringLiteral("another instance is already running in %1; this one ends.").arg(folder)
                        : QStringLiteral("another instance with robot index %1 is already running in %2; this one ends.")
                              .arg(robotIndex)
                              .arg(folder));
        return 0;
    case platform::InstanceLock::Failed:
        break;
    }
    if (lockError.isEmpty())
        lockError = QStringLiteral("the folder cannot be made");
    tellConsole(dataFolderIsPerUser()
                    ? QStringLiteral("cannot write in the program folder %1 nor in the data folder %2 (%3); "
                                     "the service cannot start.")
                          .arg(programFolder(), folder, lockError)
                    : QStringLiteral("cannot write in the program folder %1 (%2); the service cannot start.")
                          .arg(folder, lockError));
    return Service::kExitCouldNotStart;
}

int MainProc(const QStringList& problems)
{
    const Startup& s = startup();
    Trace(QStringLiteral("start MainProc"));

    DayLog::instance().open(dataFolder() + QStringLiteral("logs"));
    Trace(dataFolderIsPerUser() ? QStringLiteral("data folder: %1 (per user: the program folder %2 cannot be written)")
                                      .arg(dataFolder(), programFolder())
                                : QStringLiteral("data folder: %1 (the program folder)").arg(dataFolder()));
    for (const QString& problem : problems) {
        Trace(QStringLiteral("command line: ") + problem);
        tellConsole(problem);
    }
    Trace(QStringLiteral("本地配置保存目录:") + s.savePath);
    Trace(QStringList{QStringLiteral("程序版本:"), QStringLiteral("orvbox"), QString::number(revisionNumber())});
    letPendingRun();
    InstallComponents();

    if (s.asrTest)
        return RunRecognitionTest(s.asrTestFile);
    Trace(QStringLiteral("starting server"));
    Service service;
    platform::StopSignals stopSignals;
    QObject::connect(&stopSignals, &platform::StopSignals::stopRequested, &service, &Service::stopOnSignal);
    ClipCall clipCall(service);
    MainWindow window;
    // Open before the port, so a client that found the port finds the channel too.
    InstanceChannel channel;
    QObject::connect(&channel, &InstanceChannel::showRequested, &service, [&service] {
        Trace(QStringLiteral("a second start asked for the window: shown"));
        service.setWindowVisible(true);
    });
    if (!channel.listen())
        Trace(QStringLiteral("a second start cannot ask for the window: its channel cannot be opened"));
    StartMainWindow(service, window, clipCall);
    const int code = QApplication::exec();
    DayLog::instance().flush();
    return code;
}

} // namespace

int main(int argc, char** argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    if (answeredAtOnce(args))
        return 0;
    platform::ensureRuntimeDir();
    if (!platform::hasDisplay())
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    if (args.contains(QLatin1String("--list-routes")))
        return listRoutes(false);
    if (args.contains(QLatin1String("--list-routes=markdown")))
        return listRoutes(true);

    Startup& s = startupBeforeStart();
#ifdef ORV_DEVELOPMENT_BUILD
    s.developmentBuild = true;
#endif
    s.localDataFolder = dataFolder();
    s.sipLog = true;
    // Read before the lock: the robot index names it. Reported once the day log is open.
    const QStringList problems = takeCommandLine(args);

    if (s.developmentBuild)
        platform::endOtherInstances(QStringLiteral("orvbox"));
    if (const int code = takeSingleInstance(); code >= 0)
        return code;
    platform::lowerToIdlePriority();
    if (!s.developmentBuild)
        platform::installFaultHandler(CrashHandler);
    return MainProc(problems);
}
