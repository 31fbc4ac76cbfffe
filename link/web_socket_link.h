#pragma once
#include "link/frame_codec.h"
#include "link/origin_allow_list.h"

#include <QObject>
#include <functional>

class QTcpServer;
class QTcpSocket;
class WebSocketConnection;
struct HttpRequestHead;

// The WebSocket port of the link, for pages in a browser: a listening socket on 127.0.0.1 that
// reads each request's head itself, so a handshake from an origin outside the allow-list is
// answered with 403 before a WebSocket is opened, and "/" can serve the console page.
// Accepted WebSockets are handed on; the link treats them as any other connection.
class WebSocketLink : public QObject {
    Q_OBJECT
public:
    struct Options {
        int port = 0;
        OriginAllowList origins;
        bool servesConsole = false;
    };
    // A message may be as large as a frame of the TCP link can announce, no larger.
    static constexpr quint64 kMaxMessageBytes = FrameDecoder::kPlainTextHeader;
    // A client has this long to send its request head and finish the handshake.
    static constexpr int kHandshakeMs = 5000;

    using ConnectionHandler = std::function<void(WebSocketConnection* connection)>;

    WebSocketLink(ConnectionHandler onConnection, QObject* parent = nullptr);
    ~WebSocketLink() override;

    bool listen(const Options& options);
    void close();

private:
    void acceptPending();
    void pauseAfterAcceptFailure();
    void readHead(QTcpSocket* socket);
    void answerHead(QTcpSocket* socket, const HttpRequestHead& head);
    // A handshake with the version and key RFC 6455 asks for.
    static bool isValidHandshake(const HttpRequestHead& head);
    // Answers with a complete HTTP response and closes; nothing of the request is echoed.
    void respond(QTcpSocket* socket, const QByteArray& status, const QByteArray& contentType = {},
                 const QByteArray& body = {});
    bool hostIsOurs(const QByteArray& host) const;

    static constexpr int kAcceptRetryMs = 500;

    ConnectionHandler mOnConnection;
    Options mOptions;
    QTcpServer* mServer = nullptr;
    bool mAcceptFailing = false;
};
