#pragma once
#include <QString>
#include <QStringList>

// The lines of a text file the service reads (config.ini, the SIP state file, the providers'
// error tables). A line ends at LF and one CR before it is dropped, so a file written by a Linux
// editor reads the same as one written on Windows.
QStringList splitTextLines(const QString& text);
