// The SIP library with a sound card: a virtual headset (PulseAudio with null sinks) as the
// agent's ear and microphone, and a far party on the library as a separate process that plays a
// tone of its own and records what it hears. The microphone speaks one frequency, the far party
// another, so each direction is told apart in every recording.
#include "sip_harness.h"
#include "virtual_headset.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

using namespace siptest;

namespace {

constexpr const char* kPassword = "Secr3tPw";
constexpr int kMicHz = 600;  // what the agent says
constexpr int kFarHz = 1000; // what the far party says
constexpr size_t kRate = 8000;

// The far-party program: registers as 802 at the registrar, answers, plays its tone, records.
class FarParty {
public:
    ~FarParty()
    {
        if (mPid > 0) {
            kill(mPid, SIGTERM);
            waitpid(mPid, nullptr, 0);
        }
    }
    bool start(int registrarPort, const std::string& dir)
    {
        mOutput = dir + "/far.out";
        recording = dir + "/far.wav";
        const std::string tone = writeToneWav(dir + "/far-tone.wav", kFarHz, 20000, 4000);
        mPid = fork();
        if (mPid == 0) {
            const int out = open(mOutput.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(out, 1);
            const std::string registrar = "127.0.0.1:" + std::to_string(registrarPort);
            execl(ORV_FAR_PARTY, ORV_FAR_PARTY, registrar.c_str(), "802", kPassword, recording.c_str(), tone.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        return waitForOutput("registered", 10000);
    }
    bool waitForOutput(const std::string& text, int timeoutMs)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            std::ifstream in(mOutput);
            std::stringstream all;
            all << in.rdbuf();
            if (all.str().find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    std::string recording;

private:
    pid_t mPid = -1;
    std::string mOutput;
};

class SipHeadset : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(lib.handle, nullptr) << "libpjsip_pb.so is built into the program folder";
        ASSERT_NE(lib.setAudio, nullptr);
        ASSERT_TRUE(headset.start()) << "pulseaudio and parec run here";
        setenv("PULSE_SERVER", headset.server().c_str(), 1);
        char dir[] = "/tmp/orv-sip-headset-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        workDir = dir;
    }
    void TearDown() override
    {
        if (!workDir.empty())
            std::filesystem::remove_all(workDir);
    }

    // Starts the library on the headset's default devices and registers 801 at the registrar.
    void startOnTheHeadset(int registrarPort)
    {
        ASSERT_EQ(lib.setAudio(1, "", "", 1), 0);
        ASSERT_EQ(lib.init(collectEvent, freeUdpPort(), 1, 0, 0, 0, 0), 0);
        ASSERT_TRUE(pump(lib, [] { return find(PjsipStarted) != nullptr; }));
        const std::string server = "127.0.0.1:" + std::to_string(registrarPort);
        ASSERT_EQ(lib.registerAccount(server.c_str(), "801", kPassword, &account), 0);
        ASSERT_TRUE(pump(lib, [] { return find(PjsipRegState) != nullptr; }));
        ASSERT_EQ(find(PjsipRegState)->code, 200);
    }

    // Calls the far party and waits until the audio flows.
    void callFarParty(int registrarPort)
    {
        const std::string uri = "sip:802@127.0.0.1:" + std::to_string(registrarPort);
        ASSERT_EQ(lib.makeCall(account, uri.c_str()), 0);
        ASSERT_TRUE(pump(lib, [] { return find(PjsipMediaState) != nullptr; }));
    }

    void hangUpAndWait(FarParty& far)
    {
        ASSERT_EQ(lib.hangUp(account, find(PjsipMediaState)->call, 0), 0);
        ASSERT_TRUE(pump(lib, [] { return find(PjsipCallState, "DISCONNCTD") != nullptr; }));
        ASSERT_TRUE(far.waitForOutput("ended", 10000));
    }

    // Lets the library run for the time; the ear's sample count at its end.
    size_t run(int milliseconds)
    {
        pump(lib, [] { return false; }, milliseconds);
        return headset.ear().size();
    }

    VirtualHeadset headset;
    SipLibrary lib;
    std::string workDir;
    int32_t account = -1;
};

struct MicCase {
    const char* name;
    bool connectedAtStart;
    bool disconnectedInTheCall; // 3.5 s into it, as a mute button would
};

void PrintTo(const MicCase& c, std::ostream* os)
{
    *os << c.name;
}

class SipHeadsetCall : public SipHeadset, public ::testing::WithParamInterface<MicCase> {};

// Both ways, only while the call is up, at the speaker level asked for; the microphone reaches
// the far party and the recording only while it is connected.
TEST_P(SipHeadsetCall, TheCallCarriesTheHeadsetBothWaysAtTheLevelsAsked)
{
    const MicCase& c = GetParam();
    Kamailio kamailio;
    ASSERT_TRUE(kamailio.start(kPassword));
    FarParty far;
    ASSERT_TRUE(far.start(kamailio.port(), workDir));
    startOnTheHeadset(kamailio.port());
    lib.connectMic(c.connectedAtStart ? 1 : 0);
    lib.connectSpk(1);
    lib.setSpkLevel(0);
    const size_t beforeCall = headset.ear().size();
    ASSERT_NO_FATAL_FAILURE(callFarParty(kamailio.port()));
    ASSERT_EQ(lib.startAllRecord((workDir + "/call.wav").c_str()), 0);
    ASSERT_TRUE(headset.speak(writeToneWav(workDir + "/mic-tone.wav", kMicHz, 20000, 8000)));
    const size_t callStart = run(1000);
    const size_t plainEnd = run(2500);
    if (c.disconnectedInTheCall)
        lib.connectMic(0);
    lib.setSpkLevel(256); // three times as loud
    int32_t micLevel = -1, spkLevel = -1;
    ASSERT_EQ(lib.getAdjustLevel(&micLevel, &spkLevel), 0);
    EXPECT_EQ(micLevel, 0) << "the microphone as it is, from the start";
    EXPECT_EQ(spkLevel, 256) << "the level the ear is measured at below";
    // What the ear hears lags the change by what the sound server holds: the last 1.5 s count.
    const size_t louderEnd = run(3000);
    const size_t louderStart = louderEnd - kRate * 3 / 2;
    lib.stopAllRecord();
    ASSERT_NO_FATAL_FAILURE(hangUpAndWait(far));
    const size_t afterCall = run(500);
    const size_t end = run(2000);

    const std::vector<int16_t> ear = headset.ear();
    const double plain = peakToneLevel(ear, kFarHz, callStart, plainEnd);
    const double louder = peakToneLevel(ear, kFarHz, louderStart, louderEnd);
    EXPECT_GT(plain, 1000) << "the far party is heard in the ear";
    EXPECT_NEAR(louder / plain, 3, 0.75) << "plain " << plain << ", louder " << louder;
    EXPECT_LT(peakToneLevel(ear, kFarHz, 0, beforeCall), 100) << "nothing in the ear before the call";
    EXPECT_LT(peakToneLevel(ear, kFarHz, afterCall, end), 100) << "nothing in the ear after the call";
    EXPECT_LT(peakToneLevel(ear, kMicHz, callStart, plainEnd), plain * 0.1) << "the agent does not hear the microphone back";

    // The far party's recording and ours start with the audio; after 5 s the microphone is heard
    // only when it stayed connected.
    const bool heardAtAll = c.connectedAtStart;
    const bool heardLate = c.connectedAtStart && !c.disconnectedInTheCall;
    for (const std::string& file : {far.recording, workDir + "/call.wav"}) {
        const std::vector<int16_t> samples = wavSamples(file);
        ASSERT_GT(samples.size(), 6 * kRate) << file;
        EXPECT_EQ(peakToneLevel(samples, kMicHz) > 1000, heardAtAll) << file << ": " << peakToneLevel(samples, kMicHz);
        const double late = peakToneLevel(samples, kMicHz, kRate * 5);
        EXPECT_EQ(late > 1000, heardLate) << file << ": " << late;
        // A silent microphone leaves only the far party's own distortion at its frequency.
        if (!heardLate) {
            EXPECT_LT(late, std::max(100.0, 0.05 * peakToneLevel(samples, kFarHz))) << file;
        }
    }
    EXPECT_GT(peakToneLevel(wavSamples(workDir + "/call.wav"), kFarHz), 1000) << "the recording holds the far party";
}

INSTANTIATE_TEST_SUITE_P(Microphone, SipHeadsetCall,
                         ::testing::Values(MicCase{"Connected", true, false}, MicCase{"Disconnected", false, false},
                                           MicCase{"DisconnectedInTheCall", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SipHeadset, TheBusyToneIsHeardInTheEarUntilStopped)
{
    ASSERT_EQ(lib.setAudio(1, "", "", 1), 0);
    ASSERT_EQ(lib.init(collectEvent, freeUdpPort(), 1, 0, 0, 0, 0), 0);
    const size_t quiet = run(300);
    ASSERT_EQ(lib.playBusy(), 0);
    const size_t toneStart = run(300);
    const size_t toneEnd = run(1500);
    ASSERT_EQ(lib.stopBusy(), 0);
    const size_t stopped = run(500);
    const size_t end = run(1500);
    const std::vector<int16_t> ear = headset.ear();
    EXPECT_LT(peakToneLevel(ear, 450, 0, quiet), 100);
    EXPECT_GT(peakToneLevel(ear, 450, toneStart, toneEnd), 1000);
    EXPECT_LT(peakToneLevel(ear, 450, stopped, end), 100);
}

// A far party that rings before it answers: the agent hears the ringback while it rings.
TEST_F(SipHeadset, TheRingbackIsHeardInTheEarWhileTheFarPartyRings)
{
    Sipp far;
    ASSERT_TRUE(far.serve("far_party_answers.xml", {{"RING_MS", "3000"}, {"HOLD_MS", "1000"}}));
    startOnTheHeadset(far.port());
    lib.connectSpk(1);
    const size_t before = run(300);
    const std::string uri = "sip:10086@127.0.0.1:" + std::to_string(far.port());
    ASSERT_EQ(lib.makeCall(account, uri.c_str()), 0);
    ASSERT_TRUE(pump(lib, [] { return find(PjsipCallState, "EARLY") != nullptr; }));
    const size_t ringing = run(2000);
    const std::vector<int16_t> ear = headset.ear();
    // The loudest 100 ms of the ear in [from, to), as RMS.
    const auto loudest = [&ear](size_t from, size_t to) {
        double peak = 0;
        for (size_t at = from; at + kRate / 10 <= std::min(to, ear.size()); at += kRate / 10) {
            double sum = 0;
            for (size_t i = at; i < at + kRate / 10; ++i)
                sum += double(ear[i]) * ear[i];
            peak = std::max(peak, std::sqrt(sum / (kRate / 10)));
        }
        return peak;
    };
    const double quietLevel = loudest(0, before);
    const double ringLevel = loudest(before, ringing);
    EXPECT_LT(quietLevel, 50);
    EXPECT_GT(ringLevel, 500) << "the ringback";
}

// The sound server gone in the middle of a call: the library keeps running, says so once and
// ends the call cleanly; nothing new starts on the dead server.
TEST_F(SipHeadset, TheSoundServerKilledMidCallEndsTheCallAndRefusesNewOnes)
{
    Kamailio kamailio;
    ASSERT_TRUE(kamailio.start(kPassword));
    FarParty far;
    ASSERT_TRUE(far.start(kamailio.port(), workDir));
    startOnTheHeadset(kamailio.port());
    lib.connectMic(1);
    lib.connectSpk(1);
    ASSERT_NO_FATAL_FAILURE(callFarParty(kamailio.port()));
    run(1000);
    headset.kill();
    ASSERT_TRUE(pump(lib, [] { return find(PjsipCallState, "DISCONNCTD") != nullptr; }, 6000));
    EXPECT_TRUE(far.waitForOutput("ended", 10000));
    int lost = 0;
    for (const Event& e : events())
        lost += e.kind == PjsipError && e.text.find("sound device lost") != std::string::npos;
    EXPECT_EQ(lost, 1);

    EXPECT_NE(lib.playBusy(), 0);
    const std::string uri = "sip:802@127.0.0.1:" + std::to_string(kamailio.port());
    EXPECT_NE(lib.makeCall(account, uri.c_str()), 0);
    ASSERT_TRUE(pump(lib, [] { return find(PjsipError, "Error making call: 使用的设备标识号不可用 (no sound device)") != nullptr; }));
}

// No sound device: the start is refused with the reason, nothing stays started, and a start
// on devices that are there succeeds afterwards in the same process.
struct DeviceCase {
    const char* name;
    const char* server; // PULSE_SERVER; empty: the headset
    const char* capture;
    int result;
};

void PrintTo(const DeviceCase& c, std::ostream* os)
{
    *os << c.name;
}

class SipHeadsetDevices : public SipHeadset, public ::testing::WithParamInterface<DeviceCase> {};

TEST_P(SipHeadsetDevices, AMissingSoundDeviceRefusesTheStartAndLeavesNothingBehind)
{
    const DeviceCase& c = GetParam();
    if (*c.server)
        setenv("PULSE_SERVER", c.server, 1);
    ASSERT_EQ(lib.setAudio(1, c.capture, "", 1), 0);
    EXPECT_EQ(lib.init(collectEvent, freeUdpPort(), 1, 0, 0, 0, 0), c.result);
    lib.shutdown();

    setenv("PULSE_SERVER", headset.server().c_str(), 1);
    ASSERT_EQ(lib.setAudio(1, "PulseAudio Unknown: agent_mic", "PulseAudio Unknown: agent_ear", 0), 0);
    EXPECT_EQ(lib.init(collectEvent, freeUdpPort(), 1, 0, 0, 0, 0), 0);
    ASSERT_TRUE(pump(lib, [] { return find(PjsipSipMessage) != nullptr; }));
    EXPECT_NE(find(PjsipSipMessage)->text.find("capture: PulseAudio Unknown: agent_mic"), std::string::npos)
        << find(PjsipSipMessage)->text;
}

INSTANTIATE_TEST_SUITE_P(
    Devices, SipHeadsetDevices,
    ::testing::Values(DeviceCase{"NoSoundServer", "unix:/nonexistent/native", "", 3},
                      DeviceCase{"NamedCaptureMissing", "", "PulseAudio Unknown: no_such_mic", 4},
                      DeviceCase{"PlaybackNamedAsCapture", "", "PulseAudio Unknown: agent_ear", 4}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
