// CPU per minute of audio through the recognition pipeline (chunk reading, noise gate,
// over-sampling, the iFlytek adapter's calls into the stand-in recogniser of the program
// folder), next to the audio library's chunk wrapper alone over the same audio in the same run.
// The pipeline runs unpaced: the test window's 50 ms wait between chunks is left out.

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <map>
#include <string>

#include "audio/audio.h"
#include "base/startup.h"
#include "recognition/recognizer.h"
#include "cpu_summary_reporter.h"
#include "talk_spurts.h"

namespace {

using namespace orv::audio;

constexpr std::size_t kMinuteSamples = 60u * kSampleRate8k;
constexpr int kHeaderSkip = 80;

const std::vector<std::uint8_t>& minuteOfAudio() {
  static const std::vector<std::uint8_t> bytes = talkSpurtAudio(kMinuteSamples);
  return bytes;
}

QTemporaryDir& workFolder() {
  static QTemporaryDir dir;
  return dir;
}

// The minute behind an 80-byte header, as the pipeline reads an engine's recording.
QString recordingPath() {
  static const QString path = [] {
    const QString p = workFolder().filePath(QStringLiteral("minute.wav"));
    QFile file(p);
    file.open(QIODevice::WriteOnly);
    file.write(QByteArray(kHeaderSkip, '\0'));
    const auto& audio = minuteOfAudio();
    file.write(reinterpret_cast<const char*>(audio.data()), static_cast<qint64>(audio.size()));
    return p;
  }();
  return path;
}

void perMinute(benchmark::State& state) {
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kMinuteSamples));
}

void BM_ChunkWrapper(benchmark::State& state) {
  const auto& in = minuteOfAudio();
  std::vector<std::uint8_t> out;
  for (auto _ : state) {
    NoiseGate gate;
    for (std::size_t at = 0; at < in.size(); at += kChunkBytes) {
      const std::span<const std::uint8_t> chunk(in.data() + at, std::min(kChunkBytes, in.size() - at));
      benchmark::DoNotOptimize(ProcessChunk(gate, chunk, at == 0, true, true, out));
    }
  }
  perMinute(state);
}

// One session over the minute, as a test-window run with the online engine sets it up;
// range(0) says whether the cleaned audio and the splits are written.
void BM_Pipeline(benchmark::State& state) {
  Recognizer recognizer;
  PipelineParameters& p = recognizer.parameters();
  p.engineType = kEngineXunfeiOnline;
  p.removeNoise = true;
  p.overSampleTo16k = true;
  p.asrSilenceSkip = true;
  p.endOfSpeechMs = 800;
  p.saveFineRecord = state.range(0) != 0;
  p.saveSplitFineRecord = p.saveFineRecord;
  recognizer.InitEngines();
  if (!recognizer.xunfei().loggedIn()) {
    state.SkipWithError("the recogniser stand-in is not in the program folder");
    return;
  }
  RecognitionSession& session = recognizer.session();
  std::vector<std::uint8_t> data;
  QString text;
  std::int64_t utterances = 0;
  for (auto _ : state) {
    session.sourcePath = recordingPath();
    session.OpenRecordHandle();
    int read = kChunkMore;
    while (read == kChunkMore) {
      bool silent = false;
      int count = 0;
      read = session.ReadNextChunk(silent, count, data, false);
      if (count > 0 && recognizer.RecognizeChunk(silent, count, data, text) == 1) ++utterances;
    }
    recognizer.RecognizeChunk(true, 0, {}, text);
    session.CloseRecordHandle();
    state.PauseTiming();
    QDir(session.sessionFolder()).removeRecursively();
    state.ResumeTiming();
  }
  recognizer.ShutdownEngines();
  perMinute(state);
  state.counters["utterances"] = static_cast<double>(utterances) / static_cast<double>(state.iterations());
}

BENCHMARK(BM_ChunkWrapper)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pipeline)->Arg(0)->Arg(1)->ArgName("saving")->Unit(benchmark::kMillisecond);

// After the table: each pipeline figure against the chunk wrapper's.
void printSummary(const std::map<std::string, double>& cpuMillis) {
  const auto wrapper = cpuMillis.find("BM_ChunkWrapper");
  if (wrapper == cpuMillis.end()) return;
  for (const auto& [name, ms] : cpuMillis) {
    if (name.rfind("BM_Pipeline", 0) != 0) continue;
    std::printf("%s: %.3f ms CPU per minute of audio, %.2fx the chunk wrapper (%.3f ms)\n", name.c_str(), ms,
                ms / wrapper->second, wrapper->second);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  startupBeforeStart().programFolder = QStringLiteral(ORV_PROGRAM_DIR "/");
  minuteOfAudio();
  recordingPath();
  CpuSummaryReporter reporter(printSummary);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
