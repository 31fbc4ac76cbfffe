#include "platform/platform.h"

#include <QDir>
#include <QLockFile>
#include <QString>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <cerrno>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

namespace {
void (*gOnFault)() = nullptr;
volatile sig_atomic_t gInFault = 0;

void onFatalSignal(int sig)
{
    // A second fault while handling the first ends the process straight away.
    if (!gInFault) {
        gInFault = 1;
        if (gOnFault)
            gOnFault();
    }
    // A supervisor must be able to tell a crash from a normal close: the shell's code for a
    // process ended by the signal.
    _exit(128 + sig);
}
} // namespace

InstanceLock acquireSingleInstance(const QString& programFolder, QString* error)
{
    static QLockFile* lock = nullptr;
    if (lock)
        return InstanceLock::Acquired;
    auto* candidate = new QLockFile(QDir(programFolder).filePath(QStringLiteral("orvbox.lock")));
    candidate->setStaleLockTime(0);
    if (!candidate->tryLock(0)) {
        const QLockFile::LockError reason = candidate->error();
        delete candidate;
        if (reason == QLockFile::LockFailedError)
            return InstanceLock::HeldByAnother;
        if (error)
            *error = reason == QLockFile::PermissionError ? QStringLiteral("permission denied")
                                                          : QStringLiteral("the lock file cannot be written");
        return InstanceLock::Failed;
    }
    lock = candidate;
    return InstanceLock::Acquired;
}

void endOtherInstances(const QString& name)
{
    DIR* proc = opendir("/proc");
    if (!proc)
        return;
    const pid_t self = getpid();
    while (dirent* entry = readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0 || pid == self)
            continue;
        char link[64];
        std::snprintf(link, sizeof link, "/proc/%d/exe", pid);
        char target[4096];
        const ssize_t len = readlink(link, target, sizeof target - 1);
        if (len <= 0)
            continue;
        target[len] = '\0';
        if (QString::fromLocal8Bit(target).endsWith(name, Qt::CaseInsensitive))
            kill(pid, SIGKILL);
    }
    closedir(proc);
}

bool programRunning(const QString& fileName)
{
    DIR* proc = opendir("/proc");
    if (!proc)
        return false;
    const auto sameName = [&fileName](const QByteArray& path) {
        const qsizetype slash = path.lastIndexOf('/');
        return QString::fromLocal8Bit(path.mid(slash + 1)).compare(fileName, Qt::CaseInsensitive) == 0;
    };
    bool found = false;
    while (!found) {
        dirent* entry = readdir(proc);
        if (!entry)
            break;
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0)
            continue;
        char link[64];
        std::snprintf(link, sizeof link, "/proc/%d/exe", pid);
        char target[4096];
        const ssize_t len = readlink(link, target, sizeof target - 1);
        if (len > 0 && sameName(QByteArray(target, static_cast<qsizetype>(len)))) {
            found = true;
            break;
        }
        // A program started under another name (a wrapper, a script) shows it as its first argument.
        std::snprintf(link, sizeof link, "/proc/%d/cmdline", pid);
        if (FILE* cmdline = std::fopen(link, "rb")) {
            const size_t read = std::fread(target, 1, sizeof target - 1, cmdline);
            std::fclose(cmdline);
            target[read] = '\0';
            found = read > 0 && sameName(QByteArray(target));
        }
    }
    closedir(proc);
    return found;
}

void lowerToIdlePriority()
{
    setpriority(PRIO_PROCESS, 0, 19);
}

void installFaultHandler(void (*onFault)())
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    gOnFault = onFault;
    // An alternate stack lets the handler run after a stack overflow too.
    static char altStack[64 * 1024];
    stack_t ss{};
    ss.ss_sp = altStack;
    ss.ss_size = sizeof altStack;
    sigaltstack(&ss, nullptr);
    struct sigaction sa{};
    sa.sa_handler = onFatalSignal;
    sa.sa_flags = SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT})
        sigaction(sig, &sa, nullptr);
}

Accepted acceptConnection(qintptr listeningDescriptor)
{
    for (;;) {
        const int fd = accept4(static_cast<int>(listeningDescriptor), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0)
            return {Accepted::Result::Connection, fd};
        switch (errno) {
        case EINTR:
        case ECONNABORTED: // the peer gave up while waiting: take the next one
            continue;
        case EAGAIN:
#if EAGAIN != EWOULDBLOCK
        case EWOULDBLOCK:
#endif
            return {Accepted::Result::NoneWaiting, -1};
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ENOMEM:
            return {Accepted::Result::OutOfDescriptors, -1};
        default:
            return {Accepted::Result::Failed, -1};
        }
    }
}

void closeDescriptor(int descriptor)
{
    ::close(descriptor);
}

bool hasDisplay()
{
    return std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY");
}

void exitNow(int code)
{
    _exit(code);
}

} // namespace platform
