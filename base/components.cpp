/*
 * Puts the program's helper files in place and judges whether they are current. NeedsUpdate reads
 * the version note beside a file in the program folder and compares it through compareVersions.
 * ExtractResource writes a copy carried in the Qt resources. InstallComponents copies the voice
 * box's two libraries from the driver subfolder when either one is missing from the program
 * folder.
 */
#include "base/components.h"

#include "base/startup.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

QString voiceBoxLibraryName()
{
    return QStringLiteral("libqnviccub.so");
}

QString voiceBoxBridgeName()
{
    return QStringLiteral("libbridge.so");
}

int compareVersions(const QString& a, const QString& b)
{
    const QStringList pa = a.split(QLatin1Char('.'));
    const QStringList pb = b.split(QLatin1Char('.'));
    for (int i = 0; i < 4; ++i) {
        const int x = pa.value(i).toInt();
        const int y = pb.value(i).toInt();
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

QString readComponentVersion(const QString& path)
{
    QFile note(path + QStringLiteral(".version"));
    if (!note.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(note.readAll()).trimmed();
}

bool NeedsUpdate(const QString& fileName, const QString& minimumVersion)
{
    const QString path = programFolder() + fileName;
    if (!QFileInfo::exists(path))
        return true;
    const QString version = readComponentVersion(path);
    if (version.isEmpty())
        return true;
    return compareVersions(version, minimumVersion) < 0;
}

bool ExtractResource(const QString& fileName)
{
    const QString baseName = QFileInfo(fileName).fileName();
    // Carried copies are stored under the upper-case base name, so "driver/x.so" looks for
    // ":/components/X.SO".
    QFile resource(QStringLiteral(":/components/") + baseName.toUpper());
    if (!resource.open(QIODevice::ReadOnly))
        return false;
    const bool fullPath = fileName.contains(QLatin1Char('/')) || fileName.contains(QLatin1Char(':'));
    const QString target = fullPath ? fileName : programFolder() + fileName;
    QFile::remove(target);
    QFile out(target);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    return out.write(resource.readAll()) == resource.size();
}

void InstallComponents()
{
    const QString folder = programFolder();
    const QString library = voiceBoxLibraryName();
    const QString bridge = voiceBoxBridgeName();
    if (QFileInfo::exists(folder + library) && QFileInfo::exists(folder + bridge))
        return;
    const QString driver = folder + QStringLiteral("driver") + QDir::separator();
    if (!QFileInfo::exists(driver))
        return;
    // Each target is removed first because QFile::copy does not overwrite an existing file. The
    // bridge is handled before the library.
    for (const QString& name : {bridge, library}) {
        QFile::remove(folder + name);
        QFile::copy(driver + name, folder + name);
    }
}
