#pragma once
// The 58-byte RIFF/WAVE header written in front of the system's own audio files
// (also the cleaned ".pcm" files of the recognition pipeline), and the fixed
// number of header bytes the pipeline drops from a recording instead of parsing it.

#include <array>
#include <cstddef>
#include <cstdint>

namespace orv::audio {

struct WavHeader58 {
  static constexpr std::size_t kSize = 58;
  static constexpr std::uint32_t kFmtChunkSize = 18;  // PCM fmt with a cbSize field
  static constexpr std::uint32_t kFactChunkSize = 4;

  std::uint32_t riffSize = 0;  // the file length less 8
  std::uint32_t sampleRate = 0;
  std::uint32_t byteRate = 0;
  std::uint32_t sampleCount = 0;  // the "fact" chunk
  std::uint32_t dataSize = 0;

  // The exact bytes to write before the sample data: all integers little-endian, no padding.
  std::array<std::uint8_t, kSize> toBytes() const;
};

// A negative data size announces no data.
WavHeader58 MakeWavHeader(std::int32_t sampleRate, std::int32_t dataBytes);

// The plain 44-byte header ("fmt " of 16 bytes, then data) of the SIP line's recordings, which
// the pipeline reads by a fixed skip; rewritten as a recording grows, so it always matches the
// file.
inline constexpr std::size_t kPlainWavHeaderSize = 44;
std::array<std::uint8_t, kPlainWavHeaderSize> MakePlainWavHeader(std::int32_t sampleRate, std::uint32_t dataBytes);

// Codes the pipeline knows about when choosing the header skip.
inline constexpr int kDeviceKindSip = 4;
inline constexpr int kEngineLocal = -1;  // no engine: the system's local recognition

// Bytes to drop from the first chunk of a recording: SIP recordings carry their own
// header; otherwise local recognition reads our 58-byte files, engines the 80-byte ones.
int headerSkipBytes(int deviceKind, int engineType);

}  // namespace orv::audio
