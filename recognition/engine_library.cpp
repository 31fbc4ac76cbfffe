/*
 * Maps vendor recogniser libraries from the program folder on demand and reads text out of their
 * fixed buffers. load only maps the file; callers resolve routines through the header's template
 * and then call setResolved to mark the library usable.
 */
#include "recognition/engine_library.h"

#include "base/log.h"
#include "base/startup.h"
#include "base/text_codec.h"

#include <QFileInfo>

EngineLibrary::EngineLibrary(const QString& fileName)
    : mFileName(fileName)
{
}

int EngineLibrary::load()
{
    // Once mapped, later calls return kLoaded without checking the file again.
    if (mLibrary.isLoaded())
        return kLoaded;
    const QString path = programFolder() + mFileName;
    if (!QFileInfo::exists(path)) {
        Trace(QStringLiteral("recogniser library missing: ") + path);
        return kFileMissing;
    }
    mLibrary.setFileName(path);
    // The vendors' libraries keep threads of their own: they stay mapped until the process ends.
    mLibrary.setLoadHints(QLibrary::PreventUnloadHint);
    if (!mLibrary.load()) {
        Trace(QStringLiteral("recogniser library not loaded: ") + mLibrary.errorString());
        return kNotLoadable;
    }
    return kLoaded;
}

void EngineLibrary::traceMissing(const char* name) const
{
    Trace(mFileName + QStringLiteral(" lacks ") + QLatin1String(name));
}

// A buffer "ok \0junk" gives "ok"; a buffer with no NUL is decoded whole.
QString readBackBuffer(const QByteArray& buffer)
{
    const qsizetype end = buffer.indexOf('\0');
    return decodeIncoming(end < 0 ? buffer : buffer.left(end)).trimmed();
}
