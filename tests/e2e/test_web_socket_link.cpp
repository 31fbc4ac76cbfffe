// The link over WebSocket as a page's script sees it: the same messages as on TCP, and a port
// that lets in only the origins it was told to.
#include "harness/service_harness.h"
#include "harness/web_socket_client.h"

#include <QTcpSocket>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace e2e;

namespace {

const QString kAllowed = QStringLiteral("http://crm.test:8080");
const QString kRefusedLine = QStringLiteral("WebSocket handshake refused, origin not in webSocketOrigins: ");
const QString kHeartbeatAnswer = QStringLiteral("{\"type\":3}");

// A connection that holds little of what it is sent and never reads it: its receive buffer is
// set small before connecting, so the kernel neither grows it nor offers a larger window, and
// the socket object keeps no more than 4 KiB either. The service's side fills up.
bool connectNotReading(QTcpSocket& socket, int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int size = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return false;
    }
    socket.setReadBufferSize(4096);
    return socket.setSocketDescriptor(fd);
}

// Messages in one text for comparing, each in brackets so that a boundary shows.
std::string joined(const QStringList& messages)
{
    std::string text;
    for (const QString& m : messages)
        text += "[" + m.toStdString() + "]";
    return text;
}

// A service with its WebSocket port open; config.ini holds the allow-list and whatever else
// the test adds.
class WebSocketPort : public ::testing::Test {
protected:
    void start(const QByteArray& moreSettings = {}, const QStringList& moreArgs = {})
    {
        folder.write(QStringLiteral("config.ini"),
                     "webSocketOrigins=" + kAllowed.toUtf8() + " null-is-not-listed https://other.test\r\n" + moreSettings);
        ASSERT_TRUE(service.startOnFreePort(QStringList{QStringLiteral("--ws=%1").arg(wsPort)} + moreArgs));
        ASSERT_TRUE(waitFor([&] { return folder.dayLog().contains(QStringLiteral("WebSocket服务启动成功")); }));
    }

    // Sends bytes to the WebSocket port as they are and returns all it answers until it closes.
    QByteArray rawExchange(const QByteArray& bytes, int timeoutMs = 3000)
    {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(wsPort));
        if (!socket.waitForConnected(3000))
            return "(no connection)";
        socket.write(bytes);
        QByteArray answer;
        waitFor([&] {
            answer += socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState;
        }, timeoutMs);
        return answer + socket.readAll();
    }

    static QByteArray handshakeFrom(const QByteArray& originLine, const QByteArray& host)
    {
        return "GET / HTTP/1.1\r\nHost: " + host + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
               + originLine + "\r\n";
    }

    QByteArray ourHost() const { return "127.0.0.1:" + QByteArray::number(wsPort); }

    ProgramFolder folder;
    ServiceProcess service{folder};
    int wsPort = freePort();
};

} // namespace

