#pragma once
#include <QByteArray>
#include <QList>
#include <optional>
#include <utility>

// The head of one HTTP request (request line and header fields) as a browser sends it to the
// WebSocket port. Only what the port needs is kept; bytes from outside are bounded before they
// are looked at.
struct HttpRequestHead {
    // A head longer than this is refused: a browser's WebSocket handshake is well under 2 KB.
    static constexpr qsizetype kMaxBytes = 8192;

    QByteArray method;
    QByteArray target;
    QList<std::pair<QByteArray, QByteArray>> fields; // names in lower case, values trimmed

    // The value of the field, empty when absent. A field sent twice counts as absent: a
    // request that names two origins or two hosts is not trusted with either.
    QByteArray field(const QByteArray& lowerCaseName) const;
    bool asksForWebSocket() const;
};

// Reads the head at the start of bytes. NeedMore while it is not complete yet; Invalid when
// it never will be (too long, or not an HTTP/1.1 request).
enum class HeadRead { Complete, NeedMore, Invalid };
HeadRead readRequestHead(const QByteArray& bytes, HttpRequestHead& head);
