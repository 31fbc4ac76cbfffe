#pragma once
// The sounds the library makes itself, written once into its working folder as 8 kHz 16-bit
// mono WAV files: silence for a call with no microphone, and the tones heard in the agent's ear.
#include <string>

// One second of silence.
bool writeSilenceWav(const std::string& path);
// The busy tone: 450 Hz, 0.35 s on, 0.35 s off, for half a minute (it is stopped long before).
bool writeBusyToneWav(const std::string& path);
// The failure tone: 950, 1400 and 1800 Hz rising, then a second of silence, for half a minute.
bool writeFailToneWav(const std::string& path);
