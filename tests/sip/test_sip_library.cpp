// The SIP library against sipp on 127.0.0.1: registration results, calls placed, refused,
// cancelled and received, DTMF, playback into a call and the call's recording.
#include "sip_harness.h"
#include "virtual_headset.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace siptest;

namespace {

class SipLibraryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(lib.handle, nullptr) << "libpjsip_pb.so is built into the program folder";
        port = freeUdpPort();
        ASSERT_EQ(lib.init(collectEvent, port, 1, 0, 0, 0, 0), 0);
        ASSERT_TRUE(pump(lib, [] { return find(PjsipStarted) != nullptr; }));
    }

    // Registers 8001 with the registrar (sipp or Kamailio); the registration's code.
    template <typename Registrar>
    int registerWith(Registrar& registrar, const char* password = "pw")
    {
        int32_t account = -1;
        if (lib.registerAccount(("127.0.0.1:" + std::to_string(registrar.port())).c_str(), "8001", password, &account)
            != 0)
            return -1;
        accountId = account;
        if (!pump(lib, [] { return find(PjsipRegState) != nullptr; }))
            return -2;
        return find(PjsipRegState)->code;
    }

    std::string sippUri(const Sipp& sipp, const char* number = "10086")
    {
        return std::string("sip:") + number + "@127.0.0.1:" + std::to_string(sipp.port());
    }

    const Event* callState(const char* state) { return find(PjsipCallState, state); }

    // Registers with the far party (which is also the registrar), calls it and waits for the
    // call to reach the state.
    void callUntil(Sipp& far, const char* state)
    {
        ASSERT_EQ(registerWith(far), 200);
        ASSERT_EQ(lib.makeCall(accountId, sippUri(far).c_str()), 0);
        ASSERT_TRUE(pump(lib, [&] { return callState(state) != nullptr; })) << state;
    }

    SipLibrary lib;
    int port = 0;
    int accountId = -1;
};

// A mono 8 kHz WAV of the given length: a 440 Hz tone.
std::string makeTone(const std::string& path, int milliseconds)
{
    return writeToneWav(path, 440, milliseconds, 8000);
}

} // namespace

TEST_F(SipLibraryTest, RegistrationReportsTheRegistrarsAnswer)
{
    for (const int code : {200, 403, 404}) {
        events().clear();
        Sipp registrar;
        ASSERT_TRUE(registrar.serve("registrar.xml", {{"CODE", std::to_string(code)}}));
        EXPECT_EQ(registerWith(registrar), code);
        lib.logout(accountId);
    }
}

TEST_F(SipLibraryTest, DigestAuthenticationSucceedsOnlyWithTheRightPassword)
{
    {
        Sipp registrar;
        ASSERT_TRUE(registrar.serve("digest_registrar.xml", {{"PASSWORD", "s3cret"}}));
        EXPECT_EQ(registerWith(registrar, "s3cret"), 200);
        lib.logout(accountId);
    }
    events().clear();
    Sipp registrar;
    ASSERT_TRUE(registrar.serve("digest_registrar.xml", {{"PASSWORD", "s3cret"}}));
    EXPECT_EQ(registerWith(registrar, "wrong"), 403);
}

TEST_F(SipLibraryTest, KamailioRegistersTheRightPasswordAndRefusesAWrongOne)
{
    const struct {
        const char* password;
        int code;
    } cases[] = {{"s3cret", 200}, {"wrong", 403}};
    for (const auto& c : cases) {
        events().clear();
        Kamailio registrar;
        ASSERT_TRUE(registrar.start("s3cret"));
        EXPECT_EQ(registerWith(registrar, c.password), c.code) << c.password;
        lib.logout(accountId);
    }
}

TEST_F(SipLibraryTest, NoRegistrarIsARequestTimeout)
{
    int32_t account = -1;
    ASSERT_EQ(lib.registerAccount(("127.0.0.1:" + std::to_string(freeUdpPort())).c_str(), "8001", "pw", &account), 0);
    ASSERT_TRUE(pump(lib, [] { return find(PjsipRegState) != nullptr; }, 60000));
    EXPECT_NE(find(PjsipRegState)->code, 200);
}

