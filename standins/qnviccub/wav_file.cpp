/*
 * Reads RIFF/WAVE headers, decodes PCM, float, A-law or mu-law audio to mono 16-bit samples at the
 * line rate, and writes mono 16-bit PCM files at that rate. decodeToLine uses readWavInfo to find
 * the fmt and data chunks, checks the format, averages the channels to mono and resamples by
 * linear interpolation. WavWriter writes a header with a zero data size at open. It then rewrites
 * the RIFF and data sizes after every append and at close, so the file stays a valid WAV while it
 * grows.
 */
#include "standins/qnviccub/wav_file.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>

namespace linesim {
namespace {

// The WAVE_FORMAT_EXTENSIBLE tag, whose real format tag sits in the sub-format field.
constexpr uint16_t kExtensible = 0xFFFE;

// Little-endian reads and writes, independent of the host's byte order.
uint16_t le16(const unsigned char* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t le32(const unsigned char* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void putLe16(unsigned char* p, uint16_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

void putLe32(unsigned char* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Expands one G.711 A-law byte (format tag 6) to a 16-bit linear value.
int16_t alawToLinear(uint8_t a)
{
    a ^= 0x55;
    int t = (a & 0x0F) << 4;
    const int seg = (a & 0x70) >> 4;
    if (seg == 0)
        t += 8;
    else if (seg == 1)
        t += 0x108;
    else
        t = (t + 0x108) << (seg - 1);
    return static_cast<int16_t>((a & 0x80) ? t : -t);
}

// Expands one G.711 mu-law byte (format tag 7) to a 16-bit linear value.
int16_t mulawToLinear(uint8_t u)
{
    u = static_cast<uint8_t>(~u);
    int t = ((u & 0x0F) << 3) + 0x84;
    t <<= (u & 0x70) >> 4;
    return static_cast<int16_t>((u & 0x80) ? (0x84 - t) : (t - 0x84));
}

// One sample of one channel as a value in [-1, 1].
double sampleAt(const WavInfo& info, const unsigned char* p)
{
    switch (info.format) {
    case 1:
        switch (info.bitsPerSample) {
        // 8-bit PCM is unsigned with 128 as silence.
        case 8: return (static_cast<int>(p[0]) - 128) / 128.0;
        case 16: return static_cast<int16_t>(le16(p)) / 32768.0;
        // Shifting the 24-bit value to the top and back down sign-extends it, e.g. bytes 00 00 80
        // give -8388608 and so -1.0.
        case 24: return (static_cast<int32_t>(le32(p) << 8) >> 8) / 8388608.0;
        case 32: return static_cast<int32_t>(le32(p)) / 2147483648.0;
        }
        break;
    case 3: {
        const uint32_t bits = le32(p);
        float value;
        std::memcpy(&value, &bits, sizeof value);
        // Float samples beyond full scale are clamped to [-1, 1].
        return std::clamp(static_cast<double>(value), -1.0, 1.0);
    }
    case 6: return alawToLinear(p[0]) / 32768.0;
    case 7: return mulawToLinear(p[0]) / 32768.0;
    }
    // An unknown format or width reads as silence.
    return 0.0;
}

// The blockAlign check ensures each channel's sample starts inside its frame, given that
// decodeToLine offsets channel c by c times the sample size.
bool supported(const WavInfo& info)
{
    const uint16_t bits = info.bitsPerSample;
    const bool pcm = info.format == 1 && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
    const bool floating = info.format == 3 && bits == 32;
    const bool g711 = (info.format == 6 || info.format == 7) && bits == 8;
    // Rates outside what recorders write are refused: at 1 Hz a small file would resample to
    // thousands of times its size.
    return (pcm || floating || g711) && info.channels > 0 && info.sampleRate >= kMinSampleRate &&
           info.sampleRate <= kMaxSampleRate && info.blockAlign >= info.channels * (bits / 8);
}

}  // namespace

// Walks the chunks from byte 12. Returns true only when a fmt chunk appears before the data chunk;
// any chunk between them is skipped.
bool readWavInfo(const std::string& path, WavInfo& info)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    in.seekg(0, std::ios::end);
    const uint64_t fileSize = static_cast<uint64_t>(in.tellg());
    in.seekg(0);
    unsigned char head[12];
    if (!in.read(reinterpret_cast<char*>(head), sizeof head) || std::memcmp(head, "RIFF", 4) != 0 ||
        std::memcmp(head + 8, "WAVE", 4) != 0)
        return false;

    bool haveFormat = false;
    uint64_t offset = 12;
    while (offset + 8 <= fileSize) {
        unsigned char chunk[8];
        in.seekg(static_cast<std::streamoff>(offset));
        if (!in.read(reinterpret_cast<char*>(chunk), sizeof chunk))
            return false;
        const uint32_t size = le32(chunk + 4);
        const uint64_t body = offset + 8;
        if (std::memcmp(chunk, "fmt ", 4) == 0 && size >= 16) {
            unsigned char fmt[40] = {};
            // At most 40 bytes are read, the size of an extensible fmt chunk; the buffer is
            // zeroed, so shorter chunks leave trailing fields at 0.
            in.read(reinterpret_cast<char*>(fmt), std::min<uint32_t>(size, sizeof fmt));
            info.format = le16(fmt);
            info.channels = le16(fmt + 2);
            info.sampleRate = le32(fmt + 4);
            info.byteRate = le32(fmt + 8);
            info.blockAlign = le16(fmt + 12);
            info.bitsPerSample = le16(fmt + 14);
            if (info.format == kExtensible && size >= 40)
                info.format = le16(fmt + 24);  // first two bytes of the sub-format GUID
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            // A writer that never finished its header leaves 0 or 0xFFFFFFFF here: trust the file.
            const uint64_t available = fileSize - body;
            info.dataOffset = body;
            // E.g. a size of 0xFFFFFFFF at body 44 of a 1000-byte file gives 956 data bytes.
            info.dataBytes = (size == 0 || size > available) ? available : size;
            return haveFormat;
        }
        // Chunk bodies are padded to an even length: a 7-byte chunk at offset 12 puts the next one
        // at 12+8+7+1 = 28.
        offset = body + size + (size & 1);
    }
    return false;
}

// Fills samples and returns true, or sets error and returns false.
bool decodeToLine(const std::string& path, std::vector<int16_t>& samples, std::string& error)
{
    WavInfo info;
    if (!readWavInfo(path, info)) {
        error = "not a readable WAV file";
        return false;
    }
    if (!supported(info)) {
        error = "unsupported WAV format (want PCM, float, A-law or mu-law at 1000 to 384000 Hz)";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> data(info.dataBytes);
    in.seekg(static_cast<std::streamoff>(info.dataOffset));
    in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()));
    // Keeps only the bytes actually read, in case the file is shorter than the header claimed.
    data.resize(static_cast<size_t>(in.gcount()));

    const size_t bytesPerSample = info.bitsPerSample / 8;
    // A trailing partial frame is dropped.
    const size_t frames = data.size() / info.blockAlign;
    std::vector<double> mono(frames);
    for (size_t f = 0; f < frames; ++f) {
        double sum = 0;
        for (size_t c = 0; c < info.channels; ++c)
            sum += sampleAt(info, data.data() + f * info.blockAlign + c * bytesPerSample);
        mono[f] = sum / info.channels;
    }

    // Linear interpolation is enough for a far party's voice on a telephone line.
    const double step = static_cast<double>(info.sampleRate) / kLineRate;
    // A file at twice the line rate gives step 2, so 5 frames yield 2 output samples at positions
    // 0 and 2.
    const size_t outCount = frames == 0 ? 0 : static_cast<size_t>(frames / step);
    samples.resize(outCount);
    for (size_t i = 0; i < outCount; ++i) {
        const double pos = i * step;
        // Both neighbours are clamped to the last frame, so a position at the end reuses that
        // frame instead of reading past it.
        const size_t a = std::min(static_cast<size_t>(pos), frames - 1);
        const size_t b = std::min(a + 1, frames - 1);
        const double v = mono[a] + (mono[b] - mono[a]) * (pos - a);
        // Scaled to 16 bits, rounded and clamped, so -1.0 becomes -32767.
        samples[i] = static_cast<int16_t>(std::lround(std::clamp(v * 32767.0, -32768.0, 32767.0)));
    }
    // Also reached when the data chunk is empty or shorter than one frame.
    if (samples.empty()) {
        error = "the WAV file holds no audio";
        return false;
    }
    return true;
}

WavWriter::~WavWriter()
{
    close();
}

// Any file still open is closed first, which writes its sizes. The header is a mono 16-bit PCM
// header at the line rate with a block align of 2 and a byte rate of twice the rate.
bool WavWriter::open(const std::string& path)
{
    close();
    file_ = std::fopen(path.c_str(), "wb");
    if (!file_)
        return false;
    unsigned char header[44] = {};
    std::memcpy(header, "RIFF", 4);
    // 36 is the RIFF size of a file with no samples yet; writeSizes replaces it and the data size
    // as samples arrive.
    putLe32(header + 4, 36);
    std::memcpy(header + 8, "WAVEfmt ", 8);
    putLe32(header + 16, 16);
    putLe16(header + 20, 1);
    putLe16(header + 22, 1);
    putLe32(header + 24, kLineRate);
    putLe32(header + 28, kLineRate * 2);
    putLe16(header + 32, 2);
    putLe16(header + 34, 16);
    std::memcpy(header + 36, "data", 4);
    putLe32(header + 40, 0);
    std::fwrite(header, 1, sizeof header, file_);
    std::fflush(file_);
    samples_ = 0;
    return true;
}

// Samples are stored little-endian whatever the host's order.
void WavWriter::append(const int16_t* samples, size_t count)
{
    if (!file_ || count == 0)
        return;
    std::vector<unsigned char> bytes(count * 2);
    for (size_t i = 0; i < count; ++i)
        putLe16(bytes.data() + 2 * i, static_cast<uint16_t>(samples[i]));
    std::fwrite(bytes.data(), 1, bytes.size(), file_);
    // Data reaches the system before the header counts it, so a killed process leaves a header
    // that never promises more than the file holds.
    std::fflush(file_);
    samples_ += count;
    writeSizes();
}

// The data size is capped so the RIFF size, data plus 36, still fits in 32 bits. The position then
// goes back to the end of the file so the next append continues after the data.
void WavWriter::writeSizes()
{
    const uint64_t dataBytes = std::min<uint64_t>(samples_ * 2, 0xFFFFFFFFull - 36);
    unsigned char size[4];
    putLe32(size, static_cast<uint32_t>(dataBytes + 36));
    std::fseek(file_, 4, SEEK_SET);
    std::fwrite(size, 1, 4, file_);
    putLe32(size, static_cast<uint32_t>(dataBytes));
    std::fseek(file_, 40, SEEK_SET);
    std::fwrite(size, 1, 4, file_);
    std::fseek(file_, 0, SEEK_END);
    std::fflush(file_);
}

// The sizes are written before the file is closed, and file_ is cleared, so a second call or the
// destructor does nothing.
void WavWriter::close()
{
    if (!file_)
        return;
    writeSizes();
    std::fclose(file_);
    file_ = nullptr;
}

}  // namespace linesim
