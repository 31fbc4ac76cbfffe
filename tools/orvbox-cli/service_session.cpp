#include "tools/orvbox-cli/service_session.h"

#include "link/frame_codec.h"
#include "platform/stop_signals.h"
#include "tools/orvbox-cli/line_printer.h"
#include "tools/orvbox-cli/request_line.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>
#include <iostream>
#include <string>
#include <thread>

namespace {

void sendMessage(QTcpSocket& socket, const nlohmann::json& message)
{
    socket.write(encodeFrame(QByteArray::fromStdString(message.dump())));
}

// A reply (it carries the request's id) whose code is 500.
bool isFailedReply(const QByteArray& payload)
{
    const nlohmann::json message = nlohmann::json::parse(payload.toStdString(), nullptr, false);
    if (!message.is_object() || !message.contains("id"))
        return false;
    const auto code = message.find("code");
    return code != message.end() && code->is_number() && code->get<int>() == 500;
}

} // namespace

int runServiceSession(const CliOptions& options)
{
    QCoreApplication& app = *QCoreApplication::instance();
    const QString address = QStringLiteral("127.0.0.1:%1").arg(options.port);
    QTcpSocket socket;
    FrameDecoder decoder;
    int nextId = 1;
    bool anyFailed = false;
    bool connected = false;
    auto finishCode = [&] { return anyFailed ? ExitFailedReply : ExitOk; };

    QTimer finish;
    finish.setSingleShot(true);
    QObject::connect(&finish, &QTimer::timeout, &app, [&] { QCoreApplication::exit(finishCode()); });
    platform::StopSignals stopSignals;
    QObject::connect(&stopSignals, &platform::StopSignals::stopRequested, &app,
                     [&] { QCoreApplication::exit(finishCode()); });

    // Ids advance only when a message was built, so blank input lines use no id: if the first line
    // is blank, the next request still gets id 1.
    auto sendMessageFrom = [&](std::optional<nlohmann::json> message) {
        if (message) {
            ++nextId;
            sendMessage(socket, *message);
        }
    };
    auto sendLine = [&](const QString& line) { sendMessageFrom(parseRequestLine(line, nextId)); };
    // With --follow or --wait=-1 the timer is never started, and the session runs until the
    // service closes or a stop signal arrives.
    auto afterLastRequest = [&] {
        if (!options.follow && options.waitMs >= 0)
            finish.start(options.waitMs);
    };

    QObject::connect(&socket, &QTcpSocket::readyRead, &app, [&] {
        decoder.append(socket.readAll());
        QByteArray chunk;
        for (;;) {
            const auto status = decoder.next(chunk);
            if (status == FrameDecoder::Status::NeedMore)
                break;
            // Any other status prints nothing, and the loop asks the decoder again.
            if (status != FrameDecoder::Status::Chunk)
                continue;
            anyFailed = anyFailed || isFailedReply(chunk);
            printLine(options, chunk);
        }
    });
    QObject::connect(&socket, &QTcpSocket::disconnected, &app, [&] {
        if (options.follow)
            printError(QStringLiteral("the service at %1 closed the connection").arg(address));
        QCoreApplication::exit(finishCode());
    });
    QObject::connect(&socket, &QTcpSocket::errorOccurred, &app, [&](QAbstractSocket::SocketError error) {
        // A normal close by the service is left to the disconnected handler, so it is not reported
        // as a lost connection.
        if (error == QAbstractSocket::RemoteHostClosedError)
            return;
        printError(connected ? QStringLiteral("connection to the service at %1 lost: %2").arg(address, socket.errorString())
                             : QStringLiteral("cannot connect to the service at %1: %2. Is it running, and on this port?")
                                   .arg(address, socket.errorString()));
        QCoreApplication::exit(ExitNoConnection);
    });
    QObject::connect(&socket, &QTcpSocket::connected, &app, [&] {
        connected = true;
        if (options.handshake)
            sendMessage(socket, {{"t", 0}, {"b", {{"user", options.user.toStdString()}}}});
        if (!options.words.isEmpty()) {
            sendMessageFrom(parseRequestWords(options.words, nextId));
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
    socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(options.port));
    const int code = QCoreApplication::exec();
    // The socket reports its closing while it is destroyed, after the state its handlers use.
    QObject::disconnect(&socket, nullptr, nullptr, nullptr);
    return code;
}
