#pragma once
// The simulated box's settings file, read each time the box is opened.
#include <cstdint>
#include <string>
#include <vector>

namespace linesim {

inline constexpr const char* kConfigFileName = "linesim.ini";
inline constexpr const char* kPortVariable = "ORVBOX_LINESIM_PORT";

struct LineConfig {
    bool plugged = true;
    std::vector<int32_t> serials{10001};  // one entry per channel
    int32_t capabilities = 0x800;         // bit 11: polarity-reversal (answer) detection
    int port = 0;                         // control socket; 0 = none
    int answerDelayMs = 1000;             // the far party's default policy
};

// Reads "key = value" lines; a missing file gives the defaults. Unknown keys are ignored so
// that an older library accepts a newer file.
LineConfig loadLineConfig(const std::string& path);

// The port named by the environment variable, else the file's, else 0.
int controlPort(const LineConfig& config);

}  // namespace linesim
