/*
 * Runs the link's local server for TCP clients, which send length-framed or plain-text chunks, and
 * for WebSocket clients handed over by WebSocketLink; each client gets a numbered Connection held
 * by shared_ptr. Incoming chunks are cut into lines, and each line is either answered at once
 * through mImmediate or queued for mHandler on a later turn of the event loop. sendTo replies to
 * one connection; NotifyClient also journals and numbers the event for opted-in clients, while
 * broadcastReply does not. Other events run between the recipients of a broadcast, so sendToAll
 * may be entered again while one is under way.
 */
#include "link/link_server.h"

#include "base/log.h"
#include "base/text_codec.h"
#include "base/waits.h"
#include "link/http_guard.h"
#include "link/web_socket_connection.h"
#include "platform/platform.h"

#include <QHostAddress>
#include <QRandomGenerator>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <utility>

LinkServer::LinkServer(QObject* parent)
    : QObject(parent)
{
}

LinkServer::~LinkServer()
{
    CloseServer();
}

// Up to ten attempts. With scan, each failure raises the port by 0 to 10 at random, and the port
// found is written back through port; without scan, the first failure ends the search.
bool LinkServer::TryListen(int& port, bool scan)
{
    if (!mServer) {
        mServer = new QTcpServer(this);
        mServer->setMaxPendingConnections(5);
    }
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (port > 0 && port <= 65535 && mServer->listen(QHostAddress::LocalHost, static_cast<quint16>(port))) {
            mPort = port;
            mHandshaked = false;
            startAccepting();
            return true;
        }
        if (!scan)
            return false;
        port += qRound(10.0 * QRandomGenerator::global()->generateDouble());
    }
    return false;
}

bool LinkServer::listenWebSocket(const WebSocketLink::Options& options)
{
    if (!mWebSocketLink)
        mWebSocketLink = new WebSocketLink([this](WebSocketConnection* socket) { addWebSocket(socket); }, this);
    return mWebSocketLink->listen(options);
}

bool LinkServer::isListening() const
{
    return mServer && mServer->isListening();
}

void LinkServer::SelfTestConnection()
{
    if (!isListening())
        return;
    // The probe connects to the server's own port, writes one line and disconnects; it deletes
    // itself on disconnect or on error, and addConnection marks its accepted end as the self-test
    // connection.
    auto* probe = new QTcpSocket(this);
    connect(probe, &QTcpSocket::connected, probe, [probe] {
        probe->write("test connection");
        probe->disconnectFromHost();
    });
    connect(probe, &QTcpSocket::disconnected, probe, &QObject::deleteLater);
    connect(probe, &QTcpSocket::errorOccurred, probe, &QObject::deleteLater);
    mSelfTestProbe = probe;
    probe->connectToHost(QHostAddress::LocalHost, static_cast<quint16>(mPort));
}

QString LinkServer::connectionLabel(const Connection& c) const
{
    return (c.selfTest ? QStringLiteral("测试") : QString()) + QStringLiteral("客户端 ")
           + QString::number(c.number);
}

void LinkServer::startAccepting()
{
    // Connections are taken here rather than by the server object: at the descriptor limit its
    // accept fails quietly and it is woken again at once, spinning until descriptors free up.
    mServer->pauseAccepting();
    delete mAcceptNotifier;
    mAcceptNotifier = new QSocketNotifier(mServer->socketDescriptor(), QSocketNotifier::Read, this);
    connect(mAcceptNotifier, &QSocketNotifier::activated, this, &LinkServer::acceptPending);
}

void LinkServer::acceptPending()
{
    // A bounded number per wake-up, so a flood of connections cannot hold up the other events.
    for (int taken = 0; taken < kAcceptsPerWakeUp; ++taken) {
        // The result tells an empty backlog apart from a lack of descriptors and from other
        // failures.
        const platform::Accepted accepted = platform::acceptConnection(mServer->socketDescriptor());
        switch (accepted.result) {
        case platform::Accepted::Result::Connection: {
            auto* socket = new QTcpSocket(this);
            // A descriptor the socket cannot take is closed here and the loop goes on; it still
            // counts toward the per-wake-up bound.
            if (!socket->setSocketDescriptor(accepted.descriptor)) {
                platform::closeDescriptor(accepted.descriptor);
                delete socket;
                continue;
            }
            mAcceptFailing = false;
            addConnection(socket);
            break;
        }
        case platform::Accepted::Result::NoneWaiting:
            return;
        case platform::Accepted::Result::OutOfDescriptors:
        case platform::Accepted::Result::Failed:
            pauseAfterAcceptFailure(accepted.result == platform::Accepted::Result::OutOfDescriptors);
            return;
        }
    }
}

