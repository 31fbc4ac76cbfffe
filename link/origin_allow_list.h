#pragma once
#include <QString>
#include <QStringList>

// The web origins whose pages may open the link over WebSocket. Any page the agent opens can
// ask the browser for a WebSocket to 127.0.0.1, and the browser names the page's origin in the
// handshake: only the origins listed here are let through. An empty list lets none through;
// there is no wildcard.
class OriginAllowList {
public:
    // Entries separated by commas or white space, each "scheme://host" or "scheme://host:port"
    // exactly as a browser writes an origin, or "null" (a page opened from disk). Returns the
    // entries it refused, which are left out.
    QStringList set(const QString& text);
    // Scheme and host compare without case, everything else exactly.
    bool allows(const QString& origin) const;
    bool isEmpty() const { return mOrigins.isEmpty(); }
    QStringList entries() const { return mOrigins; }

private:
    QStringList mOrigins; // in lower case
};
