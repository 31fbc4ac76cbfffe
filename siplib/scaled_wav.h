#pragma once
// Prompts are played into a call from files; a level other than full, and each step of a fade,
// is played from a copy of the rest of the file with its samples scaled.
#include <string>

// Writes to target the part of the 16-bit PCM WAV file source that starts fromSeconds in, its
// samples scaled to levelPercent. False when source is not such a file or nothing is left of it.
bool writeScaledTail(const std::string& source, double fromSeconds, int levelPercent, const std::string& target);
