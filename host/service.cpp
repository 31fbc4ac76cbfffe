/*
 * Builds the service and runs its start and its close. The constructor wires the link's two
 * message handlers to the processor and creates the call core with references to the shared
 * members and callbacks into the service. After that it adds call media, line drivers and routes.
 * Form_Load logs, builds the caption, opens the listening ports through OpenServer and checks for
 * debug mode. Closing goes Form_QueryUnload, then ShutdownService, then Form_Unload; unload chains
 * these, and stopOnSignal hangs up a live call first. applySettings and readSipAccount build a
 * fresh ConfigContext over the current device on each call.
 */
#include "host/service.h"

#include "base/log.h"
#include "base/process_state.h"
#include "base/startup.h"
#include "base/user_settings_store.h"
#include "base/user_notice.h"
#include "base/waits.h"
#include "call/call_core.h"
#include "call/call_operations.h"
#include "call/device_detection.h"
#include "host/console.h"
#include "host/web_app_notifier.h"
#include "media/call_media.h"
#include "platform/platform.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

namespace {
// Set by the constructor and cleared only by the instance it points to, so instance() returns null
// before construction and after destruction.
Service* gService = nullptr;

const char* kApplicationTitle = "orvbox";
// How long a stop request lets the line report the hang-up before closing the device.
constexpr int kStopHangupWaitMs = 3000;
// How long the user sees that no port could be opened; the process waits as long before it ends.
constexpr int kNoPortNoticeSeconds = 3;
} // namespace

// mRouter and mProcessor are built from mLink, and the class declares mLink before them, so it
// already exists when they take it.
Service::Service()
    : mRouter(mLink)
    , mProcessor(mLink, mRouter)
{
    gService = this;
    mLink.setMessageHandler([this](int n, const QString& text) { mProcessor.ProcessMessage(n, text); });
    // The processor's return value goes back to the link, so it decides whether a message is
    // handled immediately.
    mLink.setImmediateHandler([this](int n, const QString& text) { return mProcessor.processIfImmediate(n, text); });
    // The call core must exist before the steps below: the routes dereference mCallCore.
    mCallCore = std::make_unique<CallCore>(CallHost{
        mCall, mDeferred, mLink, mSettings, mValues, mSipActive,
        [this](bool print, bool skipSip) { applySettings(print, skipSip); },
        [this] { readSipAccount(); },
        [this](const QString& folder) { WriteConfigLog(mSettings, folder); }});
    addCallMedia();
    registerLineDrivers();
    // Runs last because it dereferences both mCallCore and mCallMedia.
    registerRoutes();
}

CallEvents& Service::events()
{
    return mCallCore->events();
}

Service::~Service()
{
    // Only the registered instance clears the pointer, so destroying another Service leaves it in
    // place.
    if (gService == this)
        gService = nullptr;
}

void Service::hangupForFault()
{
    mCallCore->ops().DoHangup(false, false);
}

Service* Service::instance()
{
    return gService;
}

void Service::buildCaption()
{
    const Startup& s = startup();
    const int robotIndex = processState().robotIndex;
    // The version always appears; device and number are added only when set. With revision 12, no
    // MAC and robot index 2 the caption is "orvbox-版本:12 -编号:2".
    mCaption = QLatin1String(kApplicationTitle) + QStringLiteral("-版本:") + QString::number(revisionNumber());
    if (!s.deviceMac.isEmpty())
        mCaption += QStringLiteral(" -设备:") + s.deviceMac;
    if (robotIndex > 0)
        mCaption += QStringLiteral(" -编号:") + QString::number(robotIndex);
    emit captionChanged(mCaption);
}

void Service::setWindowVisible(bool visible)
{
    mWindowVisible = visible;
    emit windowVisibilityRequested(visible);
}