TEST_F(WebSocketPort, RepliesAndEventsAreTheTcpLinksByteForByte)
{
    start();
    Client tcp;
    ASSERT_TRUE(tcp.connectTo(service.port()));
    WebSocketClient ws(kAllowed);
    ASSERT_TRUE(ws.connectTo(wsPort));

    const QStringList messages = {
        QStringLiteral("{\"t\":0,\"b\":{\"user\":\"page\"}}"),
        QStringLiteral("{\"t\":2}"),
        QStringLiteral("{\"t\":3}"),
        QStringLiteral("{\"t\":4,\"r\":\"setSessionConfig\",\"i\":5,\"b\":{}}"),
        QStringLiteral("{\"t\":4,\"r\":\"setMicVolumn\",\"i\":6,\"b\":{\"volumn\":\"loud\"}}"),
        QStringLiteral("{\"t\":4,\"r\":\"getVolumn\",\"i\":7,\"b\":{}}"),
        QStringLiteral("not json"),
        QStringLiteral("{\"t\":3}"),
    };
    for (const QString& m : messages) {
        tcp.sendFramed(m.toUtf8());
        ws.send(m);
    }
    // Eight answers each (the login has two; the broken message none), then a quiet moment in
    // which nothing more may come.
    ASSERT_TRUE(waitFor([&] { return tcp.pending().size() >= 8 && ws.pending().size() >= 8; }, 5000))
        << tcp.pending().join(QLatin1Char('|')).toStdString() << " / " << ws.pending().join(QLatin1Char('|')).toStdString();
    waitFor([] { return false; }, 300);
    EXPECT_EQ(joined(ws.pending()), joined(tcp.pending()));
    EXPECT_EQ(ws.pending().size(), 8);
    EXPECT_EQ(ws.pending().value(5).toStdString(), "{\"type\":4,\"id\":6, \"code\":500, \"body\":{\"error\":\"Type mismatch\"}}");
    tcp.drain(0);
    ws.drain();

    // The events of a detection (of no device) reach both connections alike, their CR LF
    // inside the message.
    tcp.request(QStringLiteral("checkDevice"), 9, "{\"n\":0}");
    const auto detected = [](const QStringList& messages) {
        return messages.filter(QStringLiteral("\"state\":7")).size() == 1;
    };
    ASSERT_TRUE(waitFor([&] { return detected(tcp.pending()) && detected(ws.pending()); }, 8000))
        << ws.pending().join(QLatin1Char('|')).toStdString();
    QStringList eventsOverTcp = tcp.pending();
    eventsOverTcp.removeIf([](const QString& m) { return !m.contains(QStringLiteral("\"route\"")); });
    EXPECT_GE(eventsOverTcp.size(), 2);
    EXPECT_TRUE(eventsOverTcp.last().endsWith(QStringLiteral("}}\r\n")));
    EXPECT_EQ(joined(ws.pending()), joined(eventsOverTcp));
}

TEST_F(WebSocketPort, OnlyListedOriginsMayOpenIt)
{
    start();
    const struct {
        const char* origin;
        bool allowed;
    } cases[] = {
        {"http://crm.test:8080", true},
        {"HTTP://CRM.Test:8080", true},   // scheme and host compare without case
        {"https://other.test", true},
        {"http://evil.test", false},
        {"http://crm.test:8081", false},  // another port
        {"https://crm.test:8080", false}, // another scheme
        {"http://crm.test", false},       // the default port is another origin
        {"http://crm.test:8080.evil.test", false},
        {"null", false},                  // a page from disk, or a sandboxed frame of any site
        {"*", false},
        {"", false},                      // no origin at all: not a browser page we know
    };
    int refused = 0;
    for (const auto& c : cases) {
        const QByteArray origin(c.origin);
        const QByteArray originLine = origin.isEmpty() ? QByteArray() : "Origin: " + origin + "\r\n";
        const QByteArray answer = rawExchange(handshakeFrom(originLine, ourHost()), 1500);
        if (c.allowed) {
            EXPECT_TRUE(answer.startsWith("HTTP/1.1 101")) << c.origin << ": " << answer.toStdString();
            continue;
        }
        ++refused;
        EXPECT_TRUE(answer.startsWith("HTTP/1.1 403 Forbidden\r\n")) << c.origin << ": " << answer.toStdString();
        if (!origin.isEmpty() && origin != "*") {
            EXPECT_FALSE(answer.toLower().contains(origin.toLower())) << "the origin is never echoed";
        }
        EXPECT_TRUE(waitFor([&] { return folder.dayLog().count(kRefusedLine) >= refused; })) << c.origin;
    }
    EXPECT_TRUE(folder.dayLog().contains(kRefusedLine + QStringLiteral("http://evil.test")));
    EXPECT_TRUE(folder.dayLog().contains(kRefusedLine + QStringLiteral("(none)")));

    // A name that some DNS points at 127.0.0.1 is not this host, whatever the origin.
    EXPECT_TRUE(rawExchange(handshakeFrom("Origin: " + kAllowed.toUtf8() + "\r\n", "evil.test:" + QByteArray::number(wsPort)))
                    .startsWith("HTTP/1.1 403"));
    // Two origins in one request: neither is trusted.
    EXPECT_TRUE(rawExchange(handshakeFrom("Origin: " + kAllowed.toUtf8() + "\r\nOrigin: " + kAllowed.toUtf8() + "\r\n", ourHost()))
                    .startsWith("HTTP/1.1 403"));
    EXPECT_TRUE(service.running());
}

