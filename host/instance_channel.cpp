#include "host/instance_channel.h"

#include "base/startup.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QTimer>

namespace {

const QByteArray kShow = QByteArrayLiteral("show\n");
// A peer that has not said its word by then is dropped.
constexpr int kPeerTimeoutMs = 2000;
constexpr int kConnectTimeoutMs = 1000;

// One socket per data folder and robot index, as the instance lock; the folder's path is hashed
// to keep the socket's path within the system's limit. Empty without a private runtime folder:
// a socket anywhere else could be reached by others.
QString channelPath()
{
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty())
        return {};
    const QByteArray folder = QCryptographicHash::hash(dataFolder().toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    return QDir(runtime).filePath(QStringLiteral("orvbox-%1-%2").arg(QString::fromLatin1(folder)).arg(startup().robotIndex));
}

} // namespace

InstanceChannel::InstanceChannel(QObject* parent)
    : QObject(parent)
    , mServer(new QLocalServer(this))
{
    mServer->setSocketOptions(QLocalServer::UserAccessOption);
    connect(mServer, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = mServer->nextPendingConnection())
            take(socket);
    });
}

bool InstanceChannel::listen()
{
    // This process holds the line's lock: a socket left there is from one that did not end normally.
    const QString path = channelPath();
    if (path.isEmpty())
        return false;
    QLocalServer::removeServer(path);
    return mServer->listen(path);
}

void InstanceChannel::take(QLocalSocket* socket)
{
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    QTimer::singleShot(kPeerTimeoutMs, socket, [socket] { socket->abort(); });
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
        if (socket->bytesAvailable() < kShow.size())
            return;
        if (socket->read(kShow.size()) == kShow)
            emit showRequested();
        socket->abort();
    });
}

bool InstanceChannel::askToShow()
{
    const QString path = channelPath();
    if (path.isEmpty())
        return false;
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(kConnectTimeoutMs))
        return false;
    socket.write(kShow);
    const bool sent = socket.waitForBytesWritten(kConnectTimeoutMs);
    socket.disconnectFromServer();
    return sent;
}
