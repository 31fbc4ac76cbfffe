/*
 * Writes received texts and error messages as single lines on standard output and standard error,
 * flushing each one at once.
 */
#include "tools/orvbox-cli/line_printer.h"

#include <cstdio>

void printLine(const CliOptions& options, const QByteArray& text)
{
    QByteArray line = linePrefix(options).toUtf8() + text;
    // Strips any run of trailing CR and LF, so "ok\r\n" prints as one line.
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    line += '\n';
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fflush(stdout);
}

void printError(const QString& text)
{
    const QByteArray line = QByteArrayLiteral("orvbox-cli: ") + text.toLocal8Bit() + '\n';
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
    std::fflush(stderr);
}