TEST_F(WebSocketPort, AnOriginLoggedIsEscapedAndBounded)
{
    start();
    const QByteArray forged = "http://x\x01\x1b[31m" + QByteArray(5000, 'y');
    EXPECT_TRUE(rawExchange(handshakeFrom("Origin: " + forged + "\r\n", ourHost())).startsWith("HTTP/1.1 403"));
    ASSERT_TRUE(waitFor([&] { return folder.dayLog().contains(kRefusedLine); }));
    const QString log = folder.dayLog();
    EXPECT_FALSE(log.contains(QLatin1Char('\x1b')));
    EXPECT_FALSE(log.contains(QString(300, QLatin1Char('y'))));
}

TEST_F(WebSocketPort, HandshakesAreBoundedInSizeAndTime)
{
    start();
    // A head that never ends within 8 KiB is refused at once. (Its 400 may be lost: the rest of
    // what it sent is never read, so closing resets the connection.)
    const QString invalidHead = QStringLiteral("not an HTTP/1.1 request head of at most 8192 bytes, refused");
    rawExchange("GET / HTTP/1.1\r\nX-Pad: " + QByteArray(20000, 'p'));
    EXPECT_TRUE(waitFor([&] { return folder.dayLog().count(invalidHead) == 1; }));
    // Not HTTP/1.1 at all.
    EXPECT_TRUE(rawExchange("{\"t\":4,\"r\":\"close\",\"i\":1}\r\n\r\n").startsWith("HTTP/1.1 400"));
    EXPECT_TRUE(waitFor([&] { return folder.dayLog().count(invalidHead) == 2; }));
    // Half a head, then nothing: the port closes the connection after its time.
    QTcpSocket slow;
    slow.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(wsPort));
    ASSERT_TRUE(slow.waitForConnected(3000));
    slow.write("GET / HTTP/1.1\r\nHost: ");
    EXPECT_TRUE(waitFor([&] { return slow.state() == QAbstractSocket::UnconnectedState; }, 10000));
    EXPECT_TRUE(waitFor([&] { return folder.dayLog().contains(QStringLiteral("WebSocket port: no complete request within 5000 ms")); }));
    EXPECT_TRUE(service.running());
}

TEST_F(WebSocketPort, AMessageLargerThanAFrameClosesTheConnection)
{
    start();
    WebSocketClient ws(kAllowed);
    ASSERT_TRUE(ws.connectTo(wsPort));
    // The largest payload a frame can announce is still a message...
    QString largest = QStringLiteral("{\"t\":3,\"pad\":\"");
    largest += QString(100001 - largest.size() - 2, QLatin1Char('x')) + QStringLiteral("\"}");
    ws.send(largest);
    EXPECT_EQ(ws.nextMessage(5000), kHeartbeatAnswer);
    // ...one byte more is not.
    ws.send(largest + QLatin1Char(' '));
    EXPECT_TRUE(ws.waitForDisconnect(5000));
    EXPECT_TRUE(service.running());
    Client tcp;
    ASSERT_TRUE(tcp.connectTo(service.port()));
    tcp.sendFramed("{\"t\":3}");
    EXPECT_EQ(tcp.nextFrame(), kHeartbeatAnswer);
}

