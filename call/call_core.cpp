/*
 * Builds and owns the call-control units and picks which registered line driver serves each
 * request. The constructor creates the line state machine, operations, detection, line-event
 * handler, softphone and cloud-call units, each given this core, and registers two deferred-queue
 * entries that replay NotifyState and CallTo by name. Driver lookup goes through driverFor, which
 * returns the first added driver whose kind matches and that takes the configured line. driver()
 * falls back to the first added driver, or to a do-nothing driver when none is added. Volume calls
 * split on sipActive: the SIP path keeps its levels in the core, and other paths go to the device.
 */
#include "call/call_core.h"

#include "base/log.h"
#include "base/process_state.h"
#include "base/settings.h"
#include "base/startup.h"
#include "call/call_events.h"
#include "call/call_line_events.h"
#include "call/call_operations.h"
#include "call/cloud_calls.h"
#include "call/device_detection.h"
#include "call/line_state_machine.h"
#include "call/softphone_calls.h"
#include "link/deferred_queue.h"

namespace {

// The line while no driver is registered: nothing opens, every operation does nothing.
class NoLineDriver : public HooklessLineDriver {
public:
    DeviceKind kind() const override { return NoDevice; }
    // Opening always fails, so callers see no device while no real driver is registered.
    bool open(bool) override { return false; }
    void close() override {}
    bool isOpen() const override { return false; }
    bool readHandset() override { return false; }
    void sendDtmf(const QString&) override {}
};

} // namespace

CallCore::CallCore(const CallHost& host)
    : mHost(host)
    , mMembers(host.members)
    , mEvents(std::make_unique<CallEvents>(host.link, host.members))
{
    // Each unit receives *this while the core is still being constructed. The units given
    // setParent(this) below are deleted by Qt with the core; the line-event handler and events are
    // held by unique_ptr instead.
    mLine = new LineStateMachine(*this);
    mOps = new CallOperations(*this);
    mDetection = new DeviceDetection(*this);
    mLineEvents = std::make_unique<CallLineEvents>(*this);
    mSoftphone = new SoftphoneCalls(*this);
    mSoftphone->setParent(this);
    mCloudCalls = new CloudCalls(*this);
    mCloudCalls->setParent(this);
    mNoDriver = std::make_unique<NoLineDriver>();
    mLine->setParent(this);
    mOps->setParent(this);
    mDetection->setParent(this);
    // In AI mode the handset counts as present from the start, which matches microphoneUnplugged
    // never clearing the flag in that mode.
    mMembers.mMicIn = startup().aiMode;

    DeferredQueue& queue = deferred();
    // Deferred entries carry their arguments as strings. Argument 0 becomes the state through
    // toInt, so a missing or non-numeric value gives 0. Argument 1 is the type text, and the
    // replay always reports success as false.
    queue.registerEntry(QStringLiteral("NotifyState"), [this](const QStringList& args) {
        mLine->NotifyState(args.value(0).toInt(), args.value(1), false);
    });
    queue.registerEntry(QStringLiteral("CallTo"), [this](const QStringList& args) {
        // The second argument is parsed by argToBool into CallTo's refused flag.
        mOps->CallTo(args.value(0), DeferredQueue::argToBool(args.value(1)));
    });
}

CallCore::~CallCore() = default;

LineEvents& CallCore::lineEvents()
{
    return *mLineEvents;
}

LineDriver* CallCore::driverFor(DeviceKind kind)
{
    // The scan runs in the order drivers were added, so when two drivers of one kind both take the
    // configured line, the earlier one wins.
    for (const auto& driver : mDrivers) {
        if (driver->kind() == kind && driver->takesConfiguredLine())
            return driver.get();
    }
    return nullptr;
}

LineDriver* CallCore::lineInUse()
{
    return driverFor(static_cast<DeviceKind>(deviceKind));
}

bool CallCore::hookLine()
{
    const LineDriver* line = lineInUse();
    return line && line->hasHook();
}

LineDriver& CallCore::driver()
{
    if (LineDriver* current = lineInUse())
        return *current;
    // With no driver added, NoLineDriver absorbs every call; otherwise the first added driver
    // answers even when it is not open.
    return mDrivers.empty() ? *mNoDriver : *mDrivers.front();
}

void CallCore::closeLine()
{
    TraceDebug(QStringLiteral("Enter CloseDevice"));
    // The line-check timer is left untouched while the process is quitting.
    if (!processState().quitting)
        mLine->tmrLineCheck().stop();
    // When no driver serves the kind in use, nothing is closed; only the SIP kind gets a message.
    if (LineDriver* current = lineInUse())
        current->close();
    else if (deviceKind == SipDevice)
        showMsg(QStringLiteral("软电话控制已关闭"));
    TraceDebug(QStringLiteral("Leave CloseDevice"));
}

void CallCore::setSpeakerVolume(int level)
{
    // On the SIP line the level is the agent's headset's, heard at once.
    if (sipActive()) {
        // The level is stored before it is pushed, so speakerVolume reads it back even when no SIP
        // driver takes the line.
        mSpkLevel = level;
        if (LineDriver* sip = driverFor(SipDevice))
            sip->setCallSpeakerLevel(level);
    } else
        driver().setSpeakerVolume(level);
    showMsg(QStringLiteral("设置耳机音量值到:") + QString::number(level));
}

void CallCore::setMicVolume(int level)
{
    if (sipActive()) {
        mMicLevel = level;
        if (LineDriver* sip = driverFor(SipDevice))
            sip->setCallMicLevel(level);
    } else
        driver().setMicVolume(level);
    showMsg(QStringLiteral("设置麦克音量值到:") + QString::number(level));
}

int CallCore::speakerVolume()
{
    const int level = sipActive() ? mSpkLevel : driver().speakerVolume();
    // Each read also stores the level in settings, so every query persists the current value.
    settings().set(QStringLiteral("spkAM"), level);
    showMsg(QStringLiteral("耳机音量:") + QString::number(level));
    return level;
}

int CallCore::micVolume()
{
    const int level = sipActive() ? mMicLevel : driver().micVolume();
    settings().set(QStringLiteral("micAM"), level);
    showMsg(QStringLiteral("麦克音量:") + QString::number(level));
    return level;
}

DeferredQueue& CallCore::deferred()
{
    return mHost.deferred;
}

CallEvents& CallCore::events()
{
    return *mEvents;
}

Settings& CallCore::settings()
{
    return mHost.settings;
}

WorkingValues& CallCore::values()
{
    return mHost.values;
}

bool CallCore::sipActive() const
{
    // The flag is read through the host's bool reference, so the value is the service's own and
    // changes made there show up here.
    return mHost.sipActive;
}

void CallCore::setSipActive(bool on)
{
    mHost.sipActive = on;
}
