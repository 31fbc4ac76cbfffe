#pragma once
// What the cloud providers' replies say, read from their bodies with no network in sight. A reply
// is outside input: every reading is total, a missing or mistyped member reads as a fallback.
#include <QByteArray>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

namespace cloud {

// The result of a request the provider did not answer, and of a member that cannot be read.
constexpr int kNoAnswer = -1;

enum class ReplyForm {
    Mihua, // the answer is the object's "resp" member
    Whole, // the answer is the whole object
};

// The answer in a reply body: nothing when the body is not a JSON object (logged) or a Mihua
// body has no "resp" object.
std::optional<nlohmann::json> readReply(const QByteArray& data, ReplyForm form);

// A member read as an integer: a number within 32 bits, or a text of digits; nothing otherwise.
std::optional<int> optionalIntField(const nlohmann::json& object, const char* key);
// The same with a fallback.
int intField(const nlohmann::json& object, const char* key, int fallback = kNoAnswer);
// A member as text: a string, or a number as written; empty otherwise.
QString textField(const nlohmann::json& object, const char* key);
const nlohmann::json* objectField(const nlohmann::json& object, const char* key);

// Rongying's seat binding: the code ("statuscode", else "Flag") and its message.
struct SeatBinding {
    int code = kNoAnswer;
    QString message;
};
SeatBinding readSeatBinding(const nlohmann::json& reply);

// A call asked for: Mihua's "respCode" or Rongying's "Flag", the call's id when accepted, and
// Rongying's message.
struct CallOutReply {
    int code = kNoAnswer;
    QString callId;
    QString message;
};
CallOutReply readMihuaCallOut(const nlohmann::json& resp);
// Accepted is Rongying's flag 1; the id then comes in the message.
CallOutReply readRongyingCallOut(const nlohmann::json& reply);

// Mihua's agent state: "respCode", then the status and, in a call, the call's id.
constexpr int kMihuaInCall = 4;
struct AgentState {
    int code = kNoAnswer;
    int status = kNoAnswer;
    QString callId;
};
AgentState readMihuaAgentState(const nlohmann::json& resp);
// The status service's answer: the status when its state is "success", else kNoAnswer.
int readStatusServiceState(const nlohmann::json& reply);

// Rongying's call record: its flag and, when found and readable, the first row's billed seconds.
struct CallRecordReply {
    int flag = kNoAnswer;
    std::optional<int> billedSeconds;
};
CallRecordReply readCallRecord(const nlohmann::json& reply);

} // namespace cloud
