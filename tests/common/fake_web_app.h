#pragma once
// A web application on 127.0.0.1 for tests: the CRM's local web application as the service
// sees it.
#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>

#include <utility>

namespace testweb {

constexpr int kNoAnswer = -1;

struct HttpRequestSeen {
    QByteArray method;
    QByteArray path;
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

// A web application on 127.0.0.1 run by the test's own event loop: it records every request
// and answers the n-th with the n-th status of its list (the last one repeating), or keeps
// the connection open without a word for kNoAnswer.
class FakeWebApp : public QObject {
public:
    explicit FakeWebApp(QList<int> statuses) : mStatuses(std::move(statuses))
    {
        mClock.start();
        mServer.listen(QHostAddress::LocalHost, 0);
        connect(&mServer, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = mServer.nextPendingConnection()) {
                socket->setParent(this);
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onData(socket); });
            }
        });
    }

    int port() const { return mServer.serverPort(); }
    const QList<HttpRequestSeen>& requests() const { return mRequests; }

private:
    void onData(QTcpSocket* socket)
    {
        QByteArray& buffer = mBuffers[socket];
        buffer += socket->readAll();
        const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;
        HttpRequestSeen request;
        const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.path = first.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0)
                request.headers.append({lines[i].left(colon).trimmed(),
                                        lines[i].mid(colon + 1).trimmed()});
        }
        const qsizetype length = request.header("Content-Length").value(0, "0").toLongLong();
        if (buffer.size() < headEnd + 4 + length)
            return;
        request.body = buffer.mid(headEnd + 4, length);
        request.atMs = mClock.elapsed();
        buffer.clear();

        const int status = mStatuses.value(mRequests.size(), mStatuses.last());
        mRequests.append(request);
        if (status == kNoAnswer)
            return;
        socket->write("HTTP/1.1 " + QByteArray::number(status)
                      + " Test\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        socket->disconnectFromHost();
    }

    QList<int> mStatuses;
    QTcpServer mServer;
    QElapsedTimer mClock;
    QList<HttpRequestSeen> mRequests;
    QHash<QTcpSocket*, QByteArray> mBuffers;
};

} // namespace testweb
