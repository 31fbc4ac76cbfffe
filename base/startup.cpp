#include "base/startup.h"

#include <QCoreApplication>
#include <QDir>

Startup& startupBeforeStart()
{
    static Startup values;
    return values;
}

const Startup& startup()
{
    return startupBeforeStart();
}

QString programFolder()
{
    // Filled on first use, which main makes before anything else; the folder never changes.
    Startup& s = startupBeforeStart();
    if (s.programFolder.isEmpty()) {
        QString dir = QCoreApplication::instance() ? QCoreApplication::applicationDirPath()
                                                   : QDir::currentPath();
        s.programFolder = QDir::toNativeSeparators(dir) + QDir::separator();
    }
    return s.programFolder;
}

QString GetServiceVersion()
{
    static const QString version = QStringLiteral(ORV_VERSION_TEXT);
    return version.isEmpty() ? QStringLiteral("0.0.0.0") : version;
}

int revisionNumber()
{
    return ORV_REVISION;
}
