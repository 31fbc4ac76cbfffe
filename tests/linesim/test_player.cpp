// Playback: the end-of-file event after the file's duration, pause and resume, stop, and files
// that cannot be played.
#include "tests/linesim/linesim_harness.h"

namespace linesim_test {
namespace {

using PlayerTest = OpenBox;

// Elapsed time from a to b, in fractional seconds.
double secondsBetween(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

// make writes the test file, and seconds is the expected time until its end-of-file event.
struct DurationCase {
    const char* name;
    std::function<void(const fs::path&)> make;
    double seconds;
};

void PrintTo(const DurationCase& c, std::ostream* os)
{
    *os << c.name;
}

class PlayDurationTest : public OpenBox, public ::testing::WithParamInterface<DurationCase> {};

TEST_P(PlayDurationTest, EndOfFileAfterTheFilesDuration)
{
    const DurationCase& c = GetParam();
    const fs::path file = files / c.name;
    c.make(file);
    const auto started = Clock::now();
    const int handle = lib->play(1, 0, file.string());
    ASSERT_GT(handle, 0);
    // Event 7 carries the playback handle as its result and the path as its text. Its timestamp is
    // measured from just before play.
    const auto done = events().take(7, 6000ms);
    ASSERT_TRUE(done) << "no end of file";
    EXPECT_EQ(done->result, handle);
    EXPECT_EQ(done->text, file.string());
    EXPECT_NEAR(secondsBetween(started, done->at), c.seconds, 0.35);
    // A second event 7 within 500 ms would mean one playback ended twice.
    EXPECT_FALSE(events().take(7, 500ms)) << "one end per playback";
}

// The headerless raw.pcm holds 24000 bytes and is expected to last 24000 / 16000 = 1.5 s, so raw
// data is taken at 16000 bytes per second. The empty file ends at once. The name lambda replaces
// '.' because test names allow only letters, digits and '_'.
INSTANTIATE_TEST_SUITE_P(
    Files, PlayDurationTest,
    ::testing::Values(
        DurationCase{"line.wav", [](const fs::path& p) { writeWav(p, 1.0); }, 1.0},
        DurationCase{"stereo44k.wav", [](const fs::path& p) { writeWav(p, 1.5, 44100, 2); }, 1.5},
        DurationCase{"raw.pcm", [](const fs::path& p) { std::ofstream(p) << std::string(24000, '\0'); }, 1.5},
        DurationCase{"empty.pcm", [](const fs::path& p) { std::ofstream{p}; }, 0.0}),
    [](const auto& info) {
        std::string name = info.param.name;
        std::replace(name.begin(), name.end(), '.', '_');
        return name;
    });

TEST_F(PlayerTest, PauseHoldsTheClockAndResumeRestartsIt)
{
    const fs::path file = files / "prompt.wav";
    writeWav(file, 1.0);
    const auto started = Clock::now();
    const int handle = lib->play(1, 0, file.string());
    ASSERT_GT(handle, 0);
    std::this_thread::sleep_for(400ms);
    // Pausing at 0.4 s and holding for 1.2 s leaves 0.6 s to play after the resume. The end is
    // therefore expected at about 0.4 + 1.2 + 0.6 = 2.2 s.
    ASSERT_EQ(lib->play(5, handle), 1);
    EXPECT_FALSE(events().take(7, 1200ms)) << "ended while paused";
    ASSERT_EQ(lib->play(6, handle), 1);
    const auto done = events().take(7, 3000ms);
    ASSERT_TRUE(done);
    EXPECT_NEAR(secondsBetween(started, done->at), 1.0 + 1.2, 0.4);
}

TEST_F(PlayerTest, StopMeansNoEndOfFile)
{
    const fs::path file = files / "prompt.wav";
    writeWav(file, 0.8);
    const int handle = lib->play(1, 0, file.string());
    ASSERT_GT(handle, 0);
    ASSERT_EQ(lib->play(3, handle, "0", 60), 1);
    // Operation 22 stops the playback, so no event 7 follows.
    ASSERT_EQ(lib->play(22, handle), 1);
    EXPECT_FALSE(events().take(7, 1800ms));
    // A stopped handle is gone: stopping or pausing it again returns 0.
    EXPECT_EQ(lib->play(22, handle), 0) << "already stopped";
    EXPECT_EQ(lib->play(5, handle), 0);
}

TEST_F(PlayerTest, FilesThatCannotBePlayedGiveNoHandle)
{
    // A missing file, a folder and an empty path each give handle 0 and raise no event.
    EXPECT_EQ(lib->play(1, 0, (files / "absent.wav").string()), 0);
    EXPECT_EQ(lib->play(1, 0, files.string()), 0) << "a folder";
    EXPECT_EQ(lib->play(1, 0, ""), 0);
    EXPECT_FALSE(events().take(7, 500ms));
}

TEST_F(PlayerTest, OverlappingPlaybacksEndSeparately)
{
    const fs::path shortFile = files / "short.wav";
    const fs::path longFile = files / "long.wav";
    writeWav(shortFile, 0.5);
    writeWav(longFile, 1.2);
    // The longer file starts first but ends last. Each end event names its own handle in result.
    const int first = lib->play(1, 0, longFile.string());
    const int second = lib->play(1, 0, shortFile.string());
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    EXPECT_NE(first, second);
    const auto a = events().take(7, 3000ms);
    const auto b = events().take(7, 3000ms);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->result, second);
    EXPECT_EQ(b->result, first);
}

}  // namespace
}  // namespace linesim_test
