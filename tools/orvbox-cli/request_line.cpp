#include "tools/orvbox-cli/request_line.h"

#include <QStringList>

namespace {

QStringList splitWords(const QString& line)
{
    QStringList words;
    QString current;
    bool inQuotes = false;
    bool any = false;
    for (QChar c : line) {
        if (c == QLatin1Char('"')) {
            inQuotes = !inQuotes;
            any = true;
        } else if (c.isSpace() && !inQuotes) {
            if (any)
                words << current;
            current.clear();
            any = false;
        } else {
            current += c;
            any = true;
        }
    }
    if (any)
        words << current;
    return words;
}

nlohmann::json typedValue(const QString& text)
{
    if (text == QLatin1String("true"))
        return true;
    if (text == QLatin1String("false"))
        return false;
    bool ok = false;
    const qlonglong n = text.toLongLong(&ok);
    // Leading zeros and signs mark text such as phone numbers and extensions.
    const bool plainNumber = ok && !text.startsWith(QLatin1Char('+'))
                             && (text == QLatin1String("0") || !text.startsWith(QLatin1Char('0')));
    if (plainNumber)
        return n;
    return text.toStdString();
}

} // namespace

std::optional<nlohmann::json> parseRequestLine(const QString& line, int id)
{
    const QStringList words = splitWords(line.trimmed());
    if (words.isEmpty())
        return std::nullopt;
    nlohmann::json body = nlohmann::json::object();
    for (int i = 1; i < words.size(); ++i) {
        const qsizetype eq = words[i].indexOf(QLatin1Char('='));
        if (eq <= 0)
            continue;
        body[words[i].left(eq).toStdString()] = typedValue(words[i].mid(eq + 1));
    }
    return nlohmann::json{{"t", 4}, {"r", words[0].toStdString()}, {"i", id}, {"b", body}};
}
