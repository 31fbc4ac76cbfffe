/*
 * Requests reach onData, which buffers each socket's bytes until a whole request can be taken. It
 * then records the request with its arrival time and picks an answer from that operation's script
 * by how many requests the operation has had. Tests script answers first, drive the code under
 * test, then read requests(), requestsFor() or operations(). signingFault checks one recorded
 * request's headers, path and signature.
 */
#pragma once
// A cloud call-back provider on 127.0.0.1 for tests: both providers' REST services and the
// maker's status service behind one port. It records every request and answers each operation
// from its own script; it also knows how a well-formed, correctly signed request looks.
#include "tests/common/http_request_reader.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>

namespace testcloud {

// A canned reply, sent as a JSON response unless silent is set.
struct Answer {
    int status = 200;
    QByteArray body;
    // Keeps the connection open without a word.
    bool silent = false;

    static Answer json(const QByteArray& body) { return {200, body, false}; }
    static Answer http(int status, const QByteArray& body = QByteArray()) { return {status, body, false}; }
    static Answer none() { return {200, QByteArray(), true}; }
};

struct Request {
    QByteArray method;
    QByteArray target; // path and query as sent
    QHash<QByteArray, QByteArray> headers; // lower-case names
    QByteArray body;
    qint64 receivedMs = 0;

    // Everything before the first '?', or the whole target when there is none.
    QString path() const { return QString::fromLatin1(target.left(target.indexOf('?') < 0 ? target.size() : target.indexOf('?'))); }
    QString sig() const
    {
        // An empty string when the target has no query or no sig item.
        const qsizetype q = target.indexOf('?');
        return q < 0 ? QString() : QUrlQuery(QString::fromLatin1(target.mid(q + 1))).queryItemValue(QStringLiteral("sig"));
    }
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
};

// The operation a request is for: the last part of its path that names one.
inline QString operationOf(const QString& path)
{
    // The first name in list order that appears after a '/' anywhere in the path wins. A path
    // naming none gives an empty string, which then serves as the script key for all such
    // requests.
    static const QStringList operations{"signIn", "callOut", "callCancel", "getUserState", "CreateSeatAccount",
                                        "click/call/event", "click/call/record", "getStatus"};
    for (const QString& op : operations)
        if (path.contains(QLatin1Char('/') + op))
            return op;
    return QString();
}

class FakeProvider : public QObject {
public:
    FakeProvider()
    {
        // Starting the clock before serving makes receivedMs count from construction.
        mClock.start();
        testhttp::serveOnLoopback(mServer, this, [this](QTcpSocket* socket) { onData(socket); });
    }

    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(mServer.serverPort()); }

    // The answers to an operation in turn; the last one repeats. Unscripted operations get 404.
    void script(const QString& operation, QList<Answer> answers) { mScripts[operation] = std::move(answers); }

    const QList<Request>& requests() const { return mRequests; }
    QList<Request> requestsFor(const QString& operation) const
    {
        QList<Request> found;
        for (const Request& r : mRequests)
            if (operationOf(r.path()) == operation)
                found.append(r);
        return found;
    }
    QStringList operations() const
    {
        QStringList ops;
        for (const Request& r : mRequests)
            ops.append(operationOf(r.path()));
        return ops;
    }

private:
    void onData(QTcpSocket* socket)
    {
        // Each socket has its own buffer, so a request split over several reads is joined before
        // parsing.
        QByteArray& buffer = mBuffers[socket];
        buffer += socket->readAll();
        const std::optional<testhttp::HttpRequestSeen> taken = testhttp::takeRequest(buffer);
        // Without a whole request the bytes stay buffered and the next read appends to them.
        if (!taken)
            return;
        Request request;
        request.method = taken->method;
        request.target = taken->path;
        // Names are lower-cased, so lookups such as signingFault's must use lower case.
        for (const auto& [name, value] : taken->headers)
            request.headers.insert(name.toLower(), value);
        request.body = taken->body;
        request.receivedMs = mClock.elapsed();

        const QString op = operationOf(request.path());
        // operator[] creates an empty script for an unscripted operation, which then gets 404.
        QList<Answer>& answers = mScripts[op];
        // Turns count per operation and are never reset, so replacing a script mid-test continues
        // from the requests already seen.
        const int turn = mTurns[op]++;
        // The request is recorded before answering, so 404s and silent turns appear in requests()
        // too.
        mRequests.append(request);
        if (answers.isEmpty()) {
            reply(socket, Answer::http(404));
            return;
        }
        // The turn is capped at the last answer: a script {A, B} answers A, then B, then B for
        // every later request.
        const Answer answer = answers.value(qMin<qsizetype>(turn, answers.size() - 1));
        // A silent answer writes nothing and leaves the socket open, so the client gets no reply
        // on that connection.
        if (!answer.silent)
            reply(socket, answer);
    }

