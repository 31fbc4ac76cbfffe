#pragma once
// The per-chunk wrapper the recognition pipeline calls: optional noise gate, then optional
// over-sampling to 16 kHz, bytes in and bytes out.

#include <cstdint>
#include <span>
#include <vector>

#include "audio/noise_gate.h"

namespace orv::audio {

inline constexpr std::int32_t kChunkUntouched = 0;  // empty chunk, or both steps off
inline constexpr std::int32_t kChunkSilent = -1;
inline constexpr std::int32_t kChunkVoice = 1;

struct ProcessedChunk {
  std::vector<std::uint8_t> bytes;
  std::int32_t result = kChunkUntouched;
};

// With both steps off the output is a copy of the input. Otherwise the chunk is taken as
// whole samples (a trailing odd byte is dropped), gated with gate when removeNoise is on
// (reset makes it the reference chunk) and over-sampled when overSampleTo16k is on
// (4 output bytes per input sample). A chunk without a whole sample gives no output and
// leaves the gate alone.
ProcessedChunk ProcessChunk(NoiseGate& gate, std::span<const std::uint8_t> bytes, bool reset,
                            bool removeNoise, bool overSampleTo16k);

// The same into out, reusing its storage across chunks (out must not hold the input);
// returns the result code.
std::int32_t ProcessChunk(NoiseGate& gate, std::span<const std::uint8_t> bytes, bool reset,
                          bool removeNoise, bool overSampleTo16k, std::vector<std::uint8_t>& out);

}  // namespace orv::audio
