#include "drivers/sip/sip_from.h"

#include <QStringList>

namespace {

// The part between "<sip:" and the first "@"; empty when there is no "@" after it.
QString userOfSipUri(const QString& text)
{
    const QString prefix = QStringLiteral("<sip:");
    if (!text.startsWith(prefix))
        return QString();
    const QString rest = text.mid(prefix.size());
    const qsizetype at = rest.indexOf(QLatin1Char('@'));
    return at <= 0 ? QString() : rest.left(at);
}

} // namespace

QString ParseSipFrom(const QString& text)
{
    if (text.startsWith(QStringLiteral("<sip:")))
        return userOfSipUri(text);
    const QStringList parts = text.split(QLatin1Char(' '));
    if (parts.first().size() < 9)
        // A short display name (or none) says nothing; the address says who calls. A single
        // short word has no address: the number is then empty and the call is not taken.
        return parts.size() > 1 ? userOfSipUri(parts.at(1)) : QString();
    return QString(parts.first()).remove(QLatin1Char('"'));
}
