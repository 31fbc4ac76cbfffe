/*
 * Checks the WAV headers written for audio chunks. MakeWavHeader builds a WavHeader58 whose fields
 * must agree with its serialized little-endian bytes; those bytes include a fact chunk with a
 * sample count. MakePlainWavHeader returns a 44-byte header without that chunk. headerSkipBytes
 * maps a device kind and engine type to a byte count.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <ostream>

#include "audio/wav_header.h"

namespace orv::audio {
namespace {

// Reads four bytes low first. The top byte is widened to uint32 before the 24-bit shift, so a
// value of 0x80 or more does not shift into an int's sign bit.
std::uint32_t u32At(const std::array<std::uint8_t, WavHeader58::kSize>& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t{b[at + 3]} << 24);
}

struct HeaderCase {
  std::int32_t sampleRate;
  std::int32_t dataBytes;
  std::uint32_t riffSize;
  std::uint32_t byteRate;
  std::uint32_t sampleCount;
  std::uint32_t dataSize;
};

void PrintTo(const HeaderCase& c, std::ostream* os) {
  *os << c.sampleRate << " Hz, " << c.dataBytes << " bytes";
}

class WavHeaderSizes : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(WavHeaderSizes, FieldsAndTheirBytes) {
  const HeaderCase& c = GetParam();
  const WavHeader58 h = MakeWavHeader(c.sampleRate, c.dataBytes);
  // For 8000 Hz and 3200 bytes, riffSize is 3200 + 50 = 3250, byteRate is 2 × 8000 = 16000 and
  // sampleCount is 3200 / 2 = 1600.
  EXPECT_EQ(h.riffSize, c.riffSize);
  EXPECT_EQ(h.sampleRate, static_cast<std::uint32_t>(c.sampleRate));
  EXPECT_EQ(h.byteRate, c.byteRate);
  EXPECT_EQ(h.sampleCount, c.sampleCount);
  EXPECT_EQ(h.dataSize, c.dataSize);

  const auto bytes = h.toBytes();
  // Offsets 4, 24, 28, 46 and 54 are where toBytes places the RIFF size, sample rate, byte rate,
  // sample count and data size.
  EXPECT_EQ(u32At(bytes, 4), c.riffSize);
  EXPECT_EQ(u32At(bytes, 24), static_cast<std::uint32_t>(c.sampleRate));
  EXPECT_EQ(u32At(bytes, 28), c.byteRate);
  EXPECT_EQ(u32At(bytes, 46), c.sampleCount);
  EXPECT_EQ(u32At(bytes, 54), c.dataSize);
  // The RIFF size counts everything after its own 8 bytes.
  EXPECT_EQ(u32At(bytes, 4) + 8, WavHeader58::kSize + c.dataSize);
}

// Every case keeps riffSize at data size plus 50 and byteRate at twice the sample rate. A single
// byte is half a sample, which rounds to 0.
INSTANTIATE_TEST_SUITE_P(
    Sizes, WavHeaderSizes,
    ::testing::Values(HeaderCase{8000, 3200, 3250, 16000, 1600, 3200},
                      HeaderCase{16000, 6400, 6450, 32000, 3200, 6400},
                      // Half samples round to the even neighbour: 1600.5 -> 1600, 1601.5 -> 1602.
                      HeaderCase{8000, 3201, 3251, 16000, 1600, 3201},
                      HeaderCase{8000, 3203, 3253, 16000, 1602, 3203},
                      HeaderCase{8000, 1, 51, 16000, 0, 1}, HeaderCase{8000, 0, 50, 16000, 0, 0},
                      // A negative size cannot be announced: it means no data.
                      HeaderCase{8000, -3200, 50, 16000, 0, 0}));

// The expected bytes spell every field in order, so any change of layout, field order or byte
// order fails here.
TEST(WavHeader, ExactLayoutOf8kHeader) {
  // clang-format off
  const std::array<std::uint8_t, 58> expected = {
      'R', 'I', 'F', 'F', 0xB2, 0x0C, 0x00, 0x00,  // RIFF size 3250
      'W', 'A', 'V', 'E',
      'f', 'm', 't', ' ', 18, 0, 0, 0,             // fmt chunk of 18 bytes
      1, 0,                                        // PCM
      1, 0,                                        // mono
      0x40, 0x1F, 0x00, 0x00,                      // 8000 samples per second
      0x80, 0x3E, 0x00, 0x00,                      // 16000 bytes per second
      2, 0,                                        // block align
      16, 0,                                       // bits per sample
      0, 0,                                        // no extra format bytes
      'f', 'a', 'c', 't', 4, 0, 0, 0,
      0x40, 0x06, 0x00, 0x00,                      // 1600 samples
      'd', 'a', 't', 'a', 0x80, 0x0C, 0x00, 0x00,  // 3200 data bytes
  };
  // clang-format on
  EXPECT_EQ(MakeWavHeader(8000, 3200).toBytes(), expected);
}

// 58 header bytes plus 3200 data bytes.
TEST(WavHeader, FileWithOneChunkIs3258Bytes) {
  const WavHeader58 h = MakeWavHeader(8000, 3200);
  EXPECT_EQ(h.toBytes().size() + h.dataSize, 3258u);
}

TEST(WavHeader, SixteenKilohertzDiffersOnlyInRatesAndSizes) {
  const auto a = MakeWavHeader(8000, 3200).toBytes();
  const auto b = MakeWavHeader(16000, 3200).toBytes();
  // Bytes 24 to 31 hold the sample rate and byte rate. With the same data size, every other byte
  // must match, sizes and sample count included.
  for (std::size_t i = 0; i < a.size(); ++i) {
    const bool rateField = i >= 24 && i < 32;
    if (!rateField) {
      EXPECT_EQ(a[i], b[i]) << "byte " << i;
    }
  }
  EXPECT_EQ(u32At(b, 24), 16000u);
  EXPECT_EQ(u32At(b, 28), 32000u);
}

TEST(PlainWavHeader, ExactLayoutAndSizesThatMatchTheFile) {
  // clang-format off
  const std::array<std::uint8_t, 44> expected = {
      'R', 'I', 'F', 'F', 0xA4, 0x0C, 0x00, 0x00,  // RIFF size 3236: the file less 8
      'W', 'A', 'V', 'E',
      'f', 'm', 't', ' ', 16, 0, 0, 0,
      1, 0, 1, 0,                                  // PCM, mono
      0x40, 0x1F, 0x00, 0x00,                      // 8000 samples per second
      0x80, 0x3E, 0x00, 0x00,                      // 16000 bytes per second
      2, 0, 16, 0,                                 // block align, bits per sample
      'd', 'a', 't', 'a', 0x80, 0x0C, 0x00, 0x00,  // 3200 data bytes
  };
  // clang-format on
  EXPECT_EQ(MakePlainWavHeader(8000, 3200), expected);
  // The RIFF size must stay the data size plus 36, from an empty file up to 0x7FFFFF00 data bytes.
  for (const std::uint32_t data : {0u, 2u, 32000u, 0x7FFFFF00u}) {
    const auto h = MakePlainWavHeader(16000, data);
    const std::uint32_t riff = h[4] | (h[5] << 8) | (h[6] << 16) | (std::uint32_t{h[7]} << 24);
    const std::uint32_t size = h[40] | (h[41] << 8) | (h[42] << 16) | (std::uint32_t{h[43]} << 24);
    EXPECT_EQ(riff + 8, kPlainWavHeaderSize + data) << data;
    EXPECT_EQ(size, data);
  }
}

struct SkipCase {
  int deviceKind;
  int engineType;
  int skipped;
};

void PrintTo(const SkipCase& c, std::ostream* os) {
  *os << "device " << c.deviceKind << ", engine " << c.engineType;
}

class HeaderSkip : public ::testing::TestWithParam<SkipCase> {};

TEST_P(HeaderSkip, DependsOnDeviceThenEngine) {
  const SkipCase& c = GetParam();
  EXPECT_EQ(headerSkipBytes(c.deviceKind, c.engineType), c.skipped);
}

// Device kind 4 gives 46 whatever the engine. For other device kinds, engine type -1 gives 58 and
// every other engine type shown gives 80.
INSTANTIATE_TEST_SUITE_P(Table, HeaderSkip,
                         ::testing::Values(SkipCase{4, 0, 46}, SkipCase{4, -1, 46},
                                           SkipCase{4, 1, 46}, SkipCase{1, -1, 58},
                                           SkipCase{0, -1, 58}, SkipCase{1, 0, 80},
                                           SkipCase{1, -2, 80}, SkipCase{1, 1, 80},
                                           SkipCase{0, 0, 80}));

}  // namespace
}  // namespace orv::audio
