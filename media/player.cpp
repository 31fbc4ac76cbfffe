#include "media/player.h"

#include "call/call_core.h"
#include "drivers/sip/sip_driver.h"
#include "drivers/voicebox/voicebox_codes.h"
#include "drivers/voicebox/voicebox_driver.h"
#include "host/apply_settings.h"
#include "host/clock.h"
#include "host/log.h"
#include "host/startup.h"
#include "host/waits.h"
#include "link/event_notifier.h"

#include <QFileInfo>
#include <cmath>

using voicebox::kOff;
using voicebox::kOn;

namespace {

const QString kPlayingMark = QStringLiteral(",正在播放录音...");

QString flag(bool b)
{
    return b ? QStringLiteral("True") : QStringLiteral("False");
}

// Rounds halves to even, as the fade-out steps are specified.
int roundEven(double v)
{
    return static_cast<int>(std::nearbyint(v));
}

} // namespace

Player::Player(CallCore& core)
    : mCore(core)
{
}

Player::ChannelPlayback& Player::channel()
{
    return mChannels[mCore.box().mChannel];
}

void Player::NotifyStartPlay()
{
    mCore.events().NotifyStartPlay({mPlayFileName, mPlayStartTime, 0, {}});
}

void Player::NotifyPlayed()
{
    mCore.events().NotifyPlayed({mPlayFileName, mPlayStartTime, mPlayStopTime, {}});
}

void Player::ResetPlayButtons()
{
    LineView& v = mCore.view();
    v.playEnabled = true;
    v.stopPlayEnabled = false;
    v.prompt.remove(kPlayingMark);
    mCore.viewChanged();
}

void Player::ForceStopPlay()
{
    DoStopPlay(QString(), false, false, true);
}

void Player::DoPlay(const QString& file, bool online, bool overlap, bool stopCurrent, bool quiet)
{
    TraceDebug(QStringLiteral("Enter DoPlay, mPlaying=") + flag(mPlaying) + QStringLiteral(" file=") + mPlayFileName);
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
    if (file.contains(QLatin1Char(','))) {
        DoPlaySequence(file);
        return;
    }
    if (mPlaying) {
        if (file.compare(mPlayFileName, Qt::CaseInsensitive) == 0) {
            TraceDebug(QStringLiteral("Leave DoPlay, same file alread playing, mPlaying=") + flag(mPlaying)
                       + QStringLiteral(" file=") + mPlayFileName);
            return;
        }
        if (stopCurrent)
            DoStopPlay(mPlayFileName, false, false, false);
    }
    if (!QFileInfo::exists(file)) {
        Trace(QStringLiteral("play error! file not exists:") + file);
        return;
    }
    mPlaying = true;
    const bool ai = startup().aiMode;
    if (ai && !startup().aiWholeCall && mCore.media.DoStopCallRecord)
        mCore.media.DoStopCallRecord(false);
    mPlayStartTime = unixNow();
    mPlayFileName = file;

    const WorkingValues& values = mCore.values();
    if (mCore.deviceKind == VoiceBoxDevice) {
        VoiceBoxDriver& box = mCore.box();
        letPendingRun();
        if (!online) {
            box.setCtrl(4, kOn);
        } else if (!ai) {
            box.setCtrl(5, kOn);
            box.setCtrl(6, kOn);
            box.setCtrl(4, kOff);
        } else if (values.playOnLoudspeaker) {
            box.setCtrl(5, kOff);
            box.setCtrl(6, kOff);
            box.setCtrl(4, kOn);
        }
        letPendingRun();
        ChannelPlayback& ch = channel();
        QString none;
        if (!overlap)
            box.playFile(22, ch.handle, 0, none);
        QString name = file;
        ch.handle = box.playFile(1, 0, 0, name);
        if (ch.handle <= 0) {
            showMsg(QStringLiteral("播放文件失败: ") + file, true);
        } else {
            ch.file = file;
            if (ai && online) {
                QString zero = QStringLiteral("0");
                box.playFile(3, ch.handle, values.filePlayVolumn, zero);
            }
            showMsg(QStringLiteral("开始播放文件: ") + file, true);
        }
    } else if (mCore.deviceKind == SipDevice) {
        showMsg(QStringLiteral("开始播放文件:") + file, true);
    }
    LineView& v = mCore.view();
    v.stopPlayEnabled = true;
    v.playEnabled = false;
    v.prompt += kPlayingMark;
    mCore.viewChanged();
    if (!quiet)
        NotifyStartPlay();
    TraceDebug(QStringLiteral("Leave DoPlay, mPlaying=") + flag(mPlaying) + QStringLiteral(" file=") + mPlayFileName);
}

