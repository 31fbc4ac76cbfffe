/*
 * Reads the providers' JSON replies into small result structs. readReply logs a clipped copy of
 * the body, parses it without exceptions and picks either the whole object or its "resp" member.
 * The field readers turn members into ints or texts, with kNoAnswer or an empty text for a missing
 * or mistyped member, and the per-request readers build on them.
 */
#include "drivers/cloud/cloud_reply.h"

#include "base/log.h"

using nlohmann::json;

namespace cloud {

namespace {

// The part of a reply that is written to the log.
constexpr int kLoggedReplyChars = 2000;
// Rongying's "Flag" for an accepted request, shared by the call-out and call-record readers.
constexpr int kRongyingAccepted = 1;

} // namespace

std::optional<json> readReply(const QByteArray& data, ReplyForm form)
{
    TraceDebug(clipForLog(QString::fromUtf8(data), kLoggedReplyChars));
    // With exceptions off, malformed JSON gives a discarded value that fails is_object instead of
    // throwing.
    json parsed = json::parse(data.constBegin(), data.constEnd(), nullptr, false);
    if (!parsed.is_object()) {
        Trace(QStringLiteral("呼叫API失败，返回内容不是JSON对象"));
        return std::nullopt;
    }
    if (form == ReplyForm::Whole)
        return parsed;
    const auto resp = parsed.find("resp");
    // A Mihua body without a "resp" object yields nothing without a log line, unlike a body that
    // is not JSON.
    if (resp == parsed.end() || !resp->is_object())
        return std::nullopt;
    return *resp;
}

std::optional<int> optionalIntField(const json& object, const char* key)
{
    const auto found = object.find(key);
    if (found == object.end())
        return std::nullopt;
    // Every numeric kind goes through double: 12.9 truncates to 12, and 3e9 is out of range and
    // reads as nothing rather than wrapping.
    if (found->is_number_integer() || found->is_number_unsigned() || found->is_number_float()) {
        const double value = found->get<double>();
        if (value >= -2147483648.0 && value <= 2147483647.0)
            return static_cast<int>(value);
        return std::nullopt;
    }
    if (found->is_string()) {
        bool ok = false;
        // The text is trimmed first, so " 42 " reads as 42, while "4.2" or "" fail toInt and read
        // as nothing.
        const int value = QString::fromStdString(found->get<std::string>()).trimmed().toInt(&ok);
        if (ok)
            return value;
    }
    return std::nullopt;
}

int intField(const json& object, const char* key, int fallback)
{
    return optionalIntField(object, key).value_or(fallback);
}

QString textField(const json& object, const char* key)
{
    const auto found = object.find(key);
    if (found == object.end())
        return QString();
    if (found->is_string())
        return QString::fromStdString(found->get<std::string>());
    if (found->is_number())
        return QString::fromStdString(found->dump());
    return QString();
}

const json* objectField(const json& object, const char* key)
{
    const auto found = object.find(key);
    return found != object.end() && found->is_object() ? &*found : nullptr;
}

SeatBinding readSeatBinding(const json& reply)
{
    SeatBinding binding;
    // Presence picks the key, not its value: a "statuscode" that is not a number reads as
    // kNoAnswer and does not fall back to "Flag".
    binding.code = reply.contains("statuscode") ? intField(reply, "statuscode") : intField(reply, "Flag");
    binding.message = reply.contains("statusmsg") ? textField(reply, "statusmsg") : textField(reply, "Msg");
    return binding;
}

CallOutReply readMihuaCallOut(const json& resp)
{
    CallOutReply reply;
    reply.code = intField(resp, "respCode");
    if (reply.code == 0) {
        const json* callOut = objectField(resp, "callOut");
        reply.callId = callOut ? textField(*callOut, "callId") : QString();
    }
    return reply;
}

CallOutReply readRongyingCallOut(const json& body)
{
    CallOutReply reply;
    reply.code = intField(body, "Flag");
    // Only flag 1 carries the call id in "Msg"; any other flag, including kNoAnswer for a missing
    // one, keeps "Msg" as the refusal message.
    if (reply.code == kRongyingAccepted)
        reply.callId = textField(body, "Msg");
    else
        reply.message = textField(body, "Msg");
    return reply;
}

AgentState readMihuaAgentState(const json& resp)
{
    AgentState state;
    state.code = intField(resp, "respCode");
    if (state.code != 0)
        return state;
    const json* userState = objectField(resp, "getUserState");
    // A missing "getUserState" gives kNoAnswer, which is never kMihuaInCall, so userState is not
    // dereferenced while null.
    state.status = userState ? intField(*userState, "status") : kNoAnswer;
    if (state.status == kMihuaInCall)
        state.callId = textField(*userState, "callId");
    return state;
}

int readStatusServiceState(const json& reply)
{
    // Any other state, or a missing one, reads as kNoAnswer even when a status is present.
    return textField(reply, "state") == QLatin1String("success") ? intField(reply, "status") : kNoAnswer;
}

CallRecordReply readCallRecord(const json& reply)
{
    CallRecordReply record;
    record.flag = intField(reply, "Flag");
    if (record.flag != kRongyingAccepted)
        return record;
    const auto data = reply.find("Data");
    // Only the first row is read; an empty array, a first row that is not an object, or an
    // unreadable "billsec" leaves billedSeconds unset.
    if (data != reply.end() && data->is_array() && !data->empty() && data->front().is_object())
        record.billedSeconds = optionalIntField(data->front(), "billsec");
    return record;
}

} // namespace cloud
