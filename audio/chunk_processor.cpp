/*
 * Turns one raw chunk into output bytes: the gate judges the input bytes where they lie and
 * updates the NoiseGate history, and only a chunk with samples above the high threshold is copied
 * and limited before it goes into out.
 */
#include "audio/chunk_processor.h"

#include <algorithm>
#include <cstring>

#include "audio/sample_format.h"
#include "audio/sample_kernels.h"

namespace orv::audio {

std::int32_t ProcessChunk(NoiseGate& gate, std::span<const std::uint8_t> bytes, bool reset,
                          bool removeNoise, bool overSampleTo16k, std::vector<std::uint8_t>& out) {
  // Verbatim copy, trailing odd byte included; the gate history is untouched.
  if (!removeNoise && !overSampleTo16k) {
    out.assign(bytes.begin(), bytes.end());
    return kChunkUntouched;
  }
  const std::size_t n = wholeSamples(bytes.size());
  if (n == 0) {
    out.clear();
    return kChunkUntouched;
  }
  // For example, 3201 bytes give n = 1600, so 6400 bytes when over-sampled and 3200 otherwise.
  const std::size_t outBytes = (overSampleTo16k ? 4 : 2) * n;
  out.resize(outBytes);

  // Judge the chunk where it lies; copy it only when some samples must be limited.
  const std::uint8_t* gated = bytes.data();
  if (removeNoise) {
    const ChunkStats stats = classifySamples(bytes, gate.thresholds());
    if (gate.recordChunk(stats, reset) == kGateSilent) {
      // Silence still has the full output length, over-sampled or not.
      std::fill(out.begin(), out.end(), std::uint8_t{0});
      return kChunkSilent;
    }
    if (stats.clipCount > 0) {
      thread_local std::vector<std::uint8_t> limited;  // one allocation per thread, not per chunk
      // Only 2n bytes are copied, so a trailing odd byte is neither limited nor passed on.
      limited.assign(bytes.begin(), bytes.begin() + 2 * n);
      limitSamples(limited, gate.thresholds());
      gated = limited.data();
    }
  }

  if (overSampleTo16k) {
    interleaveMeans(gated, n, out.data());
  } else {
    std::memcpy(out.data(), gated, outBytes);
  }
  return kChunkVoice;
}

ProcessedChunk ProcessChunk(NoiseGate& gate, std::span<const std::uint8_t> bytes, bool reset,
                            bool removeNoise, bool overSampleTo16k) {
  ProcessedChunk chunk;
  chunk.result = ProcessChunk(gate, bytes, reset, removeNoise, overSampleTo16k, chunk.bytes);
  return chunk;
}

}  // namespace orv::audio
