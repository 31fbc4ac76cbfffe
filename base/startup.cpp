#include "base/startup.h"

#include <QCoreApplication>
#include <QDir>

Startup& startup()
{
    static Startup values;
    return values;
}

QString programFolder()
{
    Startup& s = startup();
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
