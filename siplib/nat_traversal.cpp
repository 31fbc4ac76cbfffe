#include "siplib/nat_traversal.h"

#include <linphone/core.h>
#include <linphone/factory.h>
#include <linphone/lpconfig.h>

#include <algorithm>
#include <cctype>

namespace {
// A host name is at most 253 characters; with a port and brackets this is ample.
constexpr size_t kMaxServerLength = 300;
// What a TURN server's user name may hold (RFC 5389 allows 513 bytes); a longer one is a mistake.
constexpr size_t kMaxCredentialLength = 256;
} // namespace

std::string usableServer(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    const std::string server = text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
    if (server.size() > kMaxServerLength)
        return {};
    const bool plain = std::all_of(server.begin(), server.end(), [](unsigned char c) { return std::isgraph(c) != 0; });
    return plain ? server : std::string();
}

NatChoice chooseNatTraversal(const NatServers& servers, bool ice, bool turn, std::vector<std::string>& notices)
{
    NatChoice choice;
    const std::string stunServer = usableServer(servers.stunServer);
    const std::string turnServer = usableServer(servers.turnServer);
    if (!servers.stunServer.empty() && stunServer.empty())
        notices.push_back("STUN server setting is not a host or host:port; not used");
    if (!servers.turnServer.empty() && turnServer.empty())
        notices.push_back("TURN server setting is not a host or host:port; not used");
    if (turn && turnServer.empty()) {
        notices.push_back("TURN is on but no TURN server is set: media are not relayed");
        turn = false;
    }
    if (turn && (servers.turnUser.size() > kMaxCredentialLength || servers.turnPassword.size() > kMaxCredentialLength)) {
        notices.push_back("TURN user or password longer than 256 characters: media are not relayed");
        turn = false;
    }
    if (turn && servers.turnUser.empty())
        notices.push_back("TURN server " + turnServer + " without a TURN user: a server asking for credentials refuses the relay");
    if (turn) {
        if (!ice)
            notices.push_back("TURN relays through ICE: ICE is on");
        if (!stunServer.empty() && stunServer != turnServer)
            notices.push_back("STUN server " + stunServer + " not used: the TURN server " + turnServer + " answers STUN as well");
        choice.ice = true;
        choice.stun = true;
        choice.turn = true;
        choice.server = turnServer;
    } else {
        choice.ice = ice;
        choice.stun = !stunServer.empty();
        choice.server = stunServer;
    }
    return choice;
}

void applyNatTraversal(LinphoneCore* core, const NatChoice& choice, const NatServers& servers)
{
    // Set either way: the choice may be made again with TURN off.
    linphone_config_set_int(linphone_core_get_config(core), "net", "dont_default_to_stun_candidates", choice.turn ? 1 : 0);
    LinphoneNatPolicy* policy = linphone_core_create_nat_policy(core);
    linphone_nat_policy_enable_ice(policy, choice.ice ? TRUE : FALSE);
    if (choice.stun) {
        linphone_nat_policy_set_stun_server(policy, choice.server.c_str());
        linphone_nat_policy_enable_stun(policy, TRUE);
    }
    if (choice.turn) {
        // The address a far party is told to send to is the machine's own, not the relayed one. A
        // far party with ICE is offered the relay as well and takes it when nothing direct works;
        // one without ICE makes the stack give the relay back as soon as it answers, so media sent
        // to the relayed address would be lost and the agent would not hear the far party.
        linphone_nat_policy_enable_turn(policy, TRUE);
        linphone_nat_policy_enable_udp_turn_transport(policy, TRUE);
        if (!servers.turnUser.empty()) {
            linphone_nat_policy_set_stun_server_username(policy, servers.turnUser.c_str());
            // The stack looks the password up by this user when the TURN server asks; the core's
            // configuration lives in memory only, so it is never written out.
            LinphoneAuthInfo* auth = linphone_factory_create_auth_info(linphone_factory_get(), servers.turnUser.c_str(),
                                                                       nullptr, servers.turnPassword.c_str(), nullptr,
                                                                       nullptr, nullptr);
            linphone_core_add_auth_info(core, auth);
            linphone_auth_info_unref(auth);
        }
    }
    linphone_core_set_nat_policy(core, policy);
    linphone_nat_policy_unref(policy);
}
