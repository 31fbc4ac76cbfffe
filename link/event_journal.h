#pragma once
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <deque>

// The events sent most recently, each with the sequence number it was sent with, so a client
// that was away (a page reloaded, a laptop asleep) can ask for what it missed. Held in memory
// only and bounded: the oldest event leaves when a new one comes in beyond the bound.
class EventJournal {
public:
    static constexpr int kCapacity = 1000;
    // Events carry texts a client chose (a file to play, a call reference), so the count alone
    // does not bound the memory: the texts together stay under this many characters (the
    // newest event is kept whatever its size). All of them fit in one reply that a client is
    // not dropped for (see LinkServer::kMaxPendingBytes), even at three bytes a character.
    static constexpr qsizetype kMaxCharacters = 256 * 1024;

    explicit EventJournal(int capacity = kCapacity, qsizetype maxCharacters = kMaxCharacters)
        : mCapacity(capacity > 0 ? capacity : 1)
        , mMaxCharacters(maxCharacters)
        , mRun(QDateTime::currentMSecsSinceEpoch())
    {
    }

    // Tells this run of the service from another: numbers start again at 1 after a restart,
    // and a client's number from the earlier run means nothing in this one. The time the
    // journal began, in ms.
    qint64 run() const { return mRun; }

    // Keeps the event under the next sequence number and returns its text as an opted-in
    // client receives it: the number added as the last body field.
    QString append(const QString& event);
    // The number of the latest event; 0 before the first.
    qint64 latest() const { return mNext - 1; }

    struct Since {
        // The texts of the events after the number asked for, oldest first.
        QStringList events;
        // False when some of those events are no longer held (or the number was never given
        // out, as after a restart of the service): the client's view cannot be completed.
        bool complete = true;
    };
    Since since(qint64 sequence) const;

private:
    int mCapacity;
    qsizetype mMaxCharacters;
    qsizetype mCharacters = 0;
    qint64 mRun;
    qint64 mNext = 1;
    std::deque<QString> mTexts; // the last mCapacity events, oldest first
};
