#pragma once
// The per-sample loops of the gate and the over-sampler, vectorised where the CPU allows.
// They work on raw sample memory: native 16-bit samples, which on the little-endian hosts
// we build for are also the file's byte order, so a chunk's bytes need no decoding.

#include <cstddef>
#include <cstdint>

namespace orv::audio {

// Magnitude limits of the gate classes, each at least the one before it, in -1..32768
// (-1: no magnitude qualifies).
struct MagnitudeLimits {
  std::int32_t low;
  std::int32_t mid;
  std::int32_t high;
};

// Samples whose magnitude is at or below each limit.
struct ClassTally {
  std::int32_t atOrBelowLow = 0;
  std::int32_t atOrBelowMid = 0;
  std::int32_t atOrBelowHigh = 0;
};

ClassTally tallyMagnitudes(const std::uint8_t* samples, std::size_t count,
                           const MagnitudeLimits& limits);

// Every sample whose magnitude is above `above` (-1..32768) becomes clip (0..32767) with its sign.
void limitMagnitudes(std::uint8_t* samples, std::size_t count, std::int32_t above,
                     std::int16_t clip);

// out (2 x count samples): x0, mean(x0, x1), x1, ..., x[N-1], x[N-1], means rounded half to even.
void interleaveMeans(const std::uint8_t* samples, std::size_t count, std::uint8_t* out);

// Whether the 256-bit loops may be used when the CPU has them (on by default); tests turn
// them off to check the 128-bit and plain loops over the same inputs.
void setWideVectorsAllowed(bool allowed);

}  // namespace orv::audio
