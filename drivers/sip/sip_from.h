#pragma once
#include <QString>

// The caller's number from the From header of an incoming call: the user part of "<sip:...@...>",
// or the display name when it is long enough to be a number itself.
QString ParseSipFrom(const QString& text);
