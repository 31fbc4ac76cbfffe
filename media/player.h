#pragma once
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

class CallCore;
class LineDriver;

// Playback of audio files into the line, one file or a comma-separated sequence.
class Player : public QObject {
    Q_OBJECT
public:
    explicit Player(CallCore& core);

    void DoPlay(const QString& file, bool online, bool overlap, bool stopCurrent, bool quiet);
    void DoStopPlay(const QString& file, bool noDelay, bool ended, bool force);
    void DoPlaySequence(const QString& list);
    void PlayNextInSequence();
    void DoStopPlaySequence();
    void ForceStopPlay();
    void DoPausePlay();
    void DoResumePlay();
    // The "stopPlay" request.
    void stopPlayRequest(const QString& file, bool noDelay);

    bool mPlaying = false;
    bool mPaused = false;
    QString mPlayFileName;
    qint64 mPlayStartTime = 0;
    qint64 mPlayStopTime = 0;
    bool mSeqPlaying = false;
    QStringList mSeqFiles;
    int mSeqIndex = 0;

private:
    struct ChannelPlayback {
        int handle = 0;
        QString file;
    };
    ChannelPlayback& channel();
    void NotifyStartPlay();
    void NotifyPlayed();
    // Stops the softphone's playback, fading it out first, and restores the playback level.
    void stopSoftphonePlayback(LineDriver& line, bool fade);

    CallCore& mCore;
    QHash<int, ChannelPlayback> mChannels;
};
