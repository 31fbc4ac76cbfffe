#pragma once
#include <QString>
#include <QStringList>
#include <optional>

// Exit codes of orvbox-cli; the help text lists them.
enum CliExit : int {
    ExitOk = 0,
    ExitNoConnection = 1,
    ExitBadArguments = 2,
    ExitFailedReply = 3, // a reply with code 500, or ERR from the line simulator
};

struct CliOptions {
    int port = 30358;
    QString user = QStringLiteral("cli");
    int waitMs = 1000;
    bool follow = false;
    bool timestamps = false;
    bool handshake = true;
    int lineSimPort = 0; // not 0: talk to the line simulator's control socket instead
    QStringList words;   // the request or command from the arguments; empty: standard input
};

// Reads and checks the arguments. On a mistake, or when the help was asked for, the text to
// print is in message and no options are returned (exitCode says which).
std::optional<CliOptions> parseCliArguments(const QStringList& arguments, QString* message, int* exitCode);

// "HH:mm:ss.zzz " when time stamps are on, else empty.
QString linePrefix(const CliOptions& options);
