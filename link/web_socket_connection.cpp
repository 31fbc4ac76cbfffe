#include "link/web_socket_connection.h"

#include "base/log.h"

#include <QTcpSocket>
#include <QTimer>

WebSocketConnection::WebSocketConnection(QTcpSocket* socket, qsizetype headBytes, const QByteArray& clientKey,
                                         QString origin, qint64 maxMessageBytes, QObject* parent)
    : QObject(parent)
    , mSocket(socket)
    , mReader(maxMessageBytes)
    , mOrigin(std::move(origin))
{
    mSocket->setParent(this);
    // The reader bounds what it keeps; the socket hands over everything it receives.
    mSocket->setReadBufferSize(0);
    mSocket->read(headBytes);
    mSocket->write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                   "Sec-WebSocket-Accept: " + web_socket::acceptKey(clientKey) + "\r\n\r\n");
    connect(mSocket, &QTcpSocket::readyRead, this, &WebSocketConnection::readFrames);
    connect(mSocket, &QTcpSocket::disconnected, this, &WebSocketConnection::disconnected);
    connect(mSocket, &QTcpSocket::errorOccurred, this, &WebSocketConnection::errorOccurred);
    // Frames that came with the head, and a peer gone already, are handled once the owner has
    // connected to the signals.
    QTimer::singleShot(0, this, [this] {
        if (mSocket->state() != QAbstractSocket::ConnectedState)
            emit disconnected();
        else if (mSocket->bytesAvailable() > 0)
            readFrames();
    });
}

QAbstractSocket::SocketState WebSocketConnection::state() const
{
    return mClosing ? QAbstractSocket::ClosingState : mSocket->state();
}

void WebSocketConnection::sendTextMessage(const QString& text)
{
    if (!mClosing)
        mSocket->write(web_socket::encodeFrame(web_socket::Text, text.toUtf8()));
}

bool WebSocketConnection::flush()
{
    return mSocket->flush();
}

qint64 WebSocketConnection::bytesToWrite() const
{
    return mSocket->bytesToWrite();
}

void WebSocketConnection::abort()
{
    mClosing = true;
    mSocket->abort();
}

QString WebSocketConnection::errorString() const
{
    return mSocket->errorString();
}

void WebSocketConnection::readFrames()
{
    const QByteArray bytes = mSocket->readAll();
    if (mClosing)
        return;
    using Kind = web_socket::FrameReader::Event::Kind;
    for (const auto& event : mReader.feed(bytes)) {
        switch (event.kind) {
        case Kind::Text:
            emit textMessageReceived(QString::fromUtf8(event.payload));
            break;
        case Kind::Binary:
            emit binaryMessageReceived(event.payload);
            break;
        case Kind::Ping:
            mSocket->write(web_socket::encodeFrame(web_socket::Pong, event.payload));
            break;
        case Kind::Pong:
            break;
        case Kind::Close:
            closeWith(event.code);
            break;
        case Kind::Fail:
            Trace(QStringLiteral("WebSocket client broke the framing (%1), closed with status %2")
                      .arg(QString::fromLatin1(event.payload))
                      .arg(event.code));
            closeWith(event.code);
            break;
        }
        // A handler may have closed the connection: what followed is not read.
        if (mClosing)
            return;
    }
}

void WebSocketConnection::closeWith(quint16 code)
{
    if (mClosing)
        return;
    mClosing = true;
    mSocket->write(web_socket::encodeClose(code));
    // Closes once the close frame is written; a peer that reads nothing more does not keep the
    // connection open.
    mSocket->disconnectFromHost();
    QTimer::singleShot(kCloseGraceMs, mSocket, &QTcpSocket::abort);
}
