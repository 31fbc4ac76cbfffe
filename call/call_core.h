#pragma once
#include "call/call_host.h"
#include "call/call_members.h"
#include "call/line_driver.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

class DeferredQueue;
class CallEvents;
class Settings;
struct WorkingValues;
class LineStateMachine;
class CallOperations;
class DeviceDetection;
class CallLineEvents;
class LineEvents;
class SoftphoneCalls;
class CloudCalls;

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
    // The line finished playing a file by itself.
    std::function<void(const QString& file)> filePlayed;
    std::function<QString()> conversationFolder;
    // Seconds since the current call recording started; negative when none runs.
    std::function<qint64()> recordingSeconds;
};

// The call-control units and what they share: the call members, the line's view, the device
// kind and the links to the rest of the service. One instance lives as long as the service.
class CallCore : public QObject {
    Q_OBJECT
public:
    explicit CallCore(const CallHost& host);
    ~CallCore() override;

    CallHost& host() { return mHost; }
    CallMembers& m() { return mMembers; }
    DeferredQueue& deferred();
    CallEvents& events();
    Settings& settings();
    WorkingValues& values();

    LineStateMachine& line() { return *mLine; }
    CallOperations& ops() { return *mOps; }
    DeviceDetection& detection() { return *mDetection; }
    // Where every driver reports its line's events.
    LineEvents& lineEvents();
    CallLineEvents& lineEventHandler() { return *mLineEvents; }
    // What a softphone line's reports mean for the call.
    SoftphoneCalls& softphone() { return *mSoftphone; }
    // What a cloud call-back line's reports mean for the call.
    CloudCalls& cloudCalls() { return *mCloudCalls; }
    // Adds a line driver; the first one added is the line used before any device is chosen.
    template <class Driver>
    Driver& addDriver(std::unique_ptr<Driver> driver)
    {
        Driver& added = *driver;
        mDrivers.push_back(std::move(driver));
        return added;
    }
    // The driver of a device kind that takes the line as configured now.
    LineDriver* driverFor(DeviceKind kind);
    // The driver of the device kind in use; none while no device is chosen or its kind has no
    // driver.
    LineDriver* lineInUse();
    // The line in use has a hook (see LineDriver::hasHook).
    bool hookLine();
    // The driver of the device kind in use, else the first one added; a line that is not open
    // does nothing.
    LineDriver& driver();
    // Closes the line in use.
    void closeLine();

    // Volumes: the device's own, or while SIP carries the audio the levels kept for it.
    void setSpeakerVolume(int level);
    void setMicVolume(int level);
    int speakerVolume();
    int micVolume();

    // The levels kept for the softphone's call audio (table indices of the line).
    int sipMicLevel() const { return mMicLevel; }
    int sipSpeakerLevel() const { return mSpkLevel; }
    void setSipLevels(int mic, int speaker)
    {
        mMicLevel = mic;
        mSpkLevel = speaker;
    }

    // Mutes or unmutes the agent's microphone in the call under way; the error text when the
    // line cannot, empty when done.
    QString setMicMuted(bool muted);
    // A call has ended: the next one starts with the microphone on.
    void unmuteAfterCall();

    int deviceKind = NoDevice;
    bool sipActive() const;
    void setSipActive(bool on);

    MediaHooks media;

    // Tells the window that the view changed.
    // Tells the window that the line changed; it derives what it shows from the line itself.
    void announceChange() { emit lineChanged(); }

signals:
    void lineChanged();

private:
    CallHost mHost;
    CallMembers& mMembers;
    std::unique_ptr<CallEvents> mEvents;
    LineStateMachine* mLine;
    CallOperations* mOps;
    DeviceDetection* mDetection;
    std::unique_ptr<CallLineEvents> mLineEvents;
    SoftphoneCalls* mSoftphone;
    CloudCalls* mCloudCalls;
    std::vector<std::unique_ptr<LineDriver>> mDrivers;
    std::unique_ptr<LineDriver> mNoDriver;
    // Volume levels while SIP carries the line; the device does not keep them then.
    int mSpkLevel = 11;
    int mMicLevel = 4;
};
