#pragma once
#include <QString>
#include <QStringList>
#include <QWebSocket>

namespace e2e {

// A client of the link's WebSocket port, as a page in a browser is: it names an origin in its
// handshake and collects every text message it receives.
class WebSocketClient {
public:
    explicit WebSocketClient(const QString& origin);
    // True once the handshake is through; false as soon as it is refused.
    bool connectTo(int port, int timeoutMs = 5000);
    void send(const QString& text);
    // Waits for the next message not yet taken; empty when none came in time.
    QString nextMessage(int timeoutMs = 3000);
    QStringList pending() const { return mMessages; }
    void drain() { mMessages.clear(); }
    bool waitForDisconnect(int timeoutMs = 3000);
    bool isConnected() const { return mSocket.state() == QAbstractSocket::ConnectedState; }
    QWebSocket& socket() { return mSocket; }

private:
    QWebSocket mSocket;
    QStringList mMessages;
    bool mClosed = false;
};

} // namespace e2e
