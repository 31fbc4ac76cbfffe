#pragma once
#include "link/web_socket_frames.h"

#include <QAbstractSocket>
#include <QObject>
#include <QString>

class QTcpSocket;

// One browser connection on the WebSocket port, after its handshake head was checked: answers
// the handshake, reads the client's frames (closing with the RFC 6455 status on any framing
// fault) and sends text messages. Owns its socket.
class WebSocketConnection : public QObject {
    Q_OBJECT
public:
    // headBytes: the length of the handshake head still waiting in the socket's buffer.
    WebSocketConnection(QTcpSocket* socket, qsizetype headBytes, const QByteArray& clientKey, QString origin,
                        qint64 maxMessageBytes, QObject* parent = nullptr);

    QString origin() const { return mOrigin; }
    // ConnectedState until a close began from either side.
    QAbstractSocket::SocketState state() const;
    void sendTextMessage(const QString& text);
    bool flush();
    qint64 bytesToWrite() const;
    void abort();
    QString errorString() const;

signals:
    void textMessageReceived(const QString& text);
    void binaryMessageReceived(const QByteArray& bytes);
    void disconnected();
    void errorOccurred(QAbstractSocket::SocketError error);

private:
    void readFrames();
    void closeWith(quint16 code);

    static constexpr int kCloseGraceMs = 3000;

    QTcpSocket* mSocket;
    web_socket::FrameReader mReader;
    QString mOrigin;
    bool mClosing = false;
};
