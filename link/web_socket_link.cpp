#include "link/web_socket_link.h"

#include "base/log.h"
#include "link/http_request_head.h"
#include "link/web_socket_connection.h"
#include "link/web_socket_frames.h"

#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace {

// Shown in the log in place of what a refused client sent, bounded and escaped by the log.
constexpr int kLoggedOriginChars = 200;

QString shownOrigin(const QByteArray& origin)
{
    // An empty origin shows as "(none)", and any other is clipped to 200 characters.
    return origin.isEmpty() ? QStringLiteral("(none)")
                            : clipForLog(QString::fromLatin1(origin), kLoggedOriginChars);
}

QByteArray consolePage()
{
    QFile page(QStringLiteral(":/console/console.html"));
    // Gives an empty page when the resource cannot be opened.
    return page.open(QIODevice::ReadOnly) ? page.readAll() : QByteArray();
}

} // namespace

WebSocketLink::WebSocketLink(ConnectionHandler onConnection, QObject* parent)
    : QObject(parent)
    , mOnConnection(std::move(onConnection))
{
}

WebSocketLink::~WebSocketLink()
{
    close();
}

bool WebSocketLink::listen(const Options& options)
{
    // Listening again first drops any previous server.
    close();
    mOptions = options;
    mServer = new QTcpServer(this);
    mServer->setMaxPendingConnections(5);
    // Checks the port before binding. When listening fails, close removes the server and the call
    // returns false.
    if (options.port <= 0 || options.port > 65535
        || !mServer->listen(QHostAddress::LocalHost, static_cast<quint16>(options.port))) {
        close();
        return false;
    }
    connect(mServer, &QTcpServer::newConnection, this, &WebSocketLink::acceptPending);
    connect(mServer, &QTcpServer::acceptError, this, &WebSocketLink::pauseAfterAcceptFailure);
    return true;
}

void WebSocketLink::close()
{
    if (mServer) {
        mServer->close();
        mServer->deleteLater();
        mServer = nullptr;
    }
}