void LinkServer::pauseAfterAcceptFailure(bool outOfDescriptors)
{
    // A connection left waiting in the backlog would wake the loop again at once: pause, and
    // try again a little later. One line per run of failures.
    if (!mAcceptFailing)
        Trace(QStringLiteral("accept failed: ")
              + (outOfDescriptors ? QStringLiteral("no file descriptor left") : QStringLiteral("socket error"))
              + QStringLiteral(", accepting paused, retried every ") + QString::number(kAcceptRetryMs)
              + QStringLiteral(" ms"));
    mAcceptFailing = true;
    mAcceptNotifier->setEnabled(false);
    // The timer uses the notifier as its context, so a notifier deleted by CloseServer or by a new
    // listen is never re-enabled.
    QTimer::singleShot(kAcceptRetryMs, mAcceptNotifier, [notifier = mAcceptNotifier] { notifier->setEnabled(true); });
}

void LinkServer::refuseHttp(Connection& c)
{
    Trace(connectionLabel(c) + QStringLiteral(" 发送的是HTTP请求，已拒绝并断开连接"));
    // refused stops both read loops in onReadyRead and any later message of the connection.
    c.refused = true;
    abortConnection(c);
}

void LinkServer::abortConnection(Connection& c)
{
    if (c.socket)
        c.socket->abort();
    if (c.webSocket)
        c.webSocket->abort();
}

std::shared_ptr<LinkServer::Connection> LinkServer::registerConnection()
{
    auto c = std::make_shared<Connection>();
    // Numbers only grow and are never reused within the server's life; every new connection also
    // becomes a broadcast recipient.
    c->number = mNextNumber++;
    mConnections.insert(c->number, c);
    mRecipients.insert(c->number);
    return c;
}

void LinkServer::addWebSocket(WebSocketConnection* socket)
{
    const std::shared_ptr<Connection> c = registerConnection();
    c->webSocket = socket;
    const int n = c->number;
    socket->setParent(this);
    connect(socket, &WebSocketConnection::textMessageReceived, this,
            [this, n](const QString& text) { onTextMessage(n, text); });
    connect(socket, &WebSocketConnection::binaryMessageReceived, this, [n](const QByteArray& bytes) {
        Trace(QStringLiteral("客户端 %1 sent a binary WebSocket message (%2 bytes); only text messages are read")
                  .arg(n)
                  .arg(bytes.size()));
    });
    connect(socket, &WebSocketConnection::disconnected, this, [this, n] { onDisconnected(n); });
    connect(socket, &WebSocketConnection::errorOccurred, this,
            [this, socket](QAbstractSocket::SocketError error) { onSocketError(error, socket->errorString()); });
    PrintInForm(connectionLabel(*c) + QStringLiteral(" 已连接! (WebSocket, origin: ")
                + clipForLog(socket->origin(), 200) + QLatin1Char(')'));
}

void LinkServer::addConnection(QTcpSocket* socket)
{
    const std::shared_ptr<Connection> c = registerConnection();
    c->socket = socket;
    if (mSelfTestProbe) {
        // The probe's local port may not be known yet; then the first connection accepted
        // while it is under way is the probe itself.
        const quint16 probePort = mSelfTestProbe->localPort();
        // For example, a probe bound to local port 51234 marks the connection whose peer port is
        // 51234; once matched, the probe is forgotten, so no later connection is marked.
        c->selfTest = probePort == 0 || probePort == socket->peerPort();
        if (c->selfTest)
            mSelfTestProbe.clear();
    }
    const int n = c->number;
    socket->setReadBufferSize(0);
    connect(socket, &QTcpSocket::readyRead, this, [this, n] { onReadyRead(n); });
    connect(socket, &QTcpSocket::disconnected, this, [this, n] { onDisconnected(n); });
    connect(socket, &QTcpSocket::errorOccurred, this, [this, socket](QAbstractSocket::SocketError error) {
        onSocketError(error, socket->errorString());
    });
    connect(socket, &QTcpSocket::stateChanged, this, [this](QAbstractSocket::SocketState state) {
        // Until the first handshake the socket's own notices go to the log.
        if (!mHandshaked)
            Trace(QStringLiteral("inState:") + QString::number(static_cast<int>(state)));
    });
    PrintInForm(connectionLabel(*c) + QStringLiteral(" 已连接!"));
}

