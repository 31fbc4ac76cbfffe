// What the line reports of its calls' encryption.
#include "siplib/sip_agent.h"

#include <linphone/core.h>

void SipAgent::onEncryptionChanged(LinphoneCall* call, bool on)
{
    const auto it = mCalls.find(call);
    if (on && it != mCalls.end() && mMediaEncryption == MediaEncryption::DtlsRequired)
        queue(PjsipSipMessage, it->second.accountId, it->second.id, 0, encryptionInUse(call));
}

void SipAgent::onCallLogged(LinphoneCallLog* log)
{
    // liblinphone refuses a plain offer to a line that requires encryption with 488 before the
    // call exists; only its log entry tells. Anyone can send such offers, so they are noted at
    // most once a minute, with how many there were.
    const std::string refusal = encryptionRefusal(nullptr, mMediaEncryption);
    const LinphoneErrorInfo* error = linphone_call_log_get_error_info(log);
    if (refusal.empty() || linphone_call_log_get_dir(log) != LinphoneCallIncoming || !error
        || linphone_error_info_get_protocol_code(error) != 488)
        return;
    ++mPlainOffersRefused;
    const auto now = std::chrono::steady_clock::now();
    if (now < mNextPlainOfferNote)
        return;
    mNextPlainOfferNote = now + std::chrono::minutes(1);
    queue(PjsipSipMessage, -1, -1, 488,
          "media encryption required: refused " + std::to_string(mPlainOffersRefused)
              + " incoming call(s) offering unencrypted audio (488; noted once a minute)");
    mPlainOffersRefused = 0;
}
