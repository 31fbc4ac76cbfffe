#pragma once
// What the far party sends down the line, as an endless stream of line samples: a looped file,
// or, when none is set, a quiet tone with pauses so that a recording is audibly alive.
#include <cstdint>
#include <string>
#include <vector>

namespace linesim {

class FarPartyAudio {
public:
    FarPartyAudio() = default;
    FarPartyAudio(std::vector<int16_t> loop, std::string source);

    int16_t sample(uint64_t index) const;
    // The file's path, or "tone".
    const std::string& source() const { return source_; }

private:
    std::vector<int16_t> loop_;
    std::string source_ = "tone";
};

}  // namespace linesim
