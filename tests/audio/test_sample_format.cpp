/*
 * Pins the byte format: each sample is two bytes, low byte first, read as signed 16-bit, and a
 * trailing odd byte is dropped, so 3201 bytes hold 1600 samples.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "audio/sample_format.h"

namespace orv::audio {
namespace {

TEST(SampleFormat, SamplesAreLittleEndianSigned) {
  const std::vector<std::uint8_t> bytes = {0x34, 0x12, 0xFF, 0xFF, 0x00, 0x80, 0xFF, 0x7F};
  const std::vector<std::int16_t> samples = {0x1234, -1, -32768, 32767};
  EXPECT_EQ(samplesFromBytes(bytes), samples);
  EXPECT_EQ(bytesFromSamples(samples), bytes);
}

TEST(SampleFormat, TrailingOddByteBelongsToNoSample) {
  const std::vector<std::uint8_t> bytes = {0x01, 0x00, 0x02};
  EXPECT_EQ(wholeSamples(3201), 1600u);
  EXPECT_EQ(samplesFromBytes(bytes), (std::vector<std::int16_t>{1}));
}

}  // namespace
}  // namespace orv::audio
