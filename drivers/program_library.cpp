/*
 * Loads a vendor library from the program folder and tells which of three outcomes occurred. Each
 * failure is traced with the path or with Qt's error text; missing routines are traced by name for
 * resolveRoutine.
 */
#include "drivers/program_library.h"

#include "base/log.h"
#include "base/startup.h"

#include <QFileInfo>

LibraryLoad loadProgramLibrary(QLibrary& library, const QString& fileName, const QString& what)
{
    const QString path = programFolder() + fileName;
    if (!QFileInfo::exists(path)) {
        Trace(what + QStringLiteral(" missing: ") + path);
        return LibraryLoad::Missing;
    }
    library.setFileName(path);
    if (!library.load()) {
        Trace(what + QStringLiteral(" not loaded: ") + library.errorString());
        return LibraryLoad::Unloadable;
    }
    return LibraryLoad::Loaded;
}

void traceMissingRoutine(const QString& what, const char* name)
{
    Trace(what + QStringLiteral(" lacks ") + QLatin1String(name));
}
