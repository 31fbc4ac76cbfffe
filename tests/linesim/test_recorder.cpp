// Recordings: real WAV files written in real time, valid at every moment, with the far party's
// audio, surviving a killed process.
#include <signal.h>
#include <sys/wait.h>

#include "tests/linesim/linesim_harness.h"

namespace linesim_test {
namespace {

using RecorderTest = OpenBox;

// Line audio is 8000 samples per second of 16 bits in mono: 8000 × 2 = 16000 bytes per second.
constexpr double kBytesPerSecond = 16000.0;

// PCM (format 1), mono, 8000 Hz, 16-bit.
void expectLineFormat(const WavView& w)
{
    EXPECT_EQ(w.format, 1);
    EXPECT_EQ(w.channels, 1);
    EXPECT_EQ(w.rate, 8000u);
    EXPECT_EQ(w.bits, 16);
}

TEST_F(RecorderTest, ValidWhileRecordingAndLengthMatchesTime)
{
    const fs::path file = files / "call.wav";
    const auto started = Clock::now();
    const int handle = lib->record(1, 5, 3, file.string());
    ASSERT_GT(handle, 0);

    // Look several times while it grows: every look finds a complete, valid file.
    uint32_t lastData = 0;
    for (int i = 0; i < 4; ++i) {
        std::this_thread::sleep_for(400ms);
        const WavView w = readWav(file);
        ASSERT_TRUE(w.valid) << "look " << i;
        expectLineFormat(w);
        EXPECT_GT(w.dataSize, lastData) << "the recording did not grow";
        lastData = w.dataSize;
    }

    char name[260] = {};
    // RecordFile reports the recording's path into name and returns its length.
    EXPECT_EQ(lib->RecordFile(0, 8, handle, 260, name), static_cast<int>(file.string().size()));
    EXPECT_EQ(std::string(name), file.string());

    // Operation 9 stops the recording and returns 1 the first time.
    ASSERT_EQ(lib->record(9, handle, 0), 1);
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    const WavView w = readWav(file);
    ASSERT_TRUE(w.valid);
    expectLineFormat(w);
    // The header is 44 bytes, so a final size of 44 plus the data size means no bytes fall outside
    // the header's count.
    EXPECT_EQ(w.fileSize, 44u + w.dataSize) << "the final header counts every byte";
    EXPECT_NEAR(w.dataSize / kBytesPerSecond, seconds, 0.3);
    EXPECT_EQ(lib->record(9, handle, 0), 0) << "a stopped recording stops once";
    // After the stop, the handle no longer reports a file.
    EXPECT_EQ(lib->RecordFile(0, 8, handle, 260, name), 0);
}

TEST_F(RecorderTest, WholeConversationAndCallRecordAtOnce)
{
    const fs::path whole = files / "whole.wav";
    const fs::path call = files / "call.wav";
    // The whole recording starts at 0 s and the call recording at 0.5 s, and both stop near 1.2 s.
    // That gives about 1.2 s and 0.7 s of data.
    const int wholeHandle = lib->record(1, 5, 2, whole.string());
    std::this_thread::sleep_for(500ms);
    const int callHandle = lib->record(1, 5, 3, call.string());
    ASSERT_GT(wholeHandle, 0);
    ASSERT_GT(callHandle, 0);
    EXPECT_NE(wholeHandle, callHandle);
    lib->record(6, callHandle, 80, "0");
    std::this_thread::sleep_for(700ms);
    ASSERT_EQ(lib->record(9, callHandle, 0), 1);
    ASSERT_EQ(lib->record(9, wholeHandle, 0), 1);

    const WavView w = readWav(whole);
    const WavView c = readWav(call);
    ASSERT_TRUE(w.valid && c.valid);
    EXPECT_NEAR(w.dataSize / kBytesPerSecond, 1.2, 0.3);
    EXPECT_NEAR(c.dataSize / kBytesPerSecond, 0.7, 0.3);
    // Both hear the same line: the call recording is a stretch of the whole one, starting where
    // the call recording started.
    ASSERT_GT(c.samples.size(), 1000u);
    ASSERT_GE(w.samples.size(), c.samples.size());
    std::optional<size_t> offset;
    // Slides the call samples along the whole recording and keeps the first exact match. For
    // example, a match at sample 4000 gives 4000 / 8000 = 0.5 s.
    for (size_t k = 0; !offset && k + c.samples.size() <= w.samples.size(); ++k) {
        if (std::equal(c.samples.begin(), c.samples.end(), w.samples.begin() + static_cast<long>(k)))
            offset = k;
    }
    ASSERT_TRUE(offset) << "the call recording is not part of the whole conversation";
    EXPECT_NEAR(*offset / 8000.0, 0.5, 0.2);
}

TEST_F(RecorderTest, DefaultFarAudioIsAQuietToneWithPauses)
{
    const fs::path file = files / "tone.wav";
    const int handle = lib->record(1, 5, 3, file.string());
    // 2.2 s of default far-party audio gives enough tone and silence to measure.
    std::this_thread::sleep_for(2200ms);
    lib->record(9, handle, 0);
    const WavView w = readWav(file);
    ASSERT_TRUE(w.valid);
    size_t silent = 0;
    int peak = 0;
    for (int16_t s : w.samples) {
        silent += s == 0;
        peak = std::max(peak, std::abs(static_cast<int>(s)));
    }
    EXPECT_GT(peak, 500) << "a tone is heard";
    EXPECT_LT(peak, 8000) << "and it is quiet";
    // Silent samples must be between a third and four fifths of all samples.
    EXPECT_GT(silent, w.samples.size() / 3) << "with pauses";
    EXPECT_LT(silent, w.samples.size() * 4 / 5);
}

// The sample rate and channel count of the far-party file.
struct AudioCase {
    const char* name;
    int rate;
    int channels;
};

void PrintTo(const AudioCase& c, std::ostream* os)
{
    *os << c.name;
}

class FarAudioTest : public OpenBox, public ::testing::WithParamInterface<AudioCase> {};

TEST_P(FarAudioTest, RecordingCarriesTheFarPartysFileConvertedToTheLine)
{
    const AudioCase& c = GetParam();
    const fs::path far = files / "far.wav";
    writeWav(far, 0.5, c.rate, c.channels, 0, 1234);
    ASSERT_EQ(send("audio " + far.string()), "OK");
    EXPECT_NE(send("status").find(" audio=" + far.string() + " "), std::string::npos);

    const fs::path file = files / "rec.wav";
    const int handle = lib->record(1, 5, 3, file.string());
    std::this_thread::sleep_for(1200ms);  // longer than the file: it loops
    lib->record(9, handle, 0);
    const WavView w = readWav(file);
    ASSERT_TRUE(w.valid);
    // 6000 samples is 0.75 s at 8000 Hz, which is longer than the 0.5 s source.
    ASSERT_GT(w.samples.size(), 6000u);
    for (size_t i = 0; i < w.samples.size(); ++i)
        ASSERT_NEAR(w.samples[i], 1234, 2) << "sample " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Formats, FarAudioTest,
    ::testing::Values(AudioCase{"Line8kMono", 8000, 1}, AudioCase{"Wide16kStereo", 16000, 2},
                      AudioCase{"Cd44kMono", 44100, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RecorderTest, NotAWavFileIsRefusedAsFarAudio)
{
    const fs::path text = files / "notes.wav";
    std::ofstream(text) << "not audio at all";
    const std::string answer = send("audio " + text.string());
    EXPECT_EQ(answer.rfind("ERR ", 0), 0u) << answer;
    // A refused file leaves the default tone in place.
    EXPECT_NE(send("status").find(" audio=tone "), std::string::npos);
}

TEST_F(RecorderTest, UnwritablePathGivesNoHandle)
{
    // A path inside a missing folder and an empty path both give handle 0.
    EXPECT_EQ(lib->record(1, 5, 3, (files / "missing-folder" / "x.wav").string()), 0);
    EXPECT_EQ(lib->record(1, 5, 3, ""), 0);
}

TEST_F(RecorderTest, CloseFinalisesRecordings)
{
    const fs::path file = files / "open-at-close.wav";
    ASSERT_GT(lib->record(1, 5, 3, file.string()), 0);
    std::this_thread::sleep_for(600ms);
    // Closing the device with recordings still running must leave each file with a final, correct
    // header.
    lib->CloseDevice(255, 0);
    const WavView w = readWav(file);
    ASSERT_TRUE(w.valid);
    EXPECT_EQ(w.fileSize, 44u + w.dataSize);
    EXPECT_NEAR(w.dataSize / kBytesPerSecond, 0.6, 0.3);
}

// The service process may die without stopping anything; what was recorded up to about a second
// before must still be a playable file.
TEST(RecorderKill, RecordingSurvivesSigkill)
{
    ::unsetenv("ORVBOX_LINESIM_PORT");
    const fs::path dir = makeTempDir("kill");
    const fs::path file = dir / "killed.wav";
    // Loaded before the fork (so this process removes its copy), opened only in the child.
    SimLibrary lib;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child exits with code 3 if opening or recording fails. The parent then sees a normal
        // exit, and WIFSIGNALED fails.
        if (lib.OpenDevice(0, 0, "") <= 0 || lib.record(1, 5, 3, file.string()) <= 0)
            ::_exit(3);
        // The child only sleeps until the signal arrives, with the recording running.
        for (;;)
            ::pause();
    }
    // Wait for the recording to start, let it run, then kill the process mid-write.
    const auto deadline = Clock::now() + 5s;
    // Polls for up to 5 s until the child has created the file.
    while (!fs::exists(file) && Clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(fs::exists(file));
    const auto started = Clock::now();
    std::this_thread::sleep_for(2000ms);
    ::kill(child, SIGKILL);
    // The run is timed from when the file appeared.
    const double ranFor = std::chrono::duration<double>(Clock::now() - started).count();
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the recorder process ended by itself";

    const WavView w = readWav(file);
    ASSERT_TRUE(w.valid);
    expectLineFormat(w);
    const double kept = w.dataSize / kBytesPerSecond;
    // The kept audio may fall short of the run by at most 1 s, and may exceed it by at most 0.3 s.
    EXPECT_GE(kept, ranFor - 1.0) << "more than a second was lost";
    EXPECT_LE(kept, ranFor + 0.3);
    fs::remove_all(dir);
}

}  // namespace
}  // namespace linesim_test
