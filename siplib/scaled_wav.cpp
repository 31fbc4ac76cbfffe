/*
 * Copies the tail of a 16-bit PCM WAV file with every sample multiplied by a gain. The whole
 * source is read into memory and its chunks are walked to find the format and the samples. The
 * header bytes up to the samples are copied unchanged, and the remaining sample bytes are scaled.
 * The RIFF and data sizes are then rewritten to the new length.
 */
#include "siplib/scaled_wav.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

// Prompts are short; a file beyond this is not read into memory.
constexpr size_t kMaxFileBytes = 64u * 1024 * 1024;

uint32_t le32(const std::vector<char>& b, size_t at)
{
    uint32_t v = 0;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

uint16_t le16(const std::vector<char>& b, size_t at)
{
    uint16_t v = 0;
    std::memcpy(&v, b.data() + at, 2);
    return v;
}

void put32(std::vector<char>& b, size_t at, uint32_t v)
{
    std::memcpy(b.data() + at, &v, 4);
}

} // namespace

bool writeScaledTail(const std::string& source, double fromSeconds, int levelPercent, const std::string& target)
{
    std::ifstream in(source, std::ios::binary);
    if (!in)
        return false;
    in.seekg(0, std::ios::end);
    // A failed tellg gives -1. That is clamped to 0 here and rejected by the 44-byte minimum
    // below.
    const auto size = static_cast<size_t>(std::max<std::streamoff>(0, in.tellg()));
    if (size < 44 || size > kMaxFileBytes)
        return false;
    in.seekg(0);
    std::vector<char> file(size);
    in.read(file.data(), static_cast<std::streamsize>(size));
    if (std::memcmp(file.data(), "RIFF", 4) != 0 || std::memcmp(file.data() + 8, "WAVE", 4) != 0)
        return false;

    // Walk the chunks for the format and the samples.
    size_t fmt = 0, data = 0, dataSize = 0;
    // Each chunk is an 8-byte id and size, then a body padded to an even length. The walk stops at
    // the first data chunk. Its size is cut to the bytes actually present, so a truncated file
    // still yields what it holds.
    for (size_t at = 12; at + 8 <= size;) {
        const uint32_t chunk = le32(file, at + 4);
        if (std::memcmp(file.data() + at, "fmt ", 4) == 0 && chunk >= 16 && at + 8 + 16 <= size)
            fmt = at + 8;
        if (std::memcmp(file.data() + at, "data", 4) == 0) {
            data = at + 8;
            dataSize = std::min<size_t>(chunk, size - data);
            break;
        }
        at += 8 + chunk + (chunk & 1);
    }
    // Format tag 1 means PCM; the value at offset 14 is the bits per sample, which must be 16.
    if (!fmt || !data || le16(file, fmt) != 1 || le16(file, fmt + 14) != 16)
        return false;
    const uint32_t byteRate = le32(file, fmt + 8);
    const uint16_t blockAlign = std::max<uint16_t>(2, le16(file, fmt + 12));
    // For example, 8 kHz mono has a byteRate of 16000, so fromSeconds 1.5 gives a skip of 24000
    // bytes. Rounding down to blockAlign keeps the start on a whole frame.
    size_t skip = static_cast<size_t>(std::max(0.0, fromSeconds) * byteRate);
    skip -= skip % blockAlign;
    if (skip >= dataSize)
        return false;

    const size_t left = dataSize - skip;
    std::vector<char> out(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(data));
    out.resize(data + left);
    // A levelPercent of 50 gives a gain of 0.5, so sample 1000 becomes 500. At 400, sample 20000
    // would be 80000 and is clamped to 32767.
    const double gain = std::clamp(levelPercent, 0, 400) / 100.0;
    for (size_t i = 0; i + 1 < left; i += 2) {
        int16_t sample = 0;
        std::memcpy(&sample, file.data() + data + skip + i, 2);
        const auto scaled = static_cast<int16_t>(std::clamp(sample * gain, -32768.0, 32767.0));
        std::memcpy(out.data() + data + i, &scaled, 2);
    }
    // The RIFF size counts everything after its own 8-byte header. The data chunk's size field
    // sits in the 4 bytes just before the samples.
    put32(out, 4, static_cast<uint32_t>(out.size() - 8));
    put32(out, data - 4, static_cast<uint32_t>(left));
    std::ofstream file2(target, std::ios::binary | std::ios::trunc);
    file2.write(out.data(), static_cast<std::streamsize>(out.size()));
    return static_cast<bool>(file2);
}
