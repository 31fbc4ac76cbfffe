// Noise gate, over-sampler and chunk wrapper over one hour of 8 kHz audio, next to a plain
// copy of the same bytes (the memory floor). Times are per hour of audio; per_sample is
// per input sample.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "audio/audio.h"

namespace {

using namespace orv::audio;

constexpr std::size_t kHourSamples = 3600u * kSampleRate8k;

// Talk spurts of 0.4-3 s (noise shaped by a syllable-rate envelope, with occasional peaks
// above the high threshold) between pauses of 0.2-2.5 s of faint line noise.
const std::vector<std::uint8_t>& hourOfAudio() {
  static const std::vector<std::uint8_t> bytes = [] {
    std::mt19937 rng(2024);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    std::uniform_real_distribution<float> talkSeconds(0.4f, 3.0f);
    std::uniform_real_distribution<float> pauseSeconds(0.2f, 2.5f);
    std::vector<std::int16_t> s;
    s.reserve(kHourSamples);
    bool talking = true;
    while (s.size() < kHourSamples) {
      const float seconds = talking ? talkSeconds(rng) : pauseSeconds(rng);
      const auto n = static_cast<std::size_t>(seconds * kSampleRate8k);
      float low = 0.0f;
      for (std::size_t i = 0; i < n && s.size() < kHourSamples; ++i) {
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
  }();
  return bytes;
}

void setCounters(benchmark::State& state) {
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kHourSamples));
  // Inverted rate: seconds per sample, printed with an SI prefix (e.g. "1.2ns").
  state.counters["per_sample"] = benchmark::Counter(
      static_cast<double>(kHourSamples),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_MemcpyFloor(benchmark::State& state) {
  const auto& in = hourOfAudio();
  std::vector<std::uint8_t> out(kChunkBytes);
  for (auto _ : state) {
    for (std::size_t at = 0; at < in.size(); at += kChunkBytes) {
      std::memcpy(out.data(), in.data() + at, kChunkBytes);
      benchmark::DoNotOptimize(out.data());
      benchmark::ClobberMemory();
    }
  }
  setCounters(state);
}

void BM_GateSamples(benchmark::State& state) {
  std::vector<std::int16_t> samples = samplesFromBytes(hourOfAudio());
  std::int64_t clipped = 0;
  for (auto _ : state) {
    for (std::size_t at = 0; at < samples.size(); at += kChunkSamples) {
      const ChunkStats st =
          GateSamples(std::span(samples.data() + at, kChunkSamples), kNormalThresholds);
      clipped += st.clipCount;
    }
  }
  benchmark::DoNotOptimize(clipped);
  setCounters(state);
}

void BM_OverSampleTo16k(benchmark::State& state) {
  const std::vector<std::int16_t> samples = samplesFromBytes(hourOfAudio());
  for (auto _ : state) {
    for (std::size_t at = 0; at < samples.size(); at += kChunkSamples) {
      auto wide = OverSampleTo16k(std::span(samples.data() + at, kChunkSamples));
      benchmark::DoNotOptimize(wide.data());
    }
  }
  setCounters(state);
}

void BM_ProcessChunk(benchmark::State& state) {
  const auto& in = hourOfAudio();
  std::vector<std::uint8_t> out;
  std::map<std::int32_t, std::int64_t> results;
  for (auto _ : state) {
    NoiseGate gate;
    results.clear();
    for (std::size_t at = 0; at < in.size(); at += kChunkBytes) {
      const std::span<const std::uint8_t> chunk(in.data() + at, kChunkBytes);
      ++results[ProcessChunk(gate, chunk, at == 0, true, true, out)];
      benchmark::DoNotOptimize(out.data());
    }
  }
  setCounters(state);
  state.counters["silent_chunks"] = static_cast<double>(results[kChunkSilent]);
  state.counters["voice_chunks"] = static_cast<double>(results[kChunkVoice]);
}

BENCHMARK(BM_MemcpyFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GateSamples)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OverSampleTo16k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProcessChunk)->Unit(benchmark::kMillisecond);

// Prints the normal table, then how ProcessChunk compares with the copy.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    // With repetitions the median stands for the benchmark; otherwise its single run.
    for (const Run& r : runs) {
      const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
      const std::string& name = r.run_name.function_name;
      if (median || (r.run_type == Run::RT_Iteration && !mFromMedian.count(name)))
        mSeconds[name] = r.GetAdjustedCPUTime() / 1e3;  // reported in ms
      if (median) mFromMedian.insert(name);
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const auto copy = mSeconds.find("BM_MemcpyFloor");
    const auto chunk = mSeconds.find("BM_ProcessChunk");
    if (copy == mSeconds.end() || chunk == mSeconds.end()) return;
    std::printf(
        "ProcessChunk (gate + 16 kHz): one hour in %.1f ms, %.2fx the plain copy (%.1f ms)\n",
        chunk->second * 1e3, chunk->second / copy->second, copy->second * 1e3);
  }

 private:
  std::map<std::string, double> mSeconds;
  std::set<std::string> mFromMedian;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  hourOfAudio();
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
