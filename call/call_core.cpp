#include "call/call_core.h"

#include "call/call_operations.h"
#include "call/device_detection.h"
#include "call/line_state_machine.h"
#include "drivers/voicebox/voicebox_driver.h"
#include "host/service.h"
#include "host/startup.h"
#include "host/clock.h"
#include "link/deferred_queue.h"
#include "media/player.h"
#include "media/recorder.h"

CallCore::CallCore(Service& service)
    : mService(service)
    , mMembers(service.call())
{
    mLine = new LineStateMachine(*this);
    mOps = new CallOperations(*this);
    mDetection = new DeviceDetection(*this);
    mBox = new VoiceBoxDriver(*this);
    mRecorder = new Recorder(*this);
    mPlayer = new Player(*this);
    mRecorder->setParent(this);
    mPlayer->setParent(this);
    mLine->setParent(this);
    mOps->setParent(this);
    mDetection->setParent(this);
    mBox->setParent(this);
    mMembers.mMicIn = startup().aiMode;
    connectMedia();

    DeferredQueue& queue = deferred();
    queue.registerEntry(QStringLiteral("NotifyState"), [this](const QStringList& args) {
        mLine->NotifyState(args.value(0).toInt(), args.value(1), false);
    });
    queue.registerEntry(QStringLiteral("CallTo"), [this](const QStringList& args) {
        mOps->CallTo(args.value(0));
    });
}

CallCore::~CallCore() = default;

void CallCore::connectMedia()
{
    Recorder& rec = *mRecorder;
    Player& play = *mPlayer;
    media.isPlaying = [&play] { return play.mPlaying; };
    media.isRecording = [&rec] { return rec.mRecording; };
    media.forceStopPlay = [&play] { play.ForceStopPlay(); };
    media.DoCallRecord = [&rec] { rec.DoCallRecord(); };
    media.DoStopCallRecord = [&rec](bool speechTimeout) { rec.DoStopCallRecord(speechTimeout); };
    media.DoStopCallAllRecord = [&rec] { rec.DoStopCallAllRecord(); };
    media.DoStopDialRecord = [&rec] { rec.DoStopDialRecord(); };
    media.MakeConversationFolder = [&rec] { rec.MakeConversationFolder(); };
    media.conversationFolder = [&rec] { return rec.conversationFolder(); };
    media.recordingSeconds = [&rec]() -> qint64 {
        return rec.mRecording ? unixNow() - rec.mRecordStartTime : -1;
    };

    DeferredQueue& queue = deferred();
    queue.registerEntry(QStringLiteral("DoPlay"), [&play](const QStringList& args) {
        play.DoPlay(args.value(0), DeferredQueue::argToBool(args.value(1)),
                    DeferredQueue::argToBool(args.value(2)), true, false);
    });
    queue.registerEntry(QStringLiteral("DoPausePlay"), [&play](const QStringList&) { play.DoPausePlay(); });
    queue.registerEntry(QStringLiteral("DoResumePlay"), [&play](const QStringList&) { play.DoResumePlay(); });
    mService.stopPlay = [&play](const QString& file, bool noDelay) { play.stopPlayRequest(file, noDelay); };
}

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
