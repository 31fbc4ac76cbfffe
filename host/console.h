#pragma once
#include <QString>

// A line on standard error, for the person or service manager that started the program:
// "orvbox: " + text. The day log keeps its own record.
void tellConsole(const QString& text);
