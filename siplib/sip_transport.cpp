/*
 * Turns a host's transport name, certificate pins and registrar address into what the SIP stack
 * takes; input it does not accept gives false or an empty string.
 */
#include "siplib/sip_transport.h"

#include <algorithm>
#include <cctype>

namespace {

// A SHA-256 digest is 32 bytes, two hex digits each.
constexpr size_t kSha256HexDigits = 64;
// Longer text is no list of fingerprints anyone meant.
constexpr size_t kMaxPinListLength = 4096;

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

} // namespace

bool parseTransport(const std::string& name, SipTransport& out)
{
    const std::string key = lower(name);
    if (key == "udp")
        out = SipTransport::Udp;
    else if (key == "tcp")
        out = SipTransport::Tcp;
    else if (key == "tls")
        out = SipTransport::Tls;
    else
        return false;
    return true;
}

const char* transportName(SipTransport transport)
{
    switch (transport) {
    case SipTransport::Tcp:
        return "tcp";
    case SipTransport::Tls:
        return "tls";
    case SipTransport::Udp:
        break;
    }
    // Udp, and any value outside the enum, both name UDP.
    return "udp";
}

std::string normalPin(const std::string& text)
{
    std::string value = lower(text);
    // Text up to the first '=' is dropped, which keeps only the digits of openssl's form;
    // otherwise a "sha256:" prefix is dropped.
    const size_t equals = value.find('=');
    if (equals != std::string::npos)
        value.erase(0, equals + 1);
    else if (value.rfind("sha256:", 0) == 0)
        value.erase(0, 7);
    std::string hex;
    for (const char c : value) {
        if (c == ':' || c == ' ')
            continue;
        // A 65th digit or any character that is not hex refuses the whole pin.
        if (!std::isxdigit(static_cast<unsigned char>(c)) || hex.size() == kSha256HexDigits)
            return {};
        hex.push_back(c);
    }
    return hex.size() == kSha256HexDigits ? hex : std::string();
}

bool parsePins(const std::string& list, std::vector<std::string>& out)
{
    out.clear();
    if (list.size() > kMaxPinListLength)
        return false;
    size_t start = 0;
    while (start < list.size()) {
        // Tabs and line ends also separate items; the last item runs to the end of the text.
        const size_t end = std::min(list.find_first_of(",;\t\r\n", start), list.size());
        const std::string item = list.substr(start, end - start);
        // Blank items, as in "a,,b" or after a trailing comma, are skipped.
        if (item.find_first_not_of(' ') != std::string::npos) {
            const std::string pin = normalPin(item.substr(item.find_first_not_of(' ')));
            if (pin.empty())
                return false;
            out.push_back(pin);
        }
        start = end + 1;
    }
    return true;
}

std::string serverAddressFor(const std::string& server, SipTransport transport)
{
    std::string address = server;
    const std::string key = lower(address);
    const size_t param = key.find(";transport=");
    // Over UDP, an address without the parameter is kept as given; one that has it still gets it
    // replaced.
    if (transport == SipTransport::Udp && param == std::string::npos)
        return "sip:" + address;
    // For TLS, "pbx;transport=udp;lr" loses ";transport=udp" and becomes
    // "sip:pbx;lr;transport=tls".
    if (param != std::string::npos) {
        const size_t end = address.find(';', param + 1);
        address.erase(param, end == std::string::npos ? std::string::npos : end - param);
    }
    return "sip:" + address + ";transport=" + transportName(transport);
}
