#pragma once
// A call's recording as the files asked for see it. liblinphone writes the call's samples into a
// work file of its own and only puts a header on it when it closes, over the first samples and
// with sizes that claim more than the file holds. So the samples are copied out while the call
// runs into every file asked for, whose header is rewritten with each copy: at any moment, even
// after the process was killed, each file is a valid WAV holding the call up to a fraction of a
// second before.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

class CallRecording {
public:
    enum Kind { Normal = 0, WholeCall = 1 };

    // workFile: where liblinphone records the call; the samples: 16-bit mono at sampleRate.
    CallRecording(std::string workFile, int sampleRate);
    ~CallRecording();
    CallRecording(const CallRecording&) = delete;
    CallRecording& operator=(const CallRecording&) = delete;

    // Starts the file at path with everything recorded so far; false when it cannot be written.
    bool addTarget(Kind kind, const std::string& path);
    bool wants(Kind kind) const;
    bool wanted() const { return !mTargets.empty(); }
    // Copies what liblinphone wrote since the last turn into every file.
    void follow();
    // Brings the files of the kind up to date and closes them. workClosed: liblinphone stopped
    // recording, so its work file is complete and begins with its own header. Once no file is
    // left, the work file is removed: a later recording of the call starts afresh.
    void finish(Kind kind, bool workClosed);

private:
    struct Target {
        Kind kind;
        std::FILE* file;
        uint32_t dataBytes;
    };

    // Appends the bytes to every file, then rewrites each header to count them.
    void append(const char* bytes, size_t count);
    void copyFromWork(bool workClosed);
    static void writeHeader(Target& target, int sampleRate);

    std::string mWorkFile;
    int mSampleRate;
    std::FILE* mWork = nullptr;
    uint64_t mCopied = 0; // bytes of the work file already in the files
    std::vector<Target> mTargets;
};
