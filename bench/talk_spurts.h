#pragma once
// Generated speech-like audio for the audio and recognition benchmarks: talk spurts of 0.4-3 s
// (noise shaped by a syllable-rate envelope, with occasional peaks above the high threshold)
// between pauses of 0.2-2.5 s of faint line noise. Header-only; always the same audio.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "audio/sample_format.h"

inline std::vector<std::uint8_t> talkSpurtAudio(std::size_t sampleCount) {
  using namespace orv::audio;
  std::mt19937 rng(2024);
  std::normal_distribution<float> noise(0.0f, 1.0f);
  std::uniform_real_distribution<float> talkSeconds(0.4f, 3.0f);
  std::uniform_real_distribution<float> pauseSeconds(0.2f, 2.5f);
  std::vector<std::int16_t> s;
  s.reserve(sampleCount);
  bool talking = true;
  while (s.size() < sampleCount) {
    const float seconds = talking ? talkSeconds(rng) : pauseSeconds(rng);
    const auto n = static_cast<std::size_t>(seconds * kSampleRate8k);
    float low = 0.0f;
    for (std::size_t i = 0; i < n && s.size() < sampleCount; ++i) {
      float v;
      if (talking) {
        const float t = static_cast<float>(i) / kSampleRate8k;
        const float envelope = 0.5f + 0.5f * std::sin(2.0f * 3.14159265f * 4.0f * t);
        low = 0.9f * low + 0.1f * noise(rng);  // some low-pass colour, like voiced sound
        v = 9000.0f * envelope * (3.0f * low + 0.4f * noise(rng));
      } else {
        v = 60.0f * noise(rng);
      }
      const float clamped = std::fmax(-32768.0f, std::fmin(32767.0f, v));
      s.push_back(static_cast<std::int16_t>(clamped));
    }
    talking = !talking;
  }
  return bytesFromSamples(s);
}
