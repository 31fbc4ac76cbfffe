#pragma once
#include "call/line_state.h"

#include <QString>

class CloudLine;

// Device kinds as the call-control units know them.
enum DeviceKind : int { NoDevice = 0, VoiceBoxDevice = 1, SipDevice = 4 };

// Where the line's audio is heard.
enum class AudioRoute {
    Earphone,       // line and playback on the earphone, loudspeaker off
    Loudspeaker,    // the loudspeaker only
    LoudspeakerToo, // the loudspeaker switched on, the rest left as it is
};

enum class RecordingKind { Call, WholeConversation };

// The operations a line offers call control and media. A driver reports what happens on its
// line through LineEvents. Handles are the driver's own; 0 means none. Operations on a line that
// is not open do nothing.
class LineDriver {
public:
    virtual ~LineDriver() = default;

    virtual DeviceKind kind() const = 0;
    // Several drivers may offer one device kind; the line uses the first that takes the line as
    // it is configured now.
    virtual bool takesConfiguredLine() const { return true; }
    // The cloud call-back side of a line that is one; null for every other line.
    virtual CloudLine* cloud() { return nullptr; }
    // A telephone line with a hook: a call is placed by going off hook and dialling, and ended
    // by working the hook.
    virtual bool hasHook() const = 0;
    // Opens the device; verbose prints the progress for the user.
    virtual bool open(bool verbose) = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    // Media handles are kept per channel of the device.
    virtual int channel() const { return 0; }

    // Reads whether a handset is plugged in, reports it through LineEvents and returns it.
    virtual bool readHandset() = 0;
    // Returns the number as the line took it.
    virtual QString dial(const QString& number) = 0;
    virtual void takeOffHook() = 0;
    virtual void putOnHook() = 0;
    // Ends what the line is doing in the given state.
    virtual void hangUp(LineState state) = 0;
    virtual void sendDtmf(const QString& digits) = 0;
    virtual void connectMicToLine(bool connect) = 0;
    // Cuts the agent's microphone off from the far party (muted) or gives it back, for the
    // call under way; the line keeps it so through the call's own audio switching. False when
    // the line has no such control.
    virtual bool muteMicrophone(bool) { return false; }
    // The call is over: the next one starts with the microphone on. Nothing is switched now;
    // the next call's own audio set-up switches the microphone on.
    virtual void clearMute() {}

    virtual void setSpeakerVolume(int level) = 0;
    virtual void setMicVolume(int level) = 0;
    virtual int speakerVolume() = 0;
    virtual int micVolume() = 0;

    // The audio paths while the line waits for a call.
    virtual void routeForReady() {}
    virtual void routeAudio(AudioRoute) {}

    // Starts a recording into path, which the line may rewrite; returns its handle.
    virtual int startRecording(RecordingKind, QString&) { return 0; }
    virtual void setRecordingVolume(int, int) {}
    // Ends a recording; returns the name the file finally has when the line renamed it.
    virtual QString finishRecording(int) { return QString(); }
    virtual void releaseRecording(int) {}

    // Starts playing a file; returns its handle.
    virtual int play(const QString&) { return 0; }
    virtual void stopPlayback(int) {}
    virtual void setPlaybackVolume(int, int) {}
    virtual void pausePlayback(int) {}
    virtual void resumePlayback(int) {}
    // One file serves as the call's recording and the whole conversation's.
    virtual bool recordsOneFile() const { return false; }

    // A line without a hook places, answers and ends its calls itself, by its own call ids.
    // placeCall is false when the line refused the call at once.
    virtual bool placeCall(const QString&) { return false; }
    virtual void answerCall(int) {}
    virtual void endCall(int) {}
    // Tones the line plays to the user around a call; each does nothing when switched off.
    virtual void stopTones(bool /*digitsToo*/) {}
    virtual void playFailTone() {}
    virtual void playHangupTone() {}
    // The far party heard while the call is set up; both ways, at these levels, once it is up.
    virtual void hearFarParty() {}
    virtual void startCallAudio(int /*micLevel*/, int /*speakerLevel*/) {}
    // The volume buttons' levels; adjustedLevels describes what the line applies, for the log.
    virtual void setCallMicLevel(int) {}
    virtual void setCallSpeakerLevel(int) {}
    virtual QString adjustedLevels() { return QString(); }

    // Accounts registered beside the line's own, to test a login. testLogin gives the account
    // id, kLoginRefused, or kLineDown when the line could not be started for it.
    static constexpr int kLoginRefused = -1;
    static constexpr int kLineDown = -2;
    virtual int testLogin(const QString&, const QString&, const QString&) { return kLineDown; }
    virtual void logoutAccount(int) {}
    // Starts the line afresh with the settings as they are now.
    virtual void restart() {}
};

// A line without a hook and without device volumes: it places and ends its calls itself, and
// its audio levels are kept by call control.
class HooklessLineDriver : public LineDriver {
public:
    bool hasHook() const override { return false; }
    bool readHandset() override { return true; }
    QString dial(const QString& number) override { return number; }
    void takeOffHook() override {}
    void putOnHook() override {}
    void hangUp(LineState) override {}
    void connectMicToLine(bool) override {}
    void setSpeakerVolume(int) override {}
    void setMicVolume(int) override {}
    int speakerVolume() override { return 0; }
    int micVolume() override { return 0; }
};
