#include "tools/orvbox-cli/linesim_session.h"

#include "tools/orvbox-cli/line_printer.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <iostream>
#include <string>

namespace {

constexpr int kAnswerTimeoutMs = 5000;

QString address(int port)
{
    return QStringLiteral("127.0.0.1:%1").arg(port);
}

// Sends one command and prints its answer line; false when the connection failed.
bool exchange(QTcpSocket& socket, const CliOptions& options, const QString& command, bool* refused)
{
    socket.write(command.toUtf8() + '\n');
    // A wait may return with only part of a line, so this loops until a full line is buffered. The
    // 5-second limit applies to each wait, not to the whole answer.
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(kAnswerTimeoutMs)) {
            printError(QStringLiteral("no answer from the line simulator at %1 to \"%2\": %3")
                           .arg(address(options.lineSimPort), command, socket.errorString()));
            return false;
        }
    }
    const QByteArray answer = socket.readLine();
    printLine(options, answer);
    if (answer.startsWith("ERR"))
        *refused = true;
    return true;
}

} // namespace

int runLineSimSession(const CliOptions& options)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(options.lineSimPort));
    if (!socket.waitForConnected(kAnswerTimeoutMs)) {
        printError(QStringLiteral("cannot connect to the line simulator at %1: %2. Its control socket opens when "
                                  "the service opens the box (request checkDevice n=2), with ORVBOX_LINESIM_PORT set "
                                  "in the service's environment.")
                       .arg(address(options.lineSimPort), socket.errorString()));
        return ExitNoConnection;
    }
    bool refused = false;
    if (!options.words.isEmpty()) {
        if (!exchange(socket, options, options.words.join(QLatin1Char(' ')), &refused))
            return ExitNoConnection;
    } else {
        std::string line;
        while (std::getline(std::cin, line)) {
            const QString command = QString::fromStdString(line).trimmed();
            // The simulator does not answer blank lines.
            if (!command.isEmpty() && !exchange(socket, options, command, &refused))
                return ExitNoConnection;
        }
    }
    return refused ? ExitFailedReply : ExitOk;
}
