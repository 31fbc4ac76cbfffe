/*
 * Carries the voice box's events from the library's own thread to the main thread. The library
 * calls onLibraryEvent, which copies the record into a BoxEvent and posts it to whichever main
 * object is the current target. On the main thread this hook, installed as an event filter on that
 * object, passes each record to VoiceBoxDriver::ProcEvent. A generation number, shared under
 * gRouteMutex, ties each posted event to the hook that was hooked when it was posted. This lets a
 * hook that replaces an earlier one drop the earlier one's leftover events.
 */
#include "drivers/voicebox/voicebox_event_hook.h"

#include "base/log.h"
#include "drivers/voicebox/qnviccub.h"
#include "drivers/voicebox/voicebox_driver.h"
#include "drivers/voicebox/voicebox_library.h"

#include <QCoreApplication>
#include <cstring>
#include <mutex>

// A user event type, so the filter can tell box events apart from every other event sent to the
// main object.
const QEvent::Type VoiceBoxEventHook::kEventType = static_cast<QEvent::Type>(QEvent::User + 3024);

namespace {

// One record copied out of the library's callback.
class BoxEvent : public QEvent {
public:
    // The record is copied byte for byte, so the event still owns valid data after the library's
    // callback has returned.
    BoxEvent(const QnvEventRecord& source, quint64 generation)
        : QEvent(VoiceBoxEventHook::kEventType)
        , generation(generation)
    {
        std::memcpy(&record, &source, sizeof record);
    }

    QnvEventRecord record;
    // Compared in eventFilter with the hook's own generation; an event tagged with any other
    // generation is swallowed unhandled.
    quint64 generation;
};

// Where the library's thread posts to. The mutex makes clearing the target wait for a callback
// that is posting, so once ShutDown has cleared it no further event can be posted.
std::mutex gRouteMutex;
QObject* gTarget = nullptr;
// Generation of the hook that gTarget belongs to.
quint64 gTargetGeneration = 0;
// Only ever grows, so each HookZp gets a new number: the first hook gets 1 and a later one gets 2,
// and that later hook drops any event still queued with tag 1.
quint64 gLastGeneration = 0;

// Runs on the library's thread. It holds the mutex while posting, so UnHookZp cannot clear the
// target halfway through a post; postEvent takes ownership of the new event.
void onLibraryEvent(const QnvEventRecord* record)
{
    if (!record)
        return;
    std::lock_guard lock(gRouteMutex);
    if (!gTarget)
        return;
    QCoreApplication::postEvent(gTarget, new BoxEvent(*record, gTargetGeneration));
}

} // namespace

VoiceBoxEventHook::VoiceBoxEventHook(VoiceBoxLibrary& library, VoiceBoxDriver& driver,
                                     QObject* parent)
    : QObject(parent)
    , mLibrary(library)
    , mDriver(driver)
{
    Trace(QStringLiteral("cZPWindowsMsg initialize"));
}

VoiceBoxEventHook::~VoiceBoxEventHook()
{
    ShutDown();
    Trace(QStringLiteral("cZPWindowsMsg Terminate"));
}

void VoiceBoxEventHook::Init(QObject* mainObject)
{
    HookZp(mainObject);
}

void VoiceBoxEventHook::HookZp(QObject* mainObject)
{
    Trace(QStringLiteral("HookZp"));
    // A second call, or a null object, changes nothing and keeps the first generation.
    if (mHooked || !mainObject)
        return;
    mMainObject = mainObject;
    mainObject->installEventFilter(this);
    {
        std::lock_guard lock(gRouteMutex);
        mGeneration = ++gLastGeneration;
        gTarget = mainObject;
        gTargetGeneration = mGeneration;
    }
    mHooked = true;
}

bool VoiceBoxEventHook::subscribe(int channel)
{
    if (!mHooked)
        return false;
    mChannels.insert(channel);
    // The channel is recorded before the call, so UnHookZp unsubscribes it even when the library
    // reports failure; only a positive result counts as success.
    return mLibrary.subscribeEvents(channel, &onLibraryEvent) > 0;
}

void VoiceBoxEventHook::ShutDown()
{
    if (!mHooked)
        return;
    // Cleared first, so eventFilter drops anything still arriving, and the call from the
    // destructor does nothing after an explicit ShutDown.
    mHooked = false;
    UnHookZp();
}

void VoiceBoxEventHook::UnHookZp()
{
    Trace(QStringLiteral("UnHookZp"));
    {
        std::lock_guard lock(gRouteMutex);
        // The target is cleared only if it is still this hook's own, so a newer hook that has
        // taken over keeps receiving events.
        if (gTargetGeneration == mGeneration)
            gTarget = nullptr;
    }
    for (int channel : std::as_const(mChannels))
        mLibrary.subscribeEvents(channel, nullptr);
    mChannels.clear();
    if (mMainObject) {
        mMainObject->removeEventFilter(this);
        // Drops the box events still queued on the object, so none reaches ProcEvent after
        // shutdown.
        QCoreApplication::removePostedEvents(mMainObject, kEventType);
    }
    mMainObject.clear();
}

bool VoiceBoxEventHook::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != kEventType)
        return QObject::eventFilter(watched, event);
    auto* boxEvent = static_cast<BoxEvent*>(event);
    // Returning true consumes the event, so the main object itself never sees a box event.
    if (!mHooked || boxEvent->generation != mGeneration)
        return true;
    // ProcEvent may close the box, and with it this hook; nothing of the hook is touched after.
    const QnvEventRecord record = boxEvent->record;
    VoiceBoxDriver& driver = mDriver;
    driver.ProcEvent(record);
    return true;
}
