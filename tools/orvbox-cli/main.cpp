// orvbox-cli: a small client of the service. It connects, handshakes, sends requests written as
// "route key=value ..." (from its arguments, or one per line on standard input) and prints every
// reply and event as it arrives.
#include "link/frame_codec.h"
#include "tools/orvbox-cli/request_line.h"

#include <QCoreApplication>
#include <QCommandLineParser>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

namespace {

void sendMessage(QTcpSocket& socket, const nlohmann::json& message)
{
    socket.write(encodeFrame(QByteArray::fromStdString(message.dump())));
}

void printPayload(const QByteArray& payload)
{
    QByteArray text = payload;
    while (text.endsWith('\n') || text.endsWith('\r'))
        text.chop(1);
    std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Client of the orvbox call service."));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("port"), QStringLiteral("Service port (default 30358)."), QStringLiteral("port"), QStringLiteral("30358")});
    parser.addOption({QStringLiteral("user"), QStringLiteral("User name sent in the handshake."), QStringLiteral("user"), QStringLiteral("cli")});
    parser.addOption({QStringLiteral("wait"), QStringLiteral("Milliseconds to keep listening after the last request (-1: until the service closes)."), QStringLiteral("ms"), QStringLiteral("1000")});
    parser.addOption({QStringLiteral("no-handshake"), QStringLiteral("Do not send the handshake.")});
    parser.addPositionalArgument(QStringLiteral("request"), QStringLiteral("route key=value ... (omit to read requests from standard input)"));
    parser.process(app);

    const int port = parser.value(QStringLiteral("port")).toInt();
    const int waitMs = parser.value(QStringLiteral("wait")).toInt();
    const QStringList positional = parser.positionalArguments();

    QTcpSocket socket;
    FrameDecoder decoder;
    int nextId = 1;
    QTimer finish;
    finish.setSingleShot(true);
    QObject::connect(&finish, &QTimer::timeout, &app, [] { QCoreApplication::exit(0); });

    auto sendMessageFrom = [&](std::optional<nlohmann::json> message) {
        if (message) {
            ++nextId;
            sendMessage(socket, *message);
        }
    };
    auto sendLine = [&](const QString& line) { sendMessageFrom(parseRequestLine(line, nextId)); };
    auto afterLastRequest = [&] {
        if (waitMs >= 0)
            finish.start(waitMs);
    };

    QObject::connect(&socket, &QTcpSocket::readyRead, &app, [&] {
        decoder.append(socket.readAll());
        QByteArray chunk;
        for (;;) {
            const auto status = decoder.next(chunk);
            if (status == FrameDecoder::Status::NeedMore)
                break;
            if (status == FrameDecoder::Status::Chunk)
                printPayload(chunk);
        }
    });
    QObject::connect(&socket, &QTcpSocket::disconnected, &app, [] { QCoreApplication::exit(0); });
    QObject::connect(&socket, &QTcpSocket::errorOccurred, &app, [&](QAbstractSocket::SocketError error) {
        if (error == QAbstractSocket::RemoteHostClosedError)
            return;
        std::fprintf(stderr, "orvbox-cli: %s\n", qPrintable(socket.errorString()));
        QCoreApplication::exit(2);
    });
    QObject::connect(&socket, &QTcpSocket::connected, &app, [&] {
        if (!parser.isSet(QStringLiteral("no-handshake")))
            sendMessage(socket, {{"t", 0}, {"b", {{"user", parser.value(QStringLiteral("user")).toStdString()}}}});
        if (!positional.isEmpty()) {
            sendMessageFrom(parseRequestWords(positional, nextId));
            afterLastRequest();
            return;
        }
        // Standard input is read on its own thread; each line is sent from the main thread.
        std::thread([&app, sendLine, afterLastRequest]() mutable {
            std::string line;
            while (std::getline(std::cin, line)) {
                const QString text = QString::fromStdString(line);
                QMetaObject::invokeMethod(&app, [sendLine, text]() mutable { sendLine(text); });
            }
            QMetaObject::invokeMethod(&app, afterLastRequest);
        }).detach();
    });
    socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
    return QCoreApplication::exec();
}
