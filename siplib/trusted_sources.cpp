/*
 * Keeps the numeric addresses allowed to send requests, each in one printed form so that text from
 * settings, DNS and Via headers compares equal. A registrar setting is cut down to its host and
 * resolved: a numeric host is stored directly, a name through getaddrinfo, and each address found
 * is stored. sourceOfVia turns a request's top Via into the same form for trusts(). shouldReport
 * keeps a bounded map of the last report time per source to limit log lines.
 */
#include "siplib/trusted_sources.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

constexpr auto kReportEvery = std::chrono::minutes(1);
// Sources remembered for the once-a-minute report; beyond them the rest share one entry.
constexpr size_t kMaxRemembered = 256;
// normalAddress never yields "*", so this shared key cannot clash with a real source.
const std::string kOtherSources = "*";
// Longer values are not a Via a provider sends.
constexpr size_t kMaxViaLength = 4096;

// The address in its normal printed form, or empty when the text is not a numeric address.
std::string normalAddress(const std::string& text)
{
    // Parsing to binary and printing back gives one spelling per address: "::0001" and "::1" both
    // become "::1". IPv4 is tried first, so a dotted quad never reaches the IPv6 parse.
    char out[INET6_ADDRSTRLEN] = {};
    unsigned char binary[sizeof(struct in6_addr)] = {};
    if (inet_pton(AF_INET, text.c_str(), binary) == 1)
        return inet_ntop(AF_INET, binary, out, sizeof out) ? out : std::string();
    if (inet_pton(AF_INET6, text.c_str(), binary) == 1)
        return inet_ntop(AF_INET6, binary, out, sizeof out) ? out : std::string();
    return {};
}

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string trimmed(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// A host as written in a Via or a URI: "[v6]" or "[v6]:port" or "host" or "host:port".
std::string hostOfHostPort(const std::string& hostPort)
{
    // A bracket that is never closed yields an empty host, which the caller's normalAddress or
    // trustHost then drops.
    if (!hostPort.empty() && hostPort.front() == '[') {
        const size_t close = hostPort.find(']');
        return close == std::string::npos ? std::string() : hostPort.substr(1, close - 1);
    }
    const size_t colon = hostPort.find(':');
    // More than one colon and no brackets: a bare IPv6 address.
    if (colon != std::string::npos && hostPort.find(':', colon + 1) == std::string::npos)
        return hostPort.substr(0, colon);
    return hostPort;
}

} // namespace

std::string TrustedSources::hostOfServer(const std::string& server)
{
    std::string text = trimmed(server);
    // The scheme is matched case-insensitively, so "SIP:" counts too. Lowering the first five
    // characters is enough for "sips:".
    const std::string prefix = lower(text.substr(0, 5));
    if (prefix.rfind("sips:", 0) == 0)
        text.erase(0, 5);
    else if (prefix.rfind("sip:", 0) == 0)
        text.erase(0, 4);
    const size_t end = text.find_first_of(";?>/ ");
    if (end != std::string::npos)
        text.resize(end);
    const size_t at = text.rfind('@');
    if (at != std::string::npos)
        text.erase(0, at + 1);
    return hostOfHostPort(text);
}

void TrustedSources::trustHost(const std::string& host)
{
    if (host.empty())
        return;
    const std::string numeric = normalAddress(host);
    if (!numeric.empty()) {
        mAddresses.insert(numeric);
        return;
    }
    // AF_UNSPEC collects both IPv4 and IPv6 results, and the set absorbs repeats. A name that does
    // not resolve adds nothing and reports no error.
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0)
        return;
    for (const addrinfo* it = found; it; it = it->ai_next) {
        char text[NI_MAXHOST] = {};
        if (getnameinfo(it->ai_addr, it->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) == 0) {
            // A scoped IPv6 address carries its interface after "%"; the Via does not.
            std::string address = text;
            address = address.substr(0, address.find('%'));
            const std::string normal = normalAddress(address);
            if (!normal.empty())
                mAddresses.insert(normal);
        }
    }
    freeaddrinfo(found);
}

void TrustedSources::trustServer(const std::string& server)
{
    trustHost(hostOfServer(server));
}

void TrustedSources::trustList(const std::string& list)
{
    size_t start = 0;
    while (start < list.size()) {
        // Separators in a row give empty pieces, which are skipped. Once end reaches the list's
        // size, start moves past it and the loop ends. "a, b;c" trusts a, b and c.
        const size_t end = std::min(list.find_first_of(",; \t", start), list.size());
        if (end > start)
            trustServer(list.substr(start, end - start));
        start = end + 1;
    }
}

void TrustedSources::clear()
{
    mAddresses.clear();
    // Report times are forgotten along with the addresses, so each source may be logged again at
    // once.
    mLastReport.clear();
}

bool TrustedSources::shouldReport(const std::string& address, Clock::time_point now)
{
    // Pruning runs only once the map is full. An entry older than a minute would allow a report
    // anyway, so dropping it changes no answer.
    if (mLastReport.size() >= kMaxRemembered) {
        for (auto it = mLastReport.begin(); it != mLastReport.end();)
            it = now - it->second >= kReportEvery ? mLastReport.erase(it) : std::next(it);
    }
    // A known source keeps its own entry. A new one gets an entry only while fewer than
    // kMaxRemembered - 1 are stored; otherwise it is counted under "*". With 255 recent entries, a
    // new address shares "*" and is reported only if no other overflow source was reported in the
    // last minute.
    const std::string& key = mLastReport.count(address) || mLastReport.size() < kMaxRemembered - 1 ? address : kOtherSources;
    const auto it = mLastReport.find(key);
    if (it != mLastReport.end() && now - it->second < kReportEvery)
        return false;
    // The time is stored only when a report is allowed, so a steady flood is reported once per
    // minute, not silenced for good.
    mLastReport[key] = now;
    return true;
}

std::string TrustedSources::sourceOfVia(const std::string& via)
{
    if (via.size() > kMaxViaLength)
        return {};
    // "SIP/2.0/UDP host:port;param;received=addr", the first of a list when several share it.
    const std::string value = via.substr(0, via.find(','));
    // Skips leading blanks and finds the blank that ends the protocol part. A value with nothing
    // after its first word has no sent-by and gives empty.
    const size_t protocolEnd = value.find_first_of(" \t", value.find_first_not_of(" \t"));
    if (protocolEnd == std::string::npos)
        return {};
    const size_t hostStart = value.find_first_not_of(" \t", protocolEnd);
    if (hostStart == std::string::npos)
        return {};
    const size_t paramsStart = value.find(';', hostStart);
    const std::string sentBy = trimmed(value.substr(hostStart, paramsStart == std::string::npos ? std::string::npos : paramsStart - hostStart));
    std::string received;
    // Each ';'-separated parameter is trimmed and its name compared case-insensitively. Parameters
    // without '=' are skipped, and a later received= overrides an earlier one.
    for (size_t at = paramsStart; at != std::string::npos && at < value.size();) {
        const size_t next = value.find(';', at + 1);
        const std::string param = trimmed(value.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1));
        const size_t equals = param.find('=');
        if (equals != std::string::npos && lower(trimmed(param.substr(0, equals))) == "received")
            received = trimmed(param.substr(equals + 1));
        at = next;
    }
    if (!received.empty())
        return normalAddress(hostOfHostPort(received));
    return normalAddress(hostOfHostPort(sentBy));
}
