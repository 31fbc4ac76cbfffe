// How the line's signalling travels: UDP as it always has, or TCP or TLS to the registrar, with
// the server's certificate checked against the system's CAs, a CA file, or pins.
#include "siplib/sip_agent.h"

#include <linphone/core.h>
#include <linphone/factory.h>

#include <filesystem>
#include <fstream>

namespace {

// Debian's bundle of the system's CAs; the folder beside it where there is no bundle.
constexpr const char* kSystemCaBundle = "/etc/ssl/certs/ca-certificates.crt";
constexpr const char* kSystemCaFolder = "/etc/ssl/certs";

bool readable(const std::string& path)
{
    std::ifstream file(path);
    return file.good();
}

} // namespace

int SipAgent::setTransport(const char* transport, const char* caFile, const char* pins, bool verify)
{
    TransportChoice choice;
    if (!parseTransport(transport ? transport : "", choice.transport))
        return 1;
    if (!parsePins(pins ? pins : "", choice.pins))
        return 2;
    choice.caFile = caFile ? caFile : "";
    if (!choice.caFile.empty() && !readable(choice.caFile))
        return 3;
    choice.verify = verify;
    mTransport = choice;
    return 0;
}

void SipAgent::listenOn(LinphoneCore* core, int port)
{
    LinphoneTransports* transports = linphone_factory_create_transports(linphone_factory_get());
    linphone_transports_set_udp_port(transports, mTransport.transport == SipTransport::Udp ? port : 0);
    linphone_transports_set_tcp_port(transports, mTransport.transport == SipTransport::Tcp ? port : 0);
    linphone_transports_set_tls_port(transports, mTransport.transport == SipTransport::Tls ? port : 0);
    linphone_core_set_transports(core, transports);
    linphone_transports_unref(transports);
    if (mTransport.transport != SipTransport::Tls) {
        mTls.uninstall();
        return;
    }
    std::string ca = mTransport.caFile;
    if (ca.empty())
        ca = std::filesystem::exists(kSystemCaBundle) ? kSystemCaBundle : kSystemCaFolder;
    linphone_core_set_root_ca(core, ca.c_str());
    linphone_core_verify_server_certificates(core, mTransport.verify ? TRUE : FALSE);
    linphone_core_verify_server_cn(core, mTransport.verify ? TRUE : FALSE);
    mTls.install(mTransport.pins);
}

int SipAgent::listeningPort(LinphoneCore* core) const
{
    LinphoneTransports* used = linphone_core_get_transports_used(core);
    if (!used)
        return 0;
    int port = 0;
    switch (mTransport.transport) {
    case SipTransport::Udp:
        port = linphone_transports_get_udp_port(used);
        break;
    case SipTransport::Tcp:
        port = linphone_transports_get_tcp_port(used);
        break;
    case SipTransport::Tls:
        port = linphone_transports_get_tls_port(used);
        break;
    }
    linphone_transports_unref(used);
    return port;
}

std::string SipAgent::serverAddress(const char* server) const
{
    return serverAddressFor(server ? server : "", mTransport.transport);
}

void SipAgent::routeOverTransport(LinphoneAddress* address) const
{
    // A number is dialled at the registrar's address, which says nothing of the transport; over
    // UDP that is the stack's default, over the others it must be said.
    if (mTransport.transport == SipTransport::Tcp)
        linphone_address_set_transport(address, LinphoneTransportTcp);
    else if (mTransport.transport == SipTransport::Tls)
        linphone_address_set_transport(address, LinphoneTransportTls);
}

bool SipAgent::failedOnCertificate(bool unanswered, int& code, std::string& phrase)
{
    if (!unanswered || !mTls.refusedSince())
        return false;
    mTls.forgetRefusals();
    // The reason first, so the log reads in order.
    reportTlsRefusal();
    code = 503;
    phrase = "TLS: the server's certificate was refused";
    return true;
}

void SipAgent::reportTlsRefusal()
{
    const std::string refusal = mTls.takeRefusal();
    if (!refusal.empty())
        queue(PjsipSipMessage, -1, -1, 0, "TLS: the server's certificate was refused: " + refusal);
}