void LinkServer::onReadyRead(int number)
{
    const auto it = mConnections.find(number);
    if (it == mConnections.end() || !it.value()->socket)
        return;
    // A handler run from here may close the connection; keep it alive until the loop ends.
    const std::shared_ptr<Connection> keep = it.value();
    Connection& c = *keep;
    int posted = 0;
    // Reads until the socket is empty, or until a handler has refused or closed the connection;
    // each piece is decoded at once, so a partial frame waits in the decoder.
    while (c.socket && !c.refused && c.socket->bytesAvailable() > 0) {
        const QByteArray piece = c.socket->read(kReadPiece);
        if (!mHandshaked)
            Trace(QStringLiteral("bytesRecv:") + QString::number(piece.size()) + QStringLiteral(", bytesRemaining:")
                  + QString::number(c.socket->bytesAvailable()));
        c.decoder.append(piece);
        QByteArray chunk;
        while (!c.refused) {
            const FrameDecoder::Status status = c.decoder.next(chunk);
            if (status == FrameDecoder::Status::NeedMore)
                break;
            if (status == FrameDecoder::Status::DroppedNegative) {
                Trace(connectionLabel(c) + QStringLiteral(" 数据包头无效(负数长度)，已丢弃缓冲数据"));
                // After a negative header the buffer is empty, so the next round reports NeedMore
                // and reading goes on with the next piece.
                continue;
            }
            posted += deliverChunk(c, decodeIncoming(chunk));
        }
    }
    postQueued(posted);
}

void LinkServer::onTextMessage(int number, const QString& text)
{
    const auto it = mConnections.find(number);
    if (it == mConnections.end())
        return;
    const std::shared_ptr<Connection> keep = it.value();
    // A WebSocket message is handled as the payload of one frame is.
    if (!keep->refused)
        postQueued(deliverChunk(*keep, text));
}

int LinkServer::deliverChunk(Connection& c, const QString& chunk)
{
    const int number = c.number;
    int posted = 0;
    for (const QString& line : cutLines(chunk)) {
        // Lines are checked for HTTP only until one starts with '{'; a line that is neither leaves
        // spokeJson false, so the next line is checked too.
        if (!c.spokeJson) {
            if (looksLikeHttp(line)) {
                refuseHttp(c);
                break;
            }
            c.spokeJson = line.trimmed().startsWith(QLatin1Char('{'));
        }
        // Messages that never wait are answered at once, unless an earlier message of the same
        // connection still waits in the queue: replies keep their order.
        if (mQueuedFor.value(number) == 0 && mImmediate && mImmediate(number, line))
            continue;
        mInbox.enqueue({number, line});
        // mQueuedFor counts this connection's lines still in mInbox; a connection missing from it
        // has none.
        ++mQueuedFor[number];
        ++posted;
    }
    return posted;
}

void LinkServer::postQueued(int count)
{
    // One queued call per message: each runs from the event loop, so a handler that waits lets
    // the following messages run.
    for (int i = 0; i < count; ++i)
        QMetaObject::invokeMethod(this, &LinkServer::processNextMessage, Qt::QueuedConnection);
}

void LinkServer::processNextMessage()
{
    if (mInbox.isEmpty())
        return;
    // Each queued call takes the oldest line of any connection, not a particular one; the counts
    // agree because one call was posted per line.
    const auto [number, text] = mInbox.dequeue();
    // The count drops before the handler runs, and an entry that reaches zero is removed so that
    // value() reads 0 again.
    if (--mQueuedFor[number] <= 0)
        mQueuedFor.remove(number);
    if (mHandler)
        mHandler(number, text);
}

void LinkServer::onDisconnected(int number)
{
    const auto it = mConnections.find(number);
    if (it == mConnections.end())
        return;
    std::shared_ptr<Connection> c = it.value();
    PrintInForm(connectionLabel(*c) + QStringLiteral(" 已断开连接!"));
    // A broadcast under way still lists the number, but sendOne finds no connection for it and
    // skips it.
    mConnections.erase(it);
    mRecipients.remove(number);
    if (c->socket)
        c->socket->deleteLater();
    if (c->webSocket)
        c->webSocket->deleteLater();
}

void LinkServer::onSocketError(QAbstractSocket::SocketError error, const QString& description)
{
    // A peer closing its side is an ordinary close, reported by onDisconnected.
    if (error == QAbstractSocket::RemoteHostClosedError)
        return;
    Trace(QStringLiteral("inError:") + QString::number(static_cast<int>(error) + 1)
          + QStringLiteral(", inDescription:") + description);
    PrintInForm(QStringLiteral("Socket服务出错:") + description);
}

bool LinkServer::writeMessage(Connection& c, const QString& text, const QByteArray& payload)
{
    // A WebSocket connection is judged by the WebSocket's state and a TCP connection by its
    // socket's; a connection that is not connected gets nothing, and false is returned.
    const bool open = c.webSocket ? c.webSocket->state() == QAbstractSocket::ConnectedState
                                  : c.socket && c.socket->state() == QAbstractSocket::ConnectedState;
    if (!open)
        return false;
    if (payload.isEmpty()) {
        PrintInForm(QStringLiteral("Socket服务出错:Invalid Data. Possible cause: No Data to send eg. a blank string"));
        return false;
    }
    // Hand the message to the kernel now rather than on the next pass of the event loop.
    qint64 pending = 0;
    if (c.webSocket) {
        c.webSocket->sendTextMessage(text);
        c.webSocket->flush();
        pending = c.webSocket->bytesToWrite();
    } else {
        // TCP clients get the encoded payload inside a length frame; WebSocket clients get the
        // text itself as one message.
        c.socket->write(encodeFrame(payload));
        c.socket->flush();
        pending = c.socket->bytesToWrite();
    }
    // A client that stops reading lets bytesToWrite grow with each message; past kMaxPendingBytes
    // it is aborted instead of being buffered further.
    if (pending > kMaxPendingBytes) {
        Trace(connectionLabel(c) + QStringLiteral(" 长时间未读取数据，待发送数据超过1MB，已断开连接"));
        abortConnection(c);
        return false;
    }
    return true;
}

