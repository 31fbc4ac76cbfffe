#pragma once
#include "call/line_driver.h"
#include "drivers/device_port.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>

class LineEvents;
class Settings;
struct LineSettings;
struct VoiceBoxSettings;
class VoiceBoxLibrary;
class VoiceBoxEventHook;
struct QnvEventRecord;

// The USB voice box as a line: opening and closing it, its events, audio routing, DTMF,
// volumes, recording and playback. Configuration reaches its parameters and controls through
// DevicePort.
class VoiceBoxDriver : public QObject, public LineDriver, public DevicePort {
    Q_OBJECT
public:
    VoiceBoxDriver(LineEvents& events, Settings& settings, const LineSettings& line,
                   const VoiceBoxSettings& box);
    ~VoiceBoxDriver() override;

    // One event record, copied out of the library's callback and delivered on the main thread.
    void ProcEvent(const QnvEventRecord& record);

    DeviceKind kind() const override { return VoiceBoxDevice; }
    bool hasHook() const override { return true; }
    bool open(bool verbose) override;
    void close() override;
    bool isOpen() const override;
    int channel() const override { return mChannel; }
    bool readHandset() override;
    QString dial(const QString& number) override;
    void takeOffHook() override;
    void putOnHook() override;
    void hangUp(LineState state) override;
    void sendDtmf(const QString& digits) override;
    void connectMicToLine(bool connect) override { ConnectMicToLine(connect); }
    bool muteMicrophone(bool muted) override;
    void clearMute() override { mMuted = false; }
    void setSpeakerVolume(int level) override;
    void setMicVolume(int level) override;
    int speakerVolume() override;
    int micVolume() override;
    void routeForReady() override;
    void routeAudio(AudioRoute route) override;
    int startRecording(RecordingKind kind, QString& path) override;
    void setRecordingVolume(int handle, int level) override;
    QString finishRecording(int handle) override;
    void releaseRecording(int handle) override;
    int play(const QString& file) override;
    void stopPlayback(int handle) override;
    void setPlaybackVolume(int handle, int level) override;
    void pausePlayback(int handle) override;
    void resumePlayback(int handle) override;

    void ConnectMicToLine(bool connect) override;
    bool HasPolarityDetection() override;
    void CheckLineState();

    // Parameters and controls of the channel in use; silently nothing while closed.
    void setParam(int param, int value) override;
    int getParam(int param) override;
    void setCtrl(int control, int value) override;
    int getCtrl(int control) override;

    QStringList channelList; // serials of the channels, as the window's device list shows them

private:
    struct EventActions; // the event table, in voicebox_events.cpp
    friend struct EventActions;

    void setCtrlOnChannel(int channel, int control, int value);
    // QNV_General on the channel in use; text is the buffer the library may rewrite.
    int general(int op, int value, QString& text);
    int general(int op, int value, const char* text = "0");
    // Recording and playback routines of the channel in use (0 while closed).
    int playFile(int op, int handle, int value, QString& text);
    int recordFile(int op, int handle, int value, QString& text);
    void releaseHook();

    LineEvents& mEvents;
    Settings& mSettings;
    const LineSettings& mLineSettings;
    const VoiceBoxSettings& mBoxSettings;
    std::unique_ptr<VoiceBoxLibrary> mLibrary;
    std::unique_ptr<VoiceBoxEventHook> mHook;
    bool mOpen = false;
    int mChannel = 0;
    QString mSerial = QStringLiteral("0");
    bool mSoftDialing = false;
    // While muted the microphone stays off the line whatever the call's events switch.
    bool mMuted = false;
    bool mLineCheckPending = false;
    quint64 mEventNumber = 0; // running number of the events handled, shown as lParam
};
