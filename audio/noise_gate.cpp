#include "audio/noise_gate.h"

#include <algorithm>
#include <cmath>

#include "audio/sample_format.h"
#include "audio/sample_kernels.h"

namespace orv::audio {
namespace {

// |s| / 32768 <= t (single precision) holds exactly when |s| <= floor(t x 32768): both the
// division and the product are exact because 32768 is a power of two. -1 means no
// magnitude qualifies (a negative or NaN threshold).
std::int32_t magnitudeLimit(float threshold) {
  if (!(threshold >= 0.0f)) return -1;
  if (threshold >= 1.0f) return kFullScale;
  return static_cast<std::int32_t>(std::floor(threshold * static_cast<float>(kFullScale)));
}

// The thresholds as whole magnitudes, raised so they never decrease: a sample falls into
// the first class whose limit it does not exceed, so a lower later limit adds nothing.
MagnitudeLimits limitsOf(const GateThresholds& t) {
  MagnitudeLimits lim;
  lim.low = magnitudeLimit(t.low);
  lim.mid = std::max(lim.low, magnitudeLimit(t.mid));
  lim.high = std::max(lim.mid, magnitudeLimit(t.high));
  return lim;
}

ChunkStats statsOf(const ClassTally& t, std::size_t count) {
  ChunkStats stats;
  stats.lowCount = t.atOrBelowLow;
  stats.midCount = t.atOrBelowMid - t.atOrBelowLow;
  stats.highCount = t.atOrBelowHigh - t.atOrBelowMid;
  stats.clipCount = static_cast<std::int32_t>(count) - t.atOrBelowHigh;
  return stats;
}

bool shareAbove90Percent(std::int32_t part, const ChunkStats& s) {
  const std::int64_t total = std::int64_t{s.lowCount} + s.midCount + s.highCount + s.clipCount;
  if (total <= 0) return false;
  return std::int64_t{part} * 10 > total * 9;  // exact: no rounding at the 90 % boundary
}

}  // namespace

std::int16_t clipMagnitude(const GateThresholds& thresholds) {
  const std::int32_t limit = magnitudeLimit(thresholds.high);
  return static_cast<std::int16_t>(std::clamp<std::int32_t>(limit, 0, kFullScale - 1));
}

ChunkStats classifySamples(std::span<const std::uint8_t> sampleBytes,
                           const GateThresholds& thresholds) {
  const std::size_t count = wholeSamples(sampleBytes.size());
  return statsOf(tallyMagnitudes(sampleBytes.data(), count, limitsOf(thresholds)), count);
}

void limitSamples(std::span<std::uint8_t> sampleBytes, const GateThresholds& thresholds) {
  // Above the highest limit is above every class, whatever order the thresholds are in.
  limitMagnitudes(sampleBytes.data(), wholeSamples(sampleBytes.size()), limitsOf(thresholds).high,
                  clipMagnitude(thresholds));
}

ChunkStats GateSamples(std::span<std::int16_t> samples, const GateThresholds& thresholds) {
  const std::span<std::uint8_t> bytes(reinterpret_cast<std::uint8_t*>(samples.data()),
                                      samples.size_bytes());
  const ChunkStats stats = classifySamples(bytes, thresholds);
  if (stats.clipCount > 0) limitSamples(bytes, thresholds);
  return stats;
}

bool IsQuiet(const ChunkStats& stats) { return shareAbove90Percent(stats.lowCount, stats); }

bool IsMidDominant(const ChunkStats& stats) { return shareAbove90Percent(stats.midCount, stats); }

bool DecideSilence(std::span<const ChunkStats> history) {
  if (history.size() < 4) return false;
  const std::size_t n = history.size() - 1;
  for (std::size_t back = 1; back <= 3; ++back) {
    const ChunkStats& earlier = history[n - back];
    if (IsMidDominant(earlier) || !IsQuiet(earlier)) return false;
  }
  return IsQuiet(history[n]);
}

void NoiseGate::SelectGateThresholds(bool dialGrammarReady, bool sipInUse) {
  mThresholds = (dialGrammarReady || sipInUse) ? kLowThresholds : kNormalThresholds;
}

std::int32_t NoiseGate::RemoveNoise(std::span<const std::int16_t> samples,
                                    std::vector<std::int16_t>& gated, bool reset) {
  gated.assign(samples.begin(), samples.end());
  return gateInPlace(gated, reset);
}

std::int32_t NoiseGate::gateInPlace(std::span<std::int16_t> chunk, bool reset) {
  const std::int32_t result = recordChunk(GateSamples(chunk, mThresholds), reset);
  if (result == kGateSilent) std::fill(chunk.begin(), chunk.end(), std::int16_t{0});
  return result;
}

std::int32_t NoiseGate::recordChunk(const ChunkStats& stats, bool reset) {
  if (reset) mHistory.clear();
  mHistory.push_back(stats);
  mHistory.back().silent = 0;
  // The reference chunk is never gated.
  if (reset || !DecideSilence(mHistory)) return kGateVoice;
  mHistory.back().silent = 1;
  return kGateSilent;
}

}  // namespace orv::audio
