#pragma once
#include <QString>

// Files the program carries or copies next to itself at start. Every step ignores its own failure.
void InstallComponents();
// True when the file is missing from the program folder, its version cannot be read, or it is
// older than minimumVersion (four numbers compared from the left).
bool NeedsUpdate(const QString& fileName, const QString& minimumVersion);
// Writes the carried copy of fileName into the program folder (a name with a path separator is a
// full path), replacing an existing file. False when the program does not carry it.
bool ExtractResource(const QString& fileName);
// Version of a file the program installed, read from the ".version" note written beside it.
QString readComponentVersion(const QString& path);
int compareVersions(const QString& a, const QString& b);

// Names of the voice box's libraries in the program folder and under "driver".
QString voiceBoxLibraryName();
QString voiceBoxBridgeName();
