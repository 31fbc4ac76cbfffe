/*
 * Connects a recorder and a player, both built on the same call core, to the core's media hooks
 * and deferred queue, so call control reaches recording and playback only through these lambdas.
 * Each lambda holds a reference to a member of this object, so the hooks stay usable only while
 * this object exists.
 */
#include "media/call_media.h"

#include "base/clock.h"
#include "call/call_core.h"
#include "link/deferred_queue.h"

CallMedia::CallMedia(CallCore& core)
    : mRecorder(core)
    , mPlayer(core)
{
    Recorder& rec = mRecorder;
    Player& play = mPlayer;
    MediaHooks& media = core.media;
    media.isPlaying = [&play] { return play.mPlaying; };
    media.isRecording = [&rec] { return rec.mRecording; };
    media.forceStopPlay = [&play] { play.ForceStopPlay(); };
    media.DoCallRecord = [&rec] { rec.DoCallRecord(); };
    media.DoStopCallRecord = [&rec](bool speechTimeout) { rec.DoStopCallRecord(speechTimeout); };
    media.DoStopCallAllRecord = [&rec] { rec.DoStopCallAllRecord(); };
    media.DoStopDialRecord = [&rec] { rec.DoStopDialRecord(); };
    media.MakeConversationFolder = [&rec] { rec.MakeConversationFolder(); };
    media.conversationFolder = [&rec] { return rec.conversationFolder(); };
    // A file the line finished by itself: the next of a sequence, or the end of playback.
    media.filePlayed = [&play](const QString& file) {
        // During a sequence a finished file moves on to the next one. Otherwise playback stops as
        // ended, with noDelay set so no fade is applied.
        if (play.mSeqPlaying)
            play.PlayNextInSequence();
        else
            play.DoStopPlay(file, true, true, false);
    };
    media.recordingSeconds = [&rec]() -> qint64 {
        // Gives -1 when nothing is recording. Otherwise it gives the seconds so far: a start at
        // 100 and a now of 130 give 30.
        return rec.mRecording ? unixNow() - rec.mRecordStartTime : -1;
    };

    DeferredQueue& queue = core.deferred();
    queue.registerEntry(QStringLiteral("DoPlay"), [&play](const QStringList& args) {
        // The arguments arrive as text in the order the play route wrote them: file, online,
        // overlap. A missing one reads as an empty string. stopCurrent is always true and quiet
        // always false, so onStartPlay is sent.
        play.DoPlay(args.value(0), DeferredQueue::argToBool(args.value(1)),
                    DeferredQueue::argToBool(args.value(2)), true, false);
    });
    queue.registerEntry(QStringLiteral("DoPausePlay"), [&play](const QStringList&) { play.DoPausePlay(); });
    queue.registerEntry(QStringLiteral("DoResumePlay"), [&play](const QStringList&) { play.DoResumePlay(); });
}
