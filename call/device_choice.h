#pragma once

// The device choices the window offers and the "checkDevice" request names by number. A request
// may name a number that is none of them; it is kept as it is and detects nothing.
enum class DeviceChoice : int {
    All = 0,
    PhoneBox = 1,
    VoiceBox = 2,
    OtherVoiceBox = 3,
    Softphone = 4,
};
constexpr int kDeviceChoiceCount = 5;
