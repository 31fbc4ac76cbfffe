// The orvbox service: start-up, single instance and the main window's life.
#include "host/command_line.h"
#include "host/components.h"
#include "host/log.h"
#include "host/service.h"
#include "host/startup.h"
#include "host/waits.h"
#include "platform/platform.h"
#include "ui/main_window.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <memory>

namespace {

void CrashHandler()
{
    if (Service* service = Service::instance())
        service->hangupForFault();
    Trace(QStringLiteral("start exit process when system error"));
    DayLog::instance().flush();
}

void StartMainWindow(Service& service, MainWindow& window)
{
    Startup& s = startup();
    const bool show = QFile::exists(programFolder() + QStringLiteral("show.txt"))
                      || s.showArg == QLatin1String("show");
    s.mainWindowLoaded = true;
    window.attach(service);
    if (show)
        service.setWindowVisible(true);
    service.Form_Load();
}

int MainProc(int argc, char** argv)
{
    Startup& s = startup();
    Trace(QStringLiteral("start MainProc"));
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    parseCommandLine(args.join(QLatin1Char(' ')), s);

    DayLog::instance().open(programFolder() + QStringLiteral("logs"));
    if (!s.savePath.isEmpty())
        s.localDataFolder = s.savePath;
    Trace(QStringLiteral("本地配置保存目录:") + s.savePath);
    Trace(QStringList{QStringLiteral("程序版本:"), QStringLiteral("orvbox"), QString::number(revisionNumber())});
    letPendingRun();
    InstallComponents();

    if (s.asrTest) {
        // The recognition test window is a separate tool that this build does not carry.
        Trace(QStringLiteral("识别测试模式不可用，服务未启动"));
        DayLog::instance().flush();
        return 0;
    }
    Trace(QStringLiteral("starting server"));
    Service service;
    MainWindow window;
    StartMainWindow(service, window);
    const int code = QApplication::exec();
    DayLog::instance().flush();
    return code;
}

} // namespace

int main(int argc, char** argv)
{
    if (!platform::hasDisplay())
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);

    Startup& s = startup();
#ifdef ORV_DEVELOPMENT_BUILD
    s.developmentBuild = true;
#endif
    s.localDataFolder = programFolder();

    if (s.developmentBuild)
        platform::endOtherInstances(QStringLiteral("orvbox"));
    if (!platform::acquireSingleInstance(programFolder()))
        return 0;
    platform::lowerToIdlePriority();
    s.sipLog = true;
    s.hangupNoDelay = true;
    if (!s.developmentBuild)
        platform::installFaultHandler(CrashHandler);
    return MainProc(argc, argv);
}
