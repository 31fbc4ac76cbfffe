/*
 * Checks OverSampleTo16k, which doubles a chunk's length. Each input sample stays at an even
 * position and is followed by its rounded mean with the next sample. The last sample is paired
 * with itself, so the output ends with it twice. roundedMean is also checked directly on random
 * pairs against a double-precision reference.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <ostream>
#include <random>
#include <vector>

#include "audio/over_sampler.h"

namespace orv::audio {
namespace {

using Samples = std::vector<std::int16_t>;

// nearbyint uses the default rounding mode: nearest, ties to even.
std::int16_t referenceMean(std::int16_t a, std::int16_t b) {
  // Summing in double avoids overflowing int16, since 32767 + 32767 is 65534.
  return static_cast<std::int16_t>(std::nearbyint((static_cast<double>(a) + b) / 2.0));
}

struct OverSampleCase {
  Samples in;
  Samples out;
};

void PrintTo(const OverSampleCase& c, std::ostream* os) {
  *os << "[";
  for (std::int16_t s : c.in) *os << " " << s;
  *os << " ]";
}

class OverSample : public ::testing::TestWithParam<OverSampleCase> {};

TEST_P(OverSample, InsertsRoundedMeansAndHoldsTheLastSample) {
  EXPECT_EQ(OverSampleTo16k(GetParam().in), GetParam().out);
}

// For {0, 5, 10, 7} the means are 2.5 → 2, 7.5 → 8 and 8.5 → 8, then the held 7. A single sample
// is doubled and an empty chunk stays empty.
INSTANTIATE_TEST_SUITE_P(
    Table, OverSample,
    ::testing::Values(OverSampleCase{{100, 201}, {100, 150, 201, 201}},
                      OverSampleCase{{1, 2}, {1, 2, 2, 2}},  // 1.5 -> 2
                      OverSampleCase{{2, 3}, {2, 2, 3, 3}},  // 2.5 -> 2
                      OverSampleCase{{30000, 30000}, {30000, 30000, 30000, 30000}},
                      OverSampleCase{{-1, -2}, {-1, -2, -2, -2}},  // -1.5 -> -2
                      OverSampleCase{{-2, -3}, {-2, -2, -3, -3}},  // -2.5 -> -2
                      OverSampleCase{{32767, 32767}, {32767, 32767, 32767, 32767}},
                      OverSampleCase{{-32768, -32768}, {-32768, -32768, -32768, -32768}},
                      OverSampleCase{{32767, -32768}, {32767, 0, -32768, -32768}},  // -0.5 -> 0
                      OverSampleCase{{0, 5, 10, 7}, {0, 2, 5, 8, 10, 8, 7, 7}},
                      OverSampleCase{{7}, {7, 7}}, OverSampleCase{{}, {}}));

TEST(OverSample, MeanMatchesBankersRoundingOnRandomPairs) {
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> dist(-32768, 32767);
  // Random pairs cover sums of every sign and parity, so both rounding directions of half values
  // are exercised many times.
  for (int i = 0; i < 200000; ++i) {
    const auto a = static_cast<std::int16_t>(dist(rng));
    const auto b = static_cast<std::int16_t>(dist(rng));
    ASSERT_EQ(roundedMean(a, b), referenceMean(a, b)) << a << " " << b;
  }
}

TEST(OverSample, LongChunkKeepsInputOnEvenPositions) {
  std::mt19937 rng(9);
  std::uniform_int_distribution<int> dist(-32768, 32767);
  // The odd length of 1601 checks that the held last sample does not depend on an even input size.
  Samples in(1601);
  for (auto& s : in) s = static_cast<std::int16_t>(dist(rng));
  const Samples out = OverSampleTo16k(in);
  ASSERT_EQ(out.size(), 2 * in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    ASSERT_EQ(out[2 * i], in[i]) << i;
    const std::int16_t next = i + 1 < in.size() ? in[i + 1] : in[i];
    ASSERT_EQ(out[2 * i + 1], referenceMean(in[i], next)) << i;
  }
}

}  // namespace
}  // namespace orv::audio
