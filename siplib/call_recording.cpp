#include "siplib/call_recording.h"

#include "audio/wav_header.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

constexpr uint64_t kBlockBytes = 2; // one 16-bit mono sample
constexpr size_t kCopyBytes = 64 * 1024;
// A WAV file counts its bytes in 32 bits; what a recording could not announce is not written.
constexpr uint64_t kMaxDataBytes = 0xFFFFFFFFull - orv::audio::kPlainWavHeaderSize;

} // namespace

CallRecording::CallRecording(std::string workFile, int sampleRate)
    : mWorkFile(std::move(workFile))
    , mSampleRate(sampleRate)
{
}

CallRecording::~CallRecording()
{
    follow();
    for (Target& target : mTargets)
        std::fclose(target.file);
    if (mWork)
        std::fclose(mWork);
    std::remove(mWorkFile.c_str());
}

bool CallRecording::wants(Kind kind) const
{
    return std::any_of(mTargets.begin(), mTargets.end(), [kind](const Target& t) { return t.kind == kind; });
}

void CallRecording::writeHeader(Target& target, int sampleRate)
{
    const auto header = orv::audio::MakePlainWavHeader(sampleRate, target.dataBytes);
    std::fseek(target.file, 0, SEEK_SET);
    std::fwrite(header.data(), 1, header.size(), target.file);
    std::fflush(target.file);
}

bool CallRecording::addTarget(Kind kind, const std::string& path)
{
    std::FILE* file = std::fopen(path.c_str(), "w+b");
    if (!file)
        return false;
    Target target{kind, file, 0};
    writeHeader(target, mSampleRate);
    // What the other files already hold: the recording serves them all from its start.
    if (mWork && mCopied > 0) {
        std::vector<char> buffer(kCopyBytes);
        std::fseek(mWork, 0, SEEK_SET);
        for (uint64_t done = 0; done < mCopied;) {
            const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), mCopied - done));
            const size_t got = std::fread(buffer.data(), 1, want, mWork);
            if (got == 0)
                break;
            std::fseek(file, 0, SEEK_END);
            std::fwrite(buffer.data(), 1, got, file);
            target.dataBytes += static_cast<uint32_t>(got);
            done += got;
        }
        writeHeader(target, mSampleRate);
    }
    mTargets.push_back(target);
    return true;
}

void CallRecording::append(const char* bytes, size_t count)
{
    for (Target& target : mTargets) {
        const size_t room = static_cast<size_t>(std::min<uint64_t>(count, kMaxDataBytes - target.dataBytes));
        if (room == 0)
            continue;
        // The samples first, then the header that counts them: a file cut between the two holds
        // a few bytes more than it announces, never fewer.
        std::fseek(target.file, 0, SEEK_END);
        std::fwrite(bytes, 1, room, target.file);
        std::fflush(target.file);
        target.dataBytes += static_cast<uint32_t>(room);
        writeHeader(target, mSampleRate);
    }
}

void CallRecording::copyFromWork(bool workClosed)
{
    if (!mWork)
        mWork = std::fopen(mWorkFile.c_str(), "rb");
    if (!mWork)
        return;
    std::fseek(mWork, 0, SEEK_END);
    const long end = std::ftell(mWork);
    if (end < 0)
        return;
    const uint64_t whole = static_cast<uint64_t>(end) - static_cast<uint64_t>(end) % kBlockBytes;
    if (whole <= mCopied)
        return;
    std::vector<char> buffer(kCopyBytes);
    std::fseek(mWork, static_cast<long>(mCopied), SEEK_SET);
    while (mCopied < whole) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), whole - mCopied));
        const size_t got = std::fread(buffer.data(), 1, want, mWork);
        if (got == 0)
            break;
        // Once closed, the work file begins with liblinphone's header where samples were; those
        // not copied before are lost, and stand as silence.
        if (workClosed && mCopied < orv::audio::kPlainWavHeaderSize) {
            const size_t header = static_cast<size_t>(orv::audio::kPlainWavHeaderSize - mCopied);
            std::memset(buffer.data(), 0, std::min(header, got));
        }
        append(buffer.data(), got);
        mCopied += got;
    }
}

void CallRecording::follow()
{
    if (!mTargets.empty())
        copyFromWork(false);
}

void CallRecording::finish(Kind kind, bool workClosed)
{
    copyFromWork(workClosed);
    for (auto it = mTargets.begin(); it != mTargets.end();) {
        if (it->kind == kind) {
            std::fclose(it->file);
            it = mTargets.erase(it);
        } else {
            ++it;
        }
    }
    if (mTargets.empty()) {
        if (mWork)
            std::fclose(mWork);
        mWork = nullptr;
        mCopied = 0;
        std::remove(mWorkFile.c_str());
    }
}