void WebSocketLink::acceptPending()
{
    while (mServer && mServer->hasPendingConnections()) {
        QTcpSocket* socket = mServer->nextPendingConnection();
        // An accepted connection ends a run of accept failures, so the next failure is logged
        // again.
        mAcceptFailing = false;
        // The head is read into the socket's buffer and looked at there, so that a handshake
        // let through reaches the WebSocket stack whole. The buffer holds no more than a head.
        socket->setReadBufferSize(HttpRequestHead::kMaxBytes);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readHead(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // The timer is a child of the socket, so it goes when the socket goes. Its name lets
        // answerHead find and delete it at handover.
        auto* deadline = new QTimer(socket);
        deadline->setObjectName(QStringLiteral("handshakeDeadline"));
        deadline->setSingleShot(true);
        connect(deadline, &QTimer::timeout, socket, [socket] {
            Trace(QStringLiteral("WebSocket port: no complete request within %1 ms, connection closed")
                      .arg(kHandshakeMs));
            socket->abort();
        });
        deadline->start(kHandshakeMs);
    }
}

void WebSocketLink::pauseAfterAcceptFailure()
{
    // Without a pause a connection left in the backlog (no descriptor free) wakes the loop at
    // once, again and again. One line per run of failures.
    if (!mAcceptFailing)
        Trace(QStringLiteral("WebSocket port: accept failed (%1), accepting paused, retried every %2 ms")
                  .arg(mServer->errorString())
                  .arg(kAcceptRetryMs));
    mAcceptFailing = true;
    mServer->pauseAccepting();
    // The server is the context object, so if it is deleted during the pause, the resume never
    // runs.
    QTimer::singleShot(kAcceptRetryMs, mServer, [server = mServer] { server->resumeAccepting(); });
}

void WebSocketLink::readHead(QTcpSocket* socket)
{
    HttpRequestHead head;
    // peek leaves the bytes in the buffer. Each readyRead looks at the whole head again, and the
    // handshake bytes stay for the connection to consume.
    switch (readRequestHead(socket->peek(HttpRequestHead::kMaxBytes), head)) {
    // The head is not complete yet; the next readyRead tries again.
    case HeadRead::NeedMore:
        return;
    case HeadRead::Invalid:
        Trace(QStringLiteral("WebSocket port: not an HTTP/1.1 request head of at most %1 bytes, refused")
                  .arg(HttpRequestHead::kMaxBytes));
        respond(socket, "400 Bad Request");
        return;
    case HeadRead::Complete:
        answerHead(socket, head);
        return;
    }
}

bool WebSocketLink::hostIsOurs(const QByteArray& host) const
{
    // A page on a name that an attacker's DNS points at 127.0.0.1 sends that name here.
    const QByteArray port = ':' + QByteArray::number(mOptions.port);
    const QByteArray lower = host.toLower();
    return lower == "127.0.0.1" + port || lower == "localhost" + port;
}

void WebSocketLink::answerHead(QTcpSocket* socket, const HttpRequestHead& head)
{
    // The Host check comes first, so any request naming another host is refused, whether it asks
    // for a WebSocket or not.
    if (!hostIsOurs(head.field("host"))) {
        Trace(QStringLiteral("WebSocket port: request for another host refused, host: ")
              + shownOrigin(head.field("host")));
        respond(socket, "403 Forbidden");
        return;
    }
    if (head.asksForWebSocket()) {
        const QByteArray origin = head.field("origin");
        if (!mOptions.origins.allows(QString::fromLatin1(origin))) {
            Trace(QStringLiteral("WebSocket handshake refused, origin not in webSocketOrigins: ")
                  + shownOrigin(origin));
            respond(socket, "403 Forbidden");
            return;
        }
        if (!isValidHandshake(head)) {
            Trace(QStringLiteral("WebSocket handshake refused: not a version 13 handshake with a valid key"));
            respond(socket, "400 Bad Request");
            return;
        }
        // From here the connection reads the socket; the head reader lets go of it.
        disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
        // The deadline must go, or it would abort the socket after the connection took it over.
        delete socket->findChild<QTimer*>(QStringLiteral("handshakeDeadline"));
        // From here the connection owns the socket and decides when it is deleted.
        disconnect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // The head's length includes the blank line: a head whose "\r\n\r\n" starts at index 150
        // is 154 bytes.
        const qsizetype headBytes = socket->peek(HttpRequestHead::kMaxBytes).indexOf("\r\n\r\n") + 4;
        mOnConnection(new WebSocketConnection(socket, headBytes, head.field("sec-websocket-key"), QString::fromLatin1(origin),
                                              kMaxMessageBytes));
        return;
    }
    // Serves the console only when it is enabled, and only for a GET of "/".
    if (mOptions.servesConsole && head.method == "GET" && head.target == "/") {
        respond(socket, "200 OK", "text/html; charset=utf-8", consolePage());
        return;
    }
    respond(socket, "404 Not Found");
}

void WebSocketLink::respond(QTcpSocket* socket, const QByteArray& status, const QByteArray& contentType,
                            const QByteArray& body)
{
    QByteArray response = "HTTP/1.1 " + status + "\r\nConnection: close\r\nCache-Control: no-store\r\n"
                          // No other site may frame the console and steer the user's clicks.
                          "Content-Security-Policy: frame-ancestors 'none'\r\n"
                          "X-Content-Type-Options: nosniff\r\n";
    if (!contentType.isEmpty())
        response += "Content-Type: " + contentType + "\r\n";
    // Content-Length is always sent, zero for an empty body, so the client knows where the
    // response ends.
    response += "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    // Bytes that arrive after this no longer trigger readHead.
    disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
    socket->write(response);
    // Closes once the response is written. The disconnected connection made in acceptPending then
    // deletes the socket.
    socket->disconnectFromHost();
}

bool WebSocketLink::isValidHandshake(const HttpRequestHead& head)
{
    // "Connection" is a list of tokens: browsers may send "keep-alive, Upgrade".
    bool upgrades = false;
    // Each token is trimmed and lowercased, so "keep-alive, Upgrade" passes.
    for (const QByteArray& token : head.field("connection").split(','))
        upgrades = upgrades || token.trimmed().toLower() == "upgrade";
    return head.method == "GET" && upgrades && head.field("sec-websocket-version") == "13"
           && web_socket::isValidClientKey(head.field("sec-websocket-key"));
}
