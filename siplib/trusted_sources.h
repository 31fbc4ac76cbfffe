#pragma once
// Who may call the line in. An open SIP port is found by every scanner on the network and would
// ring for each; only the provider's registrar or proxy (as resolved when the account is
// registered) and the sources a setting lists are taken, all others are refused. The addresses
// are those requests really came from, as the SIP stack marks them in the top Via.
#include <chrono>
#include <map>
#include <set>
#include <string>

class TrustedSources {
public:
    using Clock = std::chrono::steady_clock;

    // A registrar as the host gives it ("host", "host:port", "sip:host;transport=udp"): its
    // addresses are trusted from now on.
    void trustServer(const std::string& server);
    // Hosts or addresses separated by commas, semicolons or spaces.
    void trustList(const std::string& list);
    void clear();
    bool trusts(const std::string& address) const { return mAddresses.count(address) > 0; }
    // True at most once a minute per source, so a flood of requests writes a bounded log.
    bool shouldReport(const std::string& address, Clock::time_point now);

    // The address a request came from, from the value of its top Via header: the "received"
    // parameter the stack adds when the sender's own claim differs, else the claimed host. Empty
    // unless it is a numeric IPv4 or IPv6 address; always in its normal printed form.
    static std::string sourceOfVia(const std::string& via);
    // The host part of a registrar setting (see trustServer).
    static std::string hostOfServer(const std::string& server);

private:
    void trustHost(const std::string& host);

    std::set<std::string> mAddresses;
    std::map<std::string, Clock::time_point> mLastReport;
};
