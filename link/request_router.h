#pragma once
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <nlohmann/json.hpp>
#include "link/route_declaration.h"
#include <functional>

class LinkServer;

// One request as a route handler sees it: typed access to the body's fields. A field that is
// present but does not convert keeps its default and marks the request failed, as the reply
// then reports. Without a default in the call, a field's default is the one its route declares.
class Request {
public:
    Request(int connection, const nlohmann::json& message, const RouteDeclaration* declaration = nullptr);

    int connection() const { return mConnection; }
    QString route() const { return mRoute; }
    const nlohmann::json& body() const { return mBody; }

    // Present: the field's value, read as text, is not empty.
    bool has(const char* field) const;
    QString text(const char* field) { return text(field, declaredFallback(field).toString()); }
    QString text(const char* field, const QString& fallback);
    int integer(const char* field) { return integer(field, declaredFallback(field).toInt()); }
    int integer(const char* field, int fallback);
    bool boolean(const char* field) { return boolean(field, declaredFallback(field).toBool()); }
    bool boolean(const char* field, bool fallback);
    QString idText() const { return mIdText; }
    bool replySuppressed() const;
    // Every present field the route declares converts to its declared type.
    bool declaredFieldsMatch() const;

    // Handlers that send their own reply (or none) call this.
    void answered() { mAnswered = true; }
    bool isAnswered() const { return mAnswered; }
    void fail(const QString& description);
    bool failed() const { return !mError.isEmpty(); }
    QString error() const { return mError; }

private:
    QVariant declaredFallback(const char* field) const;

    int mConnection;
    const RouteDeclaration* mDeclaration;
    QString mRoute;
    nlohmann::json mBody;
    nlohmann::json mMessage;
    QString mIdText;
    QString mError;
    bool mAnswered = false;
};

// The route table: each route's declaration with its handler, looked up by name (compared with
// case). Unknown routes do nothing and still get the normal reply.
class RequestRouter {
public:
    using Handler = std::function<void(Request&)>;

    explicit RequestRouter(LinkServer& link) : mLink(link) {}

    // A later route of the same name replaces the earlier one in its place.
    void addRoute(RouteDeclaration declaration, Handler handler);
    void addRoute(const QString& route, Handler handler) { addRoute(RouteDeclaration{route, {}, {}}, std::move(handler)); }
    bool hasRoute(const QString& route) const { return mIndex.contains(route); }
    // Every route the router answers to, in the order they were added, then the ones it ignores
    // without a reply.
    QList<RouteDeclaration> routeDeclarations() const;
    // The same, by name, sorted.
    QStringList routeNames() const;
    // Runs a type-4 message; returns false when the route answers nothing and writes no leave line.
    bool dispatch(int connection, const nlohmann::json& message);

    static QString successReply(const QString& idText);
    static QString failureReply(const QString& idText, const QString& error);

private:
    struct Route {
        RouteDeclaration declaration;
        Handler handler;
    };

    LinkServer& mLink;
    QList<Route> mRoutes;
    QHash<QString, qsizetype> mIndex;
};

// The log line of a route this build accepts but carries no handler for.
void traceNotInThisBuild(const QString& route);

// Text of a JSON value as a request field: strings as they are, numbers and Booleans as written.
QString jsonToText(const nlohmann::json& value);
// JSON value to a settings value (text, number, Boolean).
QVariant jsonToVariant(const nlohmann::json& value);
