// What keeps the line the provider's over a long day: only trusted sources call in, and failed
// registrations are tried again on their own.
#include "siplib/sip_agent.h"

#include <linphone/core.h>

bool SipAgent::refusedAsUntrusted(LinphoneCall* call)
{
    const LinphoneCallParams* remote = linphone_call_get_remote_params(call);
    const char* via = remote ? linphone_call_params_get_custom_header(remote, "Via") : nullptr;
    const std::string source = TrustedSources::sourceOfVia(via ? via : "");
    if (!source.empty() && mTrusted.trusts(source))
        return false;
    CallInfo& info = track(call, -1);
    info.ended = true;
    if (mTrusted.shouldReport(source, std::chrono::steady_clock::now()))
        queue(PjsipSipMessage, -1, -1, 403,
              "refused a call from " + (source.empty() ? std::string("an unreadable source") : source)
                  + ": not the provider (403; once a minute per source)");
    linphone_call_decline(call, LinphoneReasonForbidden);
    return true;
}

namespace {

// The stack's own refresh does nothing while it waits to retry a failed one: the account's
// registration is started afresh instead, as when it was added.
void registerAgain(LinphoneAccount* account)
{
    LinphoneAccountParams* params = linphone_account_params_clone(linphone_account_get_params(account));
    linphone_account_params_set_register_enabled(params, FALSE);
    linphone_account_set_params(account, params);
    linphone_account_params_set_register_enabled(params, TRUE);
    linphone_account_set_params(account, params);
    linphone_account_params_unref(params);
}

} // namespace

void SipAgent::retryRegistrations()
{
    const auto now = std::chrono::steady_clock::now();
    for (auto& [id, retry] : mRetries) {
        const auto account = mAccounts.find(id);
        if (account == mAccounts.end())
            continue;
        if (retry.lapsed(now)) {
            // Reported as the registrar's last refusal when there was one, else as no answer.
            const LinphoneErrorInfo* error = linphone_account_get_error_info(account->second);
            const int code = error ? linphone_error_info_get_protocol_code(error) : 0;
            const char* phrase = error ? linphone_error_info_get_phrase(error) : nullptr;
            if (code >= 300)
                queue(PjsipRegState, id, -1, code, phrase ? phrase : "");
            else
                queue(PjsipRegState, id, -1, 408, "Request Timeout (the registration ended unconfirmed)");
        }
        if (retry.due(now))
            registerAgain(account->second);
    }
}
