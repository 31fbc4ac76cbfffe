#pragma once
// How the calls' audio is protected on the wire. A provider that encrypts media may insist on it
// (a plain offer is refused) or merely prefer it; a line set to require it must never fall back
// to audio anyone on the path can hear.
#include <string>

typedef struct _LinphoneCore LinphoneCore;
typedef struct _LinphoneCall LinphoneCall;
typedef struct _LinphoneCallParams LinphoneCallParams;

enum class MediaEncryption {
    Plain = 0,
    // SRTP keys (SDES) offered as an alternative the far party may take; plain RTP otherwise.
    SrtpOffered = 1,
    // SRTP with SDES keys or no call.
    SrtpRequired = 2,
    // DTLS-SRTP (keys agreed over the media path, not carried in the signalling) or no call.
    DtlsRequired = 3,
};

// The mode for a routine's argument; false when it names none.
bool mediaEncryptionFromCode(int code, MediaEncryption* mode);
// Whether this build of the media stack can do it.
bool mediaEncryptionAvailable(MediaEncryption mode);
// Set on a new core before it starts.
void applyMediaEncryption(LinphoneCore* core, MediaEncryption mode);
// Set on the parameters of each outgoing call and each answer.
void applyMediaEncryption(LinphoneCallParams* params, MediaEncryption mode);
// How a call's audio flows now, for the log: "media encryption: SRTP" (or "DTLS-SRTP", "ZRTP",
// "none").
std::string encryptionInUse(LinphoneCall* call);
// Why a call (null: an offer refused before it became one) could not agree on its audio, when
// the far party's want of the encryption the mode requires is the cause; empty otherwise.
std::string encryptionRefusal(LinphoneCall* call, MediaEncryption mode);
