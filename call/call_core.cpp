#include "call/call_core.h"

#include "call/call_operations.h"
#include "call/device_detection.h"
#include "call/line_state_machine.h"
#include "drivers/voicebox/voicebox_driver.h"
#include "host/service.h"
#include "host/startup.h"
#include "link/deferred_queue.h"

CallCore::CallCore(Service& service)
    : mService(service)
    , mMembers(service.call())
{
    mLine = new LineStateMachine(*this);
    mOps = new CallOperations(*this);
    mDetection = new DeviceDetection(*this);
    mBox = new VoiceBoxDriver(*this);
    mLine->setParent(this);
    mOps->setParent(this);
    mDetection->setParent(this);
    mBox->setParent(this);
    mMembers.mMicIn = startup().aiMode;

    DeferredQueue& queue = deferred();
    queue.registerEntry(QStringLiteral("NotifyState"), [this](const QStringList& args) {
        mLine->NotifyState(args.value(0).toInt(), args.value(1), false);
    });
    queue.registerEntry(QStringLiteral("CallTo"), [this](const QStringList& args) {
        mOps->CallTo(args.value(0));
    });
}

CallCore::~CallCore() = default;

DeferredQueue& CallCore::deferred()
{
    return mService.deferred();
}

EventNotifier& CallCore::events()
{
    return mService.events();
}

Settings& CallCore::settings()
{
    return mService.settings();
}

WorkingValues& CallCore::values()
{
    return mService.values();
}

bool CallCore::sipActive() const
{
    return mService.sipActive();
}

void CallCore::setSipActive(bool on)
{
    mService.setSipActive(on);
}

void CallCore::setPrompt(const QString& text)
{
    mView.prompt = text;
    emit lineViewChanged();
}