    static void reply(QTcpSocket* socket, const Answer& answer)
    {
        // The reason phrase is fixed and Content-Type is always JSON whatever the status;
        // Content-Length lets the client read the body exactly.
        socket->write("HTTP/1.1 " + QByteArray::number(answer.status) + " Test\r\nContent-Type: application/json\r\n"
                      "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\nConnection: close\r\n\r\n"
                      + answer.body);
        // disconnectFromHost waits for pending data to be written before closing, so the reply is
        // not cut off.
        socket->disconnectFromHost();
    }

    QTcpServer mServer;
    QElapsedTimer mClock;
    QHash<QString, QList<Answer>> mScripts;
    // Counted even for unscripted operations.
    QHash<QString, int> mTurns;
    QList<Request> mRequests;
    QHash<QTcpSocket*, QByteArray> mBuffers;
};

// Uppercase hex MD5 of the UTF-8 text, the form the sig parameter must match.
inline QString md5Upper(const QString& text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex().toUpper());
}

// What is wrong with a request by the provider's signing rules; empty when nothing is. The time
// stamp is read from the Authorization header and must be a plausible 14-digit local time.
inline QString signingFault(const Request& r, bool mihua, const QString& sid, const QString& token, const QString& appId)
{
    // Checks run in order and the first failure is returned, so a test reports the earliest broken
    // rule.
    if (r.method != "POST")
        return QStringLiteral("method ") + QString::fromLatin1(r.method);
    if (r.headers.value("accept") != "application/json")
        return QStringLiteral("Accept header");
    if (r.headers.value("content-type") != "application/json;charset=utf-8")
        return QStringLiteral("Content-Type header");
    // Authorization is base64 of colon-separated text whose last part is the stamp. A missing
    // header decodes to an empty stamp and fails the pattern.
    const QString auth = QString::fromUtf8(QByteArray::fromBase64(r.headers.value("authorization")));
    const QStringList parts = auth.split(QLatin1Char(':'));
    const QString stamp = parts.value(parts.size() - 1);
    if (!QRegularExpression(QStringLiteral("^20\\d{12}$")).match(stamp).hasMatch())
        return QStringLiteral("time stamp ") + stamp;
    // With mihua set, Authorization is sid and stamp, the path sits under that sid's CallCenter
    // prefix, and sig is the MD5 of sid, token and stamp run together.
    if (mihua) {
        if (auth != sid + QLatin1Char(':') + stamp)
            return QStringLiteral("Authorization ") + auth;
        if (!r.path().startsWith(QStringLiteral("/20190310/SubAccounts/") + sid + QStringLiteral("/CallCenter/")))
            return QStringLiteral("path ") + r.path();
        if (r.sig() != md5Upper(sid + token + stamp))
            return QStringLiteral("sig");
    } else {
        // Otherwise Authorization is appId, token and stamp, the path must start with the fixed
        // rest prefix and end in /v1, and sig is the MD5 of sid, appId and stamp joined by colons.
        if (auth != appId + QLatin1Char(':') + token + QLatin1Char(':') + stamp)
            return QStringLiteral("Authorization ") + auth;
        if (!r.path().startsWith(QStringLiteral("/20181221/rest/")) || !r.path().endsWith(QStringLiteral("/v1")))
            return QStringLiteral("path ") + r.path();
        if (r.sig() != md5Upper(sid + QLatin1Char(':') + appId + QLatin1Char(':') + stamp))
            return QStringLiteral("sig");
    }
    return QString();
}

} // namespace testcloud
