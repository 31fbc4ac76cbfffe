/*
 * Builds 16-bit mono PCM samples at 8000 Hz in memory and writes them as a WAV file with a 44-byte
 * header. appendTone adds a sine burst, or silence for 0 Hz, whose phase starts at zero each time.
 * The tone writers repeat one cadence until at least kToneSeconds of samples exist, so a file can
 * run up to one cadence longer.
 */
#include "siplib/tone_wav.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

constexpr int kRate = 8000;
constexpr int kToneSeconds = 30;
constexpr double kAmplitude = 0.3 * 32767; // about -10 dBFS: plain, not startling
constexpr double kPi = 3.14159265358979323846;

bool writeWav(const std::string& path, const std::vector<int16_t>& samples)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    // Two bytes per sample. The busy tone's 43 cadences of 5600 samples give 240800 samples and
    // 481600 data bytes. The RIFF size adds the 36 header bytes that follow it.
    const auto dataBytes = static_cast<uint32_t>(samples.size() * 2);
    const auto u32 = [f](uint32_t v) { std::fwrite(&v, 4, 1, f); };
    const auto u16 = [f](uint16_t v) { std::fwrite(&v, 2, 1, f); };
    std::fwrite("RIFF", 1, 4, f);
    u32(36 + dataBytes);
    std::fwrite("WAVEfmt ", 1, 8, f);
    // The fmt chunk: 16 bytes long, PCM format 1, one channel, the rate, a byte rate of rate×2,
    // block align 2, and 16 bits per sample.
    u32(16);
    u16(1);
    u16(1);
    u32(kRate);
    u32(kRate * 2);
    u16(2);
    u16(16);
    std::fwrite("data", 1, 4, f);
    u32(dataBytes);
    std::fwrite(samples.data(), 2, samples.size(), f);
    return std::fclose(f) == 0;
}

void appendTone(std::vector<int16_t>& samples, double hz, double seconds)
{
    // Truncates toward zero: 0.33 s gives 2640 samples and 0.35 s gives 2800.
    const auto count = static_cast<size_t>(seconds * kRate);
    for (size_t i = 0; i < count; ++i)
        samples.push_back(static_cast<int16_t>(hz > 0 ? kAmplitude * std::sin(2 * kPi * hz * static_cast<double>(i) / kRate) : 0));
}

} // namespace

bool writeSilenceWav(const std::string& path)
{
    std::vector<int16_t> samples;
    appendTone(samples, 0, 1);
    return writeWav(path, samples);
}

bool writeBusyToneWav(const std::string& path)
{
    std::vector<int16_t> samples;
    // Checked only between whole cadences: 42 busy cadences give 235200 samples, short of 240000,
    // so a 43rd is added.
    while (samples.size() < static_cast<size_t>(kToneSeconds * kRate)) {
        appendTone(samples, 450, 0.35);
        appendTone(samples, 0, 0.35);
    }
    return writeWav(path, samples);
}

bool writeFailToneWav(const std::string& path)
{
    std::vector<int16_t> samples;
    while (samples.size() < static_cast<size_t>(kToneSeconds * kRate)) {
        appendTone(samples, 950, 0.33);
        appendTone(samples, 1400, 0.33);
        appendTone(samples, 1800, 0.33);
        appendTone(samples, 0, 1);
    }
    return writeWav(path, samples);
}
