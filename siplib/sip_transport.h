#pragma once
// How the line's signalling reaches the provider: over UDP, or over one TCP or TLS connection
// that the registrar also calls the line back on. What a host asks for is read here, before any
// of it reaches the SIP stack.
#include <string>
#include <vector>

enum class SipTransport { Udp, Tcp, Tls };

struct TransportChoice {
    SipTransport transport = SipTransport::Udp;
    // TLS: a PEM file of the CAs the server's certificate must come from; empty: the system's.
    std::string caFile;
    // TLS: SHA-256 fingerprints (64 lower-case hex digits) of which the server's own certificate
    // must be one; when any is given, it decides alone.
    std::vector<std::string> pins;
    // TLS: false takes any certificate (a gateway on the local network with one of its own).
    bool verify = true;
};

// "udp", "tcp" or "tls", in any case; false for anything else.
bool parseTransport(const std::string& name, SipTransport& out);
const char* transportName(SipTransport transport);
// One fingerprint as people copy it: "AB:CD:...", "abcd...", "sha256:..." or openssl's
// "sha256 Fingerprint=AB:...". Its 64 lower-case hex digits, or empty when it is not one.
std::string normalPin(const std::string& text);
// Fingerprints separated by commas or semicolons; false when any is not one.
bool parsePins(const std::string& list, std::vector<std::string>& out);
// The registrar as the stack is to reach it: for UDP the address as given; otherwise with the
// transport's parameter, replacing any the address carried.
std::string serverAddressFor(const std::string& server, SipTransport transport);
