#pragma once
// A web application on 127.0.0.1 for tests: the CRM's local web application as the service
// sees it.
#include "tests/common/http_request_reader.h"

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

using testhttp::HttpRequestSeen;

// A web application on 127.0.0.1 run by the test's own event loop: it records every request
// and answers the n-th with the n-th status of its list (the last one repeating), or keeps
// the connection open without a word for kNoAnswer.
class FakeWebApp : public QObject {
public:
    explicit FakeWebApp(QList<int> statuses) : mStatuses(std::move(statuses))
    {
        mClock.start();
        testhttp::serveOnLoopback(mServer, this, [this](QTcpSocket* socket) { onData(socket); });
    }

    int port() const { return mServer.serverPort(); }
    const QList<HttpRequestSeen>& requests() const { return mRequests; }

private:
    void onData(QTcpSocket* socket)
    {
        QByteArray& buffer = mBuffers[socket];
        buffer += socket->readAll();
        std::optional<HttpRequestSeen> taken = testhttp::takeRequest(buffer);
        if (!taken)
            return;
        HttpRequestSeen request = std::move(*taken);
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
