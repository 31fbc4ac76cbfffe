// Noise gate, over-sampler and chunk wrapper over one hour of 8 kHz audio, next to a plain
// copy of the same bytes (the memory floor). Times are per hour of audio; per_sample is
// per input sample.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "cpu_summary_reporter.h"
#include "talk_spurts.h"

namespace {

using namespace orv::audio;

// One hour of 8 kHz audio in samples: 3600 × kSampleRate8k, which is 28,800,000 at 8000 Hz; every
// benchmark walks this whole span once per iteration.
constexpr std::size_t kHourSamples = 3600u * kSampleRate8k;

const std::vector<std::uint8_t>& hourOfAudio() {
  // Built once, on first call, and shared by every benchmark; main calls this before the runs so
  // that building the audio is never timed.
  static const std::vector<std::uint8_t> bytes = talkSpurtAudio(kHourSamples);
  return bytes;
}

void setCounters(benchmark::State& state) {
  // Items are samples over all iterations: 3 iterations report 86,400,000 items, so the library's
  // rate comes out in samples per second.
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
    // Steps in whole chunks, so the hour's byte count is taken to be a multiple of kChunkBytes.
    for (std::size_t at = 0; at < in.size(); at += kChunkBytes) {
      std::memcpy(out.data(), in.data() + at, kChunkBytes);
      benchmark::DoNotOptimize(out.data());
      // DoNotOptimize and ClobberMemory together keep the compiler from dropping a copy whose
      // result is never read.
      benchmark::ClobberMemory();
    }
  }
  setCounters(state);
}

void BM_GateSamples(benchmark::State& state) {
  // Converted once, outside the timed loop, so that only the gate itself is measured.
  std::vector<std::int16_t> samples = samplesFromBytes(hourOfAudio());
  std::int64_t clipped = 0;
  for (auto _ : state) {
    for (std::size_t at = 0; at < samples.size(); at += kChunkSamples) {
      const ChunkStats st =
          GateSamples(std::span(samples.data() + at, kChunkSamples), kNormalThresholds);
      // Summing the clip counts gives each call's result a use, so the work cannot be optimised
      // away.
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
    // A fresh gate and a cleared tally on each iteration: every pass starts from the same gate
    // state, and the counters below describe one pass rather than all of them.
    NoiseGate gate;
    results.clear();
    for (std::size_t at = 0; at < in.size(); at += kChunkBytes) {
      const std::span<const std::uint8_t> chunk(in.data() + at, kChunkBytes);
      // The first chunk alone is marked as the start (at == 0); each chunk's result code is
      // tallied.
      ++results[ProcessChunk(gate, chunk, at == 0, true, true, out)];
      benchmark::DoNotOptimize(out.data());
    }
  }
  setCounters(state);
  // From the last iteration only, and zero for a code that never came up, since operator[] inserts
  // a zero entry.
  state.counters["silent_chunks"] = static_cast<double>(results[kChunkSilent]);
  state.counters["voice_chunks"] = static_cast<double>(results[kChunkVoice]);
}

BENCHMARK(BM_MemcpyFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GateSamples)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OverSampleTo16k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProcessChunk)->Unit(benchmark::kMillisecond);

// After the table: how ProcessChunk compares with the copy.
void printSummary(const std::map<std::string, double>& cpuMillis) {
  const auto copy = cpuMillis.find("BM_MemcpyFloor");
  const auto chunk = cpuMillis.find("BM_ProcessChunk");
  // Either benchmark may be filtered out on the command line; then no ratio can be printed.
  if (copy == cpuMillis.end() || chunk == cpuMillis.end()) return;
  std::printf("ProcessChunk (gate + 16 kHz): one hour in %.1f ms, %.2fx the plain copy (%.1f ms)\n",
              chunk->second, chunk->second / copy->second, copy->second);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Builds the audio before any timing starts.
  hourOfAudio();
  CpuSummaryReporter reporter(printSummary);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
