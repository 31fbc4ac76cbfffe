/*
 * Writes one "orvbox: " line to standard error and flushes it immediately.
 */
#include "host/console.h"

#include <cstdio>

void tellConsole(const QString& text)
{
    const QByteArray line = QByteArrayLiteral("orvbox: ") + text.toLocal8Bit() + '\n';
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
    std::fflush(stderr);
}
