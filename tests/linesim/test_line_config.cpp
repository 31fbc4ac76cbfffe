// The settings file beside the library: channels, serial numbers, capabilities, the unplugged box.
#include "tests/linesim/linesim_harness.h"

namespace linesim_test {
namespace {

// A nullopt ini means no settings file at all, which is distinct from an empty one. serials holds
// the expected serial for each channel, and its size is the channel count. capabilities is the
// expected DevInfo(0, 4) value.
struct ConfigCase {
    const char* name;
    std::optional<std::string> ini;
    bool opens;
    std::vector<int> serials;
    int capabilities;
};

void PrintTo(const ConfigCase& c, std::ostream* os)
{
    *os << c.name;
}

class LineConfigTest : public ::testing::TestWithParam<ConfigCase> {
protected:
    // Clears the port variable so a value left over elsewhere cannot alter how the box opens.
    void SetUp() override { ::unsetenv("ORVBOX_LINESIM_PORT"); }
};

TEST_P(LineConfigTest, OpensWithTheChannelsTheFileDescribes)
{
    const ConfigCase& c = GetParam();
    SimLibrary lib(c.ini);
    const int opened = lib.OpenDevice(0, 0, "");
    // A box that fails to open returns 0 or less, and later queries answer -1.
    if (!c.opens) {
        EXPECT_LE(opened, 0);
        EXPECT_EQ(lib.GetDevCtrl(0, 31), -1) << "a box that did not open answers nothing";
        return;
    }
    // OpenDevice returns the channel count, and DevInfo(0, 7) repeats it. DevInfo(i, 6) is channel
    // i's serial.
    ASSERT_EQ(opened, static_cast<int>(c.serials.size()));
    EXPECT_EQ(lib.DevInfo(0, 7), static_cast<int>(c.serials.size()));
    for (size_t i = 0; i < c.serials.size(); ++i)
        EXPECT_EQ(lib.DevInfo(static_cast<int>(i), 6), c.serials[i]) << "channel " << i;
    EXPECT_EQ(lib.DevInfo(0, 4), c.capabilities);
    // Bit 11 (0x800) is checked on its own. It is the only bit in the default capabilities.
    EXPECT_EQ((lib.DevInfo(0, 4) >> 11) & 1, (c.capabilities >> 11) & 1);
}

// With no file or an empty file, the box has one channel with serial 10001. "plugged" accepts 0,
// "no" and "yes". A single serial counts upward for the remaining channels: 500, 501, 502. Without
// "channels", the serial list sets the count. Section headers and "#" or ";" comment lines are
// ignored.
INSTANTIATE_TEST_SUITE_P(
    Files, LineConfigTest,
    ::testing::Values(
        ConfigCase{"NoFile", std::nullopt, true, {10001}, 0x800},
        ConfigCase{"EmptyFile", "", true, {10001}, 0x800},
        ConfigCase{"Unplugged", "plugged = 0\n", false, {}, 0},
        ConfigCase{"UnpluggedWord", "# the box is out\nplugged = no\nchannels = 2\n", false, {}, 0},
        ConfigCase{"TwoListedSerials", "channels = 2\nserials = 20001, 20002\n", true, {20001, 20002}, 0x800},
        ConfigCase{"SerialsContinue", "channels = 3\nserials = 500\n", true, {500, 501, 502}, 0x800},
        ConfigCase{"SerialsGiveCount", "serials = 7, 9\ncapabilities = 0\n", true, {7, 9}, 0},
        ConfigCase{"SectionAndComments", "[box]\n; comment\nplugged = yes\nserials = 42\n", true, {42}, 0x800}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LineConfig, ReReadAtEveryOpenSoTheBoxCanBeUnpluggedBetweenOpens)
{
    ::unsetenv("ORVBOX_LINESIM_PORT");
    SimLibrary lib;
    ASSERT_EQ(lib.OpenDevice(0, 0, ""), 1);
    lib.CloseDevice(255, 0);
    // The temporary ofstream truncates the file and flushes it when destroyed, before the next
    // open reads it.
    std::ofstream(lib.dir / "linesim.ini") << "plugged = 0\n";
    EXPECT_LE(lib.OpenDevice(0, 1, ""), 0);
    std::ofstream(lib.dir / "linesim.ini") << "plugged = 1\nserials = 3\n";
    // After the file is rewritten, the same library opens again with the new serial 3.
    EXPECT_EQ(lib.OpenDevice(0, 1, ""), 1);
    EXPECT_EQ(lib.DevInfo(0, 6), 3);
}

TEST(LineConfig, PortFromTheFileWhenTheVariableIsUnset)
{
    ::unsetenv("ORVBOX_LINESIM_PORT");
    const int port = freePort();
    // With the variable unset, the port comes only from the settings file.
    SimLibrary lib("port = " + std::to_string(port) + "\n");
    ASSERT_EQ(lib.OpenDevice(0, 0, ""), 1);
    ControlClient client(port);
    ASSERT_TRUE(client.connected());
    EXPECT_EQ(client.send("status").rfind("OK channel=0 serial=10001", 0), 0u);
}

TEST(LineConfig, NoControlSocketWhileTheBoxIsClosedOrUnplugged)
{
    const int port = freePort();
    PortVariable variable(port);
    SimLibrary lib("plugged = 0\n");
    EXPECT_LE(lib.OpenDevice(0, 0, ""), 0);
    // No socket listens while the box is unplugged, and none after it is closed.
    EXPECT_FALSE(ControlClient(port).connected());

    std::ofstream(lib.dir / "linesim.ini") << "plugged = 1\n";
    ASSERT_EQ(lib.OpenDevice(0, 0, ""), 1);
    EXPECT_TRUE(ControlClient(port).connected());
    lib.CloseDevice(255, 0);
    EXPECT_FALSE(ControlClient(port).connected());
}

}  // namespace
}  // namespace linesim_test
