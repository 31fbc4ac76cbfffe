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

volatile sig_atomic_t gFaultSignal = 0;
// The clean-up a fault runs is not limited to what is safe in a signal handler: interrupted
// inside the allocator or a lock it can wait forever. It gets this long before the process
// ends regardless.
constexpr unsigned kFaultCleanupSeconds = 3;

void onCleanupOverdue(int)
{
    _exit(128 + gFaultSignal);
}

void onFatalSignal(int sig)
{
    // A second fault while handling the first ends the process straight away.
    if (!gInFault) {
        gInFault = 1;
        gFaultSignal = sig;
        struct sigaction overdue{};
        overdue.sa_handler = onCleanupOverdue;
        sigemptyset(&overdue.sa_mask);
        sigaction(SIGALRM, &overdue, nullptr);
        alarm(kFaultCleanupSeconds);
        if (gOnFault)
            gOnFault();
    }
    // A supervisor must be able to tell a crash from a normal close: the shell's code for a
    // process ended by the signal.
    _exit(128 + sig);
}
} // namespace

InstanceLock acquireSingleInstance(const QString& folder, const QString& lockName, QString* error)
{
    static QLockFile* lock = nullptr;
    if (lock)
        return InstanceLock::Acquired;
    auto* candidate = new QLockFile(QDir(folder).filePath(lockName));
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

namespace {

// Visits every other process with its executable's path and its first argument, until visit
// returns true; true when it did. Processes of other users show no executable, only arguments.
template <typename Visit>
bool anyOtherProcess(Visit visit)
{
    DIR* proc = opendir("/proc");
    if (!proc)
        return false;
    const pid_t self = getpid();
    bool stopped = false;
    while (dirent* entry = readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0 || pid == self)
            continue;
        char path[64];
        char text[4096];
        std::snprintf(path, sizeof path, "/proc/%d/exe", pid);
        const ssize_t len = readlink(path, text, sizeof text - 1);
        const QByteArray executable = len > 0 ? QByteArray(text, static_cast<qsizetype>(len)) : QByteArray();
        std::snprintf(path, sizeof path, "/proc/%d/cmdline", pid);
        QByteArray firstArgument;
        if (FILE* cmdline = std::fopen(path, "rb")) {
            const size_t read = std::fread(text, 1, sizeof text - 1, cmdline);
            std::fclose(cmdline);
            text[read] = '\0';
            firstArgument = QByteArray(text); // up to the first NUL
        }
        if (visit(pid, executable, firstArgument)) {
            stopped = true;
            break;
        }
    }
    closedir(proc);
    return stopped;
}

} // namespace

void endOtherInstances(const QString& name)
{
    anyOtherProcess([&name](pid_t pid, const QByteArray& executable, const QByteArray&) {
        if (!executable.isEmpty() && QString::fromLocal8Bit(executable).endsWith(name, Qt::CaseInsensitive))
            kill(pid, SIGKILL);
        return false;
    });
}

bool programRunning(const QString& fileName)
{
    const auto sameName = [&fileName](const QByteArray& path) {
        return !path.isEmpty()
               && QString::fromLocal8Bit(path.mid(path.lastIndexOf('/') + 1)).compare(fileName, Qt::CaseInsensitive) == 0;
    };
    // A program started under another name (a wrapper, a script) shows it as its first argument.
    return anyOtherProcess([&sameName](pid_t, const QByteArray& executable, const QByteArray& firstArgument) {
        return sameName(executable) || sameName(firstArgument);
    });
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
