#pragma once
// The user agent behind the library's routines: one liblinphone core, its accounts and calls,
// known to the host by small integer ids. Events raised inside liblinphone's callbacks are queued
// and handed to the host only after the core's iteration has returned.
#include "siplib/call_recording.h"
#include "siplib/media_encryption.h"
#include "siplib/nat_traversal.h"
#include "siplib/pjsip_pb.h"
#include "siplib/registration_retry.h"
#include "siplib/sip_transport.h"
#include "siplib/tls_check.h"
#include "siplib/trusted_sources.h"
#include "siplib/turn_check.h"
#include "siplib/work_folder.h"

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

typedef struct _LinphoneCore LinphoneCore;
typedef struct _LinphoneCall LinphoneCall;
typedef struct _LinphoneCallLog LinphoneCallLog;
typedef struct _LinphoneAccount LinphoneAccount;
typedef struct _LinphonePlayer LinphonePlayer;
typedef struct _LinphoneAddress LinphoneAddress;

class SipAgent {
public:
    struct Options {
        int port = 0;
        bool log = false;
        bool record16k = false;
        bool ice = false;
        bool turn = false;
    };
    // Where the calls' audio goes; chosen before the library starts.
    struct Audio {
        bool soundCard = false; // else files: silence out, the far party only in recordings
        std::string captureDevice; // as liblinphone lists it; empty: the desktop's default
        std::string playbackDevice;
        bool echoCancellation = true;
    };

    // Short enough that a registrar which restarted and forgot the account has it again within
    // minutes, not an hour.
    static constexpr int kDefaultRegisterExpires = 600;

    static SipAgent& instance();

    void setAudio(const Audio& audio) { mAudio = audio; }
    // The STUN and TURN servers and the TURN credential for the next start; until the next shutdown.
    void setNatServers(const NatServers& servers) { mNat = servers; }
    // Sources besides the registrars that may call in; until the next shutdown.
    void setTrustedSources(const std::string& list) { mTrusted.trustList(list); }
    // How long a registration is asked to last, in seconds; it is refreshed before it ends.
    void setRegisterExpires(int seconds) { mRegisterExpires = seconds; }
    // How the calls' audio is protected; until the next shutdown.
    void setMediaEncryption(MediaEncryption mode) { mMediaEncryption = mode; }
    // How signalling travels from the next start on; 0, or PjsipSetTransport's refusal.
    int setTransport(const char* transport, const char* caFile, const char* pins, bool verify);
    int init(PjsipEventCallback callback, const Options& options);
    void shutdown();
    bool started() const { return mCore != nullptr; }
    int iterate();

    int registerAccount(const char* server, const char* user, const char* password, int32_t* accountId);
    int logout(int accountId);

    int makeCall(int accountId, const char* uri);
    int hangUp(int callId);
    int answer(int callId, int code);
    int sendDtmf(const char* digits);
    int connectMic(bool on);
    int connectSpk(bool on);

    int startRecord(const char* file, bool wholeCall);
    int stopRecord(bool wholeCall);
    int startPlay(const char* file);
    int stopPlay();
    int playDigits(const char* digits, int count);
    // Levels as the host's level tables give them: 0 leaves the sound as it is, -128 silences
    // it, +128 doubles it. Applied to the sound card's path; kept, and harmless, with files.
    int setMicLevel(int level);
    int setSpkLevel(int level);
    // Tones in the agent's ear; none with files.
    int playTone(bool busy);
    int stopTone();
    int stopDigits();
    // The level of what is played into the call, in percent, as the far party hears it; a
    // fade-out is a series of these.
    int setPlayLevel(int level);

    int micLevel = 0, spkLevel = 0, playLevel = 100;

    // liblinphone's callbacks (called by the trampolines of sip_agent.cpp).
    void onCallState(LinphoneCall* call, int state);
    void onDtmf(LinphoneCall* call, int dtmf);
    void onEncryptionChanged(LinphoneCall* call, bool on);
    void onCallLogged(LinphoneCallLog* log);
    void onRegistration(LinphoneAccount* account, int state);
    void onPlayEnd(LinphonePlayer* player);

private:
    struct CallInfo {
        int id = -1;
        int accountId = -1;
        std::string recordTemp;        // where liblinphone writes this call's recording
        std::unique_ptr<CallRecording> recordFiles; // the files asked for, while any is
        bool recording = false;        // liblinphone records
        bool answered = false;
        bool streamsRunning = false;
        std::string playing;           // the file asked for
        double playedBefore = 0;       // seconds of it played before the last (re)start
        std::chrono::steady_clock::time_point playStarted;
        bool ended = false;
    };

