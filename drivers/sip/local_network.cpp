#include "drivers/sip/local_network.h"

#include <QCoreApplication>
#include <QNetworkInterface>
#include <QTcpSocket>
#include <QTimer>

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

void whenTcpPortAnswers(const QHostAddress& address, int port, std::function<void()> answered)
{
    // Owned by the application until it is done, so one still open at exit is not lost.
    auto* probe = new QTcpSocket(QCoreApplication::instance());
    QObject::connect(probe, &QTcpSocket::connected, probe, [probe, answered = std::move(answered)] {
        probe->abort();
        probe->deleteLater();
        answered();
    });
    QObject::connect(probe, &QTcpSocket::errorOccurred, probe, &QObject::deleteLater);
    // A server that drops the packets never answers: give up after the same time.
    QTimer::singleShot(kProbeMs, probe, [probe] {
        probe->abort();
        probe->deleteLater();
    });
    probe->connectToHost(address, static_cast<quint16>(port));
}
