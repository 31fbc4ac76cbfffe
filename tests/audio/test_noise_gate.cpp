/*
 * Tests NoiseGate and its free helpers. GateSamples sorts each sample into low, mid, high or clip
 * class by its magnitude as a fraction of 32768, and it limits clip-class samples in place.
 * IsQuiet and IsMidDominant judge a chunk's ChunkStats by class share, and DecideSilence judges a
 * run of stats. RemoveNoise ties them together per chunk: it appends stats to a history that a
 * reference chunk restarts and zeroes a chunk judged silent. SelectGateThresholds picks which of
 * the two threshold sets the gate uses.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "audio/noise_gate.h"

namespace orv::audio {
namespace {

using Samples = std::vector<std::int16_t>;

// Stands for the four classes, so reference answers can be compared without going through
// ChunkStats.
enum class Power { Low, Mid, High, Clip };

// The class rule exactly as stated: |s / 32768| in single precision against each threshold.
Power referenceClass(std::int16_t s, const GateThresholds& t) {
  const float v = std::fabs(static_cast<float>(s) / 32768.0f);
  // The checks run from low to high and the first match wins, so even out-of-order thresholds give
  // exactly one class per sample.
  if (v <= t.low) return Power::Low;
  if (v <= t.mid) return Power::Mid;
  if (v <= t.high) return Power::High;
  return Power::Clip;
}

// Gates a one-sample chunk, so exactly one count in the returned stats is 1.
ChunkStats statsOfOne(std::int16_t s, const GateThresholds& t) {
  Samples one = {s};
  return GateSamples(one, t);
}

// With all counts zero this would answer Clip, which is why callers first check that the total is
// 1.
Power classOf(const ChunkStats& st) {
  if (st.lowCount) return Power::Low;
  if (st.midCount) return Power::Mid;
  if (st.highCount) return Power::High;
  return Power::Clip;
}

// Low-level noise with 6 % loud samples: quiet (94 % low class) but not zero.
Samples quietChunk() {
  // On the normal set, 900 and 1200 are low class and 20000 (about 0.61 of full scale) is high
  // class. That gives 1500 low and 100 high, 93.75 % low, which is above the quiet share.
  Samples s(1600);
  for (std::size_t i = 0; i < s.size(); ++i)
    s[i] = static_cast<std::int16_t>(i % 16 == 0 ? 20000 : (i % 2 ? 900 : -1200));
  return s;
}

Samples loudChunk() {
  // 12000 and 15000 are about 0.37 and 0.46 of full scale, both high class on the normal set, so
  // the chunk is neither quiet nor mid-dominant.
  Samples s(1600);
  for (std::size_t i = 0; i < s.size(); ++i)
    s[i] = static_cast<std::int16_t>(i % 2 ? 12000 : -15000);
  return s;
}

TEST(GateThresholdSets, SelectedByGrammarAndSip) {
  struct Case {
    bool grammarReady;
    bool sipInUse;
    GateThresholds expected;
  };
  // Only the pair false, false gives the normal set; either flag alone gives the low set. Each
  // gate starts from an unrelated set, which proves the selection overwrites it.
  for (const Case& c : {Case{false, false, kNormalThresholds}, Case{true, false, kLowThresholds},
                        Case{false, true, kLowThresholds}, Case{true, true, kLowThresholds}}) {
    NoiseGate gate;
    gate.setThresholds(GateThresholds{0.2f, 0.4f, 0.6f});
    gate.SelectGateThresholds(c.grammarReady, c.sipInUse);
    EXPECT_EQ(gate.thresholds(), c.expected) << c.grammarReady << c.sipInUse;
  }
  // Pins both sets, since the boundary samples below are worked out from these exact fractions.
  EXPECT_EQ(kNormalThresholds, (GateThresholds{0.1f, 0.3f, 0.9f}));
  EXPECT_EQ(kLowThresholds, (GateThresholds{0.01f, 0.05f, 0.7f}));
}

struct BoundaryCase {
  const char* set;
  std::int16_t sample;
  Power expected;
};

void PrintTo(const BoundaryCase& c, std::ostream* os) {
  *os << c.set << " set, sample " << c.sample;
}

class GateBoundary : public ::testing::TestWithParam<BoundaryCase> {};

TEST_P(GateBoundary, SampleFallsInItsClass) {
  const BoundaryCase& c = GetParam();
  const GateThresholds& t = std::string(c.set) == "normal" ? kNormalThresholds : kLowThresholds;
  const ChunkStats st = statsOfOne(c.sample, t);
  EXPECT_EQ(st.lowCount + st.midCount + st.highCount + st.clipCount, 1);
  EXPECT_EQ(classOf(st), c.expected);
  // Classifying alone never marks a chunk silent; only RemoveNoise sets that flag.
  EXPECT_EQ(st.silent, 0);
}

// Each pair straddles a threshold. On the normal set, 3276/32768 ≈ 0.09998 is at or below 0.1 but
// 3277 gives 0.10001; 9830/9831 straddle 0.3 and 29491/29492 straddle 0.9. On the low set,
// 327/328, 1638/1639 and 22937/22938 straddle 0.01, 0.05 and 0.7. Negative samples classify by
// magnitude, so -32768 is full scale.
INSTANTIATE_TEST_SUITE_P(
    Table, GateBoundary,
    ::testing::Values(
        BoundaryCase{"normal", 0, Power::Low}, BoundaryCase{"normal", 3276, Power::Low},
        BoundaryCase{"normal", 3277, Power::Mid}, BoundaryCase{"normal", -3276, Power::Low},
        BoundaryCase{"normal", -3277, Power::Mid}, BoundaryCase{"normal", 9830, Power::Mid},
        BoundaryCase{"normal", 9831, Power::High}, BoundaryCase{"normal", 29491, Power::High},
        BoundaryCase{"normal", 29492, Power::Clip}, BoundaryCase{"normal", -32768, Power::Clip},
        BoundaryCase{"normal", 32767, Power::Clip}, BoundaryCase{"low", 327, Power::Low},
        BoundaryCase{"low", 328, Power::Mid}, BoundaryCase{"low", 1638, Power::Mid},
        BoundaryCase{"low", 1639, Power::High}, BoundaryCase{"low", -22937, Power::High},
        BoundaryCase{"low", -22938, Power::Clip}));

// Every possible sample value against the literal single-precision rule, for both sets and
// for thresholds out of order or out of range.
TEST(GateSamples, EverySampleValueMatchesTheFractionRule) {
  // In the third set, a sample at or below 0.3 is low, and anything above it meets neither 0.1 nor
  // 0.2, so it is clipped. The fourth set's negative low limit makes no sample low, and its high
  // limit above 1 clips none.
  const std::vector<GateThresholds> sets = {kNormalThresholds, kLowThresholds,
                                            GateThresholds{0.3f, 0.1f, 0.2f},
                                            GateThresholds{-0.5f, 0.5f, 1.5f}};
  for (const GateThresholds& t : sets) {
    Samples all;
    // The int counter reaches 32767 without wrapping, giving all 65536 values.
    for (int s = -32768; s <= 32767; ++s) all.push_back(static_cast<std::int16_t>(s));
    const Samples original = all;
    // GateSamples rewrites the vector, so the copy kept above feeds the reference pass.
    const ChunkStats st = GateSamples(all, t);

    ChunkStats expected;
    const std::int16_t clip = clipMagnitude(t);
    for (std::size_t i = 0; i < original.size(); ++i) {
      const std::int16_t s = original[i];
      switch (referenceClass(s, t)) {
        case Power::Low:
          ++expected.lowCount;
          break;
        case Power::Mid:
          ++expected.midCount;
          break;
        case Power::High:
          ++expected.highCount;
          break;
        case Power::Clip:
          ++expected.clipCount;
          break;
      }
      const bool clipped = referenceClass(s, t) == Power::Clip;
      // A clipped sample takes clipMagnitude's value with its own sign; every other sample must
      // come back unchanged.
      const std::int16_t want = clipped ? static_cast<std::int16_t>(s < 0 ? -clip : clip) : s;
      ASSERT_EQ(all[i], want) << "sample " << s << " high " << t.high;
    }
    EXPECT_EQ(st, expected) << "high " << t.high;
  }
}

TEST(GateSamples, LimitedSampleKeepsSignAndHighThresholdAmplitude) {
  // The limit is truncated, not rounded, as 22937.6 giving 22937 shows.
  EXPECT_EQ(clipMagnitude(kNormalThresholds), 29491);  // 0.9 x 32768 = 29491.2
  EXPECT_EQ(clipMagnitude(kLowThresholds), 22937);     // 0.7 x 32768 = 22937.6
  // 32767, -32768, 30000 and -30000 exceed 0.9 of full scale and become ±29491. 29491 itself sits
  // exactly at the limit, so it is neither changed nor counted.
  Samples s = {32767, -32768, 30000, -30000, 29491, -100};
  const ChunkStats st = GateSamples(s, kNormalThresholds);
  EXPECT_EQ(s, (Samples{29491, -29491, 29491, -29491, 29491, -100}));
  EXPECT_EQ(st.clipCount, 4);
  // Gating the limited chunk again changes nothing and finds no sample to limit.
  const Samples once = s;
  EXPECT_EQ(GateSamples(s, kNormalThresholds).clipCount, 0);
  EXPECT_EQ(s, once);
}

// The first four stats values are the low, mid, high and clip counts.
struct ShareCase {
  ChunkStats stats;
  bool quiet;
  bool midDominant;
};

void PrintTo(const ShareCase& c, std::ostream* os) {
  *os << c.stats.lowCount << "/" << c.stats.midCount << "/" << c.stats.highCount << "/"
      << c.stats.clipCount;
}

class ClassShares : public ::testing::TestWithParam<ShareCase> {};

TEST_P(ClassShares, AboveNinetyPercent) {
  EXPECT_EQ(IsQuiet(GetParam().stats), GetParam().quiet);
  EXPECT_EQ(IsMidDominant(GetParam().stats), GetParam().midDominant);
}

// The share is strict and taken over all four counts, clip included, so 1441 of 1600 passes and
// 1440 fails. An all-zero entry is neither quiet nor mid-dominant.
INSTANTIATE_TEST_SUITE_P(
    Table, ClassShares,
    ::testing::Values(ShareCase{{1441, 159, 0, 0, 0}, true, false},
                      ShareCase{{1440, 160, 0, 0, 0}, false, false},  // exactly 90 %: not above
                      ShareCase{{1441, 0, 0, 159, 0}, true, false},   // clipped samples count too
                      ShareCase{{0, 1441, 159, 0, 0}, false, true},
                      ShareCase{{0, 1440, 0, 160, 0}, false, false},
                      ShareCase{{1, 0, 0, 0, 0}, true, false},
                      ShareCase{{0, 1, 0, 0, 0}, false, true},
                      ShareCase{{0, 0, 0, 0, 0}, false, false}));  // no samples: no share

// History written as one letter per entry: q quiet, l loud, m mid-dominant.
std::vector<ChunkStats> historyOf(const std::string& letters) {
  // 'q' is 1500 low of 1600 and 'm' is 1590 mid of 1600; 'l' splits evenly so neither rule holds.
  // Any other letter adds nothing.
  std::vector<ChunkStats> h;
  for (char c : letters) {
    if (c == 'q') h.push_back({1500, 100, 0, 0, 0});
    if (c == 'l') h.push_back({400, 400, 400, 400, 0});
    if (c == 'm') h.push_back({10, 1590, 0, 0, 0});
  }
  return h;
}

struct WindowCase {
  std::string history;
  bool silent;
};

void PrintTo(const WindowCase& c, std::ostream* os) { *os << "history \"" << c.history << "\""; }

class SilenceWindow : public ::testing::TestWithParam<WindowCase> {};

TEST_P(SilenceWindow, NewestAndThreeBeforeMustBeQuiet) {
  // Silence needs at least four entries with the newest four all quiet. A mid-dominant or loud
  // entry among them blocks it, while older entries are ignored, as "mqqqq" and "llllqqqq" show.
  EXPECT_EQ(DecideSilence(historyOf(GetParam().history)), GetParam().silent) << GetParam().history;
}

INSTANTIATE_TEST_SUITE_P(Table, SilenceWindow,
                         ::testing::Values(WindowCase{"", false}, WindowCase{"q", false},
                                           WindowCase{"qqq", false}, WindowCase{"qqqq", true},
                                           WindowCase{"lqqq", false}, WindowCase{"lqqqq", true},
                                           WindowCase{"qqql", false}, WindowCase{"qlqq", false},
                                           WindowCase{"qqmqq", false}, WindowCase{"qmqqq", false},
                                           WindowCase{"mqqqq", true},
                                           WindowCase{"llllqqqq", true}));

struct StreamCase {
  std::string chunks;  // first is the reference; q quiet, l loud
  std::vector<std::int32_t> results;
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << "chunks \"" << c.chunks << "\""; }

class GateStream : public ::testing::TestWithParam<StreamCase> {};

TEST_P(GateStream, SilenceNeedsFourQuietChunksInARow) {
  NoiseGate gate;
  const StreamCase& c = GetParam();
  // Only the first chunk is sent as the reference, restarting the history.
  for (std::size_t i = 0; i < c.chunks.size(); ++i) {
    const Samples in = c.chunks[i] == 'q' ? quietChunk() : loudChunk();
    Samples gated;
    const std::int32_t r = gate.RemoveNoise(in, gated, i == 0);
    ASSERT_EQ(r, c.results[i]) << "chunk " << i + 1 << " of " << c.chunks;
    ASSERT_EQ(gated.size(), in.size());
    // A silenced chunk comes back as zeros of the same length. A voice chunk comes back unchanged
    // because both test chunks stay within the normal high limit.
    if (r == kGateSilent) {
      EXPECT_EQ(gated, Samples(in.size(), 0));
    } else {
      EXPECT_EQ(gated, in);  // nothing to limit in these chunks
    }
    // Each call appends one stats entry whose silent flag mirrors the returned result.
    EXPECT_EQ(gate.history().back().silent, r == kGateSilent ? 1 : 0);
  }
  EXPECT_EQ(gate.history().size(), c.chunks.size());
}

INSTANTIATE_TEST_SUITE_P(Table, GateStream,
                         ::testing::Values(
                             // Quiet reference: the fourth chunk is the first silent one.
                             StreamCase{"qqqqq", {0, 0, 0, -1, -1}},
                             // Loud reference: it counts in the window, so the fifth is the first.
                             StreamCase{"lqqqqq", {0, 0, 0, 0, -1, -1}},
                             // One loud chunk makes the next three voice whatever they hold.
                             StreamCase{"qqqqlqqqq", {0, 0, 0, -1, 0, 0, 0, 0, -1}},
                             // A quiet reference chunk is never silenced itself.
                             StreamCase{"q", {0}}));

// An all-zero chunk is all low class and so quiet in itself. Whether it is silenced depends on the
// three entries before it, and its samples are zero either way.
TEST(NoiseGate, ZeroChunkAfterThreeQuietIsSilentButAfterLoudIsVoice) {
  const Samples zeros(1600, 0);
  {
    NoiseGate gate;
    Samples gated;
    gate.RemoveNoise(quietChunk(), gated, true);
    gate.RemoveNoise(quietChunk(), gated, false);
    gate.RemoveNoise(quietChunk(), gated, false);
    EXPECT_EQ(gate.RemoveNoise(zeros, gated, false), kGateSilent);
    EXPECT_EQ(gated, zeros);
  }
  {
    NoiseGate gate;
    Samples gated;
    gate.RemoveNoise(quietChunk(), gated, true);
    gate.RemoveNoise(quietChunk(), gated, false);
    gate.RemoveNoise(loudChunk(), gated, false);
    EXPECT_EQ(gate.RemoveNoise(zeros, gated, false), kGateVoice);
    EXPECT_EQ(gated, zeros);
  }
}

TEST(NoiseGate, ReferenceChunkRestartsTheHistory) {
  NoiseGate gate;
  Samples gated;
  for (int i = 0; i < 6; ++i) gate.RemoveNoise(quietChunk(), gated, i == 0);
  ASSERT_EQ(gate.history().size(), 6u);
  ASSERT_EQ(gate.history().back().silent, 1);

  // The reference call clears the history and is never silenced, so the gate must collect four
  // quiet entries again. The third call after it is the first silent one.
  EXPECT_EQ(gate.RemoveNoise(quietChunk(), gated, true), kGateVoice);
  EXPECT_EQ(gated, quietChunk());
  ASSERT_EQ(gate.history().size(), 1u);
  EXPECT_EQ(gate.history()[0], (ChunkStats{1500, 0, 100, 0, 0}));
  EXPECT_EQ(gate.RemoveNoise(quietChunk(), gated, false), kGateVoice);
  EXPECT_EQ(gate.RemoveNoise(quietChunk(), gated, false), kGateVoice);
  EXPECT_EQ(gate.RemoveNoise(quietChunk(), gated, false), kGateSilent);
}

TEST(NoiseGate, VoiceChunkComesBackLimitedAndRecorded) {
  NoiseGate gate;
  Samples in = loudChunk();
  // Full-scale samples at both ends exceed 0.9 × 32768 and are limited to ±29491, while the rest
  // pass through; the stats show 1598 high and 2 clip.
  in[0] = 32767;
  in[1] = -32768;
  Samples gated;
  EXPECT_EQ(gate.RemoveNoise(in, gated, true), kGateVoice);
  Samples expected = in;
  expected[0] = 29491;
  expected[1] = -29491;
  EXPECT_EQ(gated, expected);
  EXPECT_EQ(gate.history()[0], (ChunkStats{0, 0, 1598, 2, 0}));
}

TEST(NoiseGate, UsesTheSelectedThresholds) {
  // 2000 is low class on the normal scale but high class on the low one.
  const Samples in(1600, 2000);
  for (const bool sip : {false, true}) {
    NoiseGate gate;
    // The grammar flag stays false, so only the sip flag picks the set.
    gate.SelectGateThresholds(false, sip);
    Samples gated;
    gate.RemoveNoise(in, gated, true);
    const ChunkStats expected = sip ? ChunkStats{0, 0, 1600, 0, 0} : ChunkStats{1600, 0, 0, 0, 0};
    EXPECT_EQ(gate.history()[0], expected) << "sip " << sip;
  }
}

}  // namespace
}  // namespace orv::audio
