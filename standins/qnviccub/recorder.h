#pragma once
// File recordings of the line: each is written in real time by one writer thread, in the line's
// format, from the far party's audio of its channel.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "standins/qnviccub/far_party_audio.h"
#include "standins/qnviccub/wav_file.h"

namespace linesim {

class Recorder {
public:
    ~Recorder();

    void start();
    // Finalises every recording and returns once the writer thread has ended.
    void stop();

    // The new recording's handle, 0 when the file cannot be created.
    int32_t begin(int channel, const std::string& file, int32_t kind);
    bool finalName(int channel, int32_t handle, std::string& name) const;
    bool end(int channel, int32_t handle);
    bool setVolume(int channel, int32_t handle, int32_t volume);

    void setFarAudio(int channel, std::shared_ptr<const FarPartyAudio> audio);
    std::string farAudioSource(int channel) const;
    std::vector<std::string> files(int channel) const;

private:
    using Clock = std::chrono::steady_clock;

    struct Recording {
        int channel = 0;
        int32_t kind = 0;
        int32_t volume = 0;
        std::string file;
        uint64_t firstSample = 0;  // position on the channel's timeline
        std::unique_ptr<WavWriter> writer;
    };

    void run();
    uint64_t lineSampleNow() const;
    void catchUp(Recording& recording);
    std::shared_ptr<const FarPartyAudio> audioOf(int channel) const;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::map<int32_t, Recording> recordings_;
    std::map<int, std::shared_ptr<const FarPartyAudio>> audio_;
    const std::shared_ptr<const FarPartyAudio> tone_ = std::make_shared<const FarPartyAudio>();
    Clock::time_point epoch_ = Clock::now();
    int32_t nextHandle_ = 1;
    std::thread thread_;
    bool running_ = false;
};

}  // namespace linesim
