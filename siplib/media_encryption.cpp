/*
 * Maps the MediaEncryption modes onto the linphone core and call parameters. A code is checked and
 * converted, its support is checked against the media stack, and the mode is applied once to the
 * core and again to each call's parameters. encryptionRefusal and encryptionInUse turn a call's
 * state into log text.
 */
#include "siplib/media_encryption.h"

#include <linphone/core.h>
#include <mediastreamer2/dtls_srtp.h>
#include <mediastreamer2/ms_srtp.h>

bool mediaEncryptionFromCode(int code, MediaEncryption* mode)
{
    // The modes run without gaps from Plain to DtlsRequired, so each code from 0 to 3 names one.
    // On any other code, *mode is left untouched.
    if (code < static_cast<int>(MediaEncryption::Plain) || code > static_cast<int>(MediaEncryption::DtlsRequired))
        return false;
    *mode = static_cast<MediaEncryption>(code);
    return true;
}

bool mediaEncryptionAvailable(MediaEncryption mode)
{
    switch (mode) {
    case MediaEncryption::Plain:
        return true;
    case MediaEncryption::SrtpOffered:
    case MediaEncryption::SrtpRequired:
        return ms_srtp_supported() != 0;
    case MediaEncryption::DtlsRequired:
        // DTLS-SRTP needs SRTP support as well as DTLS.
        return ms_srtp_supported() != 0 && ms_dtls_srtp_available() != 0;
    }
    // Reached only by a value outside the enum's four modes.
    return false;
}

void applyMediaEncryption(LinphoneCore* core, MediaEncryption mode)
{
    switch (mode) {
    case MediaEncryption::Plain:
        linphone_core_set_media_encryption(core, LinphoneMediaEncryptionNone);
        linphone_core_set_media_encryption_mandatory(core, FALSE);
        break;
    case MediaEncryption::SrtpOffered: {
        // An RTP/SAVP offer is refused outright by a plain far party, so the offer stays RTP/AVP
        // and carries SRTP with its keys as a potential configuration (RFC 5939): a far party
        // that understands takes it, any other answers plain. An incoming offer is followed.
        linphone_core_set_media_encryption(core, LinphoneMediaEncryptionNone);
        linphone_core_set_media_encryption_mandatory(core, FALSE);
        linphone_core_enable_capability_negociation(core, TRUE);
        // The list element is the encryption enum value itself cast to a pointer, not an address.
        bctbx_list_t* offered = bctbx_list_append(nullptr, reinterpret_cast<void*>(LinphoneMediaEncryptionSRTP));
        linphone_core_set_supported_media_encryptions(core, offered);
        bctbx_list_free(offered);
        break;
    }
    case MediaEncryption::SrtpRequired:
        linphone_core_set_media_encryption(core, LinphoneMediaEncryptionSRTP);
        // Mandatory encryption makes a call without SRTP fail instead of falling back to plain
        // audio.
        linphone_core_set_media_encryption_mandatory(core, TRUE);
        break;
    case MediaEncryption::DtlsRequired:
        linphone_core_set_media_encryption(core, LinphoneMediaEncryptionDTLS);
        linphone_core_set_media_encryption_mandatory(core, TRUE);
        break;
    }
}

void applyMediaEncryption(LinphoneCallParams* params, MediaEncryption mode)
{
    // Only the offered mode needs per-call negotiation; the other modes rely on the core settings.
    if (mode == MediaEncryption::SrtpOffered)
        linphone_call_params_enable_capability_negotiations(params, TRUE);
}

std::string encryptionRefusal(LinphoneCall* call, MediaEncryption mode)
{
    // Modes that do not require encryption never produce a refusal.
    if (mode != MediaEncryption::SrtpRequired && mode != MediaEncryption::DtlsRequired)
        return {};
    const LinphoneMediaEncryption wanted =
        mode == MediaEncryption::DtlsRequired ? LinphoneMediaEncryptionDTLS : LinphoneMediaEncryptionSRTP;
    // A null call has no remote parameters, so it always yields the refusal text.
    const LinphoneCallParams* remote = call ? linphone_call_get_remote_params(call) : nullptr;
    if (remote && linphone_call_params_get_media_encryption(remote) == wanted)
        return {}; // it did encrypt: something else (codecs) failed
    return std::string("media encryption required (") + (mode == MediaEncryption::DtlsRequired ? "DTLS-SRTP" : "SRTP")
           + "): the far party offered or answered unencrypted audio; the call ends";
}

std::string encryptionInUse(LinphoneCall* call)
{
    const LinphoneCallParams* params = linphone_call_get_current_params(call);
    const char* name = "none";
    // Missing current parameters and any other encryption are reported as "none".
    switch (params ? linphone_call_params_get_media_encryption(params) : LinphoneMediaEncryptionNone) {
    case LinphoneMediaEncryptionSRTP:
        name = "SRTP";
        break;
    case LinphoneMediaEncryptionDTLS:
        name = "DTLS-SRTP";
        break;
    case LinphoneMediaEncryptionZRTP:
        name = "ZRTP";
        break;
    default:
        break;
    }
    return std::string("media encryption: ") + name;
}
