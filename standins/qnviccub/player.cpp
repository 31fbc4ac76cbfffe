/*
 * Tracks simulated playbacks. begin measures the file's duration, stores a Playback under a fresh
 * handle and arms a scheduler timer for its end. When that timer fires, onDue posts event 7 with
 * the handle and file name and forgets the playback. pause keeps the time left and resume re-arms
 * with it. Each arm takes a new token, so only the most recent timer for a handle can report the
 * end, and timers for paused, ended or cleared playbacks do nothing. Every operation except begin
 * also checks that the handle belongs to the given channel.
 */
#include "standins/qnviccub/player.h"

#include <filesystem>
#include <fstream>

#include "standins/qnviccub/event_dispatcher.h"
#include "standins/qnviccub/scheduler.h"
#include "standins/qnviccub/wav_file.h"

namespace linesim {
namespace {

constexpr int32_t kEventPlayEnd = 7;
constexpr uint64_t kRawBytesPerSecond = kLineRate * 2;

}  // namespace

std::chrono::milliseconds playDuration(const std::string& file)
{
    std::error_code error;
    // Opening an ifstream as well rejects regular files this process cannot read.
    if (file.empty() || !std::filesystem::is_regular_file(file, error) || !std::ifstream(file, std::ios::binary))
        return std::chrono::milliseconds(-1);
    WavInfo info;
    if (readWavInfo(file, info)) {
        uint64_t byteRate = info.byteRate;
        if (byteRate == 0)
            byteRate = static_cast<uint64_t>(info.sampleRate) * info.blockAlign;
        if (byteRate == 0)
            return std::chrono::milliseconds(0);
        // Example: 16000 data bytes at a byte rate of 16000 give 1000 ms. The header's byteRate is
        // preferred over sampleRate times blockAlign. A header giving neither yields 0 ms, so the
        // end is reported at once.
        return std::chrono::milliseconds(info.dataBytes * 1000 / byteRate);
    }
    const auto size = std::filesystem::file_size(file, error);
    if (error)
        return std::chrono::milliseconds(-1);
    // A file without a readable WAV header is timed as raw 16-bit mono at the line rate, two bytes
    // per line sample.
    return std::chrono::milliseconds(size * 1000 / kRawBytesPerSecond);
}

Player::Player(EventDispatcher& events, Scheduler& scheduler) : events_(events), scheduler_(scheduler) {}

int32_t Player::begin(int channel, const std::string& file)
{
    const auto duration = playDuration(file);
    if (duration.count() < 0)
        return 0;
    std::lock_guard lock(mutex_);
    const int32_t handle = nextHandle_++;
    Playback& playback = playbacks_[handle];
    playback.channel = channel;
    playback.file = file;
    playback.due = Clock::now() + duration;
    arm(handle, playback);
    return handle;
}

void Player::arm(int32_t handle, Playback& playback)
{
    playback.token = nextToken_++;
    // Rounding up keeps the timer from firing before due, and a due time already past gives a wait
    // of 0.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(playback.due - Clock::now());
    scheduler_.after(std::max(wait, std::chrono::milliseconds(0)),
                     [this, handle, token = playback.token] { onDue(handle, token); });
}

void Player::onDue(int32_t handle, uint64_t token)
{
    std::lock_guard lock(mutex_);
    const auto it = playbacks_.find(handle);
    if (it == playbacks_.end() || it->second.token != token || it->second.paused)
        return;
    // post only enqueues, so calling it while mutex_ is held never waits on a callback.
    events_.post(it->second.channel, kEventPlayEnd, handle, it->second.file);
    playbacks_.erase(it);
}

bool Player::pause(int channel, int32_t handle)
{
    std::lock_guard lock(mutex_);
    const auto it = playbacks_.find(handle);
    if (it == playbacks_.end() || it->second.channel != channel)
        return false;
    Playback& playback = it->second;
    if (!playback.paused) {
        playback.paused = true;
        // The time left is rounded up and never negative. Pausing an already paused playback keeps
        // the first value.
        playback.remaining = std::max(std::chrono::ceil<std::chrono::milliseconds>(playback.due - Clock::now()),
                                      std::chrono::milliseconds(0));
    }
    return true;
}

bool Player::resume(int channel, int32_t handle)
{
    std::lock_guard lock(mutex_);
    const auto it = playbacks_.find(handle);
    if (it == playbacks_.end() || it->second.channel != channel)
        return false;
    Playback& playback = it->second;
    if (playback.paused) {
        playback.paused = false;
        // Resuming a playback that is not paused leaves its timer alone, so repeated resumes do
        // not push the end back.
        playback.due = Clock::now() + playback.remaining;
        arm(handle, playback);
    }
    return true;
}

bool Player::end(int channel, int32_t handle)
{
    std::lock_guard lock(mutex_);
    const auto it = playbacks_.find(handle);
    if (it == playbacks_.end() || it->second.channel != channel)
        return false;
    playbacks_.erase(it);
    return true;
}

bool Player::setVolume(int channel, int32_t handle, int32_t volume)
{
    std::lock_guard lock(mutex_);
    const auto it = playbacks_.find(handle);
    if (it == playbacks_.end() || it->second.channel != channel)
        return false;
    it->second.volume = volume;
    return true;
}

void Player::clear()
{
    std::lock_guard lock(mutex_);
    // Timers already scheduled still fire later, find no playback and report nothing.
    playbacks_.clear();
}

std::vector<std::string> Player::describe(int channel) const
{
    std::lock_guard lock(mutex_);
    std::vector<std::string> items;
    // The map keeps handles in ascending order, so the list runs from the oldest playback to the
    // newest.
    for (const auto& [handle, playback] : playbacks_) {
        if (playback.channel == channel)
            items.push_back(playback.file + (playback.paused ? "(paused)" : "(playing)"));
    }
    return items;
}

}  // namespace linesim
