#pragma once
#include "tools/orvbox-cli/cli_options.h"

#include <QByteArray>
#include <QString>

// One received text on standard output, line ends taken off, with the time when asked for.
void printLine(const CliOptions& options, const QByteArray& text);
// "orvbox-cli: " + text on standard error.
void printError(const QString& text);
