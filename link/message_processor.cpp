#include "link/message_processor.h"

#include "host/log.h"
#include "host/startup.h"
#include "link/event_text.h"
#include "link/link_server.h"
#include "link/request_router.h"
#include "link/secret_mask.h"

#include <nlohmann/json.hpp>
#include <cmath>
#include <optional>

namespace {

// "t" as an integer; a numeric text is accepted, anything else is not a message type.
std::optional<int> messageType(const nlohmann::json& t)
{
    if (t.is_number_integer())
        return static_cast<int>(t.get<int64_t>());
    if (t.is_number_float()) {
        const double d = t.get<double>();
        if (std::isfinite(d) && d == std::floor(d))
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

} // namespace

bool MessageProcessor::processIfImmediate(int n, const QString& text)
{
    const nlohmann::json message = nlohmann::json::parse(text.toStdString(), nullptr, false);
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
    process(n, text, nlohmann::json::parse(text.toStdString(), nullptr, false));
}

void MessageProcessor::process(int n, const QString& text, const nlohmann::json& message)
{
    // Requests may carry account passwords; the log never gets them in the clear.
    const QString logged = maskSecrets(text);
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
        Trace(QStringLiteral("Leave ProcessMessage, message type is not a number, msg=") + logged);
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
        mLink.sendTo(n, QStringLiteral("{\"type\":1,\"sys\":{\"heartbeat\":600}, \"code\":200, \"body\":{}}"));
        mLink.setHandshaked(true);
        break;
    }
    case 2: {
        showMsg(QStringLiteral("客户端已成功登录,用户:") + mLink.user(), true);
        mLink.sendTo(n, QStringLiteral("{\"type\":3}"));
        const QString version = GetServiceVersion();
        showMsg(QStringLiteral("服务版本:") + version, true);
        mLink.sendTo(n, event_text::loginVersion(version));
        break;
    }
    case 3:
        mLink.sendTo(n, QStringLiteral("{\"type\":3}"));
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