void Service::Form_Load()
{
    const Startup& s = startup();
    // If quitting was already set before loading, the load goes straight to closing.
    if (processState().quitting) {
        unload();
        return;
    }
    PrintInForm(QStringLiteral("日志保存路径:") + DayLog::instance().path());
    if (!s.deviceMac.isEmpty())
        Trace(QStringLiteral("配置的设备的Mac地址:") + s.deviceMac + QStringLiteral(", 端口:")
              + QString::number(processState().robotIndex));
    buildCaption();
    // The recording folder exists from the start, so the user can open it at once.
    QDir().mkpath(mValues.line.recordFolder);
    {
        QSettings store = userSettingsStore();
        // "N" is used when the key is missing; the block ends the QSettings object at once.
        mDevicesOpts = store.value(QStringLiteral("Setting/DevicesOpts"), QStringLiteral("N")).toString();
    }
    letPendingRun();
    // Form_Unload removes this file on a normal exit, so finding it at load means the last run did
    // not get there.
    if (QFile::exists(dataFolder() + QStringLiteral("running.txt")))
        PrintInForm(QStringLiteral("上次服务进程非自然退出，已清理残留"));
    Trace(QStringLiteral("server is starting"));
    OpenServer();
    PrintInForm(QStringLiteral("Socket服务启动成功，服务端口: ") + QString::number(mPort));
    letPendingRun();
    // A debug.txt in the data folder shows the window and turns on SIP logging.
    if (QFile::exists(dataFolder() + QStringLiteral("debug.txt"))) {
        PrintInForm(QStringLiteral("调试模式启动，显示窗口"));
        setWindowVisible(true);
        mValues.sip.sipLog = true;
    }
}

void Service::OpenServer()
{
    const Startup& s = startup();
    // A port given at start is tried alone (false). Otherwise the search starts at kDefaultPort
    // (true), and mPort takes the port the call leaves.
    if (s.listenPort > 0) {
        int port = s.listenPort;
        if (!mLink.TryListen(port, false)) {
            Trace(QStringLiteral("指定的服务端口 ") + QString::number(port)
                  + QStringLiteral(" 已被占用，服务结束退出，请指定其他端口号再试"));
            tellConsole(QStringLiteral("port %1 on 127.0.0.1 is taken; the service cannot start. "
                                       "Choose another port with --l=PORT.")
                            .arg(port));
            // Events still pending run for half a second before the process ends with the failure
            // code.
            pumpWait(500);
            unload(kExitCouldNotStart);
            return;
        }
        mPort = port;
    } else {
        int port = kDefaultPort;
        if (!mLink.TryListen(port, true)) {
            const QString text = QStringLiteral("可用服务端口范围均被占用，请重启系统后重试！");
            tellConsole(QStringLiteral("no free port from %1 upwards on 127.0.0.1; the service cannot start. "
                                       "Free a port or choose one with --l=PORT.")
                            .arg(kDefaultPort));
            // The notice stays for kNoPortNoticeSeconds and the wait matches it: 3 seconds is 3000
            // ms.
            showCountdownMessage(text, kNoPortNoticeSeconds);
            pumpWait(kNoPortNoticeSeconds * 1000);
            unload(kExitCouldNotStart);
            return;
        }
        mPort = port;
    }
    mLink.SelfTestConnection();
    openWebSocketPort();
    // Development builds skip the 3-second pause and the web-application notice.
    if (s.developmentBuild)
        return;
    pumpWait(3000);
    // A web-application port of 0 means nobody is told which port the service took.
    if (s.webAppPort > 0)
        orv::webapp::NotifyWebAppPort(s.webAppPort, mPort);
}

void Service::openWebSocketPort()
{
    Settings fromFile;
    // Reads config.ini afresh rather than mSettings. A WebSocket port given at start wins over the
    // file's, and a port of 0 or less means no WebSocket.
    fromFile.MergeSettings(LoadConfig(dataFolder() + QStringLiteral("config.ini")));
    const WebSocketSettings ws = readWebSocketSettings(fromFile);
    WebSocketLink::Options options;
    options.port = startup().webSocketPort > 0 ? startup().webSocketPort : ws.port;
    if (options.port <= 0)
        return;
    // Each origin that set() refuses is logged, clipped to 200 characters, and left out.
    for (const QString& refused : options.origins.set(ws.origins))
        Trace(QStringLiteral("webSocketOrigins: ") + clipForLog(refused, 200)
              + QStringLiteral(" is not an origin (scheme://host or scheme://host:port, or null); left out"));
    options.servesConsole = ws.servesConsole;
    // Failing here does not stop the service; it keeps running on its TCP port.
    if (!mLink.listenWebSocket(options)) {
        Trace(QStringLiteral("WebSocket port ") + QString::number(options.port)
              + QStringLiteral(" on 127.0.0.1 cannot be used; browser clients cannot connect"));
        tellConsole(QStringLiteral("WebSocket port %1 on 127.0.0.1 cannot be used; the service runs without it.")
                        .arg(options.port));
        return;
    }
    PrintInForm(QStringLiteral("WebSocket服务启动成功，服务端口: ") + QString::number(options.port)
                + QStringLiteral(", allowed origins: ")
                + (options.origins.isEmpty() ? QStringLiteral("(none)") : options.origins.entries().join(QLatin1Char(' ')))
                + (options.servesConsole ? QStringLiteral(", console page at /") : QString()));
}

