/*
 * Turns a typed "route key=value ..." request into the message sent to the service. splitWords
 * breaks the line into words, honouring double quotes and JSON brackets. typedValue decides
 * whether each value after '=' goes out as JSON, a boolean, a number or text. parseRequestWords
 * then builds a message with t 4, the route as r, the id as i and the pairs as b.
 */
#include "tools/orvbox-cli/request_line.h"

#include <QStringList>

namespace {

// For example, a x="b c" y={"k": 1} gives the words a, x=b c and y={"k": 1}. Quote marks outside
// brackets are dropped, and a pair of them with nothing between still makes an empty word.
QStringList splitWords(const QString& line)
{
    QStringList words;
    QString current;
    bool inQuotes = false;
    bool any = false;
    int depth = 0; // inside a JSON object or array, quotes and spaces belong to the value
    for (QChar c : line) {
        if (c == QLatin1Char('{') || c == QLatin1Char('['))
            ++depth;
        else if ((c == QLatin1Char('}') || c == QLatin1Char(']')) && depth > 0)
            --depth;
        if (depth > 0 || c == QLatin1Char('}') || c == QLatin1Char(']')) {
            current += c;
            any = true;
        } else if (c == QLatin1Char('"')) {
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
    if (text.startsWith(QLatin1Char('{')) || text.startsWith(QLatin1Char('['))) {
        nlohmann::json nested = nlohmann::json::parse(text.toStdString(), nullptr, false);
        if (!nested.is_discarded())
            return nested;
    }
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
    return parseRequestWords(splitWords(line.trimmed()), id);
}

std::optional<nlohmann::json> parseRequestWords(const QStringList& words, int id)
{
    if (words.isEmpty())
        return std::nullopt;
    nlohmann::json body = nlohmann::json::object();
    for (int i = 1; i < words.size(); ++i) {
        const qsizetype eq = words[i].indexOf(QLatin1Char('='));
        // Words without '=' or starting with it are skipped, and a repeated key keeps its last
        // value.
        if (eq <= 0)
            continue;
        body[words[i].left(eq).toStdString()] = typedValue(words[i].mid(eq + 1));
    }
    return nlohmann::json{{"t", 4}, {"r", words[0].toStdString()}, {"i", id}, {"b", body}};
}
