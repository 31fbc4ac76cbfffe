#include "siplib/work_folder.h"

#include <cerrno>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int openLock(const std::string& folder, int flags)
{
    return ::open((folder + '/' + WorkFolder::kLockName).c_str(), flags | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0600);
}

// A folder of ours that no one holds: a real directory (never a link someone else planted) of
// this user, old enough, whose lock can be taken or that never had one.
bool abandoned(const std::string& folder, int graceSeconds, int& lock)
{
    struct stat info{};
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
        return false;
    if (std::time(nullptr) - info.st_mtime < graceSeconds)
        return false;
    lock = openLock(folder, 0);
    if (lock < 0)
        return errno == ENOENT;
    return ::flock(lock, LOCK_EX | LOCK_NB) == 0;
}

} // namespace

int WorkFolder::sweepAbandoned(const std::string& parent, int graceSeconds)
{
    DIR* dir = ::opendir(parent.c_str());
    if (!dir)
        return 0;
    int removed = 0;
    const std::string prefix = kPrefix;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.compare(0, prefix.size(), prefix) != 0)
            continue;
        const std::string folder = parent + '/' + name;
        int lock = -1;
        if (abandoned(folder, graceSeconds, lock)) {
            std::error_code ec;
            std::filesystem::remove_all(folder, ec);
            removed += ec ? 0 : 1;
        }
        if (lock >= 0)
            ::close(lock);
    }
    ::closedir(dir);
    return removed;
}

bool WorkFolder::create(const std::string& parent)
{
    remove();
    sweepAbandoned(parent);
    std::string pattern = parent + '/' + kPrefix + "XXXXXX";
    if (!::mkdtemp(pattern.data()))
        return false;
    mPath = pattern;
    // Close-on-exec: a program the service starts must not keep the folder alive.
    mLock = openLock(mPath, O_CREAT | O_EXCL);
    if (mLock < 0 || ::flock(mLock, LOCK_EX | LOCK_NB) != 0) {
        remove();
        return false;
    }
    return true;
}

void WorkFolder::remove()
{
    if (!mPath.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(mPath, ec);
        mPath.clear();
    }
    if (mLock >= 0) {
        ::close(mLock);
        mLock = -1;
    }
}
