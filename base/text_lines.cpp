/*
 * Splits text at LF and drops one CR from the end of each line; empty text gives one empty line.
 */
#include "base/text_lines.h"

QStringList splitTextLines(const QString& text)
{
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString& line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
    }
    return lines;
}