void LinkServer::sendTo(int connection, const QString& text)
{
    const auto it = mConnections.find(connection);
    if (it == mConnections.end())
        return;
    std::shared_ptr<Connection> c = it.value();
    // A direct reply: it is not journaled, not numbered, and goes to this one connection only.
    writeMessage(*c, text, encodeOutgoing(text));
}

void LinkServer::NotifyClient(const QString& text)
{
    Trace(QStringLiteral("NotifyClient:") + text);
    // The plain line goes to clients without sequence numbers and the journal's numbered text to
    // those that asked for them; each event takes a journal number even when no client is
    // connected.
    sendToAll(text + QStringLiteral("\r\n"), mJournal.append(text) + QStringLiteral("\r\n"));
}

void LinkServer::broadcastReply(const QString& text)
{
    Trace(QStringLiteral("NotifyClient:") + text);
    // An empty numbered line makes every client, opted-in or not, receive the plain line, and the
    // journal is left alone.
    sendToAll(text + QStringLiteral("\r\n"), QString());
}

void LinkServer::sendToAll(const QString& line, const QString& numberedLine)
{
    // A broadcast interrupted by the waits below is finished first, so each client still receives
    // the earlier message before this one.
    if (mBroadcast) {
        Broadcast& earlier = *mBroadcast;
        while (!earlier.remaining.isEmpty())
            sendOne(earlier, earlier.remaining.takeFirst());
    }
    auto b = std::make_shared<Broadcast>();
    b->line = line;
    b->numberedLine = numberedLine;
    b->payload = encodeOutgoing(line);
    // A sorted snapshot of the recipients: the oldest connection is served first, and a connection
    // added during the broadcast does not receive it.
    b->remaining = mRecipients.values();
    std::sort(b->remaining.begin(), b->remaining.end());
    const std::shared_ptr<Broadcast> outer = std::exchange(mBroadcast, b);
    // For example, while A goes to clients 1, 2 and 3, a handler run after client 1 sends B: B
    // first gives A to 2 and 3, then B to all three, and A's loop then finds nothing left.
    while (!b->remaining.isEmpty()) {
        sendOne(*b, b->remaining.takeFirst());
        letPendingRun();
    }
    // An outer broadcast was finished above; its loop ends when control is back there.
    mBroadcast = outer;
}

void LinkServer::sendOne(Broadcast& b, int connection)
{
    const auto it = mConnections.find(connection);
    if (it == mConnections.end())
        return;
    std::shared_ptr<Connection> c = it.value();
    if (c->wantsSequence && !b.numberedLine.isEmpty()) {
        // The numbered payload is encoded once, for the first opted-in recipient, and shared by
        // the rest.
        if (b.numberedPayload.isEmpty())
            b.numberedPayload = encodeOutgoing(b.numberedLine);
        writeMessage(*c, b.numberedLine, b.numberedPayload);
    } else {
        writeMessage(*c, b.line, b.payload);
    }
}

void LinkServer::setWantsSequence(int connection, bool on)
{
    if (const auto it = mConnections.find(connection); it != mConnections.end())
        it.value()->wantsSequence = on;
}

QList<int> LinkServer::connectionNumbers() const
{
    QList<int> numbers = mConnections.keys();
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

void LinkServer::CloseServer()
{
    // Works on a copy of the connections; the signals are cut first, so aborting does not reach
    // onDisconnected and no disconnect line is printed for these clients.
    const auto connections = mConnections;
    for (const auto& c : connections) {
        if (c->socket) {
            c->socket->disconnect(this);
            c->socket->abort();
            c->socket->deleteLater();
        }
        if (c->webSocket) {
            c->webSocket->disconnect(this);
            c->webSocket->abort();
            c->webSocket->deleteLater();
        }
    }
    if (mWebSocketLink)
        mWebSocketLink->close();
    mConnections.clear();
    mRecipients.clear();
    delete mAcceptNotifier;
    mAcceptNotifier = nullptr;
    if (mServer) {
        mServer->close();
        mServer->deleteLater();
        mServer = nullptr;
    }
}
