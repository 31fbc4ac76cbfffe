// The baseline of the client link benchmark: the least a server on the same framing code can
// do. It listens on 127.0.0.1 at "--l=PORT", splits every connection's bytes with FrameDecoder
// and answers each chunk at once with encodeFrame:
//   {"t":3}           -> {"type":3}                  (a heartbeat, as the service answers it)
//   broadcast N       -> N events to every connection, a plain fan-out loop
//   anything else     -> the same payload back
// No JSON parsing, no logging, no queueing between reading and answering.

#include "link/frame_codec.h"
#include "link/wire_text.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <cstdio>
#include <memory>

namespace {

struct Peer {
    QPointer<QTcpSocket> socket;
    FrameDecoder decoder;
};

class EchoServer {
public:
    bool listen(int port)
    {
        QObject::connect(&mServer, &QTcpServer::newConnection, [this] { accept(); });
        return mServer.listen(QHostAddress::LocalHost, static_cast<quint16>(port));
    }

private:
    void accept()
    {
        while (QTcpSocket* socket = mServer.nextPendingConnection()) {
            auto peer = std::make_shared<Peer>();
            peer->socket = socket;
            mPeers.append(peer);
            QObject::connect(socket, &QTcpSocket::readyRead, [this, peer] { read(*peer); });
            QObject::connect(socket, &QTcpSocket::disconnected, [this, peer] {
                mPeers.removeOne(peer);
                if (peer->socket)
                    peer->socket->deleteLater();
            });
        }
    }

    void read(Peer& peer)
    {
        if (!peer.socket)
            return;
        peer.decoder.append(peer.socket->readAll());
        QByteArray chunk;
        for (;;) {
            const FrameDecoder::Status status = peer.decoder.next(chunk);
            if (status == FrameDecoder::Status::NeedMore)
                break;
            if (status == FrameDecoder::Status::DroppedNegative)
                continue;
            if (chunk == "{\"t\":3}")
                peer.socket->write(encodeFrame(QByteArrayLiteral("{\"type\":3}")));
            else if (chunk.startsWith("broadcast "))
                broadcast(chunk.mid(10).trimmed().toInt());
            else
                peer.socket->write(encodeFrame(chunk));
        }
    }

    void broadcast(int count)
    {
        const QByteArray payload
            = (wire_text::stateWithNumber(5, QStringLiteral("13800138000")) + QStringLiteral("\r\n")).toUtf8();
        for (int i = 0; i < count; ++i) {
            const QByteArray frame = encodeFrame(payload);
            for (const auto& peer : mPeers) {
                if (peer->socket)
                    peer->socket->write(frame);
            }
        }
    }

    QTcpServer mServer;
    QList<std::shared_ptr<Peer>> mPeers;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int port = 0;
    for (const QString& arg : QCoreApplication::arguments()) {
        if (arg.startsWith(QLatin1String("--l=")))
            port = arg.mid(4).toInt();
    }
    EchoServer server;
    if (port <= 0 || !server.listen(port)) {
        std::fprintf(stderr, "bench_echo_server: cannot listen on 127.0.0.1:%d\n", port);
        return 1;
    }
    return QCoreApplication::exec();
}
