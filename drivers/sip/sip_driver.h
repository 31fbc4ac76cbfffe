#pragma once
#include "call/line_driver.h"
#include "drivers/sip/pjsip.h"
#include "drivers/sip/pjsip_library.h"

#include <QString>
#include <memory>

class LineEvents;
struct LineSettings;
struct SipAccountSettings;

// A SIP account as the line: the library started on a local port, the account registered, and
// calls, tones, recording and playback through the library. The library's events become line
// events; what they mean for the call is decided by call control.
class SipDriver : public HooklessLineDriver, public PjsipEvents {
public:
    SipDriver(LineEvents& events, const LineSettings& line, const SipAccountSettings& account);
    ~SipDriver() override;

    // InitDevicePjsip: starts the library when needed and registers the configured account.
    bool InitDevicePjsip();
    bool InitPjsipStack();
    void ReconnectPJSip();
    void ShutdownPjsip();
    bool stackRunning() const { return mStackRunning; }
    // Where the line's account is registered and as whom.
    QString server() const;
    QString user() const { return mUser; }

    DeviceKind kind() const override { return SipDevice; }
    bool open(bool verbose) override;
    void close() override;
    bool isOpen() const override;
    void sendDtmf(const QString& digits) override;
    void routeForReady() override;

    int startRecording(RecordingKind kind, QString& path) override;
    QString finishRecording(int handle) override;
    int play(const QString& file) override;
    void stopPlayback(int handle) override;
    void setPlaybackVolume(int handle, int level) override;
    bool recordsOneFile() const override { return true; }

    bool placeCall(const QString& number) override;
    void answerCall(int callId) override;
    void endCall(int callId) override;
    void stopTones(bool digitsToo) override;
    void playFailTone() override;
    void playHangupTone() override;
    void hearFarParty() override;
    void startCallAudio(int micLevel, int speakerLevel) override;
    bool muteMicrophone(bool muted) override;
    void clearMute() override { mMuted = false; }
    void setCallMicLevel(int index) override;
    void setCallSpeakerLevel(int index) override;
    QString adjustedLevels() override;
    int testLogin(const QString& server, const QString& user, const QString& password) override;
    void logoutAccount(int accountId) override;
    void restart() override { ReconnectPJSip(); }

    // The library's events.
    void OnRing(const QString& number, int callId) override;
    void OnDial(const QString& text, int callId) override;
    void OnFailConnected(const QString& number, int callId, int code, const QString& message) override;
    void OnEarlyConnected(const QString& number, int callId) override;
    void OnRegState(int accountId, int code, const QString& text) override;
    void OnConnected(const QString& number, int callId) override;
    void OnDisconnected(const QString& number, int callId) override;
    void OnDTMF(int callId, const QString& digit) override;
    void OnFilePlayed(const QString& file) override;
    void OnError(const QString& text) override;

private:
    // Handles of the two recordings; the library records one of each at a time.
    enum RecordingHandle { CallRecording = 1, WholeRecording = 2 };

    QString stateFilePath() const;
    bool tonesEnabled(int delay) const;
    void waitTone(int delay);

    LineEvents& mEvents;
    const LineSettings& mLine;
    const SipAccountSettings& mAccount;
    PjsipLibrary mLibrary;
    std::unique_ptr<cPjsip> mPjsip;
    bool mStackRunning = false;
    // The call's audio runs both ways; until then the microphone stays off whatever mute says.
    bool mCallAudio = false;
    bool mMuted = false;
    int mAccountId = -1;
    QString mUser;
    QString mServer;
};
