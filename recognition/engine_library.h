#pragma once
#include <QLibrary>
#include <QString>

// A recogniser's vendor library, loaded at run time by file name from the program folder. A
// missing library is the same failure as on a machine without the vendor's files.
class EngineLibrary {
public:
    static constexpr int kLoaded = 0;
    static constexpr int kFileMissing = 2;   // as ENOENT
    static constexpr int kNotLoadable = 8;   // as ENOEXEC: wrong file, or a routine missing

    // "libmsc.so" and the like; the folder is the program folder.
    explicit EngineLibrary(const QString& fileName);
    // Loads the library file once; kLoaded or the reason it failed (also written to the trace).
    // isLoaded() turns true once its routines are resolved as well.
    int load();
    bool isLoaded() const { return mLoaded; }
    QString fileName() const { return mFileName; }

    // Resolves every routine of a table; false (and a trace line) when one is missing.
    template <typename Fn>
    bool resolve(Fn& slot, const char* name)
    {
        slot = reinterpret_cast<Fn>(mLibrary.resolve(name));
        if (!slot)
            traceMissing(name);
        return slot != nullptr;
    }
    // Marks the library usable once its routines are all resolved.
    void setResolved(bool all) { mLoaded = all; }

private:
    void traceMissing(const char* name) const;

    QString mFileName;
    QLibrary mLibrary;
    bool mLoaded = false;
};

// Reads a library's NUL-filled output buffer back: up to the first NUL, trimmed.
QString readBackBuffer(const QByteArray& buffer);
