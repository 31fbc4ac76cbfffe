#pragma once
// Files played into the line. Nothing is sounded; each playback is a clock that runs for the
// file's duration and then reports the end of the file (event 7), as the box does.
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace linesim {

class EventDispatcher;
class Scheduler;

// How long a file plays: from a WAV header, else as raw 8000 Hz 16-bit mono PCM. Negative when
// the file cannot be read.
std::chrono::milliseconds playDuration(const std::string& file);

class Player {
public:
    Player(EventDispatcher& events, Scheduler& scheduler);

    // The playback's handle, 0 when the file is missing or unreadable.
    int32_t begin(int channel, const std::string& file);
    bool pause(int channel, int32_t handle);
    bool resume(int channel, int32_t handle);
    bool end(int channel, int32_t handle);
    bool setVolume(int channel, int32_t handle, int32_t volume);
    // Forgets every playback without reporting them (the box is closing).
    void clear();

    // "file(playing)" or "file(paused)" for each playback of the channel.
    std::vector<std::string> describe(int channel) const;

private:
    using Clock = std::chrono::steady_clock;

    struct Playback {
        int channel = 0;
        std::string file;
        int32_t volume = 0;
        bool paused = false;
        Clock::time_point due;               // end of file while playing
        std::chrono::milliseconds remaining{}; // left to play while paused
        uint64_t token = 0;                  // matches the one pending end-of-file check
    };

    void arm(int32_t handle, Playback& playback);
    void onDue(int32_t handle, uint64_t token);

    EventDispatcher& events_;
    Scheduler& scheduler_;
    mutable std::mutex mutex_;
    std::map<int32_t, Playback> playbacks_;
    int32_t nextHandle_ = 1;
    uint64_t nextToken_ = 1;
};

}  // namespace linesim
