#include "platform/platform.h"

#include <QByteArray>
#include <QDir>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

void ensureRuntimeDir()
{
    const char* current = std::getenv("XDG_RUNTIME_DIR");
    if (current && *current)
        return;
    const QByteArray path = QDir::tempPath().toLocal8Bit() + "/orvbox-runtime-" + QByteArray::number(getuid());
    mkdir(path.constData(), 0700);
    // A folder that another user made first, or a link, is not ours: Qt then falls back alone.
    struct stat info{};
    if (lstat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid())
        return;
    if ((info.st_mode & 0777) != 0700 && chmod(path.constData(), 0700) != 0)
        return;
    setenv("XDG_RUNTIME_DIR", path.constData(), 1);
}

} // namespace platform
