// orvbox-cli: a small client of the service. It connects, handshakes, sends requests written as
// "route key=value ..." (from its arguments, or one per line on standard input) and prints every
// reply and event as it arrives. With --linesim it talks to the line simulator instead.
#include "tools/orvbox-cli/cli_options.h"
#include "tools/orvbox-cli/linesim_session.h"
#include "tools/orvbox-cli/service_session.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QString message;
    int exitCode = ExitOk;
    const std::optional<CliOptions> options = parseCliArguments(QCoreApplication::arguments(), &message, &exitCode);
    if (!options) {
        const QByteArray text = message.toLocal8Bit();
        std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), exitCode == ExitOk ? stdout : stderr);
        return exitCode;
    }
    if (options->lineSimPort != 0)
        return runLineSimSession(*options);
    return runServiceSession(*options);
}
