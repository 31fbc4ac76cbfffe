#include "platform/platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QStandardPaths>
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

// What /proc shows of another process: its executable's path (empty for other users' processes)
// and its arguments, the first one included.
struct ProcessView {
    pid_t pid = 0;
    QByteArray executable;
    QList<QByteArray> arguments;
};

QByteArray readLink(const char* path)
{
    char text[4096];
    const ssize_t len = readlink(path, text, sizeof text - 1);
    return len > 0 ? QByteArray(text, static_cast<qsizetype>(len)) : QByteArray();
}

// Visits every other process until visit returns true; true when it did.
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
        ProcessView view;
        view.pid = pid;
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%d/exe", pid);
        view.executable = readLink(path);
        std::snprintf(path, sizeof path, "/proc/%d/cmdline", pid);
        if (FILE* cmdline = std::fopen(path, "rb")) {
            // The first few kilobytes hold every argument that is looked at.
            char text[4096];
            const size_t read = std::fread(text, 1, sizeof text, cmdline);
            std::fclose(cmdline);
            view.arguments = QByteArray(text, static_cast<qsizetype>(read)).split('\0');
            if (!view.arguments.isEmpty() && view.arguments.last().isEmpty())
                view.arguments.removeLast();
        }
        if (visit(view)) {
            stopped = true;
            break;
        }
    }
    closedir(proc);
    return stopped;
}

QString canonicalPath(const QString& path)
{
    return path.isEmpty() ? QString() : QFileInfo(path).canonicalFilePath();
}

// The executables that run a script: the program of its "#!" line, and for "#!/usr/bin/env X"
// also X as found on PATH. Empty when the file is not a script.
QStringList scriptInterpreters(const QString& script)
{
    QFile file(script);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray line = file.readLine(256).trimmed();
    if (!line.startsWith("#!"))
        return {};
    const QList<QByteArray> words = line.mid(2).simplified().split(' ');
    QStringList interpreters{canonicalPath(QString::fromLocal8Bit(words.value(0)))};
    if (QFileInfo(QString::fromLocal8Bit(words.value(0))).fileName() == QLatin1String("env") && words.size() > 1)
        interpreters << canonicalPath(QStandardPaths::findExecutable(QString::fromLocal8Bit(words.value(1))));
    interpreters.removeAll(QString());
    return interpreters;
}

// The script a process of an interpreter runs: its first argument after the program that is not
// an option (the second for env, whose first names the interpreter), as an absolute path.
QString scriptArgument(const ProcessView& process)
{
    int wanted = QFileInfo(QString::fromLocal8Bit(process.executable)).fileName() == QLatin1String("env") ? 2 : 1;
    for (qsizetype i = 1; i < process.arguments.size(); ++i) {
        const QByteArray& argument = process.arguments[i];
        if (argument.startsWith('-') || --wanted > 0)
            continue;
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%d/cwd", process.pid);
        return canonicalPath(QDir(QString::fromLocal8Bit(readLink(path))).absoluteFilePath(QString::fromLocal8Bit(argument)));
    }
    return QString();
}

} // namespace

void endOtherInstances(const QString& name)
{
    anyOtherProcess([&name](const ProcessView& process) {
        if (!process.executable.isEmpty() && QString::fromLocal8Bit(process.executable).endsWith(name, Qt::CaseInsensitive))
            kill(process.pid, SIGKILL);
        return false;
    });
}

bool programRunning(const QString& program)
{
    const QString fileName = QFileInfo(program).fileName();
    if (fileName.isEmpty())
        return false;
    const auto sameName = [&fileName](const QByteArray& path) {
        return !path.isEmpty()
               && QString::fromLocal8Bit(path.mid(path.lastIndexOf('/') + 1)).compare(fileName, Qt::CaseInsensitive) == 0;
    };
    const QString script = canonicalPath(program);
    const QStringList interpreters = script.isEmpty() ? QStringList() : scriptInterpreters(script);
    return anyOtherProcess([&](const ProcessView& process) {
        // A program started under another name (a wrapper) shows it as its first argument.
        if (sameName(process.executable) || sameName(process.arguments.value(0)))
            return true;
        // A script runs as its interpreter, with the script's path among the arguments.
        return !interpreters.isEmpty() && interpreters.contains(canonicalPath(QString::fromLocal8Bit(process.executable)))
               && scriptArgument(process) == script;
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
