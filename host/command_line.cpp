#include "host/command_line.h"

#include "host/startup.h"

#include <QDir>
#include <functional>

namespace {

using Apply = std::function<void(const QString& value, Startup& s)>;

struct Option {
    const char* prefix;
    Apply apply;
    bool anyCase = false;
};

void setBool(const QString& value, bool& target)
{
    bool ok = false;
    const bool b = parseBoolOption(value, &ok);
    if (ok)
        target = b;
}

void setInt(const QString& value, int& target)
{
    bool ok = false;
    const int n = value.trimmed().toInt(&ok);
    if (ok)
        target = n;
}

void setIndexAndMac(const QString& value, Startup& s)
{
    if (value.contains(QLatin1Char('-'))) {
        const QStringList parts = value.split(QLatin1Char('-'));
        s.deviceMac = parts.value(0);
        setInt(parts.value(1), s.robotIndex);
    } else {
        setInt(value, s.robotIndex);
    }
}

void ignore(const QString&, Startup&) {}

const std::vector<Option>& optionTable()
{
    static const std::vector<Option> table = {
        {"--c=", [](const QString& v, Startup& s) { s.showArg = v; }},
        {"--p=", [](const QString& v, Startup& s) { setInt(v, s.webAppPort); }},
        {"--l=", [](const QString& v, Startup& s) { setInt(v, s.listenPort); }},
        {"--i=", setIndexAndMac},
        {"--ai=", [](const QString& v, Startup& s) { setBool(v, s.aiMode); }},
        {"--com=", ignore},
        {"--ac=", [](const QString& v, Startup& s) { setBool(v, s.aiWholeCall); }},
        {"--verbose=", [](const QString& v, Startup& s) { setBool(v, s.verboseTrace); }},
        {"--asrtest=", [](const QString& v, Startup& s) { setBool(v, s.asrTest); }},
        {"--debug=", [](const QString& v, Startup& s) { setBool(v, s.verboseTrace); }},
        {"--ali20=", [](const QString& v, Startup& s) { setBool(v, s.ali20); }},
        {"--logsip=", [](const QString& v, Startup& s) {
             setBool(v, s.sipLog);
             if (s.sipLog)
                 s.verboseTrace = true;
         }},
        {"--sipreg=", ignore},
        {"--logfile=", ignore},
        {"--savepath=", [](const QString& v, Startup& s) { s.savePath = QString(v).remove(QLatin1Char('"')); }},
        {"--local=", ignore},
        {"--sn=", [](const QString& v, Startup& s) { s.wantedSerial = v; }},
        {"--mp=", [](const QString& v, Startup& s) { setBool(v, s.sharedOpen); }},
        {"--force_dial=", ignore, true},
        {"--sa=", [](const QString& v, Startup& s) { s.sipAccountOverride = v; }},
        // Wire and log text in GBK instead of the system charset.
        {"--codepage=", [](const QString& v, Startup& s) { setInt(v, s.codepage); }},
    };
    return table;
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

void parseCommandLine(const QString& commandLine, Startup& s)
{
    const QString line = commandLine.trimmed();
    if (!line.contains(QLatin1String("--"))) {
        s.showArg = line;
    } else {
        for (const QString& rawPiece : line.split(QLatin1Char(' '))) {
            const QString piece = rawPiece.trimmed();
            if (piece.startsWith(QLatin1String("--"))) {
                for (const Option& option : optionTable()) {
                    const QString prefix = QLatin1String(option.prefix);
                    const Qt::CaseSensitivity cs = option.anyCase ? Qt::CaseInsensitive : Qt::CaseSensitive;
                    if (piece.startsWith(prefix, cs))
                        option.apply(piece.mid(prefix.size()), s);
                }
            } else if (s.asrTest) {
                s.asrTestFile = piece;
            }
        }
    }
    if (s.sipLog)
        s.verboseTrace = true;
    if (!s.savePath.isEmpty() && !s.savePath.endsWith(QDir::separator()) && !s.savePath.endsWith(QLatin1Char('/')))
        s.savePath += QDir::separator();
}
