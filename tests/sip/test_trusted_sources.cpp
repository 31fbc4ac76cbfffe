// Which address a request came from, read from its top Via, and whom a setting trusts.
#include "siplib/trusted_sources.h"

#include <gtest/gtest.h>

namespace {

struct ViaCase {
    const char* via;
    const char* source; // empty: not readable as a source
};

void PrintTo(const ViaCase& c, std::ostream* os)
{
    *os << '"' << c.via << '"';
}

class SourceOfVia : public ::testing::TestWithParam<ViaCase> {};

TEST_P(SourceOfVia, IsTheReceivedAddressElseTheClaimedNumericHost)
{
    EXPECT_EQ(TrustedSources::sourceOfVia(GetParam().via), GetParam().source);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SourceOfVia,
    ::testing::Values(ViaCase{"SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK1", "127.0.0.1"},
                      ViaCase{"SIP/2.0/UDP 127.0.0.1:5070;rport=5071;received=127.0.0.2;branch=z", "127.0.0.2"},
                      ViaCase{"SIP/2.0/TCP host.example:5060 ; RECEIVED = 10.0.0.9", "10.0.0.9"},
                      ViaCase{"SIP/2.0/UDP [::1]:5060;branch=z", "::1"},
                      ViaCase{"SIP/2.0/UDP 10.0.0.1;received=[2001:db8::0001]", "2001:db8::1"},
                      ViaCase{"SIP/2.0/UDP 010.0.0.1", ""},
                      ViaCase{"SIP/2.0/UDP host.example:5060;branch=z", ""},
                      ViaCase{"SIP/2.0/UDP 10.0.0.1;received=evil\r\nX: y", ""},
                      ViaCase{"SIP/2.0/UDP 10.0.0.1, SIP/2.0/UDP 10.0.0.2", "10.0.0.1"},
                      ViaCase{"SIP/2.0/UDP", ""}, ViaCase{"", ""}, ViaCase{";;;==;", ""}));

TEST(TrustedSources, RegistrarsAndListsInTheirUsualFormsAreTrustedByAddress)
{
    TrustedSources trusted;
    trusted.trustServer("127.0.0.1:5060");
    trusted.trustServer("sip:10.1.2.3;transport=udp");
    trusted.trustServer("sips:user@[2001:db8::5]:5061");
    trusted.trustList(" 192.168.1.250,192.168.1.251; localhost ,, ");
    for (const char* address : {"127.0.0.1", "10.1.2.3", "2001:db8::5", "192.168.1.250", "192.168.1.251"})
        EXPECT_TRUE(trusted.trusts(address)) << address;
    for (const char* address : {"127.0.0.2", "10.1.2.4", "", "5060"})
        EXPECT_FALSE(trusted.trusts(address)) << address;
    trusted.clear();
    EXPECT_FALSE(trusted.trusts("127.0.0.1"));
}

TEST(TrustedSources, EachSourceIsReportedOnceAMinuteAndAFloodOfSourcesStaysBounded)
{
    TrustedSources trusted;
    const auto start = TrustedSources::Clock::now();
    EXPECT_TRUE(trusted.shouldReport("10.0.0.1", start));
    EXPECT_FALSE(trusted.shouldReport("10.0.0.1", start + std::chrono::seconds(59)));
    EXPECT_TRUE(trusted.shouldReport("10.0.0.2", start + std::chrono::seconds(1)));
    EXPECT_TRUE(trusted.shouldReport("10.0.0.1", start + std::chrono::seconds(61)));
    // Thousands of sources within a minute: beyond the remembered ones they share one report.
    int reports = 0;
    for (int i = 0; i < 5000; ++i)
        reports += trusted.shouldReport("10.1." + std::to_string(i / 256) + "." + std::to_string(i % 256), start + std::chrono::seconds(70));
    EXPECT_LT(reports, 300);
    EXPECT_GT(reports, 200);
}

} // namespace
