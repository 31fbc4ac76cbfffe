#pragma once
// The one sample format used everywhere: 16-bit signed little-endian mono PCM.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace orv::audio {

inline constexpr std::int32_t kSampleRate8k = 8000;
inline constexpr std::int32_t kSampleRate16k = 16000;
inline constexpr std::int32_t kBytesPerSample = 2;
inline constexpr std::int32_t kChannels = 1;
inline constexpr std::int32_t kBitsPerSample = 16;

// 200 ms at 8 kHz: the size the recognition pipeline reads at a time.
inline constexpr std::size_t kChunkBytes = 3200;
inline constexpr std::size_t kChunkSamples = kChunkBytes / kBytesPerSample;

// Full scale: a fraction of it is |sample| / 32768.
inline constexpr std::int32_t kFullScale = 32768;

// Whole samples in a byte count; a trailing odd byte belongs to no sample.
constexpr std::size_t wholeSamples(std::size_t byteCount) { return byteCount / kBytesPerSample; }

// Reads count little-endian samples from bytes (which must hold 2 x count bytes).
inline void decodeSamples(const std::uint8_t* bytes, std::size_t count, std::int16_t* samples) {
  if constexpr (std::endian::native == std::endian::little) {
    if (count > 0) std::memcpy(samples, bytes, count * kBytesPerSample);
  } else {
    for (std::size_t i = 0; i < count; ++i)
      samples[i] = static_cast<std::int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  }
}

// Writes count samples as little-endian bytes (2 x count bytes).
inline void encodeSamples(const std::int16_t* samples, std::size_t count, std::uint8_t* bytes) {
  if constexpr (std::endian::native == std::endian::little) {
    if (count > 0) std::memcpy(bytes, samples, count * kBytesPerSample);
  } else {
    for (std::size_t i = 0; i < count; ++i) {
      const auto u = static_cast<std::uint16_t>(samples[i]);
      bytes[2 * i] = static_cast<std::uint8_t>(u & 0xFF);
      bytes[2 * i + 1] = static_cast<std::uint8_t>(u >> 8);
    }
  }
}

inline std::vector<std::int16_t> samplesFromBytes(std::span<const std::uint8_t> bytes) {
  std::vector<std::int16_t> samples(wholeSamples(bytes.size()));
  decodeSamples(bytes.data(), samples.size(), samples.data());
  return samples;
}

inline std::vector<std::uint8_t> bytesFromSamples(std::span<const std::int16_t> samples) {
  std::vector<std::uint8_t> bytes(samples.size() * kBytesPerSample);
  encodeSamples(samples.data(), samples.size(), bytes.data());
  return bytes;
}

}  // namespace orv::audio
