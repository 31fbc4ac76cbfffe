#pragma once
// Public interface of the SIP user-agent library (libpjsip_pb.so): registration, calls, DTMF,
// playback into a call and call recording, over one UDP, TCP or TLS port on the local machine.
//
// The library never starts a thread of its own that calls back into the host: every event is
// handed to the host's callback from inside PjsipIterate, which the host calls on its main thread
// as often as PjsipIterate asks. Text arguments are NUL-terminated byte buffers in UTF-8.
#include <cstdint>

#pragma pack(push, 1)
struct PjsipEventRecord {
    int32_t accountId;
    int32_t kind;     // see PjsipEventKind
    int32_t callId;
    int32_t code;
    int32_t textLength; // bytes of text used; the text is also NUL-terminated
    char text[1024];
};
#pragma pack(pop)
static_assert(sizeof(PjsipEventRecord) == 1044, "event record layout is fixed at 1044 bytes");

enum PjsipEventKind : int32_t {
    PjsipStarted = 0,       // the library is ready
    PjsipIncomingCall = 1,  // text: the raw From header of the INVITE
    PjsipCallState = 2,     // text: "CALLING", "EARLY", "CONFIRMED" or "DISCONNCTD"; code: SIP status
    PjsipMediaState = 3,    // code: 1 audio flows, 0 it stopped
    PjsipDtmf = 4,          // code: the digit's character code; text: the digit
    PjsipCallOut = 5,       // text: the URI dialled
    PjsipPlayEnd = 6,       // text: the file that finished playing
    PjsipError = 7,         // text: what failed
    PjsipSipMessage = 8,    // text: a SIP-level notice
    PjsipRegState = 9,      // code: SIP status of the registration; text: its reason
};

// Receives each record; the record is only valid during the call.
typedef void (*PjsipEventCallback)(const PjsipEventRecord* record);

