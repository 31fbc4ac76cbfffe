/*
 * Drives ProcessChunk, which turns a raw byte chunk into output bytes through an optional
 * noise-gate step and an optional oversampling step. Each result is checked against the separate
 * pieces: samplesFromBytes, NoiseGate::RemoveNoise, OverSampleTo16k and bytesFromSamples. The gate
 * passed in keeps a history between calls, so each test builds a fresh one, and the third argument
 * marks the chunk that restarts it. One overload returns a ProcessedChunk; the other fills a
 * caller's vector and returns only the result.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <random>
#include <vector>

#include "audio/chunk_processor.h"
#include "audio/over_sampler.h"
#include "audio/sample_format.h"

namespace orv::audio {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Samples = std::vector<std::int16_t>;

Bytes randomBytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<std::uint8_t>(rng());
  return b;
}

Bytes quietChunkBytes() {
  Samples s(1600);
  // Magnitudes of 300 and 500 sit below the normal low limit of 0.1 × 32768 ≈ 3277, so every
  // sample is low class and the gate can silence the fourth chunk.
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<std::int16_t>(i % 3 ? 300 : -500);
  return bytesFromSamples(s);
}

TEST(ProcessChunk, BothStepsOffCopiesByteForByte) {
  // With both steps off, odd sizes such as 3201, 1 and 7 come back whole, trailing byte included.
  for (const std::size_t size : {3200u, 3201u, 1u, 7u}) {
    NoiseGate gate;
    const Bytes in = randomBytes(size, static_cast<unsigned>(size));
    const ProcessedChunk out = ProcessChunk(gate, in, true, false, false);
    EXPECT_EQ(out.result, kChunkUntouched);
    EXPECT_EQ(out.bytes, in) << size;
    EXPECT_TRUE(gate.history().empty());
  }
}

TEST(ProcessChunk, EmptyChunkGivesNothing) {
  for (const bool gateOn : {false, true}) {
    for (const bool overOn : {false, true}) {
      NoiseGate gate;
      // Prefilled so the test proves that an empty input clears the output rather than leaving it
      // as it was.
      Bytes out = {1, 2, 3};
      EXPECT_EQ(ProcessChunk(gate, Bytes{}, true, gateOn, overOn, out), kChunkUntouched);
      EXPECT_TRUE(out.empty());
      EXPECT_TRUE(gate.history().empty());
    }
  }
}

TEST(ProcessChunk, ChunkWithoutWholeSampleLeavesTheGateAlone) {
  NoiseGate gate;
  // With steps on, a lone byte holds no whole sample, so it is dropped and the gate sees no chunk;
  // with both steps off the same byte is copied.
  const ProcessedChunk out = ProcessChunk(gate, Bytes{0x7F}, true, true, true);
  EXPECT_EQ(out.result, kChunkUntouched);
  EXPECT_TRUE(out.bytes.empty());
  EXPECT_TRUE(gate.history().empty());
}

struct StepCase {
  bool removeNoise;
  bool overSample;
  std::size_t outBytes;  // for a 3201-byte chunk
};

void PrintTo(const StepCase& c, std::ostream* os) {
  *os << "removeNoise " << c.removeNoise << ", overSample " << c.overSample;
}

class ProcessSteps : public ::testing::TestWithParam<StepCase> {};

// The wrapper must equal the steps applied one after the other, and a 3201-byte chunk is
// 1600 samples.
TEST_P(ProcessSteps, EqualsTheStepsComposed) {
  const StepCase& c = GetParam();
  Bytes in = randomBytes(3201, 42);
  NoiseGate gate;
  NoiseGate referenceGate;
  // The reference gate sees the same chunk with the restart flag set, so equal histories show the
  // wrapper passes the flag and records one entry per chunk.
  const ProcessedChunk out = ProcessChunk(gate, in, true, c.removeNoise, c.overSample);

  Samples expected = samplesFromBytes(in);
  ASSERT_EQ(expected.size(), 1600u);
  if (c.removeNoise) {
    Samples gated;
    ASSERT_EQ(referenceGate.RemoveNoise(expected, gated, true), kGateVoice);
    expected = gated;
  }
  if (c.overSample) expected = OverSampleTo16k(expected);

  EXPECT_EQ(out.result, kChunkVoice);
  // The odd trailing byte is dropped first: 3201 bytes give 1600 samples, 3200 bytes when gated
  // alone and 6400 when oversampled.
  EXPECT_EQ(out.bytes.size(), c.outBytes);
  EXPECT_EQ(out.bytes, bytesFromSamples(expected));
  EXPECT_EQ(gate.history(), referenceGate.history());
  if (c.removeNoise) {
    const ChunkStats& s = gate.history().at(0);
    EXPECT_EQ(s.lowCount + s.midCount + s.highCount + s.clipCount, 1600);
    EXPECT_GT(s.clipCount, 0);  // random full-scale bytes: some samples were limited
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ProcessSteps,
                         ::testing::Values(StepCase{true, false, 3200}, StepCase{false, true, 6400},
                                           StepCase{true, true, 6400}));

TEST(ProcessChunk, SilentChunkComesBackAsZeros) {
  for (const bool overSample : {false, true}) {
    NoiseGate gate;
    const Bytes quiet = quietChunkBytes();
    std::vector<std::int32_t> results;
    Bytes out;
    // Only the first call restarts the gate; the first three chunks return 1 and the fourth and
    // fifth return -1 with all-zero samples.
    for (int i = 0; i < 5; ++i)
      results.push_back(ProcessChunk(gate, quiet, i == 0, true, overSample, out));
    EXPECT_EQ(results, (std::vector<std::int32_t>{1, 1, 1, -1, -1}));
    EXPECT_EQ(out, Bytes(overSample ? 6400 : 3200, 0));
  }
}

TEST(ProcessChunk, ReusedOutputTakesEachChunksSize) {
  NoiseGate gate;
  Bytes out;
  const Bytes big = randomBytes(3200, 1);
  const Bytes small = randomBytes(10, 2);
  ProcessChunk(gate, big, true, false, true, out);
  ASSERT_EQ(out.size(), 6400u);
  // 10 bytes are 5 samples, 10 after oversampling, so the same vector must shrink from 6400 bytes
  // to 20.
  ProcessChunk(gate, small, false, false, true, out);
  EXPECT_EQ(out, bytesFromSamples(OverSampleTo16k(samplesFromBytes(small))));
}

}  // namespace
}  // namespace orv::audio
