#pragma once
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <nlohmann/json.hpp>
#include <functional>

class LinkServer;

// One request as a route handler sees it: typed access to the body's fields. A field that is
// present but does not convert keeps the given default and marks the request failed, as the
// reply then reports.
class Request {
public:
    Request(int connection, const nlohmann::json& message);

    int connection() const { return mConnection; }
    QString route() const { return mRoute; }
    const nlohmann::json& body() const { return mBody; }

    // Present: the field's value, read as text, is not empty.
    bool has(const char* field) const;
    QString text(const char* field, const QString& fallback = QString());
    int integer(const char* field, int fallback = 0);
    bool boolean(const char* field, bool fallback = false);
    QString idText() const { return mIdText; }
    bool replySuppressed() const;

    // Handlers that send their own reply (or none) call this.
    void answered() { mAnswered = true; }
    bool isAnswered() const { return mAnswered; }
    void fail(const QString& description);
    bool failed() const { return !mError.isEmpty(); }
    QString error() const { return mError; }

private:
    int mConnection;
    QString mRoute;
    nlohmann::json mBody;
    nlohmann::json mMessage;
    QString mIdText;
    QString mError;
    bool mAnswered = false;
};

// The route table: route name (compared with case) to handler. Unknown routes do nothing and
// still get the normal reply.
class RequestRouter {
public:
    using Handler = std::function<void(Request&)>;

    explicit RequestRouter(LinkServer& link) : mLink(link) {}

    void addRoute(const QString& route, Handler handler);
    bool hasRoute(const QString& route) const { return mRoutes.contains(route); }
    // Every route the router answers to, sorted, including the ones it ignores without a reply.
    QStringList routeNames() const;
    // Runs a type-4 message; returns false when the route answers nothing and writes no leave line.
    bool dispatch(int connection, const nlohmann::json& message);

    static QString successReply(const QString& idText);
    static QString failureReply(const QString& idText, const QString& error);

private:
    LinkServer& mLink;
    QHash<QString, Handler> mRoutes;
};

// Text of a JSON value as a request field: strings as they are, numbers and Booleans as written.
QString jsonToText(const nlohmann::json& value);
// JSON value to a settings value (text, number, Boolean).
QVariant jsonToVariant(const nlohmann::json& value);
