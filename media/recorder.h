#pragma once
#include <QHash>
#include <QObject>
#include <QString>

class CallCore;
class LineDriver;

// Call recordings: the folder and name scheme, the call recording and the whole-conversation
// recording, and the events that report them.
class Recorder : public QObject {
    Q_OBJECT
public:
    explicit Recorder(CallCore& core);

    void DoCallRecord();
    void DoStopCallRecord(bool isSpeechTimeout);
    void DoStopCallAllRecord();
    void DoStopDialRecord();

    QString MakeRecordFileName();
    void MakeConversationFolder();
    QString MakeQueryFileName();

    // Folder that receives recordings, with a trailing separator.
    QString mRecordFolder() const;
    QString conversationFolder() const { return mConversationFolder; }

    bool mRecording = false;
    QString mRecordFileName;
    qint64 mRecordStartTime = 0;
    qint64 mRecordStopTime = 0;
    int mAllRecFileHandle = 0;
    QString mAllRecFileName;
    qint64 mAllRecStartTime = 0;
    qint64 mAllRecStopTime = 0;
    // The far party of each recording, kept from its start: a hang-up clears the call's numbers
    // before it stops the recordings.
    QString mRecordFarNumber;
    QString mAllRecFarNumber;

private:
    // Time stamp, robot tag, direction mark and party number, shared by the names.
    QString nameStem() const;
    int& channelRecordHandle();
    // Stops a recording of the line and reads its final name into name.
    void finishLineRecording(int& handle, QString& name);
    // The softphone's recordings of a call that starts (none when one already runs).
    void startSoftphoneRecording(LineDriver& line, bool ai);
    // A cloud provider's billed seconds of the call just ended; 0 when it has none.
    qint64 billedSecondsOfLastCall();

    CallCore& mCore;
    QString mConversationFolder;
    QHash<int, int> mChannelRecordHandle;
};