extern "C" {
// Where the calls' audio goes from the next PjsipInit until PjsipShutdown: with soundCard 0 (as
// the library starts, and after each PjsipShutdown) through files, the far party heard only in recordings, silence sent; else through the
// sound card: the devices as the library lists them (reported as a PjsipSipMessage "sound
// devices: ..." at each start), an empty name for the desktop's default, and liblinphone's echo
// cancellation unless switched off.
int32_t PjsipSetAudio(int32_t soundCard, const char* captureDevice, const char* playbackDevice,
                      int32_t echoCancellation);
// Who may call in besides the registrars given to PjsipRegister: hosts or addresses separated by
// commas, semicolons or spaces, resolved now; added to until PjsipShutdown. A call from any other
// source is answered 403 without ringing and reported as a PjsipSipMessage (code 403) at most
// once a minute per source.
int32_t PjsipSetTrustedSources(const char* sources);
// The servers that help a call's media past NATs, for the next PjsipInit until PjsipShutdown:
// a STUN server ("host" or "host:port", 3478 by default) that tells the public address, and a
// TURN server that relays the media, with the user and password it asks for (kept in memory
// only). PjsipInit's `ice` offers the addresses found to an ICE-capable far party; its `turn`
// adds the relayed address (and brings ICE with it). With TURN on, the TURN server answers STUN
// too and the STUN server is not asked. Whatever is left unused is reported as a PjsipSipMessage
// at PjsipInit. Right after PjsipInit the TURN server is asked for a relay with the credential,
// and the outcome is reported as a PjsipSipMessage ("TURN server ... accepted user ...", "...
// refused the credentials of user ...", "... does not answer ..."); after a refusal or no answer
// the library goes on as with `turn` 0. A far party without ICE is told the machine's own
// address even with TURN on: the relay is given back as soon as such a party answers.
int32_t PjsipSetNatServers(const char* stunServer, const char* turnServer, const char* turnUser,
                           const char* turnPassword);
// How long registrations from the next PjsipRegister on are asked to last, in seconds (600 as the
// library starts and after each PjsipShutdown); each is refreshed before it ends. A registration
// that fails without being refused (no answer, 408, 480, 5xx) is tried again on its own: after 2 s,
// then twice as long each time up to a minute, or after the registrar's Retry-After; each attempt
// reports its PjsipRegState. A 200 is reported when a registration is first confirmed and again
// after a failure or a lapse, not for each refresh.
int32_t PjsipSetRegisterExpires(int32_t seconds);
// How the calls' audio is protected from the next PjsipInit on (plain as the library starts and
// after each PjsipShutdown); each call's protection is reported as a PjsipSipMessage "media
// encryption: SRTP" (or "DTLS-SRTP", "none") when its audio starts. Results: 0 ok, 1 no such mode, 2 this build cannot encrypt so (the
// mode in force is kept). With a mode that requires encryption, a far party that offers or answers
// only plain audio gets no call: an incoming offer is refused with 488 before it rings; an
// outgoing call that is answered plain ends with DISCONNCTD code 606 (trying again will not
// help) after a PjsipSipMessage (code 606) saying why. An answer that fails for anything else
// (no codec in common) ends with 488.
enum PjsipMediaEncryptionMode : int32_t {
    PjsipMediaPlain = 0,
    // SRTP (SDES keys) offered as an alternative the far party may take (RFC 5939 capability
    // negotiation on an RTP/AVP offer); plain RTP with a far party that does not. An incoming
    // offer is taken as it comes, SRTP or plain.
    PjsipMediaSrtpOffered = 1,
    // RTP/SAVP with a=crypto keys, or no call.
    PjsipMediaSrtpRequired = 2,
    // DTLS-SRTP (UDP/TLS/RTP/SAVP with a certificate fingerprint), or no call.
    PjsipMediaDtlsRequired = 3,
};
int32_t PjsipSetMediaEncryption(int32_t mode);
// How signalling travels from the next PjsipInit until PjsipShutdown: `transport` "udp" (as the
// library starts, and after each PjsipShutdown), "tcp" or "tls"; PjsipInit then listens on that
// transport alone, and registrations and calls go over it. For TLS, the server's certificate
// must come from a CA in `caFile` (a PEM file; empty: the system's CAs) and name the server;
// `pins` (SHA-256 fingerprints of certificates, separated by commas; empty: none), when given,
// take the server's certificate only if it is one of them, whatever issued it; `verify` 0 takes
// any certificate but a pin still holds. A refused certificate is reported as a PjsipSipMessage
// with the reason, and the registration it stopped as failed with 503. Results: 0 ok, 1 an
// unknown transport, 2 a pin that is not a SHA-256 fingerprint, 3 a CA file that cannot be read.
int32_t PjsipSetTransport(const char* transport, const char* caFile, const char* pins, int32_t verify);
// Starts the user agent on port `port` of 127.0.0.1 and the local addresses, on the transport
// PjsipSetTransport chose. Results: 0 ok,
// 1 the port cannot be used, 2 the library could not start, 3 no sound device that opens (none
// there, or the sound server unreachable), 4 a sound device named to PjsipSetAudio is not there;
// 3 and 4 only with the sound card, and they leave nothing started. `withFiles` is the always-true
// flag the host passes; PjsipSetAudio decides.
int32_t PjsipInit(PjsipEventCallback callback, int32_t port, int32_t withFiles, int32_t log, int32_t record16k,
                  int32_t ice, int32_t turn);
void PjsipShutdown(void);
// Runs due work and delivers events; returns how many milliseconds may pass before the next call
// (short while a call or a registration is in progress, long when idle).
int32_t PjsipIterate(void);

// Registers user@server with the password; 0 and *accountId set, or non-zero.
int32_t PjsipRegister(const char* server, const char* user, const char* password, int32_t* accountId);
int32_t PjsipLogout(int32_t accountId);

// 0 when the INVITE was started. The call's id arrives with its first call-state event.
int32_t PjsipMakeCall(int32_t accountId, const char* uri);
int32_t PjsipHangUp(int32_t accountId, int32_t callId, int32_t code);
int32_t PjsipAnswer(int32_t accountId, int32_t callId, int32_t code);
int32_t PjsipSendDtmf(const char* digits);

int32_t PjsipConnectMic(int16_t on);
int32_t PjsipConnectSpk(int16_t on);
int32_t PjsipSetSpkLevel(int32_t level);
int32_t PjsipSetMicLevel(int32_t level);
int32_t PjsipSetPlayLevel(int32_t level);
int32_t PjsipGetAdjustLevel(int32_t* micLevel, int32_t* spkLevel);

int32_t PjsipPlayBusy(void);
int32_t PjsipStopBusy(void);
int32_t PjsipPlayFail(void);
int32_t PjsipStopFail(void);
int32_t PjsipPlayDigits(const char* digits, int32_t count);
int32_t PjsipStopDigits(void);

// Records the current call (both parties) to the file until stopped. The "All" pair records the
// whole call from the moment it is asked, in the same way.
int32_t PjsipStartRecord(const char* file);
int32_t PjsipStopRecord(void);
int32_t PjsipStartAllRecord(const char* file);
int32_t PjsipStopAllRecord(void);

// Levels: 0 leaves the sound as it is, -128 silences it, +128 doubles it (1 + level/128). The
// speaker level is what the agent hears of the call; the microphone level what the far party
// hears of the agent. PjsipConnectMic(0) silences the microphone towards the far party (and in
// the recording) until PjsipConnectMic(1); PjsipConnectSpk(0) mutes the call in the agent's ear.
// Busy and failure tones and dialled digits are heard in the agent's ear only, never in the call.

// Plays a WAV file into the current call; a PjsipPlayEnd event follows when it ends.
int32_t PjsipStartPlay(const char* file);
int32_t PjsipStopPlay(void);
}
