// The box's routines: controls and parameters, the hook, dialling with each far-party policy,
// the line check and ring rejection.
#include "tests/linesim/linesim_harness.h"

namespace linesim_test {
namespace {

using VoiceBoxTest = OpenBox;

TEST_F(VoiceBoxTest, ControlsAndParametersReadBack)
{
    EXPECT_EQ(lib->GetDevCtrl(0, 31), 1) << "a handset is present unless told otherwise";
    EXPECT_EQ(lib->GetDevCtrl(0, 7), 0);
    // Each control is written and read straight back on channel 0. The streamed control number
    // names the first one that does not keep its value, and 6 = -1 checks that a negative value is
    // kept as given.
    const std::vector<std::pair<int, int>> values{{5, 0}, {6, -1}, {7, 1}, {8, 1}, {31, 0}};
    for (const auto& [control, value] : values) {
        lib->SetDevCtrl(0, control, value);
        EXPECT_EQ(lib->GetDevCtrl(0, control), value) << "control " << control;
    }
    // Parameters get the same write-then-read round trip on channel 0, each reported by number if
    // it fails.
    const std::vector<std::pair<int, int>> params{{1, 8}, {9, 50}, {28, 3}, {51, 11}, {50, 4}};
    for (const auto& [param, value] : params) {
        lib->SetParam(0, param, value);
        EXPECT_EQ(lib->GetParam(0, param), value) << "parameter " << param;
    }
    EXPECT_EQ(lib->GetDevCtrl(3, 31), -1) << "no such channel";
}

TEST_F(VoiceBoxTest, HookControlReportsEachNewValue)
{
    // Alternating values, including a return to an earlier one, must each give one event 100 on
    // channel 0 whose result is the value just set. A report that never comes fails at the ASSERT.
    for (int value : {1, 0, 1, 0}) {
        lib->SetDevCtrl(0, 2, value);
        const auto e = events().take(100);
        ASSERT_TRUE(e) << "hook " << value;
        EXPECT_EQ(e->result, value);
        EXPECT_EQ(e->channel, 0);
    }
}

// One far-party scenario. policy is the command sent to the box before dialling. params are
// applied to channel 0 before the dial starts. expected lists (type, result) pairs in the order
// they must arrive.
struct DialCase {
    const char* name;
    std::string policy;
    std::vector<std::pair<int, int>> params;
    std::vector<std::pair<int, int>> expected;  // event type, result
};

// Lets gtest print a case by its name in failure output instead of dumping the struct's bytes.
void PrintTo(const DialCase& c, std::ostream* os)
{
    *os << c.name;
}

class DialTest : public OpenBox, public ::testing::WithParamInterface<DialCase> {};

TEST_P(DialTest, FarPartyFollowsItsPolicy)
{
    const DialCase& c = GetParam();
    ASSERT_EQ(send(c.policy), "OK");
    for (const auto& [param, value] : c.params)
        lib->SetParam(0, param, value);
    // Dials 12345 on channel 0 only after the policy and parameters are in place, so both govern
    // this call.
    lib->general(0, 1, 0, "12345");

    std::vector<std::pair<int, int>> seen;
    // take waits up to 8 s for the given type. seen records each expected type with the result
    // that actually came, so comparing it with expected checks the results.
    for (const auto& [type, result] : c.expected) {
        const auto e = events().take(type, 8000ms);
        ASSERT_TRUE(e) << "event " << type << " never came";
        seen.emplace_back(e->type, e->result);
        // The dial events 106 and 6 must carry the dialled number as their text.
        if (type == 106 || type == 6) {
            EXPECT_EQ(e->text, "12345");
        }
    }
    EXPECT_EQ(seen, c.expected);
    // Nothing else follows: no answer, no hang-up, no second dial report.
    const auto rest = events().drain(1500ms);
    EXPECT_TRUE(rest.empty()) << "unexpected event " << rest.front().type;
}

// Each test is named from DialCase::name. Busy needs parameter 1 = 1 to reach event 17. With
// parameter 28 = 3 the call stops at 106 with result 3, while 28 = 2 gives 106 with result 2 and
// the dial still reaches 6.
INSTANTIATE_TEST_SUITE_P(
    Policies, DialTest,
    ::testing::Values(
        DialCase{"Answer", "policy answer 300", {}, {{106, 0}, {6, 0}, {16, 0}}},
        DialCase{"Busy", "policy busy", {{1, 1}}, {{106, 0}, {6, 0}, {17, 1}}},
        DialCase{"NoAnswer", "policy noanswer", {}, {{106, 0}, {6, 0}}},
        DialCase{"NoDialTone", "policy nodialtone", {{28, 3}}, {{106, 3}}},
        DialCase{"NoDialToneForced", "policy nodialtone", {{28, 2}}, {{106, 2}, {6, 0}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VoiceBoxTest, EventsComeInOrderOfTheCall)
{
    ASSERT_EQ(send("policy answer 200"), "OK");
    lib->general(0, 1, 0, "10086");
    // drain gathers everything in arrival order for 2.5 s, where take picks out one type. This
    // therefore checks both the order and that no other event came.
    const auto all = events().drain(2500ms);
    EXPECT_EQ(typesOf(all), (std::vector<int>{106, 6, 16}));
}

TEST_F(VoiceBoxTest, DialTimeFollowsDigitToneAndSilence)
{
    ASSERT_EQ(send("policy noanswer"), "OK");
    lib->SetParam(0, 7, 200);
    lib->SetParam(0, 8, 100);
    lib->general(0, 1, 0, "123456");  // 6 x 300 ms
    const auto start = events().take(106);
    const auto end = events().take(6, 8000ms);
    ASSERT_TRUE(start && end);
    // Measured between the events' own timestamps. Six digits at 200 + 100 ms is 1800 ms, and the
    // 1500 to 4000 ms window allows slack either side.
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(end->at - start->at);
    EXPECT_GE(took.count(), 1500);
    EXPECT_LE(took.count(), 4000);
}

TEST_F(VoiceBoxTest, GoingOnHookBeforeTheAnswerEndsTheCall)
{
    ASSERT_EQ(send("policy answer 800"), "OK");
    lib->general(0, 1, 0, "10010");
    ASSERT_TRUE(events().take(6));
    // Hangs up after the dial report but before the 800 ms answer. The 1.8 s wait below outlasts
    // that delay, so an answer still pending would show up as 16.
    lib->SetDevCtrl(0, 2, 0);
    ASSERT_TRUE(events().take(100));
    EXPECT_FALSE(events().take(16, 1800ms)) << "the far party answered a call that was hung up";
    EXPECT_NE(send("status").find("line=idle"), std::string::npos);
}

TEST_F(VoiceBoxTest, HangupCleanupEndsTheDialBeforeItsEnd)
{
    lib->SetParam(0, 7, 300);
    lib->general(0, 1, 0, "123");
    ASSERT_TRUE(events().take(106));
    // Sent after 106, while three digits at 300 ms each are still being dialled, so the dial's end
    // report 6 must never come.
    lib->general(0, 4, 0, "0");
    EXPECT_FALSE(events().take(6, 1500ms));
}

TEST_F(VoiceBoxTest, LineCheckAnswersIdleLine)
{
    // On an idle line, general call 85 must be answered with event 70 and result 2.
    lib->general(0, 85, 3000, "0");
    const auto e = events().take(70);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->result, 2);
}

TEST_F(VoiceBoxTest, RejectingARingReportsCompletion)
{
    ASSERT_EQ(send("ring 13900000000"), "OK");
    ASSERT_TRUE(events().take(3));
    // After the ring's event 3, general call 30 must report 25 and leave the line idle.
    lib->general(0, 30, 0, "0");
    ASSERT_TRUE(events().take(25));
    EXPECT_NE(send("status").find("line=idle"), std::string::npos);
}

TEST_F(VoiceBoxTest, GoingOffHookTakesARingingCall)
{
    ASSERT_EQ(send("ring 13900000000"), "OK");
    // Going off-hook while the ring is pending answers it. The status then shows connected, with
    // the ringing number as caller.
    lib->SetDevCtrl(0, 2, 1);
    ASSERT_TRUE(events().take(100));
    const std::string status = send("status");
    EXPECT_NE(status.find("line=connected"), std::string::npos) << status;
    EXPECT_NE(status.find("caller=13900000000"), std::string::npos) << status;
}

// A driver that calls back into the library from its event callback must not hang the box.
decltype(&QNV_SetParam) reentrantSetParam = nullptr;

// Sets parameter 90 before forwarding to EventLog. By the time take sees an event, the parameter
// already holds that event's type.
void reentrantCallback(const QnvEventRecord* record)
{
    reentrantSetParam(record->channel, 90, record->type);
    EventLog::callback(record);
}

TEST_F(VoiceBoxTest, CallbackMayCallBackIntoTheLibrary)
{
    reentrantSetParam = lib->SetParam;
    char zero1[] = "0";
    char zero2[] = "0";
    // Subscribes channel 0 with reentrantCallback in place of the harness callback, its address
    // passed as an integer.
    ASSERT_EQ(lib->Event(0, 30, reinterpret_cast<intptr_t>(&reentrantCallback), zero1, zero2, 0), 1);
    ASSERT_EQ(send("policy answer 100"), "OK");
    lib->general(0, 1, 0, "1");
    ASSERT_TRUE(events().take(16));
    // The answer 16 ends this call's expected events. Parameter 90 holding 16 shows the SetParam
    // made inside the callback returned for it without hanging the box.
    EXPECT_EQ(lib->GetParam(0, 90), 16);
}

TEST_F(VoiceBoxTest, UnsubscribedChannelGetsNoEvents)
{
    // A zero callback leaves channel 0 without a subscriber, so the hook change must produce no
    // event 100 within 800 ms.
    ASSERT_EQ(lib->Event(0, 30, 0, nullptr, nullptr, 0), 1);
    lib->SetDevCtrl(0, 2, 1);
    EXPECT_FALSE(events().take(100, 800ms));
}

}  // namespace
}  // namespace linesim_test
