/*
 * Defines the built-in recogniser credentials, left empty, and the two default paths: a per-user
 * records folder, falling back to the home folder, and a user-words file for development builds
 * only.
 */
#include "base/working_values.h"

#include "base/startup.h"

#include <QDir>
#include <QStandardPaths>

const RecognizerCredentials kBuiltInRecognizerCredentials{};

QString defaultRecordFolder()
{
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        base = QDir::homePath();
    return QDir::toNativeSeparators(base + QStringLiteral("/Lorvix/Records/"));
}

QString defaultUserWordsFile()
{
    if (!startup().developmentBuild)
        return {};
    return dataFolder() + QStringLiteral("client") + QDir::separator() + QStringLiteral("qestions.json");
}
