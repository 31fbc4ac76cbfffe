#include "standins/qnviccub/far_party_audio.h"

#include <cmath>
#include <numbers>

#include "standins/qnviccub/wav_file.h"

namespace linesim {
namespace {

// 425 Hz at about -24 dBFS, 400 ms on and 600 ms off: quiet, but plainly not silence.
constexpr double kToneHz = 425.0;
constexpr double kToneAmplitude = 2000.0;
constexpr uint64_t kTonePeriod = kLineRate;
constexpr uint64_t kToneOn = kLineRate * 2 / 5;

}  // namespace

FarPartyAudio::FarPartyAudio(std::vector<int16_t> loop, std::string source)
    : loop_(std::move(loop)), source_(std::move(source))
{
}

int16_t FarPartyAudio::sample(uint64_t index) const
{
    if (!loop_.empty())
        return loop_[index % loop_.size()];
    if (index % kTonePeriod >= kToneOn)
        return 0;
    const double t = static_cast<double>(index % kTonePeriod) / kLineRate;
    return static_cast<int16_t>(std::lround(kToneAmplitude * std::sin(2 * std::numbers::pi * kToneHz * t)));
}

}  // namespace linesim
