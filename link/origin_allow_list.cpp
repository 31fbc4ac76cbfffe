#include "link/origin_allow_list.h"

#include <QRegularExpression>

namespace {

// An origin as a browser serialises it: a scheme, "://", a host (a name, an IPv4 address or a
// bracketed IPv6 address) and an optional port; no path, no user, no trailing slash.
bool isOriginText(const QString& text)
{
    static const QRegularExpression origin(
        QStringLiteral("^[a-z][a-z0-9+.-]*://([a-z0-9.-]+|\\[[0-9a-f:.]+\\])(:[0-9]{1,5})?$"));
    return text == QLatin1String("null") || origin.match(text).hasMatch();
}

} // namespace

QStringList OriginAllowList::set(const QString& text)
{
    static const QRegularExpression separators(QStringLiteral("[,\\s]+"));
    mOrigins.clear();
    QStringList refused;
    for (const QString& entry : text.split(separators, Qt::SkipEmptyParts)) {
        const QString origin = entry.toLower();
        if (isOriginText(origin))
            mOrigins.append(origin);
        else
            refused.append(entry);
    }
    return refused;
}

bool OriginAllowList::allows(const QString& origin) const
{
    // Lower-casing the whole text is the same as lower-casing scheme and host: the rest of an
    // origin is digits and punctuation.
    return !origin.isEmpty() && mOrigins.contains(origin.toLower());
}
