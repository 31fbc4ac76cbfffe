#pragma once
#include "host/device_port.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>

class CallCore;
class VoiceBoxLibrary;
class VoiceBoxEventHook;
struct QnvEventRecord;

// The USB voice box as the line: opening and closing it, its events, audio routing, DTMF and
// volumes. Configuration reaches its parameters and controls through DevicePort.
class VoiceBoxDriver : public QObject, public DevicePort {
    Q_OBJECT
public:
    explicit VoiceBoxDriver(CallCore& core);
    ~VoiceBoxDriver() override;

    bool InitVoiceBox(bool verbose);
    void CloseDevice();
    bool isOpen() const;
    // One event record, copied out of the library's callback and delivered on the main thread.
    void ProcEvent(const QnvEventRecord& record);

    void ConnectMicToLine(bool connect) override;
    bool ReadMicIn();
    void CheckLineState();
    void SendDtmfDigits(const QString& digits);
    bool HasPolarityDetection() override;
    void SetSpkVolume(int level);
    void SetMicVolume(int level);
    int GetSpkVolume();
    int GetMicVolume();
    // Audio paths while the line waits: run by DoSetReady.
    void readyStateRouting();

    // Parameters and controls of the channel in use; silently nothing while closed.
    void setParam(int param, int value) override;
    int getParam(int param) override;
    void setCtrl(int control, int value) override;
    int getCtrl(int control) override;
    void setCtrlOnChannel(int channel, int control, int value);
    // QNV_General on the channel in use; text is the buffer the library may rewrite.
    int general(int op, int value, QString& text);
    int general(int op, int value, const char* text = "0");
    // Recording and playback routines of the channel in use (0 while closed).
    int playFile(int op, int handle, int value, QString& text);
    int recordFile(int op, int handle, int value, QString& text);

    int mChannel = 0;
    QString mSerial = QStringLiteral("0");
    bool mSoftDialing = false;
    int mLineDropCount = 0;
    bool mLineCheckPending = false;
    QStringList channelList; // serials of the channels, as the window's device list shows them
    // Volume levels while the SIP driver carries the line; its driver does not keep them.
    int mSpkLevel = 11;
    int mMicLevel = 4;

private:
    struct EventActions; // the event table, in voicebox_events.cpp
    friend struct EventActions;

    void releaseHook();

    CallCore& mCore;
    std::unique_ptr<VoiceBoxLibrary> mLibrary;
    std::unique_ptr<VoiceBoxEventHook> mHook;
    bool mOpen = false;
    quint64 mEventNumber = 0; // running number of the events handled, shown as lParam
};
