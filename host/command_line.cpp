/*
 * Turns the service's command line into the start-up values and builds the usage text, both from
 * one static option table. Each table row pairs a "--name=" prefix with a setter that writes one
 * Startup field and returns false when the value is not of the row's kind. parseCommandLine splits
 * the line at single spaces and tests each "--" piece against every row's prefix. It collects one
 * sentence per piece it could not use and never stops early. commandLineHelp walks the same rows,
 * so a new row is both parsed and documented. After parsing, the SIP log forces trace lines on and
 * the save path gets a trailing separator.
 */
#include "host/command_line.h"

#include "base/startup.h"

#include <QDir>
#include <functional>

namespace {

// Returns false when the value is not of the option's kind; the setting then keeps its value.
using Apply = std::function<bool(const QString& value, Startup& s)>;

// One table row: prefix includes the trailing "=", kind names the expected value in the help and
// in problem sentences, and anyCase makes the prefix match ignore letter case.
struct Option {
    const char* prefix;
    Apply apply;
    const char* help;
    const char* kind = "";
    bool anyCase = false;
};

// Leaves target untouched unless parseBoolOption accepts the text, so a bad value keeps the
// earlier setting.
bool setBool(const QString& value, bool& target)
{
    bool ok = false;
    const bool b = parseBoolOption(value, &ok);
    if (ok)
        target = b;
    return ok;
}

bool setInt(const QString& value, int& target)
{
    bool ok = false;
    // Trimmed first, so " 5" gives 5; "5x" or an empty text fails and target keeps its value.
    const int n = value.trimmed().toInt(&ok);
    if (ok)
        target = n;
    return ok;
}

bool setPort(const QString& value, int& target)
{
    int port = 0;
    // Only 1 to 65535 is taken: "0" or "70000" returns false and the old port stays.
    if (!setInt(value, port) || port < 1 || port > 65535)
        return false;
    target = port;
    return true;
}

bool setIndexAndMac(const QString& value, Startup& s)
{
    // "AA:BB-3" gives deviceMac "AA:BB" and robotIndex 3; only the first two dash-separated parts
    // are read, and a value without "-" is the index alone.
    if (value.contains(QLatin1Char('-'))) {
        const QStringList parts = value.split(QLatin1Char('-'));
        s.deviceMac = parts.value(0);
        return setInt(parts.value(1), s.robotIndex);
    }
    return setInt(value, s.robotIndex);
}

bool setText(QString& target, const QString& value)
{
    target = value;
    return true;
}

// Accepts any value so these options are never reported as unrecognised.
bool ignore(const QString&, Startup&) { return true; }

const std::vector<Option>& optionTable()
{
    // Built once on first use; its order is the order of the help text and of the matching loop.
    static const std::vector<Option> table = {
        {"--c=", [](const QString& v, Startup& s) { return setText(s.showArg, v); },
         "\"show\" shows the main window at start", "TEXT"},
        {"--p=", [](const QString& v, Startup& s) { return setPort(v, s.webAppPort); },
         "port of the local web application, told the service's port 3 s after start", "PORT"},
        {"--l=", [](const QString& v, Startup& s) { return setPort(v, s.listenPort); },
         "listen on exactly this port (default: 30358 or the next free one)", "PORT"},
        {"--ws=", [](const QString& v, Startup& s) { return setPort(v, s.webSocketPort); },
         "also serve the link over WebSocket on this port (overrides the webSocketPort setting)", "PORT"},
        {"--i=", setIndexAndMac, "robot index, or the device's MAC text, \"-\" and the index", "N|MAC-N"},
        {"--ai=", [](const QString& v, Startup& s) { return setBool(v, s.aiMode); }, "AI-robot mode", "BOOL"},
        {"--com=", ignore, "accepted, no effect", "N"},
        {"--ac=", [](const QString& v, Startup& s) { return setBool(v, s.aiWholeCall); },
         "whole-call handling in AI-robot mode", "BOOL"},
        {"--verbose=", [](const QString& v, Startup& s) { return setBool(v, s.verboseTrace); },
         "enter/leave trace lines in the day log", "BOOL"},
        {"--asrtest=", [](const QString& v, Startup& s) { return setBool(v, s.asrTest); },
         "the recognition test window instead of the service", "BOOL"},
        {"--debug=", [](const QString& v, Startup& s) { return setBool(v, s.verboseTrace); },
         "same as --verbose=; the later one wins", "BOOL"},
        {"--ali20=", [](const QString& v, Startup& s) { return setBool(v, s.ali20); },
         "Aliyun recogniser version 2.0", "BOOL"},
        {"--logsip=", [](const QString& v, Startup& s) {
             const bool ok = setBool(v, s.sipLog);
             // Tested after setBool, so when the value is invalid the sipLog value held before
             // decides whether tracing is switched on.
             if (s.sipLog)
                 s.verboseTrace = true;
             return ok;
         },
         "SIP library log (default true; true also turns the trace lines on)", "BOOL"},
        {"--sipreg=", ignore, "accepted, no effect", "BOOL"},
        {"--logfile=", ignore, "accepted; the day log is always written", "BOOL"},
        {"--savepath=", [](const QString& v, Startup& s) { return setText(s.savePath, QString(v).remove(QLatin1Char('"'))); },
         "local data folder", "FOLDER"},
        {"--local=", ignore, "accepted, no effect", "BOOL"},
        {"--sn=", [](const QString& v, Startup& s) { return setText(s.wantedSerial, v); },
         "serial number of the voice box to open", "SERIAL"},
        {"--mp=", [](const QString& v, Startup& s) { return setBool(v, s.sharedOpen); },
         "shared opening of the voice box", "BOOL"},
        {"--force_dial=", ignore, "accepted in any case, no effect", "BOOL", true},
        {"--sa=", [](const QString& v, Startup& s) { return setText(s.sipAccountOverride, v); },
         "SIP account user name", "USER"},
        // Wire and log text in GBK instead of the system charset.
        {"--codepage=", [](const QString& v, Startup& s) { return setInt(v, s.codepage); },
         "936: text on the wire and in the log in GBK instead of UTF-8", "N"},
    };
    return table;
}

Qt::CaseSensitivity caseOf(const Option& option)
{
    return option.anyCase ? Qt::CaseInsensitive : Qt::CaseSensitive;
}

// The option whose name, without "=", is the whole piece: a value written after a space.
const Option* optionNamed(const QString& piece)
{
    for (const Option& option : optionTable()) {
        const QString prefix = QLatin1String(option.prefix);
        // "--p=" chopped to "--p" matches the piece "--p" written without "=".
        if (prefix.chopped(1).compare(piece, caseOf(option)) == 0)
            return &option;
    }
    return nullptr;
}

QString quoted(const QString& text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

} // namespace

bool parseBoolOption(const QString& text, bool* ok)
{
    const QString t = text.trimmed();
    *ok = true;
    if (t.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
        return true;
    if (t.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
        return false;
    const double d = t.toDouble(ok);
    return *ok && d != 0.0;
}

QStringList parseCommandLine(const QString& commandLine, Startup& s)
{
    QStringList problems;
    const QString line = commandLine.trimmed();
    // "show" gives showArg "show"; an empty line gives an empty showArg and no problems.
    if (!line.contains(QLatin1String("--"))) {
        s.showArg = line;
    } else {
        // Values cannot contain spaces; two spaces in a row give an empty piece, which the last
        // branch skips.
        const QStringList pieces = line.split(QLatin1Char(' '));
        for (qsizetype i = 0; i < pieces.size(); ++i) {
            const QString piece = pieces[i].trimmed();
            if (piece.startsWith(QLatin1String("--"))) {
                bool known = false;
                // The loop does not stop at a match: every row whose prefix begins the piece is
                // applied.
                for (const Option& option : optionTable()) {
                    const QString prefix = QLatin1String(option.prefix);
                    if (!piece.startsWith(prefix, caseOf(option)))
                        continue;
                    known = true;
                    const QString value = piece.mid(prefix.size());
                    // The setting keeps its value; "--p=abc" yields: --p=abc: "abc" is not a valid
                    // PORT; ignored.
                    if (!option.apply(value, s))
                        problems << QStringLiteral("%1: %2 is not a valid %3; ignored")
                                        .arg(piece, quoted(value), QLatin1String(option.kind));
                }
                if (known)
                    continue;
                // "--p 8080" lands here: the problem suggests --p=8080, the value is not applied,
                // and i skips "8080" so it is not reported again as a stray argument.
                if (optionNamed(piece)) {
                    const QString next = pieces.value(i + 1).trimmed();
                    // In recognition test mode a following word is left alone so it can become the
                    // test file below.
                    const bool valueFollows = !next.isEmpty() && !next.startsWith(QLatin1String("--")) && !s.asrTest;
                    const QString example = piece + QLatin1Char('=') + (valueFollows ? next : QStringLiteral("VALUE"));
                    problems << QStringLiteral("%1 needs its value after \"=\" (write %2); ignored").arg(piece, example);
                    if (valueFollows)
                        ++i;
                } else {
                    problems << QStringLiteral("unrecognised option %1; ignored (see orvbox --help)").arg(piece);
                }
            } else if (s.asrTest) {
                // Each non-option piece replaces the previous one, so the last bare word is the
                // file tested.
                s.asrTestFile = piece;
            } else if (!piece.isEmpty()) {
                problems << QStringLiteral("argument %1 is not an option; ignored (options are written --name=value)")
                                .arg(quoted(piece));
            }
        }
    }
    // Done after all pieces, so a --verbose=false anywhere on the line cannot switch tracing off
    // while sipLog is true.
    if (s.sipLog)
        s.verboseTrace = true;
    // "/data/x" becomes "/data/x/"; a path already ending in "/" or the native separator is kept
    // as it is.
    if (!s.savePath.isEmpty() && !s.savePath.endsWith(QDir::separator()) && !s.savePath.endsWith(QLatin1Char('/')))
        s.savePath += QDir::separator();
    return problems;
}

QString commandLineHelp()
{
    QString text = QStringLiteral(
        "Usage: orvbox [--name=value ...]\n"
        "       orvbox show | --help | -h | --version\n"
        "\n"
        "The Orvane call service: gives a client on 127.0.0.1 control of one telephone line.\n"
        "Options are written --name=value, separated by single spaces. An option it does not\n"
        "understand is reported on standard error and in the day log; the service starts anyway.\n"
        "\n"
        "Options:\n");
    for (const Option& option : optionTable()) {
        // "--p=" plus "PORT" gives "--p=PORT"; arg with -22 pads it on the right to 22 columns so
        // the help texts line up.
        const QString name = QLatin1String(option.prefix) + QLatin1String(option.kind);
        text += QStringLiteral("  %1 %2\n").arg(name, -22).arg(QLatin1String(option.help));
    }
    text += QStringLiteral(
        "\n"
        "Stop the service with the client route \"close\", SIGTERM or Ctrl+C: the line is hung up,\n"
        "the device closed and the day log finished. The day log (logs/) and config.ini are in the\n"
        "program folder when it can be written, else in ~/.local/share/orvbox/.\n"
        "Exit codes: 0 closed normally, or another instance already runs this robot index there;\n"
        "1 the service could not start (the reason is on standard error and in the day log).\n"
        "The client protocol is described in docs/protocol.md.\n");
    return text;
}
