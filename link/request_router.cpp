/*
 * Runs one type-4 request: the message becomes a Request, its declared fields are type-checked,
 * the route's handler runs, and a success or failure reply goes back through LinkServer::sendTo
 * unless the handler answered itself or "m" silences it. Routes sit in a list with a
 * name-to-position hash, so replacing a route keeps its place in the listing. Silent routes live
 * apart, are checked before the table, and are only appended when declarations are listed. Request
 * reads body fields through jsonToText, jsonToVariant and the settings converters, keeping the
 * first error it meets.
 */
#include "link/request_router.h"

#include "base/log.h"
#include "base/settings.h"
#include "link/link_server.h"
#include "link/wire_text.h"

#include <exception>

namespace {
// Used both for a typed read whose value does not convert and for a declared field found
// mismatched before the handler runs.
const QString kTypeMismatch = QStringLiteral("Type mismatch");

// Requests to these routes are dropped: no handler, no reply, no leave line.
const QList<RouteDeclaration>& silentRoutes()
{
    // Built once, on first use; the lambda lets reply be set after the aggregate is initialised.
    static const QList<RouteDeclaration> routes = [] {
        QList<RouteDeclaration> list;
        for (const QString& name : {QStringLiteral("scanDevices"), QStringLiteral("getMac")}) {
            // reply replaces the default "success" so the listing shows these routes answer
            // nothing.
            RouteDeclaration declaration{name, {}, QStringLiteral("nothing")};
            declaration.reply = QStringLiteral("none");
            list.append(declaration);
        }
        return list;
    }();
    return routes;
}

// Checked before the route table, so these names are dropped even if addRoute registered a handler
// under one of them.
bool isSilent(const QString& route)
{
    for (const RouteDeclaration& declaration : silentRoutes()) {
        if (declaration.name == route)
            return true;
    }
    return false;
}
} // namespace

void traceNotInThisBuild(const QString& route)
{
    Trace(QStringLiteral("route ") + route + QStringLiteral(": this build carries no handler for it"));
}

// Examples: 5 gives "5", true gives "True", null gives an empty text, an object gives its compact
// dump; has() thus treats null and "" alike as absent.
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
    // Unsigned values were taken above, so only signed integers reach this point.
    if (value.is_number_integer())
        return static_cast<qlonglong>(value.get<int64_t>());
    if (value.is_number())
        return value.get<double>();
    // Strings, null, objects and arrays all end up as text.
    return jsonToText(value);
}

Request::Request(int connection, const nlohmann::json& message, const RouteDeclaration* declaration)
    : mConnection(connection)
    , mDeclaration(declaration)
    , mMessage(message)
{
    if (auto r = message.find("r"); r != message.end())
        mRoute = jsonToText(*r);
    // A missing or non-object "b" becomes an empty object, so later at() calls on mBody work on an
    // object.
    if (auto b = message.find("b"); b != message.end() && b->is_object())
        mBody = *b;
    else
        mBody = nlohmann::json::object();
    // The id is kept as written in JSON: 7 gives "7", a string id keeps its quotes; no "i" leaves
    // it empty.
    if (auto i = message.find("i"); i != message.end())
        mIdText = QString::fromStdString(i->dump());
}

QVariant Request::declaredFallback(const char* field) const
{
    // An unknown route or undeclared field gives an invalid QVariant, which reads as an empty
    // text, 0 or false.
    const FieldDeclaration* declared = mDeclaration ? mDeclaration->field(QString::fromLatin1(field)) : nullptr;
    return declared ? declared->fallback : QVariant();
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
    // A value that does not convert keeps the fallback and records the mismatch, unless an earlier
    // error is already recorded.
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

bool Request::declaredFieldsMatch() const
{
    if (!mDeclaration)
        return true;
    // Absent fields and Text fields never fail; only present Integer, Boolean and Object fields
    // are checked.
    for (const FieldDeclaration& declared : mDeclaration->fields) {
        const std::string name = declared.name.toStdString();
        if (!has(name.c_str()))
            continue;
        const nlohmann::json& value = mBody.at(name);
        switch (declared.type) {
        case FieldDeclaration::Type::Integer:
            if (!settingToInt(jsonToVariant(value)))
                return false;
            break;
        case FieldDeclaration::Type::Boolean:
            if (!settingToBool(jsonToVariant(value)))
                return false;
            break;
        case FieldDeclaration::Type::Object:
            if (!value.is_object())
                return false;
            break;
        case FieldDeclaration::Type::Text:
            break;
        }
    }
    return true;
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
    // The first error sticks; an empty description still marks the request failed.
    if (mError.isEmpty())
        mError = description.isEmpty() ? QStringLiteral("Unknown error") : description;
}

void RequestRouter::addRoute(RouteDeclaration declaration, Handler handler)
{
    // Replacing at the stored position keeps every index in mIndex valid.
    if (const auto it = mIndex.constFind(declaration.name); it != mIndex.cend()) {
        mRoutes[it.value()] = Route{std::move(declaration), std::move(handler)};
        return;
    }
    mIndex.insert(declaration.name, mRoutes.size());
    mRoutes.append(Route{std::move(declaration), std::move(handler)});
}

QList<RouteDeclaration> RequestRouter::routeDeclarations() const
{
    QList<RouteDeclaration> declarations;
    for (const Route& route : mRoutes)
        declarations.append(route.declaration);
    // Silent routes are listed last even though dispatch never runs a handler for them.
    return declarations + silentRoutes();
}

QStringList RequestRouter::routeNames() const
{
    QStringList names;
    for (const RouteDeclaration& declaration : routeDeclarations())
        names.append(declaration.name);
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
    const auto r = message.find("r");
    // No "r" gives an empty route name, which is then looked up like any other.
    const QString route = r != message.end() ? jsonToText(*r) : QString();
    if (isSilent(route))
        return false;

    const auto it = mIndex.constFind(route);
    // The handler and its declaration are copied: a handler may replace routes while it runs.
    const Route found = it != mIndex.cend() ? mRoutes.at(it.value()) : Route{};
    // The pointer is to the local copy, so it stays valid if the handler changes mRoutes.
    Request request(connection, message, it != mIndex.cend() ? &found.declaration : nullptr);
    // Bad input is refused the same way whatever state the line is in, before a handler that
    // might not read the field, or read it only on some lines, runs at all.
    if (found.handler && !request.declaredFieldsMatch()) {
        request.fail(kTypeMismatch);
    } else if (found.handler) {
        try {
            // An exception's text becomes the failure; an empty what() becomes "Unknown error"
            // through fail.
            found.handler(request);
        } catch (const std::exception& e) {
            request.fail(QString::fromUtf8(e.what()));
        } catch (...) {
            request.fail(QStringLiteral("Unknown error"));
        }
    }
    // The handler replied itself or chose silence: false tells the processor to write no leave
    // line.
    if (request.isAnswered())
        return false;
    // An unknown route has no handler and no error, so it gets the success reply.
    if (!request.replySuppressed()) {
        mLink.sendTo(connection, request.failed() ? failureReply(request.idText(), request.error())
                                                  : successReply(request.idText()));
    }
    return true;
}
