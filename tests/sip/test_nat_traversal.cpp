// The SIP library's NAT settings as it starts: what it says about each combination of STUN and
// TURN servers, and what it learns from a TURN server (coturn on 127.0.0.1) about the credential.
#include "sip_harness.h"
#include "turn_server.h"

#include <gtest/gtest.h>

using namespace siptest;

namespace {

constexpr const char* kUser = "lib-agent";
constexpr const char* kSecret = "Lt-55xQ2w";

struct NatStart {
    const char* name;
    const char* stunServer;
    // "coturn": the test's coturn (by address, or "coturn by name"); "silent": a port nobody answers on
    const char* turnServer;
    const char* password;
    int ice;
    int turn;
    const char* notice;     // a PjsipSipMessage the start brings, empty for none
};

void PrintTo(const NatStart& c, std::ostream* os)
{
    *os << c.name;
}

class NatTraversal : public ::testing::TestWithParam<NatStart> {
protected:
    void SetUp() override
    {
        ASSERT_NE(lib.handle, nullptr) << "libpjsip_pb.so is built into the program folder";
        ASSERT_NE(lib.setNatServers, nullptr);
        ASSERT_TRUE(coturn.start(kUser, kSecret)) << "coturn runs here";
    }

    std::string server(const char* name) const
    {
        if (std::string(name) == "coturn")
            return coturn.address();
        if (std::string(name) == "coturn by name")
            return "localhost:" + std::to_string(coturn.port());
        if (std::string(name) == "silent")
            return "127.0.0.1:" + std::to_string(freeUdpPort());
        return name;
    }

    SipLibrary lib;
    TurnServer coturn;
};

TEST_P(NatTraversal, TheStartSaysWhatIsUsedAndWhatTheTurnServerMadeOfTheCredential)
{
    const NatStart& c = GetParam();
    const std::string turnServer = server(c.turnServer);
    ASSERT_EQ(lib.setNatServers(c.stunServer, turnServer.c_str(), kUser, c.password), 0);
    ASSERT_EQ(lib.init(collectEvent, freeUdpPort(), 1, 0, 0, c.ice, c.turn), 0);
    std::string expected = c.notice;
    if (const size_t at = expected.find("{TURN}"); at != std::string::npos)
        expected.replace(at, 6, turnServer);
    const auto said = [&] {
        for (const Event& e : events()) {
            if (e.kind == PjsipSipMessage && e.text.find(expected) != std::string::npos)
                return true;
        }
        return false;
    };
    // A silent server is given up on after some seconds of asking.
    EXPECT_TRUE(pump(lib, said, 15000)) << expected;
    EXPECT_NE(find(PjsipStarted), nullptr);
    for (const Event& e : events())
        EXPECT_EQ(e.text.find(kSecret), std::string::npos) << e.text;
}

INSTANTIATE_TEST_SUITE_P(
    Settings, NatTraversal,
    ::testing::Values(
        NatStart{"RightCredential", "", "coturn", kSecret, 1, 1, "TURN server {TURN} accepted user lib-agent"},
        NatStart{"ServerByName", "", "coturn by name", kSecret, 1, 1, "TURN server {TURN} accepted user lib-agent"},
        NatStart{"WrongCredential", "", "coturn", "not-it", 1, 1, "TURN server {TURN} refused the credentials of user lib-agent (401"},
        NatStart{"SilentServer", "", "silent", kSecret, 1, 1, "TURN server {TURN} does not answer"},
        NatStart{"TurnWithoutIce", "", "coturn", kSecret, 0, 1, "TURN relays through ICE: ICE is on"},
        NatStart{"TurnWithoutServer", "127.0.0.1:3478", "", kSecret, 1, 1, "TURN is on but no TURN server is set"},
        NatStart{"StunBesideTurn", "127.0.0.1:3", "coturn", kSecret, 1, 1, "STUN server 127.0.0.1:3 not used: the TURN server {TURN} answers STUN as well"},
        NatStart{"ServerWithBlanks", "", "turn host:3478", kSecret, 1, 1, "TURN server setting is not a host or host:port; not used"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
