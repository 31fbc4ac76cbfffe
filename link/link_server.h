#pragma once
#include "link/event_journal.h"
#include "link/frame_codec.h"
#include "link/web_socket_link.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QQueue>
#include <QSet>
#include <QString>
#include <QAbstractSocket>
#include <functional>
#include <memory>

class QSocketNotifier;
class QTcpServer;
class QTcpSocket;
class WebSocketConnection;

// The client link's sockets: one listening socket on 127.0.0.1 and the accepted connections,
// each known by a small connection number. Browsers connect over WebSocket on a port of their
// own, when one is configured; such a client is one more connection, treated as any other. Received messages are handed out one at a time,
// outside the socket's read handler, so a message whose handling waits never stalls the next.
class LinkServer : public QObject {
    Q_OBJECT
public:
    // A client that stops reading is dropped once this much waits to be sent to it.
    static constexpr qint64 kMaxPendingBytes = 1024 * 1024;
    static constexpr qint64 kReadPiece = 8192;

    using MessageHandler = std::function<void(int connection, const QString& text)>;
    // Handles a message on the spot when it can never wait; false: it goes to the queue.
    using ImmediateHandler = std::function<bool(int connection, const QString& text)>;

    explicit LinkServer(QObject* parent = nullptr);
    ~LinkServer() override;

    void setMessageHandler(MessageHandler handler) { mHandler = std::move(handler); }
    void setImmediateHandler(ImmediateHandler handler) { mImmediate = std::move(handler); }

    // Listens on 127.0.0.1 at port; with scan, up to ten tries with a random step of 0 to 10.
    bool TryListen(int& port, bool scan);
    // The WebSocket port beside it; false when it cannot listen there.
    bool listenWebSocket(const WebSocketLink::Options& options);
    void SelfTestConnection();
    void CloseServer();
    bool isListening() const;
    int port() const { return mPort; }

    // One frame to one connection (a reply).
    void sendTo(int connection, const QString& text);
    // An event: text plus CR LF, one frame to every connection. The event is kept in the
    // journal; a connection that asked for sequence numbers gets it with its number.
    void NotifyClient(const QString& text);
    // A reply that goes to every connection, as the SIP login result does: sent as an event
    // is, but not an event, so it is neither numbered nor kept.
    void broadcastReply(const QString& text);
    // Whether the connection's events carry their sequence numbers; its login decides.
    void setWantsSequence(int connection, bool on);
    const EventJournal& journal() const { return mJournal; }

    bool handshaked() const { return mHandshaked; }
    void setHandshaked(bool on) { mHandshaked = on; }
    QString user() const { return mUser; }
    void setUser(const QString& user) { mUser = user; }

    QList<int> connectionNumbers() const;

private:
    struct Connection {
        int number = 0;
        QPointer<QTcpSocket> socket;
        // Set instead of socket for a client that came over WebSocket.
        QPointer<WebSocketConnection> webSocket;
        FrameDecoder decoder;
        bool selfTest = false;
        // Set by the first line that opens a JSON object; until then HTTP is looked for.
        bool spokeJson = false;
        bool refused = false;
        bool wantsSequence = false;
    };

    void startAccepting();
    void acceptPending();
    void pauseAfterAcceptFailure(bool outOfDescriptors);
    void addConnection(QTcpSocket* socket);
    void addWebSocket(WebSocketConnection* socket);
    std::shared_ptr<Connection> registerConnection();
    void onReadyRead(int number);
    void onTextMessage(int number, const QString& text);
    // Runs every message of a received chunk, or queues it; returns how many were queued.
    int deliverChunk(Connection& c, const QString& chunk);
    void postQueued(int count);
    void onDisconnected(int number);
    void onSocketError(QAbstractSocket::SocketError error, const QString& description);
    void abortConnection(Connection& c);
    // Closes a connection that speaks HTTP; nothing it sent is run.
    void refuseHttp(Connection& c);
    void processNextMessage();
    // A message to one connection: the frame's payload on TCP, the text on WebSocket.
    bool writeMessage(Connection& c, const QString& text, const QByteArray& payload);
    QString connectionLabel(const Connection& c) const;
    // One broadcast under way: its texts and the connections it has still to reach.
    struct Broadcast {
        QString line;
        QString numberedLine; // empty: nobody gets a numbered text
        QByteArray payload;
        QByteArray numberedPayload; // encoded when the first connection that wants it is reached
        QList<int> remaining;
    };
    // Sends line to every connection; numbered, when not empty, to those that asked for it.
    // A broadcast lets pending events run between connections, and one of them may broadcast
    // too: the broadcast under way then reaches its remaining connections at once, before the
    // new one starts, so every connection receives the broadcasts in one order (the order of
    // their numbers) and none waits for the handler that raised it to return.
    void sendToAll(const QString& line, const QString& numberedLine);
    void sendOne(Broadcast& b, int connection);

    // Pause after a failed accept (no descriptor left, for one); accepting resumes after it.
    static constexpr int kAcceptRetryMs = 500;
    static constexpr int kAcceptsPerWakeUp = 64;

    QTcpServer* mServer = nullptr;
    QSocketNotifier* mAcceptNotifier = nullptr;
    WebSocketLink* mWebSocketLink = nullptr;
    int mPort = 0;
    bool mHandshaked = false;
    QString mUser;
    int mNextNumber = 1;
    bool mAcceptFailing = false;
    QPointer<QTcpSocket> mSelfTestProbe;
    QHash<int, std::shared_ptr<Connection>> mConnections;
    QSet<int> mRecipients;
    QQueue<std::pair<int, QString>> mInbox;
    QHash<int, int> mQueuedFor; // messages of each connection waiting in the inbox
    EventJournal mJournal;
    std::shared_ptr<Broadcast> mBroadcast; // the one under way, if any
    MessageHandler mHandler;
    ImmediateHandler mImmediate;
};
