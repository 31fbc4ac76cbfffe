#pragma once

#include <string>

// The library's scratch folder: liblinphone's databases and DTLS identity, the tones it plays and
// the recordings under way. The folder holds a lock for as long as its owner lives, so a start
// can tell a folder whose owner was killed (another instance ends the old one with SIGKILL) from
// a live one, and clears it: nothing of a dead line, its key included, stays behind in /tmp.
class WorkFolder {
public:
    WorkFolder() = default;
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;
    ~WorkFolder() { remove(); }

    // Clears abandoned folders of this user, then makes and locks a new one; false when it
    // cannot.
    bool create(const std::string& parent = "/tmp");
    void remove();
    const std::string& path() const { return mPath; }

    // Removes the folders under the parent that no live process holds. A folder younger than
    // the grace may still be being set up by its owner and is left alone.
    static int sweepAbandoned(const std::string& parent, int graceSeconds = kGraceSeconds);

    static constexpr const char* kPrefix = "pjsip_pb-";
    static constexpr const char* kLockName = ".owner";
    static constexpr int kGraceSeconds = 60;

private:
    std::string mPath;
    int mLock = -1;
};