TEST_F(WebSocketPort, AClientThatStopsReadingIsDroppedAsOnTcp)
{
    // Without the trace lines: the test makes the service answer 160,000 logins.
    start({}, {QStringLiteral("--logsip=0")});
    const QString dropped = QStringLiteral("长时间未读取数据，待发送数据超过1MB，已断开连接");
    // Each login is answered with about 90 bytes: 80,000 of them are more than the kernel
    // holds for a connection (its send buffer grows to 4 MB at most) and the 1 MiB the service
    // keeps for a client together.
    constexpr int kLogins = 80000;
    const QByteArray login = "{\"t\":2}";

    // Over WebSocket, by hand, so that the client can stop reading: client frames are masked,
    // here with a key of zeros, which leaves the payload as it is.
    QTcpSocket ws;
    ASSERT_TRUE(connectNotReading(ws, wsPort));
    ws.write(handshakeFrom("Origin: " + kAllowed.toUtf8() + "\r\n", ourHost()));
    ASSERT_TRUE(waitFor([&] { return ws.peek(4096).contains("\r\n\r\n"); }));
    ASSERT_TRUE(ws.peek(64).startsWith("HTTP/1.1 101"));
    ws.read(ws.peek(4096).indexOf("\r\n\r\n") + 4);
    ws.write((QByteArray("\x81\x87\0\0\0\0", 6) + login).repeated(kLogins));

    QTcpSocket tcp;
    ASSERT_TRUE(connectNotReading(tcp, service.port()));
    tcp.write((QByteArray("\x06\0\0\0", 4) + login).repeated(kLogins));

    EXPECT_TRUE(waitFor([&] { return folder.dayLog().count(dropped) >= 2; }, 90000));
    // Reading again, each client finds its connection closed after what was sent before.
    ws.setReadBufferSize(0);
    tcp.setReadBufferSize(0);
    EXPECT_TRUE(waitFor([&] {
        ws.readAll();
        tcp.readAll();
        return ws.state() == QAbstractSocket::UnconnectedState && tcp.state() == QAbstractSocket::UnconnectedState;
    }, 10000));
    EXPECT_TRUE(service.running());
    WebSocketClient fresh(kAllowed);
    ASSERT_TRUE(fresh.connectTo(wsPort));
    fresh.send(QStringLiteral("{\"t\":3}"));
    EXPECT_EQ(fresh.nextMessage(5000), kHeartbeatAnswer);
}

// RFC 6455: every frame a client sends is masked. An unmasked one is answered with a close of
// status 1002 and nothing it carries is read; a masked ping is answered with its pong.
TEST_F(WebSocketPort, AnUnmaskedClientFrameClosesWithAProtocolError)
{
    start();
    const QByteArray handshake = handshakeFrom("Origin: " + kAllowed.toUtf8() + "\r\n", ourHost());
    const QByteArray heartbeat = "{\"t\":3}";
    const QByteArray answer = rawExchange(handshake + "\x81" + char(heartbeat.size()) + heartbeat);
    ASSERT_TRUE(answer.startsWith("HTTP/1.1 101")) << answer.toStdString();
    EXPECT_EQ(answer.mid(answer.indexOf("\r\n\r\n") + 4), QByteArray("\x88\x02\x03\xea", 4)) << "a close with 1002, no answer";
    EXPECT_TRUE(waitFor([&] { return folder.dayLog().contains(QStringLiteral("unmasked client frame")); }));

    // Masked with a key of zeros: a ping with "hi", then the heartbeat.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(wsPort));
    ASSERT_TRUE(socket.waitForConnected(3000));
    socket.write(handshake + QByteArray("\x89\x82\0\0\0\0hi", 8) + "\x81" + char(0x80 | heartbeat.size())
                 + QByteArray(4, '\0') + heartbeat);
    QByteArray received;
    const QByteArray expected = "\x8a\x02hi\x81" + QByteArray(1, char(kHeartbeatAnswer.size())) + kHeartbeatAnswer.toUtf8();
    waitFor([&] {
        received += socket.readAll();
        return received.endsWith(expected);
    });
    EXPECT_EQ(received.mid(received.indexOf("\r\n\r\n") + 4), expected);
    EXPECT_TRUE(service.running());
}

