/*
 * Plays audio files into the line in use: through the softphone on a SIP device, otherwise through
 * a playback handle kept per driver channel. Its public fields hold the playback state that the
 * media hooks and the line snapshot read. DoPlay starts a file and sends onStartPlay. DoStopPlay
 * stops it and sends onPlayed. A comma-separated list runs as a sequence: the line's filePlayed
 * hook calls PlayNextInSequence, which starts each further file quietly. The sequence reports one
 * start and one end. Pause and resume only flip mPaused and call the driver when a channel handle
 * exists.
 */
#include "media/player.h"

#include "base/clock.h"
#include "base/log.h"
#include "base/startup.h"
#include "base/waits.h"
#include "base/working_values.h"
#include "call/call_core.h"
#include "call/call_events.h"

#include <QFileInfo>
#include <cmath>

namespace {

QString flag(bool b)
{
    return b ? QStringLiteral("True") : QStringLiteral("False");
}

// Rounds halves to even, as the fade-out steps are specified.
int roundEven(double v)
{
    // Relies on the default floating-point rounding mode, round to nearest even: 2.5 gives 2 and
    // 3.5 gives 4.
    return static_cast<int>(std::nearbyint(v));
}

} // namespace

Player::Player(CallCore& core)
    : mCore(core)
{
}

Player::ChannelPlayback& Player::channel()
{
    // QHash::operator[] creates the channel's entry with handle 0 on first use.
    return mChannels[mCore.driver().channel()];
}

void Player::NotifyStartPlay()
{
    mCore.events().NotifyStartPlay({mPlayFileName, mPlayStartTime, 0, {}});
}

void Player::NotifyPlayed()
{
    mCore.events().NotifyPlayed({mPlayFileName, mPlayStartTime, mPlayStopTime, {}});
}

void Player::ForceStopPlay()
{
    // An empty file with force set also ends a running sequence, which a plain stop with an empty
    // file would leave running.
    DoStopPlay(QString(), false, false, true);
}

void Player::DoPlay(const QString& file, bool online, bool overlap, bool stopCurrent, bool quiet)
{
    TraceDebug(QStringLiteral("Enter DoPlay, mPlaying=") + flag(mPlaying) + QStringLiteral(" file=") + mPlayFileName);
    // Online playback needs a conversation. Offline playback (the loudspeaker route) does not.
    if (online && !mCore.m().mInConversation) {
        TraceDebug(QStringLiteral("Leave DoPlay, not in conversation") + QStringLiteral(" file=") + mPlayFileName);
        return;
    }
    if (file.isEmpty()) {
        mPlayFileName.clear();
        ForceStopPlay();
        TraceDebug(QStringLiteral("Leave DoPlay, no mPlayFileName"));
        return;
    }
    // Any comma turns the text into a sequence. The split items hold no comma, so they come back
    // here as single files.
    if (file.contains(QLatin1Char(','))) {
        DoPlaySequence(file);
        return;
    }
    if (mPlaying) {
        // The same file in any letter case is neither restarted nor reported again.
        if (file.compare(mPlayFileName, Qt::CaseInsensitive) == 0) {
            TraceDebug(QStringLiteral("Leave DoPlay, same file alread playing, mPlaying=") + flag(mPlaying)
                       + QStringLiteral(" file=") + mPlayFileName);
            return;
        }
        // With stopCurrent false, as when a sequence moves on, mPlaying stays set. The previous
        // file is not reported as played.
        if (stopCurrent)
            DoStopPlay(mPlayFileName, false, false, false);
    }
    if (!QFileInfo::exists(file)) {
        Trace(QStringLiteral("play error! file not exists:") + file);
        return;
    }
    mPlaying = true;
    const bool ai = startup().aiMode;
    // In AI mode, unless the whole call is recorded, the call recording is stopped before a prompt
    // plays.
    if (ai && !startup().aiWholeCall && mCore.media.DoStopCallRecord)
        mCore.media.DoStopCallRecord(false);
    mPlayStartTime = unixNow();
    mPlayFileName = file;

    const WorkingValues& values = mCore.values();
    if (mCore.deviceKind == SipDevice) {
        // Softphone playback starts only when SIP is active, but mPlaying and the start are
        // recorded either way.
        if (LineDriver* sip = mCore.lineInUse(); sip && mCore.sipActive())
            sip->play(file);
        showMsg(QStringLiteral("开始播放文件:") + file, true);
    } else if (LineDriver* inUse = mCore.lineInUse()) {
        LineDriver& line = *inUse;
        letPendingRun();
        // Offline plays also on the loudspeaker. Online outside AI mode plays to the earphone. In
        // AI mode it plays to the loudspeaker only when configured, otherwise the route is left
        // unchanged.
        if (!online)
            line.routeAudio(AudioRoute::LoudspeakerToo);
        else if (!ai)
            line.routeAudio(AudioRoute::Earphone);
        else if (values.line.playOnLoudspeaker)
            line.routeAudio(AudioRoute::Loudspeaker);
        letPendingRun();
        ChannelPlayback& ch = channel();
        // Without overlap, the channel's previous playback is stopped before the new handle
        // replaces it.
        if (!overlap)
            line.stopPlayback(ch.handle);
        ch.handle = line.play(file);
        // A handle of 0 or below means the line did not start the file, so the file is not stored
        // on the channel.
        if (ch.handle <= 0) {
            showMsg(QStringLiteral("播放文件失败: ") + file, true);
        } else {
            ch.file = file;
            if (ai && online)
                line.setPlaybackVolume(ch.handle, values.line.filePlayVolumn);
            showMsg(QStringLiteral("开始播放文件: ") + file, true);
        }
    }
    mCore.announceChange();
    // quiet is set for later files of a sequence, so clients get one onStartPlay for the whole
    // list.
    if (!quiet)
        NotifyStartPlay();
    TraceDebug(QStringLiteral("Leave DoPlay, mPlaying=") + flag(mPlaying) + QStringLiteral(" file=") + mPlayFileName);
}

