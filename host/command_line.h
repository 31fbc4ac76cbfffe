#pragma once
#include <QString>
#include <QStringList>

struct Startup;

// Reads the command line (the arguments joined by single spaces) into the start-up values.
// A line without "--" anywhere is taken whole as the show argument. Returns one sentence per
// piece that was not understood (unknown option, a value after a space instead of "=", a value
// of the wrong kind); the service reports them and starts all the same.
QStringList parseCommandLine(const QString& commandLine, Startup& values);

// "true"/"false" in any case, or a number (0 false); false in ok when it is neither.
bool parseBoolOption(const QString& text, bool* ok);

// The usage text of "orvbox --help", built from the option table.
QString commandLineHelp();
