#pragma once
// WAV files: reading the header of a played file, decoding a far-party audio file to the line's
// format, and writing recordings that stay valid while they grow.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace linesim {

inline constexpr int kLineRate = 8000;  // the line's audio: 16-bit signed mono PCM at 8000 Hz
inline constexpr uint32_t kMinSampleRate = 1000;   // the rates a file may have to be decoded
inline constexpr uint32_t kMaxSampleRate = 384000;

struct WavInfo {
    uint16_t format = 0;  // 1 PCM, 3 float, 6 A-law, 7 mu-law (the sub-format of an extensible file)
    uint16_t channels = 0;
    uint32_t sampleRate = 0;
    uint32_t byteRate = 0;
    uint16_t blockAlign = 0;
    uint16_t bitsPerSample = 0;
    uint64_t dataOffset = 0;
    uint64_t dataBytes = 0;  // clipped to what the file holds
};

// False when the file is not a RIFF/WAVE file with "fmt " and "data" chunks.
bool readWavInfo(const std::string& path, WavInfo& info);

// Reads a WAV file into line samples: PCM (8, 16, 24, 32 bit), 32-bit float, A-law or mu-law,
// any channel count (mixed down) and any rate (resampled). False with a reason otherwise.
bool decodeToLine(const std::string& path, std::vector<int16_t>& samples, std::string& error);

// A 16-bit mono 8000 Hz recording. The header is written first and its sizes are brought up to
// date after every append, so the file is a playable WAV at every moment.
class WavWriter {
public:
    ~WavWriter();

    bool open(const std::string& path);
    void append(const int16_t* samples, size_t count);
    void close();
    uint64_t sampleCount() const { return samples_; }

private:
    void writeSizes();

    std::FILE* file_ = nullptr;
    uint64_t samples_ = 0;
};

}  // namespace linesim
