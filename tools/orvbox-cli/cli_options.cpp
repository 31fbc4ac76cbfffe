/*
 * Turns the orvbox-cli command line into a CliOptions value, or into a message and exit code when
 * the arguments are wrong or help is asked for. QCommandLineParser declares the options, then each
 * option that is set is checked and copied over the defaults CliOptions already holds. The
 * positional words are kept for the caller to send as a request or simulator command. linePrefix
 * supplies the optional time stamp the printers put before each line.
 */
#include "tools/orvbox-cli/cli_options.h"

#include <QCommandLineParser>
#include <QTime>

namespace {

// Appended after Qt's generated help so that it also explains the request syntax, the exit codes
// and the simulator mode. The codes listed here have to match CliExit.
const char* const kUsageTail =
    "\n"
    "Requests are written \"route key=value ...\": values that read as numbers or true/false are\n"
    "sent as such, a JSON object as JSON, a value in double quotes keeps its spaces. Without a\n"
    "request in the arguments, one request is read per line from standard input.\n"
    "With --linesim=PORT the words are a command for the line simulator's control socket\n"
    "(ring NUMBER, answer, hangup, dtmf DIGITS, status, help ...), one per line on standard input.\n"
    "\n"
    "Exit codes: 0 done; 1 no connection to the service or the simulator (or it was lost);\n"
    "2 bad arguments; 3 a reply with code 500, or an ERR answer from the simulator.\n"
    "\n"
    "Routes, their fields, replies and events: docs/protocol.md in the source tree.\n";

// Accepts only whole numbers from 1 to 65535: "0", "65536", "80x" and an empty value all give
// nullopt.
std::optional<int> portValue(const QString& text)
{
    bool ok = false;
    const int port = text.toInt(&ok);
    if (!ok || port < 1 || port > 65535)
        return std::nullopt;
    return port;
}

} // namespace

std::optional<CliOptions> parseCliArguments(const QStringList& arguments, QString* message, int* exitCode)
{
    CliOptions options;
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Client of the orvbox call service on 127.0.0.1."));
    // Once the first positional word is seen, everything after it is positional too, so a request
    // word starting with a dash is sent as part of the request rather than read as an option.
    // Options therefore have to come before the request.
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help."));
    const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("Service port (default 30358)."), QStringLiteral("port"));
    const QCommandLineOption user(QStringLiteral("user"), QStringLiteral("User name sent in the handshake (default cli)."), QStringLiteral("name"));
    const QCommandLineOption wait(QStringLiteral("wait"),
                                  QStringLiteral("Milliseconds to keep printing after the last request (default 1000; "
                                                 "-1: until the service closes the connection)."),
                                  QStringLiteral("ms"));
    const QCommandLineOption follow(QStringLiteral("follow"),
                                    QStringLiteral("Stay connected and print every event until interrupted (Ctrl+C); "
                                                   "requests are still sent first, and standard input stays open."));
    const QCommandLineOption timestamps(QStringLiteral("timestamps"), QStringLiteral("Start each printed line with the local time it arrived."));
    const QCommandLineOption noHandshake(QStringLiteral("no-handshake"), QStringLiteral("Do not send the handshake."));
    const QCommandLineOption lineSim(QStringLiteral("linesim"),
                                     QStringLiteral("Send commands to the line simulator's control socket on this port instead."),
                                     QStringLiteral("port"));
    parser.addOptions({help, port, user, wait, follow, timestamps, noHandshake, lineSim});
    parser.addPositionalArgument(QStringLiteral("request"), QStringLiteral("route key=value ... (omit to read standard input)"));

    // Every argument error goes through here. The message points to --help, the exit code is 2,
    // and the returned nullopt becomes an empty optional<CliOptions> at each return.
    auto refuse = [&](const QString& text) {
        *message = QStringLiteral("orvbox-cli: %1\nTry orvbox-cli --help.\n").arg(text);
        *exitCode = ExitBadArguments;
        return std::nullopt;
    };
    if (!parser.parse(arguments))
        return refuse(parser.errorText());
    // Help is handled before any value is checked, so --help wins even when another option is
    // invalid. main prints this text on standard output because the code is 0.
    if (parser.isSet(help)) {
        *message = parser.helpText() + QLatin1String(kUsageTail);
        *exitCode = ExitOk;
        return std::nullopt;
    }
    if (parser.isSet(port)) {
        const auto value = portValue(parser.value(port));
        if (!value)
            return refuse(QStringLiteral("--port=%1 is not a port number (1 to 65535).").arg(parser.value(port)));
        options.port = *value;
    }
    if (parser.isSet(lineSim)) {
        const auto value = portValue(parser.value(lineSim));
        if (!value)
            return refuse(QStringLiteral("--linesim=%1 is not a port number (1 to 65535).").arg(parser.value(lineSim)));
        options.lineSimPort = *value;
    }
    // -1 is the only negative value allowed. As the help says, it means printing until the service
    // closes the connection.
    if (parser.isSet(wait)) {
        bool ok = false;
        options.waitMs = parser.value(wait).toInt(&ok);
        if (!ok || options.waitMs < -1)
            return refuse(QStringLiteral("--wait=%1 is not a number of milliseconds (-1 or more).").arg(parser.value(wait)));
    }
    if (parser.isSet(user))
        options.user = parser.value(user);
    options.follow = parser.isSet(follow);
    options.timestamps = parser.isSet(timestamps);
    options.handshake = !parser.isSet(noHandshake);
    // An empty list here makes the sessions read standard input instead.
    options.words = parser.positionalArguments();
    return options;
}

QString linePrefix(const CliOptions& options)
{
    // The prefix ends with a space so it can go directly before the received text. With stamps off
    // it is empty and changes nothing.
    if (!options.timestamps)
        return QString();
    return QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz "));
}
