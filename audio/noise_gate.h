#pragma once
// The noise gate in front of the recognition engines: sorts each chunk's samples into
// power classes, limits samples above the high threshold and turns a chunk into digital
// silence once it and the chunks before it have been quiet long enough.

#include <cstdint>
#include <span>
#include <vector>

namespace orv::audio {

// One per gated chunk; the layout (five int32 in this order) is part of the contract.
struct ChunkStats {
  std::int32_t lowCount = 0;   // |s| at or below the low threshold
  std::int32_t midCount = 0;   // above low, at or below mid
  std::int32_t highCount = 0;  // above mid, at or below high
  std::int32_t clipCount = 0;  // above high: limited
  std::int32_t silent = 0;     // 1 when the chunk was replaced by zeros

  bool operator==(const ChunkStats&) const = default;
};
static_assert(sizeof(ChunkStats) == 20);

// Fractions of full scale; a sample's power is |s| / 32768 in single precision.
struct GateThresholds {
  float low = 0.1f;
  float mid = 0.3f;
  float high = 0.9f;

  bool operator==(const GateThresholds&) const = default;
};

inline constexpr GateThresholds kNormalThresholds{0.1f, 0.3f, 0.9f};
// Announcements after dialling and SIP audio are faint: gate them on a lower scale.
inline constexpr GateThresholds kLowThresholds{0.01f, 0.05f, 0.7f};

// The magnitude a limited sample takes: the largest |s| still at or below the high
// threshold, so a limited sample keeps its sign and counts as high class if gated again.
std::int16_t clipMagnitude(const GateThresholds& thresholds);

// Classifies every sample and limits those above the high threshold, in place.
// silent of the result is 0.
ChunkStats GateSamples(std::span<std::int16_t> samples, const GateThresholds& thresholds);

// The two halves of GateSamples on a chunk's sample bytes (little-endian, 2 per sample; a
// trailing odd byte is ignored), so a chunk can be judged before it is copied anywhere.
ChunkStats classifySamples(std::span<const std::uint8_t> sampleBytes,
                           const GateThresholds& thresholds);
void limitSamples(std::span<std::uint8_t> sampleBytes, const GateThresholds& thresholds);

// More than 90 % of the chunk's samples are low class. A chunk without samples is neither.
bool IsQuiet(const ChunkStats& stats);
// More than 90 % of the chunk's samples are mid class.
bool IsMidDominant(const ChunkStats& stats);

// True when the newest entry and the three before it are quiet (and none of those three
// is mid-dominant): 800 ms of quiet audio at 8 kHz. Entry 0 is the reference chunk.
bool DecideSilence(std::span<const ChunkStats> history);

inline constexpr std::int32_t kGateVoice = 0;
inline constexpr std::int32_t kGateSilent = -1;

// Owns the gate history of one stream and the thresholds in force.
class NoiseGate {
 public:
  // The low set while the dial-result grammar is ready or the SIP driver is in use.
  void SelectGateThresholds(bool dialGrammarReady, bool sipInUse);
  // Thresholds from configuration; in force until the next selection.
  void setThresholds(const GateThresholds& thresholds) { mThresholds = thresholds; }
  const GateThresholds& thresholds() const { return mThresholds; }

  // Gates one chunk into gated (same length). reset makes the chunk the reference: the
  // history restarts with it and it is never silenced. Returns kGateSilent (gated is all
  // zeros) or kGateVoice (gated holds the limited samples).
  std::int32_t RemoveNoise(std::span<const std::int16_t> samples, std::vector<std::int16_t>& gated,
                           bool reset);
  // The same, in place.
  std::int32_t gateInPlace(std::span<std::int16_t> chunk, bool reset);
  // The history step alone, for a chunk already classified: records stats and decides.
  std::int32_t recordChunk(const ChunkStats& stats, bool reset);

  const std::vector<ChunkStats>& history() const { return mHistory; }

 private:
  GateThresholds mThresholds = kNormalThresholds;
  std::vector<ChunkStats> mHistory;
};

}  // namespace orv::audio
