// The control socket: every command with the events it raises, its refusals and "status".
#include "tests/linesim/linesim_harness.h"

namespace linesim_test {
namespace {

using ControlServerTest = OpenBox;

// One event a command is expected to raise. The test compares its type, result and text, in order,
// against each drained event.
struct Expected {
    int type;
    int result;
    std::string text;
};

// A named control command and the exact ordered events it must raise. An empty list means the
// command must answer "OK" and raise nothing at all.
struct CommandCase {
    const char* name;
    std::string command;
    std::vector<Expected> events;
};

// Gives GoogleTest a printer for the parameter, so a failure names the case instead of dumping its
// bytes.
void PrintTo(const CommandCase& c, std::ostream* os)
{
    *os << c.name;
}

// Uses the OpenBox fixture members send, events and lib, with one CommandCase for each
// instantiated test.
class ControlCommandTest : public OpenBox, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(ControlCommandTest, RaisesItsEvents)
{
    const CommandCase& c = GetParam();
    // The command must be accepted with exactly "OK" before its events mean anything.
    ASSERT_EQ(send(c.command), "OK");
    // Everything arriving within the 400 ms window is collected. The size check below therefore
    // catches extra events as well as missing ones.
    const auto all = events().drain(400ms);
    ASSERT_EQ(all.size(), c.events.size()) << c.command;
    for (size_t i = 0; i < all.size(); ++i) {
        // Without a "chan" prefix, every command acts on channel 0.
        EXPECT_EQ(all[i].channel, 0);
        EXPECT_EQ(all[i].type, c.events[i].type) << "event " << i;
        EXPECT_EQ(all[i].result, c.events[i].result) << "event " << i;
        EXPECT_EQ(all[i].text, c.events[i].text) << "event " << i;
    }
}

// Each case name becomes the test name. "MIC OUT" shows that command words match regardless of
// case. A bare "ring" raises only the first of the two events a numbered ring raises. "event TYPE
// RESULT text" passes its numbers and the rest of the line straight through, a negative result
// included. "policy" and "audio" only change settings, so they raise nothing.
INSTANTIATE_TEST_SUITE_P(
    Commands, ControlCommandTest,
    ::testing::Values(
        CommandCase{"HandsetUp", "handset up", {{1, 0, ""}}},
        CommandCase{"HandsetDown", "handset down", {{2, 0, ""}}},
        CommandCase{"RingWithNumber", "ring 13800138000", {{3, 0, ""}, {4, 0, "13800138000"}}},
        CommandCase{"RingAlone", "ring", {{3, 0, ""}}},
        CommandCase{"RingStop", "ringstop", {{5, 0, ""}}},
        CommandCase{"Answer", "answer", {{16, 0, ""}}},
        CommandCase{"Hangup", "hangup", {{17, 0, ""}}},
        CommandCase{"Dtmf", "dtmf 12#*", {{15, 0, "12#*"}}},
        CommandCase{"MicIn", "mic in", {{22, 0, ""}}},
        CommandCase{"MicOut", "MIC OUT", {{23, 0, ""}}},
        CommandCase{"LineDrop", "linedrop", {{18, 0, ""}}},
        CommandCase{"Unplug", "unplug", {{195, 0, ""}}},
        CommandCase{"RawEvent", "event 37 5 silent line", {{37, 5, "silent line"}}},
        CommandCase{"RawEventNoText", "event 199 -1", {{199, -1, ""}}},
        CommandCase{"Policy", "policy busy", {}},
        CommandCase{"Audio", "audio none", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// reasonPart is a fragment that must appear somewhere in the "ERR" reply, so the wording around it
// may change freely.
struct RefusalCase {
    const char* name;
    std::string command;
    std::string reasonPart;
};

void PrintTo(const RefusalCase& c, std::ostream* os)
{
    *os << c.name;
}

class ControlRefusalTest : public OpenBox, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ControlRefusalTest, AnswersErrAndRaisesNothing)
{
    const RefusalCase& c = GetParam();
    const std::string answer = send(c.command);
    // rfind with position 0 returns 0 only when the answer starts with "ERR ", so this is a prefix
    // test.
    EXPECT_EQ(answer.rfind("ERR ", 0), 0u) << answer;
    EXPECT_NE(answer.find(c.reasonPart), std::string::npos) << answer;
    // A refused command must leave the event stream untouched.
    EXPECT_TRUE(events().drain(300ms).empty());
    // After a refusal, the same connection must still answer "status", so an error never drops the
    // client.
    EXPECT_EQ(send("status").rfind("OK ", 0), 0u) << "the connection stays usable";
}

// "chan 4" is out of range on this single-channel box. The missing audio file is refused with a
// reason that mentions WAV.
INSTANTIATE_TEST_SUITE_P(
    Refusals, ControlRefusalTest,
    ::testing::Values(
        RefusalCase{"Unknown", "frobnicate", "unknown command"},
        RefusalCase{"HandsetSideways", "handset sideways", "handset up|down"},
        RefusalCase{"MicNoArg", "mic", "mic in|out"},
        RefusalCase{"DtmfLetters", "dtmf 12x", "digits"},
        RefusalCase{"DtmfNone", "dtmf", "dtmf DIGITS"},
        RefusalCase{"EventNotNumbers", "event ring 1", "event TYPE RESULT"},
        RefusalCase{"PolicyNegativeDelay", "policy answer -5", "milliseconds"},
        RefusalCase{"PolicyUnknown", "policy maybe", "policy answer"},
        RefusalCase{"AnswerWithArgs", "answer now", "no arguments"},
        RefusalCase{"NoSuchChannel", "chan 4 ring 123", "no such channel"},
        RefusalCase{"ChanWithoutCommand", "chan 0", "chan N COMMAND"},
        RefusalCase{"AudioMissingFile", "audio /nonexistent/far.wav", "WAV"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ControlServerTest, FarPartyAudioAtAnAbsurdRateIsRefusedNotResampled)
{
    // A megabyte at 1 Hz would resample to eight thousand times its size.
    const fs::path far = files / "one-hertz.wav";
    writeWav(far, 500000.0, 1);
    // The oversized file is refused, and the reason names WAV.
    EXPECT_NE(send("audio " + far.string()).find("WAV"), std::string::npos);
    const fs::path usual = files / "far.wav";
    // An ordinary 16 kHz file is accepted right after the refusal, so the refusal leaves the audio
    // setting usable.
    writeWav(usual, 0.5, 16000);
    EXPECT_EQ(send("audio " + usual.string()), "OK");
}

TEST_F(ControlServerTest, StatusShowsHookDialControlsPlaybackAndRecordings)
{
    const fs::path prompt = files / "prompt.wav";
    writeWav(prompt, 5.0);
    const fs::path record = files / "call.wav";
    ASSERT_EQ(send("policy noanswer"), "OK");
    // Controls 2 and 5 and parameter 9 are set so that status must list them as "2:1", "5:1" and
    // "param=9:50". "31:1" is expected without being set, so control 31 starts at 1 on an open
    // box.
    lib->SetDevCtrl(0, 2, 1);
    lib->SetDevCtrl(0, 5, 1);
    lib->SetParam(0, 9, 50);
    // The digits given here must come back in status as "dialled=02088886666".
    lib->general(0, 1, 0, "02088886666");
    const int play = lib->play(1, 0, prompt.string());
    ASSERT_GT(play, 0);
    ASSERT_GT(lib->record(1, 5, 3, record.string()), 0);

    std::string status = send("status");
    // Each fragment keeps its surrounding spaces, so one key cannot match by accident inside
    // another field's value.
    for (const std::string& part : std::vector<std::string>{"OK channel=0 serial=10001 hook=1 ", " handset=down ", " dialled=02088886666 ",
                                   " policy=noanswer ", " audio=tone ", "2:1", "5:1", "31:1", " param=9:50 ",
                                   " play=" + prompt.string() + "(playing) ", " rec=" + record.string()})
        EXPECT_NE(status.find(part), std::string::npos) << "missing '" << part << "' in " << status;
    // The whole status reply must fit on a single line.
    EXPECT_EQ(status.find('\n'), std::string::npos);

    // Operation 5 pauses the playback, and status then shows "(paused)". Operation 22 stops it,
    // after which "play=-" shows nothing is playing.
    lib->play(5, play);
    status = send("status");
    EXPECT_NE(status.find(prompt.string() + "(paused)"), std::string::npos) << status;
    lib->play(22, play);
    status = send("status");
    EXPECT_NE(status.find(" play=- "), std::string::npos) << status;
}

TEST_F(ControlServerTest, HandsetAndMicrophoneChangeTheBoxState)
{
    ASSERT_EQ(send("handset up"), "OK");
    EXPECT_NE(send("status").find("handset=up"), std::string::npos);
    ASSERT_EQ(send("mic out"), "OK");
    // Control 31 follows the microphone commands: "mic out" sets it to 0 and "mic in" sets it to
    // 1.
    EXPECT_EQ(lib->GetDevCtrl(0, 31), 0);
    ASSERT_EQ(send("mic in"), "OK");
    EXPECT_EQ(lib->GetDevCtrl(0, 31), 1);
}

TEST_F(ControlServerTest, StatusTellsWhetherTheMicrophoneReachesTheLine)
{
    // Control 7 connects the microphone to the line; the service sets it to -1 (on) or 0.
    const std::pair<int, const char*> steps[] = {{-1, " mic=line "}, {0, " mic=off "}, {1, " mic=line "}};
    EXPECT_NE(send("status").find(" mic=off "), std::string::npos) << "off until the box connects it";
    for (const auto& [value, shown] : steps) {
        lib->SetDevCtrl(0, 7, value);
        EXPECT_NE(send("status").find(shown), std::string::npos) << value;
    }
}

TEST_F(ControlServerTest, AnswerCommandTakesOverFromTheAutomaticAnswer)
{
    // With "policy answer 1500" the box would answer by itself 1500 ms after a call arrives.
    ASSERT_EQ(send("policy answer 1500"), "OK");
    lib->general(0, 1, 0, "8");
    // The dial raises event 6 before any answering starts.
    ASSERT_TRUE(events().take(6));
    ASSERT_EQ(send("answer"), "OK");
    // The explicit answer must raise event 16 within 500 ms.
    ASSERT_TRUE(events().take(16, 500ms));
    // Waiting 2.5 s runs past the 1500 ms delay. A second 16 here would mean the automatic answer
    // still fired.
    EXPECT_FALSE(events().take(16, 2500ms)) << "the far party answered twice";
    ASSERT_EQ(send("hangup"), "OK");
    const auto hung = events().take(17);
    ASSERT_TRUE(hung);
    EXPECT_EQ(hung->result, 0);
}

TEST_F(ControlServerTest, StatusTimesTheLastDialAndAnswerOnTheMonotonicClock)
{
    // Finds " key=" and returns the text up to the next space, or "missing" if the key is absent.
    // For example, with at = 10 and "dialled_at_us" (13 characters), the value starts at 10 + 13 +
    // 2 = 25. When no space follows, find returns npos and substr takes the rest of the line.
    auto field = [](const std::string& status, const std::string& key) {
        const auto at = status.find(" " + key + "=");
        if (at == std::string::npos)
            return std::string("missing");
        const auto begin = at + key.size() + 2;
        return status.substr(begin, status.find(' ', begin) - begin);
    };
    // Microseconds on the same Clock the harness uses. The times in status must be on this clock
    // for the bounds below to hold.
    auto micros = [] {
        return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
    };
    std::string status = send("status");
    // Before any dial or answer, both times read "-".
    EXPECT_EQ(field(status, "dialled_at_us"), "-") << status;
    EXPECT_EQ(field(status, "answered_at_us"), "-") << status;

    ASSERT_EQ(send("policy noanswer"), "OK");
    // Each action is bracketed by clock readings, and the reported time must fall inside that
    // window.
    const auto beforeDial = micros();
    lib->general(0, 1, 0, "8");
    const auto afterDial = micros();
    ASSERT_TRUE(events().take(6));
    const auto beforeAnswer = micros();
    ASSERT_EQ(send("answer"), "OK");
    const auto afterAnswer = micros();

    status = send("status");
    // atoll turns "-" or "missing" into 0, which then fails the lower bound.
    const long long dialled = std::atoll(field(status, "dialled_at_us").c_str());
    const long long answered = std::atoll(field(status, "answered_at_us").c_str());
    EXPECT_GE(dialled, beforeDial) << status;
    EXPECT_LE(dialled, afterDial) << status;
    EXPECT_GE(answered, beforeAnswer) << status;
    EXPECT_LE(answered, afterAnswer) << status;
}

TEST_F(ControlServerTest, SeveralClientsAndHelp)
{
    // A second client on the same port. Commands from either connection feed the one event stream,
    // in the order they arrive.
    ControlClient second(port);
    ASSERT_TRUE(second.connected());
    EXPECT_EQ(second.send("ring 5551234"), "OK");
    EXPECT_EQ(send("ringstop"), "OK");
    EXPECT_EQ(typesOf(events().drain(300ms)), (std::vector<int>{3, 4, 5}));
    // help must mention every command word accepted on this socket.
    const std::string help = second.send("help");
    for (const char* word : {"handset", "ring", "ringstop", "answer", "hangup", "dtmf", "mic", "linedrop", "unplug",
                             "event", "policy", "audio", "status"})
        EXPECT_NE(help.find(word), std::string::npos) << word;
}

class TwoChannelBox : public OpenBox {
protected:
    // Two channels with serials 301 and 302 replace the default single channel.
    std::optional<std::string> iniText() const override { return "channels = 2\nserials = 301, 302\n"; }
};

TEST_F(TwoChannelBox, ChanPrefixAimsAtAnotherChannel)
{
    // Subscribing to channel 1 lets its events reach the queue next to channel 0's.
    ASSERT_EQ(lib->subscribe(1), 1);
    ASSERT_EQ(send("chan 1 ring 777"), "OK");
    // The "chan" prefix affects only its own command, so this dtmf goes back to channel 0.
    ASSERT_EQ(send("dtmf 5"), "OK");
    const auto all = events().drain(400ms);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].channel, 1);
    EXPECT_EQ(all[1].channel, 1);
    EXPECT_EQ(all[1].text, "777");
    EXPECT_EQ(all[2].channel, 0);
    // status aimed at channel 1 reports that channel's own serial.
    EXPECT_NE(send("chan 1 status").find("serial=302"), std::string::npos);
}

}  // namespace
}  // namespace linesim_test
