#pragma once
#include <QString>
#include <QtGlobal>

// The few calls that differ between operating systems.
namespace platform {

enum class InstanceLock { Acquired, HeldByAnother, Failed };
// Holds the lock file lockName in folder for the life of the process. HeldByAnother: another
// process holds that lock; Failed: the lock file cannot be written (error says why).
InstanceLock acquireSingleInstance(const QString& folder, const QString& lockName, QString* error);
// Ends every other process whose executable name ends with name (development builds only).
void endOtherInstances(const QString& name);
// True when another process on this machine runs this program: its executable's or its first
// argument's file name is the program's, compared without regard to case; or the program is a
// script ("#!" line) and a process of its interpreter has the script's path as its first argument
// that is not an option.
bool programRunning(const QString& program);
// The lowest scheduling priority: the service waits all day and must never compete.
void lowerToIdlePriority();
// Fatal signals run onFault once (best effort), then the process ends with exit code 128 plus
// the signal's number.
void installFaultHandler(void (*onFault)());
// One pending connection taken from a listening socket, without blocking.
struct Accepted {
    enum class Result { Connection, NoneWaiting, OutOfDescriptors, Failed };
    Result result = Result::Failed;
    int descriptor = -1;
};
Accepted acceptConnection(qintptr listeningDescriptor);
void closeDescriptor(int descriptor);

// True when a desktop session is there to show windows.
bool hasDisplay();
// Without XDG_RUNTIME_DIR (a service manager, cron, a container) Qt warns on every start and
// falls back on its own; a private folder of this user is set instead.
void ensureRuntimeDir();
// Ends the process at once, with no further clean-up.
[[noreturn]] void exitNow(int code);

} // namespace platform
