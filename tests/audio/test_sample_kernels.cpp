/*
 * Checks the kernels that work directly on raw sample bytes. tallyMagnitudes counts samples at or
 * below each of three magnitude limits, limitMagnitudes replaces samples above a limit with a
 * signed clip value, and interleaveMeans writes each sample followed by its rounded mean with the
 * next. The fixture runs every test twice, with the global wide-vector switch on and off. Each
 * result is compared with a plain per-sample loop.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "audio/sample_kernels.h"

namespace orv::audio {
namespace {

using Samples = std::vector<std::int16_t>;

// The kernels take byte pointers and a sample count, so these view a sample vector's storage as
// bytes.
const std::uint8_t* bytesOf(const Samples& s) {
  return reinterpret_cast<const std::uint8_t*>(s.data());
}
std::uint8_t* bytesOf(Samples& s) { return reinterpret_cast<std::uint8_t*>(s.data()); }

// Widened to 32 bits so -32768 has magnitude 32768 instead of overflowing.
std::int32_t magnitude(std::int16_t s) { return std::abs(std::int32_t{s}); }

// Random samples with plenty at and around the limits used below.
Samples testSamples(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  const std::int16_t edges[] = {0, 1, -1, 3276, 3277, -3276, -3277, 29491, -29492, 32767, -32768};
  Samples s(n);
  // About one sample in three comes from the edge list, so the values on both sides of each limit
  // turn up at every length.
  for (auto& x : s)
    x = rng() % 3 ? static_cast<std::int16_t>(rng()) : edges[rng() % std::size(edges)];
  return s;
}

// Each kernel runs with the 256-bit loops allowed and not, and must match the plain rule for
// every length around the vector widths and for long runs past the lane-counter flush.
class Kernels : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { setWideVectorsAllowed(GetParam()); }
  // Restores the switch to allowed so later tests do not inherit narrow mode.
  void TearDown() override { setWideVectorsAllowed(true); }
};

const std::vector<std::size_t> kLengths = [] {
  std::vector<std::size_t> v;
  for (std::size_t n = 0; n <= 70; ++n) v.push_back(n);
  // 8 × 4096 + 3 is 32771 samples and 16 × 4096 × 3 + 9 is 196617.
  for (std::size_t n : {1600u, 1601u, 8u * 4096u + 3u, 16u * 4096u * 3u + 9u}) v.push_back(n);
  return v;
}();

TEST_P(Kernels, TallyCountsMagnitudesAtOrBelowEachLimit) {
  const MagnitudeLimits limitSets[] = {
      {3276, 9830, 29491}, {327, 1638, 22937}, {0, 0, 32768}, {-1, -1, 5}, {-1, -1, -1}};
  for (const std::size_t n : kLengths) {
    const Samples s = testSamples(n, static_cast<unsigned>(n));
    for (const MagnitudeLimits& lim : limitSets) {
      ClassTally expected;
      for (std::int16_t x : s) {
        expected.atOrBelowLow += magnitude(x) <= lim.low;
        expected.atOrBelowMid += magnitude(x) <= lim.mid;
        expected.atOrBelowHigh += magnitude(x) <= lim.high;
      }
      const ClassTally t = tallyMagnitudes(bytesOf(s), n, lim);
      ASSERT_EQ(t.atOrBelowLow, expected.atOrBelowLow) << n << " " << lim.low;
      ASSERT_EQ(t.atOrBelowMid, expected.atOrBelowMid) << n << " " << lim.mid;
      ASSERT_EQ(t.atOrBelowHigh, expected.atOrBelowHigh) << n << " " << lim.high;
    }
  }
}

TEST_P(Kernels, LimitKeepsSignAndSparesTheRest) {
  struct Limit {
    std::int32_t above;
    std::int16_t clip;
  };
  for (const std::size_t n : kLengths) {
    for (const Limit lim :
         {Limit{29491, 29491}, Limit{22937, 22937}, Limit{32768, 32767}, Limit{-1, 0}}) {
      const Samples original = testSamples(n, static_cast<unsigned>(n) + 7);
      Samples s = original;
      limitMagnitudes(bytesOf(s), n, lim.above, lim.clip);
      for (std::size_t i = 0; i < n; ++i) {
        const std::int16_t x = original[i];
        const std::int16_t want =
            magnitude(x) > lim.above ? static_cast<std::int16_t>(x < 0 ? -lim.clip : lim.clip) : x;
        ASSERT_EQ(s[i], want) << "length " << n << " index " << i;
      }
    }
  }
}

TEST_P(Kernels, InterleaveMatchesRoundedMeans) {
  for (const std::size_t n : kLengths) {
    const Samples s = testSamples(n, static_cast<unsigned>(n) + 11);
    // One spare sample after the output catches a write past its end.
    Samples out(2 * n + 1, 12345);
    // The output is 2n samples: the input at even positions and the means at odd ones.
    interleaveMeans(bytesOf(s), n, bytesOf(out));
    for (std::size_t i = 0; i < n; ++i) {
      const std::int16_t next = i + 1 < n ? s[i + 1] : s[i];
      const auto mean =
          static_cast<std::int16_t>(std::nearbyint((static_cast<double>(s[i]) + next) / 2.0));
      ASSERT_EQ(out[2 * i], s[i]) << "length " << n << " index " << i;
      ASSERT_EQ(out[2 * i + 1], mean) << "length " << n << " index " << i;
    }
    ASSERT_EQ(out[2 * n], 12345) << "length " << n;
  }
}

TEST_P(Kernels, UnalignedSampleBytesGiveTheSameResults) {
  const Samples s = testSamples(1600, 3);
  // The extra leading byte puts the sample data at an odd address, so the results must not depend
  // on 2-byte alignment.
  std::vector<std::uint8_t> shifted(1 + 2 * s.size());
  std::memcpy(shifted.data() + 1, s.data(), 2 * s.size());
  const MagnitudeLimits lim{3276, 9830, 29491};
  const ClassTally a = tallyMagnitudes(bytesOf(s), s.size(), lim);
  const ClassTally b = tallyMagnitudes(shifted.data() + 1, s.size(), lim);
  EXPECT_EQ(a.atOrBelowLow, b.atOrBelowLow);
  EXPECT_EQ(a.atOrBelowMid, b.atOrBelowMid);
  EXPECT_EQ(a.atOrBelowHigh, b.atOrBelowHigh);

  // outA holds 2n samples as bytes; outB is one byte longer so its copy can start at an odd
  // offset.
  std::vector<std::uint8_t> outA(4 * s.size()), outB(4 * s.size() + 1);
  interleaveMeans(bytesOf(s), s.size(), outA.data());
  interleaveMeans(shifted.data() + 1, s.size(), outB.data() + 1);
  EXPECT_EQ(0, std::memcmp(outA.data(), outB.data() + 1, outA.size()));
}

// Names the two runs Wide and Narrow in test output.
INSTANTIATE_TEST_SUITE_P(WideAndNarrow, Kernels, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Wide" : "Narrow"; });

}  // namespace
}  // namespace orv::audio
