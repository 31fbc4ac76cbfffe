#pragma once
#include "call/call_members.h"
#include "call/line_view.h"

#include <QObject>
#include <QString>
#include <functional>

class Service;
class DeferredQueue;
class EventNotifier;
class Settings;
struct WorkingValues;
class LineStateMachine;
class CallOperations;
class DeviceDetection;
class VoiceBoxDriver;
class SipDriver;
class Recorder;
class Player;

// Device kinds as the call-control units know them.
enum DeviceKind : int { NoDevice = 0, VoiceBoxDevice = 1, SipDevice = 4 };

// What recording and playback offer to call control. Filled by the media units; empty hooks
// do nothing.
struct MediaHooks {
    std::function<bool()> isPlaying;
    std::function<bool()> isRecording;
    std::function<void()> forceStopPlay;
    std::function<void()> DoCallRecord;
    std::function<void(bool speechTimeout)> DoStopCallRecord;
    std::function<void()> DoStopCallAllRecord;
    std::function<void()> DoStopDialRecord;
    std::function<void()> MakeConversationFolder;
    std::function<QString()> conversationFolder;
    // Seconds since the current call recording started; negative when none runs.
    std::function<qint64()> recordingSeconds;
};

// The call-control units and what they share: the call members, the line's view, the device
// kind and the links to the rest of the service. One instance lives as long as the service.
class CallCore : public QObject {
    Q_OBJECT
public:
    explicit CallCore(Service& service);
    ~CallCore() override;

    Service& service() { return mService; }
    CallMembers& m() { return mMembers; }
    LineView& view() { return mView; }
    DeferredQueue& deferred();
    EventNotifier& events();
    Settings& settings();
    WorkingValues& values();

    LineStateMachine& line() { return *mLine; }
    CallOperations& ops() { return *mOps; }
    DeviceDetection& detection() { return *mDetection; }
    VoiceBoxDriver& box() { return *mBox; }
    // The SIP driver object; none until the SIP driver is built.
    SipDriver* sip() { return mSip; }
    Recorder& recorder() { return *mRecorder; }
    Player& player() { return *mPlayer; }

    int deviceKind = NoDevice;
    bool sipActive() const;
    void setSipActive(bool on);

    MediaHooks media;

    // Tells the window that the view changed.
    void viewChanged() { emit lineViewChanged(); }
    void setPrompt(const QString& text);

signals:
    void lineViewChanged();

private:
    void connectMedia();

    Service& mService;
    CallMembers& mMembers;
    LineView mView;
    LineStateMachine* mLine;
    CallOperations* mOps;
    DeviceDetection* mDetection;
    VoiceBoxDriver* mBox;
    Recorder* mRecorder;
    Player* mPlayer;
    SipDriver* mSip = nullptr;
};
