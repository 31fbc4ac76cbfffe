#pragma once
// How a call's media find their way past NATs: ICE offers every path it finds (the machine's own
// addresses, the public address a STUN server sees, an address relayed by a TURN server) to a far
// party that speaks ICE too, and both keep the pair that works. A far party without ICE is told
// one address to send to.
#include <string>
#include <vector>

typedef struct _LinphoneCore LinphoneCore;

struct NatServers {
    std::string stunServer; // "host" or "host:port" (3478 when left out)
    std::string turnServer;
    std::string turnUser;
    std::string turnPassword; // held in memory only, never in a file
};

struct NatChoice {
    bool ice = false;
    bool stun = false;
    bool turn = false;
    std::string server; // the one STUN and TURN server the stack asks
};

// What to ask the stack for: TURN relays only through ICE, so it brings ICE with it, and a TURN
// server answers STUN requests too, so with TURN on it serves as the STUN server as well (the
// stack asks one server for both). Notices for the host explain every setting left unused; none
// carries the password.
NatChoice chooseNatTraversal(const NatServers& servers, bool ice, bool turn, std::vector<std::string>& notices);

// A server setting as the stack may take it: trimmed, bounded, without blanks or control
// characters; empty when it is not one.
std::string usableServer(const std::string& text);

// Sets the core's NAT policy and the TURN credential from the choice; from the next call on.
void applyNatTraversal(LinphoneCore* core, const NatChoice& choice, const NatServers& servers);
