#pragma once
// The simulated voice box: its channels with their controls and parameters, the telephone line
// each one is on, and the far party at the other end of it. The QNV_* routines and the control
// socket's commands both act on the one instance.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "standins/qnviccub/event_dispatcher.h"
#include "standins/qnviccub/line_config.h"
#include "standins/qnviccub/player.h"
#include "standins/qnviccub/recorder.h"
#include "standins/qnviccub/scheduler.h"

namespace linesim {

class ControlServer;

// What the far party does with a call placed on the line.
struct FarPolicy {
    enum class Kind { Answer, NoAnswer, Busy, NoDialTone };
    Kind kind = Kind::Answer;
    int answerDelayMs = 1000;
};

class VoiceBox {
public:
    static VoiceBox& instance();
    ~VoiceBox();

    // The routines of the library, with its argument conventions.
    int32_t open(int32_t type, int32_t mode);
    int32_t close();
    int32_t devInfo(int32_t channel, int32_t item);
    int32_t subscribe(int32_t channel, int32_t op, intptr_t handle);
    int32_t setControl(int32_t channel, int32_t control, int32_t value);
    int32_t getControl(int32_t channel, int32_t control);
    int32_t setParam(int32_t channel, int32_t param, int32_t value);
    int32_t getParam(int32_t channel, int32_t param);
    int32_t general(int32_t channel, int32_t op, int32_t value, char* text);
    int32_t playFile(int32_t channel, int32_t op, int32_t handle, int32_t value, char* text);
    int32_t recordFile(int32_t channel, int32_t op, int32_t handle, int32_t value, char* text);

    // What happens at the far end and at the box itself, driven over the control socket. Each
    // returns an empty text when done, else the reason it was refused.
    bool validChannel(int channel);
    std::string handset(int channel, bool up);
    std::string ring(int channel, const std::string& number);
    std::string ringStop(int channel);
    std::string farAnswer(int channel);
    std::string farHangup(int channel);
    std::string farDtmf(int channel, const std::string& digits);
    std::string microphone(int channel, bool plugged);
    std::string lineDrop(int channel);
    std::string unplug(int channel);
    std::string rawEvent(int channel, int32_t type, int32_t result, const std::string& text);
    std::string setPolicy(int channel, FarPolicy policy);
    std::string setFarAudio(int channel, const std::string& file);
    std::string status(int channel);
    int defaultAnswerDelayMs();

private:
    enum class Line { Idle, Dialling, Ringback, Busy, Connected, Ringing, NoDialTone };

    struct Channel {
        int32_t serial = 0;
        std::map<int32_t, int32_t> controls;
        std::map<int32_t, int32_t> params;
        bool handsetUp = false;
        Line line = Line::Idle;
        std::string dialled;
        std::string caller;
        std::string sentDtmf;
        FarPolicy policy;
        uint64_t call = 0;  // bumped whenever a call ends, so its pending steps lapse
        // CLOCK_MONOTONIC microseconds of the last dial routine call and of the last far-party
        // answer (event 16 queued); 0 before the first. Shown by "status" for latency figures.
        int64_t dialledAtUs = 0;
        int64_t answeredAtUs = 0;
    };

    VoiceBox();
    Channel* channelLocked(int32_t channel);
    int32_t control(const Channel& channel, int32_t number) const;
    int32_t param(const Channel& channel, int32_t number) const;
    void endCall(Channel& channel);
    void dial(int channel, const std::string& digits);
    void onDialled(int channel, uint64_t call);
    void onFarAnswer(int channel, uint64_t call);
    void onBusy(int channel, uint64_t call);
    void post(int channel, int32_t type, int32_t result, const std::string& text = {});
    static const char* lineName(Line line);

    std::mutex lifecycle_;  // open and close, never held by the box's own threads
    std::mutex mutex_;      // everything below
    bool open_ = false;
    LineConfig config_;
    std::vector<Channel> channels_;
    EventDispatcher events_;
    Scheduler scheduler_;
    Recorder recorder_;
    Player player_{events_, scheduler_};
    std::unique_ptr<ControlServer> control_;
};

}  // namespace linesim
