#include "link/http_guard.h"

#include <QRegularExpression>

bool looksLikeHttp(const QString& line)
{
    // A method a browser can send, then a target; or any "token: value" header line (RFC 9110
    // token characters), whatever its name, since a page chooses its own headers.
    static const QRegularExpression requestLine(
        QStringLiteral("^(GET|POST|PUT|DELETE|HEAD|OPTIONS|PATCH|CONNECT|TRACE|PRI) \\S"));
    static const QRegularExpression anyRequestLine(QStringLiteral("^[A-Za-z]+ \\S+ HTTP/\\d"));
    static const QRegularExpression headerLine(QStringLiteral("^[!#$%&'*+.^_`|~0-9A-Za-z-]+:"));
    return requestLine.match(line).hasMatch() || anyRequestLine.match(line).hasMatch()
           || headerLine.match(line).hasMatch();
}
