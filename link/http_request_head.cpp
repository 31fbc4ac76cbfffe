/*
 * Parses a browser's request head from raw bytes into a method, a target and fields with
 * lower-cased names, and returns Invalid for anything that is not an HTTP/1.1 request within
 * kMaxBytes.
 */
#include "link/http_request_head.h"

QByteArray HttpRequestHead::field(const QByteArray& lowerCaseName) const
{
    QByteArray value;
    int seen = 0;
    for (const auto& [name, v] : fields) {
        if (name == lowerCaseName) {
            value = v;
            ++seen;
        }
    }
    return seen == 1 ? value : QByteArray();
}

bool HttpRequestHead::asksForWebSocket() const
{
    return field("upgrade").toLower() == "websocket";
}

HeadRead readRequestHead(const QByteArray& bytes, HttpRequestHead& head)
{
    const qsizetype end = bytes.indexOf("\r\n\r\n");
    if (end < 0)
        return bytes.size() >= HttpRequestHead::kMaxBytes ? HeadRead::Invalid : HeadRead::NeedMore;
    // The head is counted with its blank line: a blank line starting at offset 8190 gives 8194
    // bytes, which is over the limit.
    if (end + 4 > HttpRequestHead::kMaxBytes)
        return HeadRead::Invalid;
    // Every line ends with CR LF; a bare LF inside a line makes the head invalid.
    QList<QByteArray> lines = bytes.left(end + 2).split('\n');
    lines.removeLast();
    for (QByteArray& line : lines) {
        if (!line.endsWith('\r'))
            return HeadRead::Invalid;
        line.chop(1);
    }
    const QList<QByteArray> requestLine = lines.first().split(' ');
    if (requestLine.size() != 3 || requestLine[2] != "HTTP/1.1" || requestLine[0].isEmpty()
        || !requestLine[1].startsWith('/'))
        return HeadRead::Invalid;
    // The head is reset only after the request line passes; a bad field line later still returns
    // Invalid with the head partly filled.
    head = HttpRequestHead{};
    head.method = requestLine[0];
    head.target = requestLine[1];
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            return HeadRead::Invalid;
        head.fields.append({line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed()});
    }
    return HeadRead::Complete;
}
