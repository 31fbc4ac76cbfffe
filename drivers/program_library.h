#pragma once
#include <QLibrary>
#include <QString>

// Vendor libraries are files in the program folder, loaded by name; `what` names the library in
// the trace.
enum class LibraryLoad { Loaded, Missing, Unloadable };
LibraryLoad loadProgramLibrary(QLibrary& library, const QString& fileName, const QString& what);

void traceMissingRoutine(const QString& what, const char* name);

// Resolves one routine into slot; a missing routine is traced.
template <typename Fn>
bool resolveRoutine(QLibrary& library, Fn& slot, const char* name, const QString& what)
{
    slot = reinterpret_cast<Fn>(library.resolve(name));
    if (!slot)
        traceMissingRoutine(what, name);
    return slot != nullptr;
}
