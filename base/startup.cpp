/*
 * Keeps the single Startup record and works out the program and data folders on first use. The
 * results are stored in that record, so later calls return the same paths.
 */
#include "base/startup.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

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
        // Without a QCoreApplication, the current directory is used as the program folder.
        QString dir = QCoreApplication::instance() ? QCoreApplication::applicationDirPath()
                                                   : QDir::currentPath();
        s.programFolder = QDir::toNativeSeparators(dir) + QDir::separator();
    }
    return s.programFolder;
}

QString dataFolder()
{
    // Decided once: files must not move between two folders while the process runs.
    Startup& s = startupBeforeStart();
    if (s.dataFolder.isEmpty()) {
        const QString program = programFolder();
        // A writable program folder is used as it is; the check is made on the folder itself, not
        // on the files in it.
        if (QFileInfo(program).isWritable()) {
            s.dataFolder = program;
        } else {
            QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
            // An empty standard location falls back to ~/.local/share under the home folder.
            if (base.isEmpty())
                base = QDir::homePath() + QStringLiteral("/.local/share");
            const QString folder = base + QStringLiteral("/orvbox");
            QDir().mkpath(folder);
            s.dataFolder = QDir::toNativeSeparators(folder) + QDir::separator();
        }
    }
    return s.dataFolder;
}

bool dataFolderIsPerUser()
{
    return dataFolder() != programFolder();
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