bool Service::Form_QueryUnload(bool fromUser)
{
    ProcessState& state = processState();
    // A request that comes after quitting is set goes on without repeating the shutdown.
    if (state.quitting)
        return true;
    // In a normal build the close box only hides the window, and returning false stops the close.
    if (fromUser && !startup().developmentBuild) {
        setWindowVisible(false);
        return false;
    }
    // Before quitting: once it is set every wait ends at once, and the units' last notices
    // (the clipboard watcher tells the web application it is off) could not go out.
    emit shutdownStarted();
    state.quitting = true;
    ShutdownService();
    return true;
}

void Service::ShutdownService()
{
    // Sent again because the "unload" route reaches this directly, with no earlier signal.
    emit shutdownStarted();
    // Closes the line first, then the softphone, then the listening server.
    mCallCore->closeLine();
    shutdownSoftphone();
    mLink.CloseServer();
}

void Service::Form_Unload(int exitCode)
{
    {
        QSettings store = userSettingsStore();
        // The device number is stored for the next start.
        store.setValue(QStringLiteral("Setting/DeviceNumber"), mCall.mDeviceNumber);
        store.sync();
    }
    QFile::remove(dataFolder() + QStringLiteral("running.txt"));
    // A development build leaves the event loop with the exit code. Otherwise the log is flushed
    // first, because the process ends at once.
    if (startup().developmentBuild) {
        QCoreApplication::exit(exitCode);
        return;
    }
    Trace(QStringLiteral("start exit process"));
    DayLog::instance().flush();
    platform::exitNow(exitCode);
}

void Service::unload(int exitCode)
{
    // Passing false keeps the close from being turned into a window hide; the return value is not
    // needed.
    Form_QueryUnload(false);
    Form_Unload(exitCode);
}

void Service::stopOnSignal(const QString& signalName)
{
    if (processState().quitting)
        return;
    Trace(signalName + QStringLiteral(" received, closing"));
    const int state = mCall.mState;
    // Ready, Initializing and NoRington are the states with no call to hang up.
    if (state != Ready && state != Initializing && state != NoRington) {
        // The hang-up ends the recordings and reports them before the device closes.
        mCallCore->ops().DoHangup(false, false);
        // Waits at most 3000 ms and ends early once the line is back at Ready.
        interruptibleWait(kStopHangupWaitMs, [this] { return mCall.mState == Ready; });
    }
    unload();
}

void Service::readSipAccount()
{
    // mDevice is mNoDevice whenever no driver has set itself.
    ConfigContext ctx{mSettings, mValues, *mDevice};
    ApplySipAccount(ctx);
}

void Service::applySettings(bool print, bool skipSip)
{
    ConfigContext ctx{mSettings, mValues, *mDevice};
    ctx.sipActive = mSipActive;
    ctx.reconnectSip = reconnectSip;
    ctx.selectSipDevice = [this] {
        // Switches the detection only when the softphone is not already selected.
        if (mCallCore->detection().selected() != DeviceChoice::Softphone)
            mCallCore->detection().select(DeviceChoice::Softphone);
    };
    // True when a driver is registered for the SIP device.
    ctx.sipLibraryExists = [this] { return mCallCore->driverFor(SipDevice) != nullptr; };
    ctx.caption = [this] { return mCaption; };
    ctx.setCaption = [this](const QString& caption) {
        // The caption is stored and announced together, so a window shows the new caption.
        mCaption = caption;
        emit captionChanged(mCaption);
    };
    ApplySettings(ctx, print, skipSip);
}