TEST_F(WebSocketPort, BinaryMessagesAreNotReadAndTheConnectionStays)
{
    start();
    WebSocketClient ws(kAllowed);
    ASSERT_TRUE(ws.connectTo(wsPort));
    ws.socket().sendBinaryMessage("{\"t\":4,\"r\":\"close\",\"i\":1}");
    ASSERT_TRUE(waitFor([&] { return folder.dayLog().contains(QStringLiteral("sent a binary WebSocket message (25 bytes)")); }));
    ws.send(QStringLiteral("{\"t\":3}"));
    EXPECT_EQ(ws.nextMessage(), kHeartbeatAnswer);
    EXPECT_TRUE(service.running());
}

TEST_F(WebSocketPort, TheConsolePageIsServedOnlyWhenEnabled)
{
    start("webSocketConsole=true\r\n");
    const QByteArray page = rawExchange("GET / HTTP/1.1\r\nHost: " + ourHost() + "\r\n\r\n");
    EXPECT_TRUE(page.startsWith("HTTP/1.1 200 OK\r\n")) << page.left(200).toStdString();
    EXPECT_TRUE(page.contains("Content-Type: text/html; charset=utf-8\r\n"));
    EXPECT_TRUE(page.contains("frame-ancestors 'none'"));
    EXPECT_TRUE(page.contains("<title>orvbox console</title>"));
    EXPECT_TRUE(rawExchange("GET /other HTTP/1.1\r\nHost: " + ourHost() + "\r\n\r\n").startsWith("HTTP/1.1 404"));
}

// config.ini as a Linux editor writes it (LF) and as Windows does (CR LF): every line counts.
TEST(WebSocketPortSettings, ConfigIniReadsTheSameWithEitherLineEnd)
{
    for (const QByteArray& eol : {QByteArray("\n"), QByteArray("\r\n")}) {
        SCOPED_TRACE(eol == "\n" ? "LF" : "CR LF");
        ProgramFolder folder;
        const int wsPort = freePort();
        folder.write(QStringLiteral("config.ini"), "# written by hand" + eol + "webSocketPort=" + QByteArray::number(wsPort)
                         + eol + "webSocketOrigins=https://crm.test" + eol);
        ServiceProcess service{folder};
        ASSERT_TRUE(service.startOnFreePort());
        ASSERT_TRUE(waitFor([&] { return folder.dayLog().contains(QStringLiteral("WebSocket服务启动成功")); }));
        EXPECT_TRUE(folder.dayLog().contains(QStringLiteral("allowed origins: https://crm.test")));
        WebSocketClient ws(QStringLiteral("https://crm.test"));
        EXPECT_TRUE(ws.connectTo(wsPort));
    }
}

TEST(WebSocketPortSettings, OffUnlessConfiguredAndTheConsoleOffUnlessEnabled)
{
    {
        ProgramFolder folder;
        ServiceProcess service{folder};
        ASSERT_TRUE(service.startOnFreePort());
        ASSERT_TRUE(waitFor([&] { return folder.dayLog().contains(QStringLiteral("Socket服务启动成功")); }));
        EXPECT_FALSE(folder.dayLog().contains(QStringLiteral("WebSocket")));
    }
    ProgramFolder folder;
    const int wsPort = freePort();
    // The port from the setting; an empty allow-list refuses every page.
    folder.write(QStringLiteral("config.ini"), "webSocketPort=" + QByteArray::number(wsPort) + "\r\n");
    ServiceProcess service{folder};
    ASSERT_TRUE(service.startOnFreePort());
    ASSERT_TRUE(waitFor([&] { return folder.dayLog().contains(QStringLiteral("WebSocket服务启动成功")); }));
    EXPECT_TRUE(folder.dayLog().contains(QStringLiteral("allowed origins: (none)")));
    WebSocketClient ws(QStringLiteral("http://127.0.0.1:%1").arg(wsPort));
    EXPECT_FALSE(ws.connectTo(wsPort));
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(wsPort));
    ASSERT_TRUE(socket.waitForConnected(3000));
    socket.write("GET / HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(wsPort) + "\r\n\r\n");
    QByteArray answer;
    waitFor([&] {
        answer += socket.readAll();
        return socket.state() == QAbstractSocket::UnconnectedState;
    });
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 404")) << answer.toStdString();
}
