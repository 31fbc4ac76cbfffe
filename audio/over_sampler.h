#pragma once
// Doubles the sample rate from 8 kHz to 16 kHz for engines that want wide-band audio:
// every sample is followed by the mean of it and its right neighbour.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace orv::audio {

// The mean of two samples rounded to the nearest integer, halves to the even neighbour.
constexpr std::int16_t roundedMean(std::int16_t a, std::int16_t b) {
  const std::int32_t sum = std::int32_t{a} + b;
  const std::int32_t floorHalf = sum >> 1;  // arithmetic shift: floor for negative sums too
  return static_cast<std::int16_t>(floorHalf + (floorHalf & sum & 1));
}

// Returns twice as many samples: x0, mean(x0,x1), x1, ..., x[N-1], x[N-1]. The chunk's last
// sample has no right neighbour here, so it is held rather than followed by a zero, which
// would put a click at the end of every chunk.
std::vector<std::int16_t> OverSampleTo16k(std::span<const std::int16_t> samples);

// The same into out, which holds 2 x samples.size() samples.
void overSampleInto(std::span<const std::int16_t> samples, std::int16_t* out);

}  // namespace orv::audio
