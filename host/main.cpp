// The orvbox service: start-up, single instance and the main window's life.
#include "base/components.h"
#include "base/log.h"
#include "base/process_state.h"
#include "base/startup.h"
#include "base/waits.h"
#include "desktop/clip_call.h"
#include "host/command_line.h"
#include "host/console.h"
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
#include <QStringList>
#include <QTimer>
#include <cstdio>
#include <memory>

namespace {

void CrashHandler()
{
    if (Service* service = Service::instance())
        service->hangupForFault();
    Trace(QStringLiteral("start exit process when system error"));
    DayLog::instance().flush();
}

void StartMainWindow(Service& service, MainWindow& window, ClipCall& clipCall)
{
    const bool show = QFile::exists(programFolder() + QStringLiteral("show.txt"))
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

int MainProc(const QStringList& args)
{
    const Startup& s = startup();
    Trace(QStringLiteral("start MainProc"));
    const QStringList problems = takeCommandLine(args);

    DayLog::instance().open(programFolder() + QStringLiteral("logs"));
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
    s.localDataFolder = programFolder();

    if (s.developmentBuild)
        platform::endOtherInstances(QStringLiteral("orvbox"));
    QString lockError;
    switch (platform::acquireSingleInstance(programFolder(), &lockError)) {
    case platform::InstanceLock::Acquired:
        break;
    case platform::InstanceLock::HeldByAnother:
        tellConsole(QStringLiteral("another instance is already running in %1; this one ends.").arg(programFolder()));
        return 0;
    case platform::InstanceLock::Failed:
        tellConsole(QStringLiteral("cannot write in the program folder %1 (%2); the service cannot start.")
                        .arg(programFolder(), lockError));
        return Service::kExitCouldNotStart;
    }
    platform::lowerToIdlePriority();
    s.sipLog = true;
    if (!s.developmentBuild)
        platform::installFaultHandler(CrashHandler);
    return MainProc(args);
}
