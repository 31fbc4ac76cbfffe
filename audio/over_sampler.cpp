/*
 * Views int16 samples as raw memory for the byte-level interleaving kernel; OverSampleTo16k
 * allocates the doubled output, so N samples give 2N.
 */
#include "audio/over_sampler.h"

#include "audio/sample_kernels.h"

namespace orv::audio {

void overSampleInto(std::span<const std::int16_t> samples, std::int16_t* out) {
  interleaveMeans(reinterpret_cast<const std::uint8_t*>(samples.data()), samples.size(),
                  reinterpret_cast<std::uint8_t*>(out));
}

std::vector<std::int16_t> OverSampleTo16k(std::span<const std::int16_t> samples) {
  std::vector<std::int16_t> out(samples.size() * 2);
  overSampleInto(samples, out.data());
  return out;
}

}  // namespace orv::audio
