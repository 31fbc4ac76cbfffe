#include "link/request_router.h"

#include "base/settings.h"
#include "link/link_server.h"
#include "link/wire_text.h"

#include <exception>

namespace {
const QString kTypeMismatch = QStringLiteral("Type mismatch");
// Requests to these routes are dropped: no handler, no reply, no leave line.
const QStringList kSilentRoutes = {QStringLiteral("scanDevices"), QStringLiteral("getMac")};
}

QString jsonToText(const nlohmann::json& value)
{
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    if (value.is_null())
        return QString();
    if (value.is_boolean())
        return value.get<bool>() ? QStringLiteral("True") : QStringLiteral("False");
    return QString::fromStdString(value.dump());
}

QVariant jsonToVariant(const nlohmann::json& value)
{
    if (value.is_boolean())
        return value.get<bool>();
    // Read as signed, a number above the signed range would wrap to a negative one.
    if (value.is_number_unsigned())
        return static_cast<qulonglong>(value.get<uint64_t>());
    if (value.is_number_integer())
        return static_cast<qlonglong>(value.get<int64_t>());
    if (value.is_number())
        return value.get<double>();
    return jsonToText(value);
}

Request::Request(int connection, const nlohmann::json& message)
    : mConnection(connection)
    , mMessage(message)
{
    if (auto r = message.find("r"); r != message.end())
        mRoute = jsonToText(*r);
    if (auto b = message.find("b"); b != message.end() && b->is_object())
        mBody = *b;
    else
        mBody = nlohmann::json::object();
    if (auto i = message.find("i"); i != message.end())
        mIdText = QString::fromStdString(i->dump());
}

bool Request::has(const char* field) const
{
    auto it = mBody.find(field);
    return it != mBody.end() && !jsonToText(*it).isEmpty();
}

QString Request::text(const char* field, const QString& fallback)
{
    if (!has(field))
        return fallback;
    return jsonToText(mBody.at(field));
}

int Request::integer(const char* field, int fallback)
{
    if (!has(field))
        return fallback;
    const auto value = settingToInt(jsonToVariant(mBody.at(field)));
    if (!value) {
        fail(kTypeMismatch);
        return fallback;
    }
    return *value;
}

bool Request::boolean(const char* field, bool fallback)
{
    if (!has(field))
        return fallback;
    const auto value = settingToBool(jsonToVariant(mBody.at(field)));
    if (!value) {
        fail(kTypeMismatch);
        return fallback;
    }
    return *value;
}

bool Request::replySuppressed() const
{
    auto m = mMessage.find("m");
    if (m == mMessage.end() || m->is_null())
        return false;
    // A value that is neither a number nor a Boolean does not silence the reply.
    const auto asBool = settingToBool(jsonToVariant(*m));
    return asBool.value_or(false);
}

void Request::fail(const QString& description)
{
    if (mError.isEmpty())
        mError = description.isEmpty() ? QStringLiteral("Unknown error") : description;
}

void RequestRouter::addRoute(const QString& route, Handler handler)
{
    mRoutes.insert(route, std::move(handler));
}

QStringList RequestRouter::routeNames() const
{
    QStringList names = mRoutes.keys() + kSilentRoutes;
    names.sort();
    return names;
}

QString RequestRouter::successReply(const QString& idText)
{
    return wire_text::success(idText);
}

QString RequestRouter::failureReply(const QString& idText, const QString& error)
{
    return wire_text::failure(idText, error);
}

bool RequestRouter::dispatch(int connection, const nlohmann::json& message)
{
    Request request(connection, message);
    const QString route = request.route();
    if (kSilentRoutes.contains(route))
        return false;

    if (const auto it = mRoutes.constFind(route); it != mRoutes.cend()) {
        const Handler handler = it.value();
        try {
            handler(request);
        } catch (const std::exception& e) {
            request.fail(QString::fromUtf8(e.what()));
        } catch (...) {
            request.fail(QStringLiteral("Unknown error"));
        }
    }
    if (request.isAnswered())
        return false;
    if (!request.replySuppressed()) {
        mLink.sendTo(connection, request.failed() ? failureReply(request.idText(), request.error())
                                                  : successReply(request.idText()));
    }
    return true;
}
