#pragma once
#include "base/settings.h"
#include "call/call_members.h"
#include "drivers/device_port.h"
#include "host/apply_settings.h"
#include "link/deferred_queue.h"
#include "link/link_server.h"
#include "link/message_processor.h"
#include "link/request_router.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

// The service core: owns the client link, the deferred queue, the settings and the shared call
// members, and runs loading and closing. It has no widgets; a window, when there is one, renders
// its state and forwards the user's clicks.
class CallCore;
class CallEvents;
class CallMedia;

class Service : public QObject {
    Q_OBJECT
public:
    static constexpr int kDefaultPort = 30358;
    // Exit code of a start that could not listen: a failure must not look like a normal close.
    static constexpr int kExitCouldNotStart = 1;

    Service();
    ~Service() override;

    static Service* instance();

    void Form_Load();
    // Closing: from the close box (fromUser) a running service only hides its window.
    // Returns true when the close goes on.
    bool Form_QueryUnload(bool fromUser);
    void ShutdownService();
    void Form_Unload(int exitCode = 0);
    // Closes as the program does: the close goes on and the process ends.
    void unload(int exitCode = 0);
    // A request to stop from outside (service manager, Ctrl+C): a call still up is hung up
    // first, then the service closes as "close" does.
    void stopOnSignal(const QString& signalName);

    void OpenServer();

    bool windowVisible() const { return mWindowVisible; }
    void setWindowVisible(bool visible);
    QString caption() const { return mCaption; }

    LinkServer& link() { return mLink; }
    DeferredQueue& deferred() { return mDeferred; }
    RequestRouter& router() { return mRouter; }
    CallEvents& events();
    CallMembers& call() { return mCall; }
    Settings& settings() { return mSettings; }
    int port() const { return mPort; }

    // Best-effort hang-up for the fault handler.
    void hangupForFault();
    CallCore& callCore() { return *mCallCore; }
    // Settings file and dictionary into working values, device parameters and the SIP account.
    void applySettings(bool print, bool skipSip);
    // The SIP account's part of the settings alone, without restarting the line.
    void readSipAccount();
    WorkingValues& values() { return mValues; }
    // The device that configuration talks to; the voice-box driver sets itself while open.
    void setDevicePort(DevicePort* device) { mDevice = device ? device : &mNoDevice; }
    bool sipActive() const { return mSipActive; }
    void setSipActive(bool on) { mSipActive = on; }
    // Restarts the SIP library with new account values; set by the SIP driver.
    std::function<void()> reconnectSip;

signals:
    void windowVisibilityRequested(bool visible);
    void captionChanged(const QString& caption);
    // Closing has begun: the units that live beside the service let go of what they hold. Sent
    // once before quitting is set and again by ShutdownService, so a unit lets go only once.
    void shutdownStarted();

private:
    void registerRoutes();
    void registerCatchUpRoutes();
    void registerLineDrivers();
    void addCallMedia();
    // Logs the softphone's account out and stops its library; set by the SIP driver.
    std::function<void()> shutdownSoftphone = [] {};
    void openWebSocketPort();
    void buildCaption();

    LinkServer mLink;
    DeferredQueue mDeferred;
    RequestRouter mRouter;
    MessageProcessor mProcessor;
    CallMembers mCall;
    Settings mSettings;
    WorkingValues mValues;
    NullDevicePort mNoDevice;
    DevicePort* mDevice = &mNoDevice;
    bool mSipActive = true;
    int mPort = 0;
    bool mWindowVisible = false;
    QString mCaption;
    QString mDevicesOpts;
    std::unique_ptr<CallCore> mCallCore;
    // Refers to the call core, so it goes first.
    std::unique_ptr<CallMedia> mCallMedia;
};