void Player::DoStopPlay(const QString& file, bool noDelay, bool ended, bool force)
{
    TraceDebug(QStringLiteral("Enter DoStopPlay, mPlaying=") + flag(mPlaying) + QLatin1Char(',') + mPlayFileName);
    if (mPlaying) {
        // An empty file during a sequence stops it only when forced. Otherwise the request leaves
        // the sequence playing.
        if (file.isEmpty() && mSeqPlaying) {
            if (force) {
                TraceDebug(QStringLiteral("Force DoStopPlay in Seq Playing state"));
                DoStopPlaySequence();
            } else {
                TraceDebug(QStringLiteral("Leave DoStopPlay, in Seq Playing state"));
            }
            return;
        }
        mPlaying = false;
        mPaused = false;
        mPlayStopTime = unixNow();
        mCore.announceChange();
        const QString stoppedText = QStringLiteral("已停止播放, 播放时长:")
                                    + QString::number(mPlayStopTime - mPlayStartTime) + QLatin1Char(',') + mPlayFileName;
        const WorkingValues& values = mCore.values();
        LineDriver* inUse = mCore.lineInUse();
        if (mCore.deviceKind == SipDevice) {
            if (inUse && mCore.sipActive())
                stopSoftphonePlayback(*inUse, !noDelay && !ended);
            showMsg(stoppedText, true);
        } else if (inUse) {
            LineDriver& line = *inUse;
            const bool ai = startup().aiMode;
            line.routeAudio(ai && values.line.playOnLoudspeaker ? AudioRoute::Loudspeaker : AudioRoute::Earphone);
            ChannelPlayback& ch = channel();
            // The device playback stops in every mode; the fade-out is for AI prompts only.
            if (ch.handle > 0) {
                if (ai && !noDelay) {
                    double volume = values.line.filePlayVolumn;
                    // Ten steps of 4/5 at 100 ms intervals, about one second. From 80 the level
                    // runs 64, 51, 41, 33, 26, 21, 17, 14, 11, 9.
                    for (int step = 0; step < 10; ++step) {
                        volume = roundEven(volume * 4.0 / 5.0);
                        line.setPlaybackVolume(ch.handle, static_cast<int>(volume));
                        pumpWait(100);
                    }
                }
                line.stopPlayback(ch.handle);
                // Handle 0 marks the channel as idle for pause, resume and the next stop.
                ch.handle = 0;
                showMsg(stoppedText, true);
                ch.file.clear();
            }
        }
        // onPlayed is sent for every stop of a playing file, even when the line had no handle.
        NotifyPlayed();
    }
    TraceDebug(QStringLiteral("Leave DoStopPlay, mPlaying=") + flag(mPlaying) + QLatin1Char(',') + mPlayFileName);
}

