// What the cloud providers' replies are read as: every member mistyped or missing reads as a
// fallback, never as a call under way.
#include "drivers/cloud/cloud_reply.h"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;

struct IntCase {
    // Pasted verbatim after "v": in the parsed object, so it may be any JSON value, not only a
    // number.
    const char* member; // the JSON of the member's value
    int read;           // as intField reads it, -1 the fallback
};

// Lets gtest print each case as its JSON text in failure messages.
void PrintTo(const IntCase& c, std::ostream* os)
{
    *os << c.member;
}

class CloudIntField : public ::testing::TestWithParam<IntCase> {};

TEST_P(CloudIntField, ReadsNumbersAndDigitTextsWithin32Bits)
{
    // Parses {"v":<member>} so that every kind of JSON value reaches intField through the same
    // member name.
    const json object = json::parse(std::string("{\"v\":") + GetParam().member + "}");
    EXPECT_EQ(cloud::intField(object, "v"), GetParam().read);
}

// Fractions are truncated (3.9 gives 3), and quoted digits are read after trimming. 1e10, which
// does not fit in 32 bits, and any non-numeric text, null, array or object give -1. The smallest
// 32-bit value is read as itself rather than as the fallback.
INSTANTIATE_TEST_SUITE_P(Table, CloudIntField,
                         ::testing::Values(IntCase{"7", 7}, IntCase{"\" 42 \"", 42}, IntCase{"3.9", 3},
                                           IntCase{"1e10", -1}, IntCase{"\"x1\"", -1}, IntCase{"null", -1},
                                           IntCase{"[1]", -1}, IntCase{"{}", -1}, IntCase{"-2147483648", -2147483648}));

// A top level that is not an object, a resp member that is not an object, or text that does not
// parse all give no answer. In the Mihua form, only the resp object comes back.
TEST(CloudReply, BodiesThatAreNotTheExpectedObjectAreNoAnswer)
{
    EXPECT_FALSE(cloud::readReply("[1]", cloud::ReplyForm::Whole));
    EXPECT_FALSE(cloud::readReply("{\"resp\":[]}", cloud::ReplyForm::Mihua));
    EXPECT_FALSE(cloud::readReply("{\"resp\":{}", cloud::ReplyForm::Mihua));
    EXPECT_EQ(cloud::readReply("{\"resp\":{\"respCode\":0}}", cloud::ReplyForm::Mihua)->dump(), "{\"respCode\":0}");
}

TEST(CloudReply, CallsRecordsAndStatesAreReadFromTheirMembers)
{
    // The numeric callId is read as the text "12". A Flag given as the string "3" reads as code 3
    // with its message, while a missing Flag gives kNoAnswer.
    const auto mihua = cloud::readMihuaCallOut(json::parse(R"({"respCode":0,"callOut":{"callId":12}})"));
    EXPECT_EQ(mihua.code, 0);
    EXPECT_EQ(mihua.callId, QStringLiteral("12"));
    const auto refused = cloud::readRongyingCallOut(json::parse(R"({"Flag":"3","Msg":"no money"})"));
    EXPECT_EQ(refused.code, 3);
    EXPECT_TRUE(refused.callId.isEmpty());
    EXPECT_EQ(refused.message, QStringLiteral("no money"));
    EXPECT_EQ(cloud::readRongyingCallOut(json::parse(R"({"Msg":"x"})")).code, cloud::kNoAnswer);

    // status 4 reads as kMihuaInCall. The status service's value counts only when state is
    // "success"; otherwise it reads as kNoAnswer.
    const auto state = cloud::readMihuaAgentState(json::parse(R"({"respCode":0,"getUserState":{"status":4}})"));
    EXPECT_EQ(state.status, cloud::kMihuaInCall);
    EXPECT_TRUE(state.callId.isEmpty());
    EXPECT_EQ(cloud::readMihuaAgentState(json::parse(R"({"respCode":0})")).status, cloud::kNoAnswer);
    EXPECT_EQ(cloud::readStatusServiceState(json::parse(R"({"state":"success","status":"2"})")), 2);
    EXPECT_EQ(cloud::readStatusServiceState(json::parse(R"({"state":"fail","status":2})")), cloud::kNoAnswer);

    // billedSeconds is empty when the first row's billsec is unreadable or when Data is not an
    // array. A record with only a Flag still reports that flag.
    EXPECT_EQ(cloud::readCallRecord(json::parse(R"({"Flag":1,"Data":[{"billsec":"42"}]})")).billedSeconds, 42);
    // A row without readable seconds leaves what was known.
    EXPECT_FALSE(cloud::readCallRecord(json::parse(R"({"Flag":1,"Data":[{"billsec":"?"}]})")).billedSeconds);
    EXPECT_FALSE(cloud::readCallRecord(json::parse(R"({"Flag":1,"Data":{}})")).billedSeconds);
    EXPECT_EQ(cloud::readCallRecord(json::parse(R"({"Flag":3002})")).flag, 3002);
    const auto seat = cloud::readSeatBinding(json::parse(R"({"Flag":2006,"Msg":"bound"})"));
    EXPECT_EQ(seat.code, 2006);
    EXPECT_EQ(seat.message, QStringLiteral("bound"));
}

} // namespace
