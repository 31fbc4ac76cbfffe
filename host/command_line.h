#pragma once
#include <QString>

struct Startup;

// Reads the command line (the arguments joined by single spaces) into the start-up values.
// A line without "--" anywhere is taken whole as the show argument.
void parseCommandLine(const QString& commandLine, Startup& values);

// "true"/"false" in any case, or a number (0 false); false in ok when it is neither.
bool parseBoolOption(const QString& text, bool* ok);