    // An incoming call from a source that is not trusted: refused with 403 before it rings and
    // never reported as a call. True when it was refused.
    bool refusedAsUntrusted(LinphoneCall* call);
    // The chosen transport's listening port and, for TLS, how servers are verified; before start.
    void listenOn(LinphoneCore* core, int port);
    int listeningPort(LinphoneCore* core) const;
    // The registrar, and a number dialled, as reached over the chosen transport.
    std::string serverAddress(const char* server) const;
    void routeOverTransport(LinphoneAddress* address) const;
    // A registration that failed unanswered (no code, or the stack's own for a broken
    // connection) because the server's certificate was refused: reported as a transport failure
    // (503) with the reason, not as a time-out or a bare I/O error. True when it was.
    bool failedOnCertificate(bool unanswered, int& code, std::string& phrase);
    // A refused certificate reaches the host's log once per refusal.
    void reportTlsRefusal();
    // The core's NAT policy from the options and the servers set; a TURN credential is checked
    // with the server at once, and followTurnCheck reports the outcome.
    void startNatTraversal(LinphoneCore* core, const Options& options);
    void followTurnCheck();
    // Registers again the accounts whose retry is due.
    void retryRegistrations();

    void queue(int kind, int accountId, int callId, int code, const std::string& text = {});
    // Drops the call's records of that kind and text not yet handed to the host.
    void withdrawPending(int kind, int callId, const char* text);
    CallInfo* currentCall();
    CallInfo* callById(int id);
    LinphoneCall* handleOf(const CallInfo& info);
    CallInfo& track(LinphoneCall* call, int accountId);
    void startRecordingIfWanted(LinphoneCall* call, CallInfo& info);
    void finishRecording(LinphoneCall* call, CallInfo& info, CallRecording::Kind kind);
    std::string freshRecordPath();
    int startSoundCard(LinphoneCore* core);
    void applyMicGain();
    // False once the sound server is gone; the first time, one error event and every call
    // ended. Nothing new may then start on it (a call's audio, a tone): a stream on a dead server
    // takes the process down. True with files or ALSA devices.
    bool soundStillThere();
    void applySpeakerGain();
    // (Re)starts the call's file from the given second at the play level.
    int playFrom(LinphoneCall* call, CallInfo& info, double fromSeconds);

    LinphoneCore* mCore = nullptr;
    PjsipEventCallback mCallback = nullptr;
    Options mOptions;
    Audio mAudio;
    NatServers mNat;
    std::unique_ptr<TurnCheck> mTurnCheck; // while it runs
    TrustedSources mTrusted;
    int mRegisterExpires = kDefaultRegisterExpires;
    MediaEncryption mMediaEncryption = MediaEncryption::Plain;
    // Plain offers refused since the last note of them, and when the next may be written.
    int mPlainOffersRefused = 0;
    std::chrono::steady_clock::time_point mNextPlainOfferNote;
    TransportChoice mTransport;
    TlsCheck mTls;
    std::map<int, RegistrationRetry> mRetries; // by account id
    WorkFolder mWork;
    std::deque<PjsipEventRecord> mPending;
    std::map<int, LinphoneAccount*> mAccounts;
    std::map<LinphoneCall*, CallInfo> mCalls;
    // Account ids start at 1: callers read 0 as "no account".
    int mNextAccountId = 1;
    int mNextCallId = 0;
    int mNextRecordFile = 0;
    int mNextPlayCopy = 0;
    bool mRegistering = false;
    bool mMicConnected = true;
    bool mUsesSoundServer = false;
    bool mSoundLost = false;
    // The devices the sound server has been seen to have: only one of these can go missing.
    std::vector<std::string> mSoundDevicesSeen;
    std::chrono::steady_clock::time_point mNextSoundCheck;
    std::chrono::steady_clock::time_point mLastIterate;
};
