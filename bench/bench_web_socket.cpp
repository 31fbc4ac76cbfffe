// WebSocket link benchmark: heartbeat round trips to the service over its WebSocket port beside
// the same over its TCP port, in one run, against one service process. Both clients are Qt
// sockets driven by the same event loop, and the two kinds of request alternate, so load on the
// machine reaches both alike. Prints a table; asserts nothing. Options: --rounds=N (default
// 5000 of each), --verbose (let the service's stderr through). All traffic goes to 127.0.0.1.
#include "bench_common.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWebSocket>
#include <QtEndian>

#include <chrono>
#include <cstdio>
#include <vector>

namespace {

using namespace bench;

const QByteArray kHeartbeat = "{\"t\":3}";
const QByteArray kAnswer = "{\"type\":3}";
const QString kOrigin = QStringLiteral("http://bench.test");

// Runs the event loop until done() or the time-out; false on the time-out.
template <typename Done>
bool runUntil(Done done, int timeoutMs = 5000)
{
    QEventLoop loop;
    QTimer timeout;
    timeout.setSingleShot(true);
    QObject::connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
    timeout.start(timeoutMs);
    while (!done() && timeout.isActive())
        loop.processEvents(QEventLoop::WaitForMoreEvents);
    return done();
}

struct Results {
    std::vector<double> tcp;
    std::vector<double> ws;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int rounds = 5000;
    bool verbose = false;
    for (const QString& arg : app.arguments().mid(1)) {
        if (arg.startsWith(QLatin1String("--rounds=")))
            rounds = arg.mid(9).toInt();
        else if (arg == QLatin1String("--verbose"))
            verbose = true;
    }
    const QString program = QStringLiteral(ORV_PROGRAM_DIR "/orvbox");
    if (!QFile::exists(program)) {
        std::fprintf(stderr, "bench_web_socket: %s is missing; build orvbox\n", qPrintable(program));
        return 1;
    }

    // The service in a temporary program folder, as the end-to-end tests start it.
    QTemporaryDir dir;
    QFile::copy(program, dir.filePath(QStringLiteral("orvbox")));
    QFile config(dir.filePath(QStringLiteral("config.ini")));
    config.open(QIODevice::WriteOnly);
    config.write("webSocketOrigins=" + kOrigin.toUtf8() + "\r\n");
    config.close();
    const int tcpPort = freePort();
    const int wsPort = freePort();
    QProcess service;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), dir.path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    service.setProcessEnvironment(env);
    service.setWorkingDirectory(dir.path());
    service.setStandardOutputFile(QProcess::nullDevice());
    if (!verbose)
        service.setStandardErrorFile(QProcess::nullDevice());
    service.start(dir.filePath(QStringLiteral("orvbox")),
                  {QStringLiteral("--l=%1").arg(tcpPort), QStringLiteral("--ws=%1").arg(wsPort)});

    QTcpSocket tcp;
    QByteArray tcpBuffer;
    bool tcpAnswered = false;
    QObject::connect(&tcp, &QTcpSocket::readyRead, [&] {
        tcpBuffer += tcp.readAll();
        while (tcpBuffer.size() >= 4) {
            const qint32 header = qFromLittleEndian<qint32>(tcpBuffer.constData());
            if (tcpBuffer.size() < header + 5)
                break;
            tcpAnswered = tcpAnswered || tcpBuffer.mid(4, header + 1) == kAnswer;
            tcpBuffer.remove(0, header + 5);
        }
    });
    QWebSocket ws(kOrigin);
    bool wsAnswered = false;
    QObject::connect(&ws, &QWebSocket::textMessageReceived, [&](const QString& text) {
        wsAnswered = wsAnswered || text.toUtf8() == kAnswer;
    });
    // The service needs a moment before it listens (longer on a loaded machine: it runs at
    // nice 19). Tries are spaced so that they do not take the time it needs.
    for (int attempt = 0; attempt < 300 && tcp.state() != QAbstractSocket::ConnectedState; ++attempt) {
        tcp.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(tcpPort));
        if (!tcp.waitForConnected(1000)) {
            tcp.abort();
            QThread::msleep(100);
        }
    }
    ws.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(wsPort)));
    if (!runUntil([&] { return tcp.state() == QAbstractSocket::ConnectedState && ws.state() == QAbstractSocket::ConnectedState; },
                  10000)) {
        std::fprintf(stderr, "bench_web_socket: cannot connect to the service (TCP: %s, WebSocket: %s)\n",
                     qPrintable(tcp.errorString()), qPrintable(ws.errorString()));
        return 1;
    }
    tcp.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    const QByteArray tcpHeartbeat = QByteArray::fromStdString(frame(kHeartbeat.toStdString()));

    auto tcpRoundTrip = [&] {
        tcpAnswered = false;
        const auto t0 = Clock::now();
        tcp.write(tcpHeartbeat);
        tcp.flush();
        runUntil([&] { return tcpAnswered; });
        return microsSince(t0, Clock::now());
    };
    auto wsRoundTrip = [&] {
        wsAnswered = false;
        const auto t0 = Clock::now();
        ws.sendTextMessage(QString::fromUtf8(kHeartbeat));
        ws.flush();
        runUntil([&] { return wsAnswered; });
        return microsSince(t0, Clock::now());
    };

    const std::string loadAtStart = loadAverage();
    for (int i = 0; i < 500; ++i) { // warm-up, not measured
        tcpRoundTrip();
        wsRoundTrip();
    }
    Results r;
    for (int i = 0; i < rounds; ++i) {
        // Which goes first alternates, so neither always follows the other's wake-up.
        if (i % 2 == 0) {
            r.tcp.push_back(tcpRoundTrip());
            r.ws.push_back(wsRoundTrip());
        } else {
            r.ws.push_back(wsRoundTrip());
            r.tcp.push_back(tcpRoundTrip());
        }
    }
    service.kill();
    service.waitForFinished(3000);

    std::printf("Heartbeat round trip to orvbox, %d of each, alternating, one service process\n", rounds);
    std::printf("load average at start: %s, at end: %s\n\n", loadAtStart.c_str(), loadAverage().c_str());
    std::printf("%-8s %12s %12s %12s\n", "us", "TCP", "WebSocket", "WS/TCP");
    const auto line = [&](const char* name, double tcpValue, double wsValue) {
        std::printf("%-8s %12s %12s %11sx\n", name, fmt(tcpValue).c_str(), fmt(wsValue).c_str(),
                    fmt(wsValue / tcpValue, 2).c_str());
    };
    line("p50", median(r.tcp), median(r.ws));
    line("p90", percentile(r.tcp, 90), percentile(r.ws, 90));
    line("p99", percentile(r.tcp, 99), percentile(r.ws, 99));
    const double ratio = median(r.ws) / median(r.tcp);
    std::printf("\nWebSocket p50 within 1.5x of TCP's: %s (%sx)\n", verdict(ratio <= 1.5).c_str(), fmt(ratio, 2).c_str());
    return 0;
}
