#pragma once
// Readers under test that take a path get the input through a memory-backed file, rewritten for
// every run; nothing touches the disk.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

class FuzzInputFile {
public:
    FuzzInputFile()
        : mFd(memfd_create("fuzz-input", MFD_CLOEXEC))
        , mPath("/proc/self/fd/" + std::to_string(mFd))
    {
    }
    const std::string& write(const uint8_t* data, size_t size)
    {
        if (ftruncate(mFd, 0) != 0 || pwrite(mFd, data, size, 0) != static_cast<ssize_t>(size))
            __builtin_trap();
        return mPath;
    }

private:
    int mFd;
    std::string mPath;
};
