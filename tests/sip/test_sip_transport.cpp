// The transport settings as people write them: pins copied from openssl or a browser, and the
// registrar's address with or without a transport of its own.
#include "siplib/sip_transport.h"

#include <gtest/gtest.h>

namespace {

const std::string kHex = "2f6aea09f0c53644a87d0ced4f77799b69505039ee509eb5f0f7168c86378f62";

TEST(SipTransportSettings, PinsAreTakenInTheirCopiedFormsAndAnythingElseIsRefused)
{
    const std::string colons = "2F:6A:EA:09:F0:C5:36:44:A8:7D:0C:ED:4F:77:79:9B:69:50:50:39:EE:50:9E:B5:F0:F7:16:8C:86:37:8F:62";
    for (const std::string& text : {kHex, colons, "sha256 Fingerprint=" + colons, "SHA256:" + kHex})
        EXPECT_EQ(normalPin(text), kHex) << text;
    for (const std::string& text : {std::string(), kHex.substr(1), kHex + "00", kHex.substr(2) + "zz", std::string("sha1:") + kHex,
                                    kHex + "\r\nX: y", std::string(100000, 'a')})
        EXPECT_EQ(normalPin(text), "") << text.substr(0, 80);

    std::vector<std::string> pins;
    EXPECT_TRUE(parsePins("", pins));
    EXPECT_TRUE(pins.empty());
    EXPECT_TRUE(parsePins(colons + ", " + std::string(64, 'A') + ";", pins));
    EXPECT_EQ(pins, (std::vector<std::string>{kHex, std::string(64, 'a')}));
    EXPECT_FALSE(parsePins(kHex + ",not-a-pin", pins));
    EXPECT_FALSE(parsePins(std::string(5000, ','), pins));
}

TEST(SipTransportSettings, TheRegistrarIsReachedOverTheChosenTransportOnly)
{
    struct Case {
        const char* server;
        SipTransport transport;
        const char* address;
    };
    const Case cases[] = {
        {"127.0.0.1:5060", SipTransport::Udp, "sip:127.0.0.1:5060"},
        {"sip.example:5061", SipTransport::Tls, "sip:sip.example:5061;transport=tls"},
        {"sip.example", SipTransport::Tcp, "sip:sip.example;transport=tcp"},
        {"sip.example:5061;transport=TLS", SipTransport::Tls, "sip:sip.example:5061;transport=tls"},
        {"sip.example;transport=udp;lr", SipTransport::Tcp, "sip:sip.example;lr;transport=tcp"},
        {"sip.example;transport=tcp", SipTransport::Udp, "sip:sip.example;transport=udp"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(serverAddressFor(c.server, c.transport), c.address) << c.server;

    SipTransport transport = SipTransport::Udp;
    EXPECT_TRUE(parseTransport("TLS", transport));
    EXPECT_EQ(transport, SipTransport::Tls);
    EXPECT_FALSE(parseTransport("sctp", transport));
    EXPECT_FALSE(parseTransport("", transport));
    EXPECT_EQ(transport, SipTransport::Tls);
}

} // namespace