void Player::stopSoftphonePlayback(LineDriver& line, bool fade)
{
    // The fade is heard by the far party: twelve steps of 3/5 from full level, 100 ms apart.
    if (fade) {
        // From 100 the levels run 60, 36, 22, 13, 8, 5, 3, 2, 1, 1, 1, 1. Rounding keeps the level
        // at 1 rather than 0 before the stop, about 1.2 s in all.
        double level = 100;
        for (int step = 0; step < 12; ++step) {
            level = roundEven(level * 3.0 / 5.0);
            line.setPlaybackVolume(0, static_cast<int>(level));
            pumpWait(100);
        }
    }
    line.stopPlayback(0);
    // Restores the configured level so the next file does not start at the faded level.
    line.setPlaybackVolume(0, mCore.values().line.filePlayVolumn);
}

void Player::DoPlaySequence(const QString& list)
{
    TraceDebug(QStringLiteral("Enter DoPlaySequence"));
    // A second list while one runs is ignored, and its files are not queued.
    if (mSeqPlaying) {
        TraceDebug(QStringLiteral("Leave DoPlaySequence, alread seq playing, please stop play first!"));
        return;
    }
    // For example, "a.wav,b.wav" gives two files. The first is played online, without overlap, and
    // announced.
    mSeqFiles = list.split(QLatin1Char(','));
    mSeqPlaying = true;
    mSeqIndex = 0;
    DoPlay(mSeqFiles.value(0), true, false, true, false);
    TraceDebug(QStringLiteral("Leave DoPlaySequence"));
}

void Player::PlayNextInSequence()
{
    // With three files, index 0 and 1 move on. At index 2 the sequence ends.
    if (mSeqIndex < mSeqFiles.size() - 1) {
        TraceDebug(QStringLiteral("Seq Playing, play next file"));
        // DoPlay is called below with stopCurrent false, so the softphone's current playback is
        // stopped here.
        if (LineDriver* sip = mCore.deviceKind == SipDevice ? mCore.lineInUse() : nullptr)
            sip->stopPlayback(channel().handle);
        ++mSeqIndex;
        // mPlayStartTime is reset for each file. The final onPlayed therefore carries the last
        // file and its own start.
        DoPlay(mSeqFiles.value(mSeqIndex), true, false, false, true);
    } else {
        TraceDebug(QStringLiteral("Seq Played all, stopping"));
        DoStopPlaySequence();
    }
}

void Player::DoStopPlaySequence()
{
    TraceDebug(QStringLiteral("Enter DoStopPlaySequence"));
    if (mSeqPlaying) {
        // The flag is cleared first so the call below is not caught by the sequence branch of
        // DoStopPlay. noDelay and ended both true mean no fade.
        mSeqPlaying = false;
        mSeqFiles.clear();
        mSeqIndex = 0;
        DoStopPlay(mPlayFileName, true, true, false);
        TraceDebug(QStringLiteral("Leave DoStopPlaySequence"));
    } else {
        TraceDebug(QStringLiteral("Leave DoStopPlaySequence, not playing"));
    }
}

void Player::DoPausePlay()
{
    TraceDebug(QStringLiteral("Enter DoPausePlay, mPlaying=") + flag(mPlaying) + QStringLiteral(" mPaused=") + flag(mPaused));
    // Pausing is a no-op unless playing and not paused. mPaused is set even when no channel handle
    // exists.
    if (mPlaying && !mPaused) {
        mPaused = true;
        if (mCore.lineInUse() && channel().handle > 0) {
            mCore.driver().pausePlayback(channel().handle);
        }
        showMsg(QStringLiteral("已暂停播放录音"), true);
    }
    TraceDebug(QStringLiteral("Leave DoPausePlay, mPlaying=") + flag(mPlaying) + QStringLiteral(" mPaused=") + flag(mPaused));
}

void Player::DoResumePlay()
{
    TraceDebug(QStringLiteral("Enter DoResumePlay, mPlaying=") + flag(mPlaying) + QStringLiteral(" mPaused=") + flag(mPaused));
    if (mPlaying && mPaused) {
        mPaused = false;
        if (mCore.lineInUse() && channel().handle > 0) {
            mCore.driver().resumePlayback(channel().handle);
        }
        showMsg(QStringLiteral("已恢复播放录音"), true);
    }
    TraceDebug(QStringLiteral("Leave DoResumePlay, mPlaying=") + flag(mPlaying) + QStringLiteral(" mPaused=") + flag(mPaused));
}

void Player::stopPlayRequest(const QString& file, bool noDelay)
{
    // A named file, or no sequence, is a plain stop. An empty file during a sequence ends the
    // whole list, which DoStopPlay alone would ignore without force.
    if (!file.isEmpty() || !mSeqPlaying)
        DoStopPlay(file, noDelay, false, false);
    else
        DoStopPlaySequence();
}
