#include "drivers/sip/local_network.h"

#include <QNetworkInterface>
#include <QTcpSocket>

namespace {
constexpr int kProbeMs = 300;
} // namespace

QHostAddress localIpv4Address()
{
    for (const QHostAddress& a : QNetworkInterface::allAddresses()) {
        if (a.protocol() == QAbstractSocket::IPv4Protocol && !a.isLoopback())
            return a;
    }
    return QHostAddress(QHostAddress::LocalHost);
}

bool tcpPortAnswers(const QHostAddress& address, int port)
{
    QTcpSocket probe;
    probe.connectToHost(address, static_cast<quint16>(port));
    return probe.waitForConnected(kProbeMs);
}