void Player::DoStopPlay(const QString& file, bool noDelay, bool ended, bool force)
{
    TraceDebug(QStringLiteral("Enter DoStopPlay, mPlaying=") + flag(mPlaying) + QLatin1Char(',') + mPlayFileName);
    if (mPlaying) {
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
        ResetPlayButtons();
        const QString stoppedText = QStringLiteral("已停止播放, 播放时长:")
                                    + QString::number(mPlayStopTime - mPlayStartTime) + QLatin1Char(',') + mPlayFileName;
        const WorkingValues& values = mCore.values();
        if (mCore.deviceKind == SipDevice) {
            showMsg(stoppedText, true);
        } else if (mCore.deviceKind == VoiceBoxDevice) {
            VoiceBoxDriver& box = mCore.box();
            const bool ai = startup().aiMode;
            if (!ai) {
                box.setCtrl(5, kOn);
                box.setCtrl(6, kOn);
                box.setCtrl(4, kOff);
            } else {
                box.setCtrl(5, values.playOnLoudspeaker ? kOff : kOn);
                box.setCtrl(6, values.playOnLoudspeaker ? kOff : kOn);
                box.setCtrl(4, values.playOnLoudspeaker ? kOn : kOff);
            }
            ChannelPlayback& ch = channel();
            // The device playback stops in every mode; the fade-out is for AI prompts only.
            if (ch.handle > 0) {
                if (ai && !noDelay) {
                    double volume = values.filePlayVolumn;
                    for (int step = 0; step < 10; ++step) {
                        volume = roundEven(volume * 4.0 / 5.0);
                        QString zero = QStringLiteral("0");
                        box.playFile(3, ch.handle, static_cast<int>(volume), zero);
                        pumpWait(100);
                    }
                }
                QString none;
                box.playFile(22, ch.handle, 0, none);
                ch.handle = 0;
                showMsg(stoppedText, true);
                ch.file.clear();
            }
        }
        NotifyPlayed();
    }
    TraceDebug(QStringLiteral("Leave DoStopPlay, mPlaying=") + flag(mPlaying) + QLatin1Char(',') + mPlayFileName);
}

void Player::DoPlaySequence(const QString& list)
{
    TraceDebug(QStringLiteral("Enter DoPlaySequence"));
    if (mSeqPlaying) {
        TraceDebug(QStringLiteral("Leave DoPlaySequence, alread seq playing, please stop play first!"));
        return;
    }
    mSeqFiles = list.split(QLatin1Char(','));
    mSeqPlaying = true;
    mSeqIndex = 0;
    DoPlay(mSeqFiles.value(0), true, false, true, false);
    TraceDebug(QStringLiteral("Leave DoPlaySequence"));
}

void Player::PlayNextInSequence()
{
    if (mSeqIndex < mSeqFiles.size() - 1) {
        TraceDebug(QStringLiteral("Seq Playing, play next file"));
        ++mSeqIndex;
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
    if (mPlaying && !mPaused) {
        mPaused = true;
        if (mCore.deviceKind == VoiceBoxDevice && channel().handle > 0) {
            QString none;
            mCore.box().playFile(5, channel().handle, 0, none);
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
        if (mCore.deviceKind == VoiceBoxDevice && channel().handle > 0) {
            QString none;
            mCore.box().playFile(6, channel().handle, 0, none);
        }
        showMsg(QStringLiteral("已恢复播放录音"), true);
    }
    TraceDebug(QStringLiteral("Leave DoResumePlay, mPlaying=") + flag(mPlaying) + QStringLiteral(" mPaused=") + flag(mPaused));
}

void Player::stopPlayRequest(const QString& file, bool noDelay)
{
    if (!file.isEmpty() || !mSeqPlaying)
        DoStopPlay(file, noDelay, false, false);
    else
        DoStopPlaySequence();
}
