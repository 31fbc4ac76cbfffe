#pragma once

// The voice box's own numbers: controls, parameters and device-information items.
namespace voicebox {

// The library takes "on" as -1.
constexpr int kOn = -1;
constexpr int kOff = 0;
constexpr int kOffHook = 1;
constexpr int kOnHook = 0;

constexpr int kCtrlHook = 2;
constexpr int kCtrlLineDropped = 3;
constexpr int kCtrlLoudspeaker = 4;
constexpr int kCtrlLineToEarphone = 5;
constexpr int kCtrlPlayToEarphone = 6;
constexpr int kCtrlMicToLine = 7;
constexpr int kCtrlLoudspeakerSource = 13;
constexpr int kCtrlMicUnplugged = 17;
constexpr int kCtrlHandsetPresent = 31;

constexpr int kParamBusyCount = 1;
constexpr int kParamDialVolume = 9;
constexpr int kParamMicVolume = 50;
constexpr int kParamEarphoneVolume = 51;
constexpr int kParamLoudspeakerVolume = 54;

constexpr int kInfoCapabilities = 4;
constexpr int kInfoSerial = 6;
constexpr int kInfoChannelCount = 7;
constexpr int kPolarityDetectionBit = 11;

} // namespace voicebox