TEST_F(SipLibraryTest, AnAnsweredCallIsReportedPlayedIntoAndRecorded)
{
    Sipp far;
    ASSERT_TRUE(far.serve("far_party_answers.xml", {{"RING_MS", "300"}, {"HOLD_MS", "3000"}}));
    ASSERT_NO_FATAL_FAILURE(callUntil(far, "CONFIRMED"));
    ASSERT_NE(callState("CALLING"), nullptr);
    ASSERT_NE(callState("EARLY"), nullptr);
    EXPECT_EQ(callState("EARLY")->code, 180);
    EXPECT_EQ(callState("CALLING")->call, callState("CONFIRMED")->call);
    EXPECT_NE(find(PjsipCallOut), nullptr);

    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("orv-sip-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string recording = (dir / "call.wav").string();
    ASSERT_TRUE(pump(lib, [] { return find(PjsipMediaState) != nullptr; }));
    EXPECT_EQ(lib.startRecord(recording.c_str()), 0);
    const std::string prompt = makeTone((dir / "prompt.wav").string(), 400);
    EXPECT_EQ(lib.startPlay(prompt.c_str()), 0);
    ASSERT_TRUE(pump(lib, [] { return find(PjsipPlayEnd) != nullptr; }));
    EXPECT_EQ(find(PjsipPlayEnd)->text, prompt);
    // While the call runs the file is already there, a WAV whose header counts what it holds.
    const siptest::WavCheck during = siptest::checkWav(recording);
    EXPECT_GT(during.dataSize, 0u);
    EXPECT_EQ(during.riffSize + 8, during.fileBytes);
    EXPECT_EQ(during.dataSize + 44, during.fileBytes);
    EXPECT_TRUE(during.soxReadsIt);
    EXPECT_EQ(lib.sendDtmf("12#"), 0);

    // The far party hangs up: a normal end.
    ASSERT_TRUE(pump(lib, [&] { return callState("DISCONNCTD") != nullptr; }, 15000));
    EXPECT_EQ(callState("DISCONNCTD")->code, 200);
    // The recording stops with the call: a WAV of more than a second of 8 kHz audio, its sizes
    // those of the file.
    const siptest::WavCheck after = siptest::checkWav(recording);
    EXPECT_GT(after.dataSize, 16000u);
    EXPECT_EQ(after.riffSize + 8, after.fileBytes);
    EXPECT_EQ(after.dataSize + 44, after.fileBytes);
    EXPECT_TRUE(after.soxReadsIt);
    EXPECT_EQ(after.soxSamples, static_cast<long>(after.dataSize / 2));
    EXPECT_EQ(after.soxRate, 8000);
    std::filesystem::remove_all(dir);
}

TEST_F(SipLibraryTest, RefusedCallsEndWithTheFarPartysCode)
{
    for (const int code : {486, 480, 603}) {
        events().clear();
        Sipp far;
        ASSERT_TRUE(far.serve("far_party_refuses.xml", {{"RING_MS", "200"}, {"FINAL", std::to_string(code)}}));
        ASSERT_NO_FATAL_FAILURE(callUntil(far, "DISCONNCTD"));
        EXPECT_EQ(callState("DISCONNCTD")->code, code);
        EXPECT_EQ(callState("CONFIRMED"), nullptr);
        lib.logout(accountId);
    }
}

TEST_F(SipLibraryTest, HangingUpWhileItRingsEndsTheRequest)
{
    Sipp far;
    ASSERT_TRUE(far.serve("far_party_answers.xml", {{"RING_MS", "10000"}, {"HOLD_MS", "1000"}}));
    ASSERT_NO_FATAL_FAILURE(callUntil(far, "EARLY"));
    EXPECT_EQ(lib.hangUp(accountId, callState("EARLY")->call, 0), 0);
    ASSERT_TRUE(pump(lib, [&] { return callState("DISCONNCTD") != nullptr; }));
    EXPECT_EQ(callState("DISCONNCTD")->code, 487);
}

TEST_F(SipLibraryTest, AnIncomingCallIsAnsweredAndItsDigitsArriveOnceEach)
{
    Sipp caller;
    // No registrar here: the caller is listed as a source that may call in.
    EXPECT_EQ(lib.setTrustedSources("127.0.0.1"), 0);
    // The built-in media scenario sends its audio, then the RFC 2833 digit 1.
    ASSERT_TRUE(caller.call("uac_pcap", port, "123456"));
    ASSERT_TRUE(pump(lib, [] { return find(PjsipIncomingCall) != nullptr; }));
    const Event incoming = *find(PjsipIncomingCall);
    EXPECT_NE(incoming.text.find("sip:sipp@"), std::string::npos) << incoming.text;
    EXPECT_EQ(lib.answer(-1, incoming.call, 200), 0);
    ASSERT_TRUE(pump(lib, [&] { return callState("CONFIRMED") != nullptr; }));
    ASSERT_TRUE(pump(lib, [&] { return callState("DISCONNCTD") != nullptr; }, 30000));
    EXPECT_EQ(callState("DISCONNCTD")->code, 200);
    int digits = 0;
    for (const Event& e : events()) {
        if (e.kind == PjsipDtmf) {
            ++digits;
            EXPECT_EQ(e.text, "1");
            EXPECT_EQ(e.code, '1');
        }
    }
    EXPECT_EQ(digits, 1);
}

TEST_F(SipLibraryTest, OnlyTheRegistrarAndListedSourcesCallInOthersAreRefusedWithoutRinging)
{
    Sipp registrar;
    ASSERT_TRUE(registrar.serve("registrar.xml", {{"CODE", "200"}}));
    ASSERT_EQ(registerWith(registrar), 200);
    EXPECT_EQ(lib.setTrustedSources("127.0.0.3, ;not-a-host.invalid"), 0);

    // A burst from a source neither registrar nor listed, whose Via and From claim to be the
    // registrar: each refused with 403 before any ringing (sipp fails a call that rings), none
    // reported as a call, one report for the source.
    Sipp scanner;
    ASSERT_TRUE(scanner.callFrom("127.0.0.2", 5, "untrusted_caller.xml", port, {{"CLAIMED", "127.0.0.1"}}));
    ASSERT_TRUE(pump(lib, [&] { return scanner.finished(); }, 20000));
    int exitCode = -1;
    scanner.finished(&exitCode);
    EXPECT_EQ(exitCode, 0) << "a call was not refused with 403 alone";
    EXPECT_EQ(find(PjsipIncomingCall), nullptr);
    int reports = 0;
    for (const Event& e : events())
        reports += e.kind == PjsipSipMessage && e.text.find("127.0.0.2") != std::string::npos;
    EXPECT_EQ(reports, 1);

    // The registrar's address and a listed one still call in.
    for (const char* source : {"127.0.0.1", "127.0.0.3"}) {
        events().clear();
        Sipp caller;
        ASSERT_TRUE(caller.callFrom(source, 1, "caller.xml", port,
                                    {{"FROM", "<sip:2000@127.0.0.1>"}, {"DIGIT", "1"}, {"HOLD_MS", "100"}}));
        ASSERT_TRUE(pump(lib, [] { return find(PjsipIncomingCall) != nullptr; })) << source;
        EXPECT_EQ(lib.answer(-1, find(PjsipIncomingCall)->call, 486), 0);
        EXPECT_TRUE(pump(lib, [&] { return callState("DISCONNCTD") != nullptr; })) << source;
    }
}

TEST_F(SipLibraryTest, ARegistrationThatEndsUnconfirmedIsReportedAndStartedAgainButARefusalIsNot)
{
    {
        // The refresh is answered 503 and the stack says nothing: once the registration has
        // ended the registrar's answer is reported, and a fresh registration is taken.
        Sipp registrar;
        ASSERT_TRUE(registrar.serve("registrar_unavailable.xml", {{"EXPIRES", "3"}, {"REFRESH", "503"}}));
        EXPECT_EQ(lib.setRegisterExpires(3), 0);
        ASSERT_EQ(registerWith(registrar), 200);
        std::vector<int> codes;
        ASSERT_TRUE(pump(lib, [&] {
            codes.clear();
            for (const Event& e : events())
                if (e.kind == PjsipRegState)
                    codes.push_back(e.code);
            return codes.size() >= 3;
        }, 15000));
        EXPECT_EQ(codes, (std::vector<int>{200, 503, 200}));
        lib.logout(accountId);
    }
    // Reported once in five seconds: a refresh the registrar takes is no news, and refused
    // credentials are not sent again.
    const struct {
        const char* scenario;
        std::map<std::string, std::string> values;
        int code;
    } once[] = {{"registrar_unavailable.xml", {{"EXPIRES", "3"}, {"REFRESH", "200"}}, 200},
                {"registrar.xml", {{"CODE", "403"}}, 403}};
    for (const auto& c : once) {
        events().clear();
        Sipp registrar;
        ASSERT_TRUE(registrar.serve(c.scenario, c.values));
        ASSERT_EQ(registerWith(registrar), c.code);
        pump(lib, [] { return false; }, 5000);
        int reports = 0;
        for (const Event& e : events())
            reports += e.kind == PjsipRegState;
        EXPECT_EQ(reports, 1) << c.scenario;
        lib.logout(accountId);
    }
}

TEST(SipLibraryStart, APortInUseIsRefused)
{
    SipLibrary lib;
    ASSERT_NE(lib.handle, nullptr);
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    EXPECT_EQ(lib.init(collectEvent, ntohs(address.sin_port), 1, 0, 0, 0, 0), 1);
    close(fd);
}
