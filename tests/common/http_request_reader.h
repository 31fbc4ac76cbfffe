#pragma once
// Reading HTTP/1.1 requests as the test servers on 127.0.0.1 receive them.
#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QTcpServer>
#include <QTcpSocket>
#include <functional>
#include <optional>
#include <utility>

namespace testhttp {

struct HttpRequestSeen {
    QByteArray method;
    QByteArray path; // the request target: path and query as sent
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    qint64 atMs = 0;

    QList<QByteArray> header(const QByteArray& name) const
    {
        QList<QByteArray> values;
        for (const auto& [key, value] : headers)
            if (key.compare(name, Qt::CaseInsensitive) == 0)
                values.append(value);
        return values;
    }
};

// Takes one whole request (head and Content-Length body) from the front of what a connection
// has sent so far; nothing while it is still incomplete.
inline std::optional<HttpRequestSeen> takeRequest(QByteArray& buffer)
{
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return std::nullopt;
    HttpRequestSeen request;
    const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    request.method = first.value(0);
    request.path = first.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            request.headers.append({lines[i].left(colon).trimmed(), lines[i].mid(colon + 1).trimmed()});
    }
    const qsizetype length = request.header("Content-Length").value(0, "0").toLongLong();
    if (buffer.size() < headEnd + 4 + length)
        return std::nullopt;
    request.body = buffer.mid(headEnd + 4, length);
    buffer.remove(0, headEnd + 4 + length);
    return request;
}

// Listens on a free port of 127.0.0.1; every connection's data goes to onData as it arrives.
inline void serveOnLoopback(QTcpServer& server, QObject* owner, std::function<void(QTcpSocket*)> onData)
{
    server.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server, &QTcpServer::newConnection, owner, [&server, owner, onData] {
        while (QTcpSocket* socket = server.nextPendingConnection()) {
            socket->setParent(owner);
            QObject::connect(socket, &QTcpSocket::readyRead, owner, [socket, onData] { onData(socket); });
        }
    });
}

} // namespace testhttp
