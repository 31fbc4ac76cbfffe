/*
 * Serialises the two WAV header layouts through a small writer that advances a position over a
 * fixed array, so the layout never depends on struct padding or host byte order. An assert checks
 * that the written length equals the declared size. headerSkipBytes maps device and engine codes
 * to a fixed skip.
 */
#include "audio/wav_header.h"

#include <algorithm>
#include <cassert>

#include "audio/sample_format.h"

namespace orv::audio {
namespace {

template <std::size_t N>
class LittleEndianWriter {
 public:
  explicit LittleEndianWriter(std::array<std::uint8_t, N>& out) : mOut(out) {}

  // Writes the four characters and drops the literal's terminating NUL.
  void tag(const char (&text)[5]) {
    for (int i = 0; i < 4; ++i) mOut[mPos++] = static_cast<std::uint8_t>(text[i]);
  }
  void u16(std::uint32_t v) { put(v, 2); }
  void u32(std::uint32_t v) { put(v, 4); }
  std::size_t position() const { return mPos; }

 private:
  // Least significant byte first; only the low bytes of v are written.
  void put(std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) mOut[mPos++] = static_cast<std::uint8_t>((v >> (8 * i)) & 0xFF);
  }

  std::array<std::uint8_t, N>& mOut;
  std::size_t mPos = 0;
};

// Half a byte count, rounded to the nearest integer with halves to the even neighbour.
std::uint32_t halfRoundedEven(std::uint32_t bytes) {
  const std::uint32_t floorHalf = bytes / 2;
  const bool isHalf = (bytes & 1u) != 0;
  // For example, 7 bytes give 3.5, rounded to 4, and 5 bytes give 2.5, rounded to 2.
  return isHalf ? floorHalf + (floorHalf & 1u) : floorHalf;
}

}  // namespace

std::array<std::uint8_t, WavHeader58::kSize> WavHeader58::toBytes() const {
  std::array<std::uint8_t, kSize> out{};
  LittleEndianWriter w(out);
  w.tag("RIFF");
  w.u32(riffSize);
  w.tag("WAVE");
  w.tag("fmt ");
  w.u32(kFmtChunkSize);
  w.u16(1);  // PCM
  w.u16(kChannels);
  w.u32(sampleRate);
  w.u32(byteRate);
  w.u16(kChannels * kBytesPerSample);
  w.u16(kBitsPerSample);
  w.u16(0);  // no extra format bytes
  w.tag("fact");
  w.u32(kFactChunkSize);
  w.u32(sampleCount);
  w.tag("data");
  w.u32(dataSize);
  // RIFF preamble and form type 12, fmt 8 + 18, fact 8 + 4, data preamble 8: 58 bytes.
  assert(w.position() == kSize);
  return out;
}

WavHeader58 MakeWavHeader(std::int32_t sampleRate, std::int32_t dataBytes) {
  const auto data = static_cast<std::uint32_t>(std::max<std::int32_t>(dataBytes, 0));
  WavHeader58 h;
  // Everything after the 8-byte RIFF preamble: 50 header bytes plus the data.
  h.riffSize = static_cast<std::uint32_t>(WavHeader58::kSize - 8) + data;
  h.sampleRate = static_cast<std::uint32_t>(sampleRate);
  // For example, 8000 Hz gives 16000 bytes per second.
  h.byteRate = static_cast<std::uint32_t>(sampleRate) * kChannels * kBytesPerSample;
  h.sampleCount = halfRoundedEven(data);
  h.dataSize = data;
  return h;
}

std::array<std::uint8_t, kPlainWavHeaderSize> MakePlainWavHeader(std::int32_t sampleRate, std::uint32_t dataBytes) {
  std::array<std::uint8_t, kPlainWavHeaderSize> out{};
  LittleEndianWriter w(out);
  const auto rate = static_cast<std::uint32_t>(std::max<std::int32_t>(sampleRate, 0));
  w.tag("RIFF");
  w.u32(static_cast<std::uint32_t>(kPlainWavHeaderSize - 8) + dataBytes);
  w.tag("WAVE");
  w.tag("fmt ");
  w.u32(16);
  w.u16(1);  // PCM
  w.u16(kChannels);
  w.u32(rate);
  w.u32(rate * kChannels * kBytesPerSample);
  w.u16(kChannels * kBytesPerSample);
  w.u16(kBitsPerSample);
  w.tag("data");
  w.u32(dataBytes);
  assert(w.position() == kPlainWavHeaderSize);
  return out;
}

int headerSkipBytes(int deviceKind, int engineType) {
  // The SIP check comes first, so a SIP device gets 46 whatever its engine.
  if (deviceKind == kDeviceKindSip) return 46;
  if (engineType == kEngineLocal) return 58;
  return 80;
}

}  // namespace orv::audio
