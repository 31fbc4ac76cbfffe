/*
 * Records the far party's audio to WAV files. Time since start is turned into a line-sample index,
 * and each recording keeps the index at which it began together with its WavWriter. catchUp
 * appends the samples between what has been written and now, taken from the channel's
 * FarPartyAudio or the shared tone. The writer thread runs it for every recording every 100 ms,
 * and end and stop run it once more before closing, so a file's length matches the time between
 * begin and end. One mutex guards all state, and begin refuses to start a recording unless the
 * recorder is running.
 */
#include "standins/qnviccub/recorder.h"

#include "standins/qnviccub/posix_platform.h"

namespace linesim {
namespace {

// Often enough that a killed process loses little; the header is rewritten with each append.
constexpr auto kWriteInterval = std::chrono::milliseconds(100);

}  // namespace

Recorder::~Recorder()
{
    stop();
}

void Recorder::start()
{
    std::lock_guard lock(mutex_);
    if (running_)
        return;
    running_ = true;
    epoch_ = Clock::now();
    thread_ = std::thread([this] {
        nameThisThread("linesim-record");
        run();
    });
}

void Recorder::stop()
{
    {
        std::lock_guard lock(mutex_);
        running_ = false;
        // Each open file is brought up to the present and closed while the lock is held, before
        // the thread is told to end.
        for (auto& [handle, recording] : recordings_) {
            catchUp(recording);
            recording.writer->close();
        }
        recordings_.clear();
        audio_.clear();
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

uint64_t Recorder::lineSampleNow() const
{
    const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - epoch_);
    // Multiplying before dividing keeps fractions of a second. For example, 2.5 s elapsed gives
    // 2.5 times kLineRate samples.
    return static_cast<uint64_t>(elapsed.count()) * kLineRate / 1000000;
}

std::shared_ptr<const FarPartyAudio> Recorder::audioOf(int channel) const
{
    const auto it = audio_.find(channel);
    // A channel with no far-party audio of its own falls back to the shared tone_.
    return it == audio_.end() ? tone_ : it->second;
}

void Recorder::catchUp(Recording& recording)
{
    const uint64_t now = lineSampleNow();
    // Samples are indexed on the recorder's timeline, so two recordings on one channel that
    // overlap hold the same audio for the same moment.
    const uint64_t done = recording.firstSample + recording.writer->sampleCount();
    if (now <= done)
        return;
    const auto audio = audioOf(recording.channel);
    // All elapsed samples go into one block, so after a long stall the block is as large as the
    // gap.
    std::vector<int16_t> block(static_cast<size_t>(now - done));
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = audio->sample(done + i);
    recording.writer->append(block.data(), block.size());
}

int32_t Recorder::begin(int channel, const std::string& file, int32_t kind)
{
    // The file is opened before the lock is taken, so file-system work never holds up the writer
    // thread or other callers.
    auto writer = std::make_unique<WavWriter>();
    if (file.empty() || !writer->open(file))
        return 0;
    std::lock_guard lock(mutex_);
    // Before start or after stop, the new writer is dropped and no handle is given out.
    if (!running_)
        return 0;
    const int32_t handle = nextHandle_++;
    Recording& recording = recordings_[handle];
    recording.channel = channel;
    recording.kind = kind;
    recording.file = file;
    // Starting at the current sample means the first catch-up writes only audio heard after begin.
    recording.firstSample = lineSampleNow();
    recording.writer = std::move(writer);
    // This wakes run from its idle wait when the first recording starts.
    wake_.notify_all();
    return handle;
}

bool Recorder::finalName(int channel, int32_t handle, std::string& name) const
{
    std::lock_guard lock(mutex_);
    const auto it = recordings_.find(handle);
    if (it == recordings_.end() || it->second.channel != channel)
        return false;
    name = it->second.file;
    return true;
}

bool Recorder::end(int channel, int32_t handle)
{
    std::lock_guard lock(mutex_);
    const auto it = recordings_.find(handle);
    if (it == recordings_.end() || it->second.channel != channel)
        return false;
    catchUp(it->second);
    it->second.writer->close();
    // Erasing destroys the writer, but only after it has been caught up and closed.
    recordings_.erase(it);
    return true;
}

bool Recorder::setVolume(int channel, int32_t handle, int32_t volume)
{
    std::lock_guard lock(mutex_);
    const auto it = recordings_.find(handle);
    if (it == recordings_.end() || it->second.channel != channel)
        return false;
    it->second.volume = volume;
    return true;
}

void Recorder::setFarAudio(int channel, std::shared_ptr<const FarPartyAudio> audio)
{
    std::lock_guard lock(mutex_);
    if (audio)
        audio_[channel] = std::move(audio);
    else
        audio_.erase(channel);
}

std::string Recorder::farAudioSource(int channel) const
{
    std::lock_guard lock(mutex_);
    return audioOf(channel)->source();
}

std::vector<std::string> Recorder::files(int channel) const
{
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const auto& [handle, recording] : recordings_) {
        if (recording.channel == channel)
            names.push_back(recording.file);
    }
    return names;
}

void Recorder::run()
{
    std::unique_lock lock(mutex_);
    while (running_) {
        // With nothing to record the writer sleeps until a recording starts: an idle box costs
        // no wake-ups.
        wake_.wait(lock, [this] { return !running_ || !recordings_.empty(); });
        if (!running_)
            return;
        // Waiting on the condition instead of sleeping lets stop cut the interval short.
        wake_.wait_for(lock, kWriteInterval, [this] { return !running_; });
        if (!running_)
            return;
        for (auto& [handle, recording] : recordings_)
            catchUp(recording);
    }
}

}  // namespace linesim
