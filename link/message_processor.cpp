#include "link/message_processor.h"

#include "base/log.h"
#include "base/process_state.h"
#include "base/settings.h"
#include "base/startup.h"
#include "link/json_limits.h"
#include "link/link_server.h"
#include "link/request_router.h"
#include "link/secret_mask.h"
#include "link/wire_text.h"

#include <nlohmann/json.hpp>
#include <climits>
#include <cmath>
#include <optional>

namespace {

// A received message is shown in the log up to this many characters, then its size.
constexpr int kLoggedMessageChars = 2000;

// "t" as an integer; a numeric text is accepted, anything else (a fraction, a number beyond the
// range of int) is not a message type.
std::optional<int> messageType(const nlohmann::json& t)
{
    if (t.is_number_unsigned()) {
        const auto n = t.get<uint64_t>();
        return n <= static_cast<uint64_t>(INT_MAX) ? std::optional<int>(static_cast<int>(n)) : std::nullopt;
    }
    if (t.is_number_integer()) {
        const auto n = t.get<int64_t>();
        return n >= INT_MIN && n <= INT_MAX ? std::optional<int>(static_cast<int>(n)) : std::nullopt;
    }
    if (t.is_number_float()) {
        const double d = t.get<double>();
        if (std::isfinite(d) && d == std::floor(d) && d >= INT_MIN && d <= INT_MAX)
            return static_cast<int>(d);
        return std::nullopt;
    }
    if (t.is_string()) {
        bool ok = false;
        const int n = QString::fromStdString(t.get<std::string>()).trimmed().toInt(&ok);
        if (ok)
            return n;
    }
    return std::nullopt;
}

// A received message as the log shows it. Requests may carry account passwords: the log never
// gets them in the clear.
QString loggableMessage(const QString& text)
{
    const std::optional<QString> masked = maskSecrets(text);
    return masked ? clipForLog(*masked, kLoggedMessageChars)
                  : QStringLiteral("(%1 bytes, not shown)").arg(text.toUtf8().size());
}

// A login asks for numbered events with "seq" in its body (a Boolean, read as request fields
// are); a login without it, or with anything that is not true, gets today's texts.
bool wantsSequence(const nlohmann::json& message)
{
    const auto b = message.find("b");
    if (b == message.end() || !b->is_object())
        return false;
    const auto seq = b->find("seq");
    return seq != b->end() && settingToBool(jsonToVariant(*seq)).value_or(false);
}

} // namespace

bool MessageProcessor::processIfImmediate(int n, const QString& text)
{
    const nlohmann::json message = parseOutsideJson(text.toStdString());
    if (!message.is_discarded() && message.is_object()) {
        const auto t = message.find("t");
        if (t != message.end() && messageType(*t) == 4)
            return false;
    }
    process(n, text, message);
    return true;
}

void MessageProcessor::ProcessMessage(int n, const QString& text)
{
    process(n, text, parseOutsideJson(text.toStdString()));
}

void MessageProcessor::process(int n, const QString& text, const nlohmann::json& message)
{
    // Masking parses the text again: done only when a line will show it.
    const QString logged = processState().verboseTrace ? loggableMessage(text) : QString();
    TraceDebug(QStringLiteral("Enter ProcessMessage, msg=") + logged);
    if (message.is_discarded()) {
        TraceDebug(QStringLiteral("Leave ProcessMessage, message is not a valid json string"));
        return;
    }
    if (!message.is_object() || !message.contains("t")) {
        TraceDebug(QStringLiteral("Leave ProcessMessage, not a valid message"));
        return;
    }
    const std::optional<int> type = messageType(message.at("t"));
    if (!type) {
        Trace(QStringLiteral("Leave ProcessMessage, message type is not a number, msg=") + loggableMessage(text));
        return;
    }
    switch (*type) {
    case 0: {
        showMsg(QStringLiteral("客户端 ") + QString::number(n) + QStringLiteral("已握手连接"), true);
        QString user;
        if (auto b = message.find("b"); b != message.end() && b->is_object()) {
            if (auto u = b->find("user"); u != b->end())
                user = jsonToText(*u);
        }
        mLink.setUser(user);
        mLink.sendTo(n, wire_text::handshakeAccepted());
        mLink.setHandshaked(true);
        break;
    }
    case 2: {
        showMsg(QStringLiteral("客户端已成功登录,用户:") + mLink.user(), true);
        mLink.setWantsSequence(n, wantsSequence(message));
        mLink.sendTo(n, wire_text::linkAlive());
        const QString version = GetServiceVersion();
        showMsg(QStringLiteral("服务版本:") + version, true);
        mLink.sendTo(n, wire_text::loginVersion(version));
        break;
    }
    case 3:
        mLink.sendTo(n, wire_text::linkAlive());
        break;
    case 4:
        if (!mRouter.dispatch(n, message))
            return;
        break;
    default:
        break;
    }
    TraceDebug(QStringLiteral("Leave ProcessMessage, msg=") + logged);
}
