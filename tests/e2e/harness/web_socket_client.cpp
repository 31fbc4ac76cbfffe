/*
 * Wraps a QWebSocket for tests. Its constructor's handlers queue every received text and flag a
 * disconnect. Each method that waits spins waitFor until its condition holds or its timeout ends.
 */
#include "harness/web_socket_client.h"

#include "harness/service_harness.h"

#include <QUrl>

namespace e2e {

WebSocketClient::WebSocketClient(const QString& origin)
    : mSocket(origin)
{
    QObject::connect(&mSocket, &QWebSocket::textMessageReceived, [this](const QString& text) { mMessages.append(text); });
    QObject::connect(&mSocket, &QWebSocket::disconnected, [this] { mClosed = true; });
}

bool WebSocketClient::connectTo(int port, int timeoutMs)
{
    mClosed = false;
    mSocket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(port)));
    // Stops waiting early on a refusal. The disconnected handler sets mClosed, which was reset
    // just above so that a close from an earlier attempt does not end this wait at once.
    waitFor([this] { return isConnected() || mClosed; }, timeoutMs);
    return isConnected();
}

void WebSocketClient::send(const QString& text)
{
    mSocket.sendTextMessage(text);
    mSocket.flush();
}

QString WebSocketClient::nextMessage(int timeoutMs)
{
    if (!waitFor([this] { return !mMessages.isEmpty(); }, timeoutMs))
        return QString();
    return mMessages.takeFirst();
}

bool WebSocketClient::waitForDisconnect(int timeoutMs)
{
    return waitFor([this] { return mSocket.state() == QAbstractSocket::UnconnectedState; }, timeoutMs);
}

} // namespace e2e
