/*
 * Implements the simulated box on top of an event dispatcher, a scheduler, a player and a
 * recorder. The library routines and the control-socket commands each take mutex_, find the
 * channel by index, change its controls, parameters or line state, and queue events. A dialled
 * call moves from Dialling through Ringback or Busy to Connected by scheduler steps. Each step
 * captures the channel's call counter and does nothing once endCall has bumped it. open and close
 * are serialised by lifecycle_ and start or stop the helpers and the control server.
 */
#include "standins/qnviccub/voice_box.h"

#include <cstdio>
#include <cstring>
#include <sstream>

#include "standins/qnviccub/control_server.h"
#include "standins/qnviccub/posix_platform.h"

namespace linesim {
namespace {

// Event types, as the vendor numbers them.
enum Event : int32_t {
    kHandsetUp = 1,
    kHandsetDown = 2,
    kRing = 3,
    kCallerId = 4,
    kRingStopped = 5,
    kDialEnd = 6,
    kDtmfReceived = 15,
    kFarAnswered = 16,
    kFarHungUp = 17,
    kLineDropped = 18,
    kMicIn = 22,
    kMicOut = 23,
    kRejectDone = 25,
    kLineState = 70,
    kHookChanged = 100,
    kDialStart = 106,
    kUsbLost = 195,
};

// Only control 2, the hook, changes line state; 7 is only read back by status; 31 is set to 1 at
// open and changed by microphone. Controls that were never set read as 0.
enum Control : int32_t { kCtrlHook = 2, kCtrlMicToLine = 7, kCtrlHandsetPresent = 31 };
// Parameter 1 is the number of busy cycles before the hang-up event, 7 and 8 are the tone and
// silence length in ms of each dialled digit, and 28 equal to 2 lets a dial go ahead on a line
// without dial tone. A value of 0 or less for 1, 7 or 8 means the default.
enum Param : int32_t { kParamBusyCount = 1, kParamDialTone = 7, kParamDialSilence = 8, kParamNoDialTone = 28 };

enum DevInfoItem : int32_t { kInfoCapabilities = 4, kInfoSerial = 6, kInfoChannels = 7 };

enum GeneralOp : int32_t {
    kOpDial = 1,
    kOpSendDtmf = 2,
    kOpHangupCleanup = 4,
    kOpRejectRing = 30,
    kOpAfterDial = 80,
    kOpLineCheck = 85,
};

// Play and record ops share numbers (1 starts either) because they arrive through different
// routines.
enum FileOp : int32_t {
    kPlayStart = 1,
    kPlayVolume = 3,
    kPlayPause = 5,
    kPlayResume = 6,
    kPlayStop = 22,
    kRecordStart = 1,
    kRecordVolume = 6,
    kRecordFinalName = 8,
    kRecordStop = 9,
};

// The only op that subscribe accepts.
constexpr int32_t kSubscribeOp = 30;
constexpr int32_t kDialStartOk = 0;
constexpr int32_t kDialStartForced = 2;     // no dial tone, dialled anyway (parameter 28 = 2)
constexpr int32_t kDialStartNoTone = 3;     // no dial tone, nothing dialled
constexpr int32_t kLineIdle = 2;
constexpr int32_t kBusyResult = 1;          // event 17 after busy tone on an unanswered call
constexpr int kDefaultToneMs = 100;
constexpr int kDefaultSilenceMs = 100;
constexpr int kPauseMs = 500;               // a ',' in a dial string
constexpr int kBusyCycleMs = 700;           // 350 ms tone + 350 ms silence
constexpr int kDefaultBusyCount = 3;
constexpr int kLineCheckMs = 200;
// Used for the name buffer when recordFile's value gives no usable size; one byte of it goes to
// the terminator.
constexpr size_t kNameBuffer = 260;

// A null buffer reads as an empty string, so a missing dial or file text never dereferences null.
std::string text(const char* buffer)
{
    return buffer ? std::string(buffer) : std::string();
}

// Renders a map as key:value pairs in key order joined by commas, e.g. {2:1, 31:1} gives
// "2:1,31:1". An empty map gives "-" so a status field is never blank.
template <typename Map>
std::string joinMap(const Map& map)
{
    std::string out;
    for (const auto& [key, value] : map)
        out += (out.empty() ? "" : ",") + std::to_string(key) + ":" + std::to_string(value);
    return out.empty() ? "-" : out;
}

// Joins with ';' and gives "-" for an empty list, like joinMap.
std::string joinList(const std::vector<std::string>& items)
{
    std::string out;
    for (const auto& item : items)
        out += (out.empty() ? "" : ";") + item;
    return out.empty() ? "-" : out;
}

// A stamp of 0 means the event has not happened yet and is shown as "-".
std::string stamp(int64_t microseconds)
{
    return microseconds > 0 ? std::to_string(microseconds) : std::string("-");
}

// Only the answering policy carries its delay, e.g. "answer:1000".
std::string policyName(const FarPolicy& policy)
{
    switch (policy.kind) {
    case FarPolicy::Kind::Answer: return "answer:" + std::to_string(policy.answerDelayMs);
    case FarPolicy::Kind::NoAnswer: return "noanswer";
    case FarPolicy::Kind::Busy: return "busy";
    case FarPolicy::Kind::NoDialTone: return "nodialtone";
    }
    return "?";
}

}  // namespace

// A function-local static, built on first use; its destructor closes the box at program exit.
VoiceBox& VoiceBox::instance()
{
    static VoiceBox box;
    return box;
}

VoiceBox::VoiceBox() = default;

VoiceBox::~VoiceBox()
{
    close();
}

const char* VoiceBox::lineName(Line line)
{
    switch (line) {
    case Line::Idle: return "idle";
    case Line::Dialling: return "dialling";
    case Line::Ringback: return "ringback";
    case Line::Busy: return "busy";
    case Line::Connected: return "connected";
    case Line::Ringing: return "ringing";
    case Line::NoDialTone: return "nodialtone";
    }
    return "?";
}

// Returns the channel count, also when the box is already open. Returns 0 when the configuration
// says the box is unplugged, in which case no thread is started. mutex_ is taken only in short
// spans, so the threads started here can take it.
int32_t VoiceBox::open(int32_t type, int32_t mode)
{
    std::lock_guard life(lifecycle_);
    {
        std::lock_guard lock(mutex_);
        if (open_)
            return static_cast<int32_t>(channels_.size());
    }
    // The file is read at every open, so a developer can unplug or re-plug the box by editing it.
    const LineConfig config = loadLineConfig(libraryFolder() + "/" + kConfigFileName);
    if (!config.plugged)
        return 0;

    // The helpers start before open_ becomes true, so no channel can be reached before they run.
    events_.start();
    scheduler_.start();
    recorder_.start();
    {
        std::lock_guard lock(mutex_);
        config_ = config;
        // One channel per configured serial. Each starts idle with control 31 at 1 and the
        // configured answer delay, while the far-party kind stays Answer.
        channels_.assign(config.serials.size(), Channel{});
        for (size_t i = 0; i < channels_.size(); ++i) {
            channels_[i].serial = config.serials[i];
            channels_[i].controls[kCtrlHandsetPresent] = 1;
            channels_[i].policy.answerDelayMs = config.answerDelayMs;
        }
        open_ = true;
    }

    // A port of 0 means no control socket. If the server fails to start, the error goes to stderr,
    // the server is dropped and open still succeeds.
    if (const int port = controlPort(config)) {
        control_ = std::make_unique<ControlServer>(*this);
        std::string error;
        if (!control_->start(port, error)) {
            std::fprintf(stderr, "linesim: no control socket on 127.0.0.1:%d: %s\n", port, error.c_str());
            control_.reset();
        }
    }
    return static_cast<int32_t>(config.serials.size());
}

// Returns 1 when it closed the box and 0 when it was not open. Clearing open_ first makes every
// channel lookup fail. Bumping each call counter makes any scheduled step that still runs find a
// mismatch and return.
int32_t VoiceBox::close()
{
    std::lock_guard life(lifecycle_);
    {
        std::lock_guard lock(mutex_);
        if (!open_)
            return 0;
        open_ = false;
        for (Channel& c : channels_)
            ++c.call;
    }
    // The box's threads take mutex_, so they are stopped without holding it.
    if (control_) {
        control_->stop();
        control_.reset();
    }
    recorder_.stop();
    player_.clear();
    scheduler_.stop();
    events_.unsubscribeAll();
    events_.stop();
    // The channels are dropped only after the scheduler, whose actions look them up, has stopped.
    std::lock_guard lock(mutex_);
    channels_.clear();
    return 1;
}

// The caller must hold mutex_. Returns null when the box is closed or the index is out of range,
// e.g. channel 2 on a box with two serials.
VoiceBox::Channel* VoiceBox::channelLocked(int32_t channel)
{
    if (!open_ || channel < 0 || channel >= static_cast<int32_t>(channels_.size()))
        return nullptr;
    return &channels_[static_cast<size_t>(channel)];
}

bool VoiceBox::validChannel(int channel)
{
    std::lock_guard lock(mutex_);
    return channelLocked(channel) != nullptr;
}

// An absent entry reads as 0. So a -1 from getControl or getParam means only that the channel is
// not valid.
int32_t VoiceBox::control(const Channel& channel, int32_t number) const
{
    const auto it = channel.controls.find(number);
    return it == channel.controls.end() ? 0 : it->second;
}

int32_t VoiceBox::param(const Channel& channel, int32_t number) const
{
    const auto it = channel.params.find(number);
    return it == channel.params.end() ? 0 : it->second;
}

void VoiceBox::post(int channel, int32_t type, int32_t result, const std::string& text)
{
    events_.post(channel, type, result, text);
}

// Every path that ends a call comes here. Bumping call makes steps captured with the old value
// lapse: a pending onFarAnswer for call 4 returns once call is 5.
void VoiceBox::endCall(Channel& channel)
{
    ++channel.call;
    channel.line = Line::Idle;
}

// The channel count and the capabilities ignore the channel argument; the serial needs a valid
// channel. An unknown item, or a closed box, gives 0.
int32_t VoiceBox::devInfo(int32_t channel, int32_t item)
{
    std::lock_guard lock(mutex_);
    if (!open_)
        return 0;
    switch (item) {
    case kInfoChannels: return static_cast<int32_t>(channels_.size());
    case kInfoCapabilities: return config_.capabilities;
    case kInfoSerial: {
        const Channel* c = channelLocked(channel);
        return c ? c->serial : 0;
    }
    }
    return 0;
}

// handle is reinterpreted as the event callback's address. Subscribing is refused unless op is 30
// and the channel is valid.
int32_t VoiceBox::subscribe(int32_t channel, int32_t op, intptr_t handle)
{
    std::lock_guard lock(mutex_);
    if (op != kSubscribeOp || !channelLocked(channel))
        return 0;
    events_.subscribe(channel, reinterpret_cast<QnvEventCallback>(handle));
    return 1;
}

// Every control number is stored. Only the hook control also posts an event and can change the
// line.
int32_t VoiceBox::setControl(int32_t channel, int32_t number, int32_t value)
{
    std::lock_guard lock(mutex_);
    Channel* c = channelLocked(channel);
    if (!c)
        return 0;
    c->controls[number] = value;
    if (number != kCtrlHook)
        return 1;
    // The hook event is posted with the new hook value as its result, before the line state
    // changes.
    post(channel, kHookChanged, value);
    // Going off hook while the line rings takes the call; going on hook (with the handset down)
    // ends whatever call is on the line.
    if (value != 0 && c->line == Line::Ringing)
        c->line = Line::Connected;
    else if (value == 0 && !c->handsetUp && c->line != Line::Ringing)
        endCall(*c);
    return 1;
}

int32_t VoiceBox::getControl(int32_t channel, int32_t number)
{
    std::lock_guard lock(mutex_);
    const Channel* c = channelLocked(channel);
    return c ? control(*c, number) : -1;
}

int32_t VoiceBox::setParam(int32_t channel, int32_t param, int32_t value)
{
    std::lock_guard lock(mutex_);
    Channel* c = channelLocked(channel);
    if (!c)
        return 0;
    c->params[param] = value;
    return 1;
}

int32_t VoiceBox::getParam(int32_t channel, int32_t param)
{
    std::lock_guard lock(mutex_);
    const Channel* c = channelLocked(channel);
    return c ? this->param(*c, param) : -1;
}

// Returns 1 for each op it knows and 0 for an unknown op or a bad channel.
int32_t VoiceBox::general(int32_t channel, int32_t op, int32_t value, char* buffer)
{
    std::lock_guard lock(mutex_);
    Channel* c = channelLocked(channel);
    if (!c)
        return 0;
    switch (op) {
    case kOpDial:
        // dial is called with mutex_ held, which it needs because it indexes channels_ directly.
        dial(channel, text(buffer));
        return 1;
    case kOpSendDtmf:
        // Sent DTMF is only recorded. Digits accumulate until the next dial, so status shows all
        // of them.
        c->sentDtmf += text(buffer);
        return 1;
    case kOpHangupCleanup:
        // Cleanup leaves a ringing line ringing; any other state returns to idle.
        if (c->line != Line::Ringing)
            endCall(*c);
        return 1;
    case kOpRejectRing:
        if (c->line == Line::Ringing) {
            endCall(*c);
            c->caller.clear();
        }
        // The reject event is posted even when nothing was ringing.
        post(channel, kRejectDone, 0);
        return 1;
    case kOpAfterDial:
        // Accepted and has no effect.
        return 1;
    case kOpLineCheck:
        // The simulated line always has a dial tone when it is checked.
        scheduler_.after(std::chrono::milliseconds(kLineCheckMs), [this, channel] {
            // The action takes the lock again and rechecks the channel, because the box may have
            // closed during the 200 ms.
            std::lock_guard lock(mutex_);
            if (channelLocked(channel))
                post(channel, kLineState, kLineIdle);
        });
        return 1;
    }
    return 0;
}

// The caller holds mutex_ and has checked the channel. endCall runs first so the previous call's
// pending steps lapse before the new call's steps are scheduled.
void VoiceBox::dial(int channel, const std::string& digits)
{
    Channel& c = channels_[static_cast<size_t>(channel)];
    c.dialledAtUs = monotonicMicros();
    endCall(c);
    c.dialled = digits;
    c.caller.clear();
    c.sentDtmf.clear();
    // On a line without dial tone the start event reports result 2 or 3. Only result 2 (parameter
    // 28 equal to 2) carries on into dialling.
    if (c.policy.kind == FarPolicy::Kind::NoDialTone) {
        const bool forced = param(c, kParamNoDialTone) == 2;
        post(channel, kDialStart, forced ? kDialStartForced : kDialStartNoTone, digits);
        if (!forced) {
            c.line = Line::NoDialTone;
            return;
        }
    } else {
        post(channel, kDialStart, kDialStartOk, digits);
    }
    c.line = Line::Dialling;

    // Every character that is not ',' counts as a digit. With the defaults, "12,3" takes
    // 3×(100+100)+500 = 1100 ms before onDialled runs.
    const int toneMs = param(c, kParamDialTone) > 0 ? param(c, kParamDialTone) : kDefaultToneMs;
    const int silenceMs = param(c, kParamDialSilence) > 0 ? param(c, kParamDialSilence) : kDefaultSilenceMs;
    int totalMs = 0;
    for (char digit : digits)
        totalMs += digit == ',' ? kPauseMs : toneMs + silenceMs;
    // The call counter is captured now, so hanging up or redialling before the delay ends makes
    // onDialled return.
    scheduler_.after(std::chrono::milliseconds(totalMs), [this, channel, call = c.call] { onDialled(channel, call); });
}

// Does nothing unless the same call is still Dialling. With NoAnswer, or with a forced dial on a
// line without dial tone, the line stays in Ringback with no further step until something ends the
// call.
void VoiceBox::onDialled(int channel, uint64_t call)
{
    std::lock_guard lock(mutex_);
    Channel* c = channelLocked(channel);
    if (!c || c->call != call || c->line != Line::Dialling)
        return;
    post(channel, kDialEnd, 0, c->dialled);
    switch (c->policy.kind) {
    case FarPolicy::Kind::Answer:
        c->line = Line::Ringback;
        scheduler_.after(std::chrono::milliseconds(c->policy.answerDelayMs),
                         [this, channel, call] { onFarAnswer(channel, call); });
        break;
    case FarPolicy::Kind::Busy: {
        c->line = Line::Busy;
        // With parameter 1 unset, 3 cycles give 3×700 = 2100 ms of busy tone before onBusy.
        const int tones = param(*c, kParamBusyCount) > 0 ? param(*c, kParamBusyCount) : kDefaultBusyCount;
        scheduler_.after(std::chrono::milliseconds(tones * kBusyCycleMs), [this, channel, call] { onBusy(channel, call); });
        break;
    }
    case FarPolicy::Kind::NoAnswer:
    case FarPolicy::Kind::NoDialTone:
        c->line = Line::Ringback;
        break;
    }
}

// Only a call still in Ringback is answered. If farAnswer already connected the call, the
// scheduled answer finds Connected and posts nothing.
void VoiceBox::onFarAnswer(int channel, uint64_t call)
{
    std::lock_guard lock(mutex_);
    Channel* c = channelLocked(channel);
    if (!c || c->call != call || c->line != Line::Ringback)
        return;
    c->line = Line::Connected;
    c->answeredAtUs = monotonicMicros();
    post(channel, kFarAnswered, 0);
}

void VoiceBox::onBusy(int channel, uint64_t call)
{
    std::lock_guard lock(mutex_);
    Channel* c = channelLocked(channel);
    if (!c || c->call != call || c->line != Line::Busy)
        return;
    // The box hears the busy tone as it hears a far party hanging up: the same event.
    endCall(*c);
    post(channel, kFarHungUp, kBusyResult);
}

// Start returns the player's handle for the new playback; the other ops map the player's success
// to 1 or 0.
int32_t VoiceBox::playFile(int32_t channel, int32_t op, int32_t handle, int32_t value, char* buffer)
{
    std::lock_guard lock(mutex_);
    if (!channelLocked(channel))
        return 0;
    switch (op) {
    case kPlayStart: return player_.begin(channel, text(buffer));
    case kPlayVolume: return player_.setVolume(channel, handle, value) ? 1 : 0;
    case kPlayPause: return player_.pause(channel, handle) ? 1 : 0;
    case kPlayResume: return player_.resume(channel, handle) ? 1 : 0;
    case kPlayStop: return player_.end(channel, handle) ? 1 : 0;
    }
    return 0;
}

int32_t VoiceBox::recordFile(int32_t channel, int32_t op, int32_t handle, int32_t value, char* buffer)
{
    std::lock_guard lock(mutex_);
    if (!channelLocked(channel))
        return 0;
    switch (op) {
    // value is passed as the recording kind, and the result is the recorder's handle (0 when the
    // file cannot be created).
    case kRecordStart: return recorder_.begin(channel, text(buffer), value);
    case kRecordVolume: return recorder_.setVolume(channel, handle, value) ? 1 : 0;
    case kRecordStop: return recorder_.end(channel, handle) ? 1 : 0;
    case kRecordFinalName: {
        std::string name;
        if (!buffer || !recorder_.finalName(channel, handle, name))
            return 0;
        // A value of 0, a negative one or one above 260 gives capacity 260, i.e. at most 259
        // characters and a terminator. A value of 10 copies at most 9. The length copied is
        // returned.
        const size_t capacity = value > 0 && static_cast<size_t>(value) <= kNameBuffer ? value : kNameBuffer;
        const size_t length = std::min(name.size(), capacity - 1);
        std::memcpy(buffer, name.data(), length);
        buffer[length] = '\0';
        return static_cast<int32_t>(length);
    }
    }
    return 0;
}

// Mirrors setControl's hook logic. Lifting the handset takes a ringing call. Putting it down ends
// the call only when the hook control is also 0. The event follows the state change.
std::string VoiceBox::handset(int channel, bool up)
{
    std::lock_guard lock(mutex_);
    Channel* c = channelLocked(channel);
    if (!c)
        return "no such channel";
    c->handsetUp = up;
    if (up && c->line == Line::Ringing)
        c->line = Line::Connected;
    else if (!up && control(*c, kCtrlHook) == 0 && c->line != Line::Ringing)
        endCall(*c);
    post(channel, up ? kHandsetUp : kHandsetDown, 0);
    return {};
}

// Any call on the line is ended first. The caller-ID event follows the ring only for a non-empty
// number.
std::string VoiceBox::ring(int channel, const std::string& number)
{
    std::lock_guard lock(mutex_);
    Channel* c = channelLocked(channel);
    if (!c)
        return "no such channel";
    endCall(*c);
    c->line = Line::Ringing;
    c->caller = number;
    post(channel, kRing, 0);
    if (!number.empty())
        post(channel, kCallerId, 0, number);
    return {};
}

// The ring-stopped event is posted even when the line was not ringing.
std::string VoiceBox::ringStop(int channel)
{
    std::lock_guard lock(mutex_);
    Channel* c = channelLocked(channel);
    if (!c)
        return "no such channel";
    if (c->line == Line::Ringing)
        endCall(*c);
    post(channel, kRingStopped, 0);
    return {};
}

// Connects from any line state and without checking the call counter, unlike the scheduled answer.
std::string VoiceBox::farAnswer(int channel)
{
    std::lock_guard lock(mutex_);
    Channel* c = channelLocked(channel);
    if (!c)
        return "no such channel";
    c->line = Line::Connected;
    c->answeredAtUs = monotonicMicros();
    post(channel, kFarAnswered, 0);
    return {};
}

// Ends the call in any state and posts the hang-up event with result 0, unlike the busy path's
// result 1.
std::string VoiceBox::farHangup(int channel)
{
    std::lock_guard lock(mutex_);
    Channel* c = channelLocked(channel);
    if (!c)
        return "no such channel";
    endCall(*c);
    post(channel, kFarHungUp, 0);
    return {};
}

// Letters A to D are accepted in either case. The lock is taken in rawEvent.
std::string VoiceBox::farDtmf(int channel, const std::string& digits)
{
    if (digits.empty() || digits.find_first_not_of("0123456789*#ABCDabcd") != std::string::npos)
        return "digits must be 0-9, *, # or A-D";
    return rawEvent(channel, kDtmfReceived, 0, digits);
}

std::string VoiceBox::microphone(int channel, bool plugged)
{
    std::lock_guard lock(mutex_);
    Channel* c = channelLocked(channel);
    if (!c)
        return "no such channel";
    // Only the presence control and an event change; the line state is untouched.
    c->controls[kCtrlHandsetPresent] = plugged ? 1 : 0;
    post(channel, plugged ? kMicIn : kMicOut, 0);
    return {};
}

// Ends the call as farHangup does but reports a dropped line.
std::string VoiceBox::lineDrop(int channel)
{
    std::lock_guard lock(mutex_);
    Channel* c = channelLocked(channel);
    if (!c)
        return "no such channel";
    endCall(*c);
    post(channel, kLineDropped, 0);
    return {};
}

// The channel stays open and usable; only the call ends and the USB-lost event is posted.
std::string VoiceBox::unplug(int channel)
{
    std::lock_guard lock(mutex_);
    Channel* c = channelLocked(channel);
    if (!c)
        return "no such channel";
    endCall(*c);
    post(channel, kUsbLost, 0);
    return {};
}

// Posts any type and result unchecked, for events the other commands do not produce.
std::string VoiceBox::rawEvent(int channel, int32_t type, int32_t result, const std::string& eventText)
{
    std::lock_guard lock(mutex_);
    if (!channelLocked(channel))
        return "no such channel";
    post(channel, type, result, eventText);
    return {};
}

// The kind is read when dialling ends, so a change made while a number is being dialled still
// applies to that call.
std::string VoiceBox::setPolicy(int channel, FarPolicy policy)
{
    std::lock_guard lock(mutex_);
    Channel* c = channelLocked(channel);
    if (!c)
        return "no such channel";
    c->policy = policy;
    return {};
}

int VoiceBox::defaultAnswerDelayMs()
{
    std::lock_guard lock(mutex_);
    return config_.answerDelayMs;
}

// An empty name, "none" or "tone" passes a null pointer to the recorder instead of decoded audio.
std::string VoiceBox::setFarAudio(int channel, const std::string& file)
{
    if (!validChannel(channel))
        return "no such channel";
    std::shared_ptr<const FarPartyAudio> audio;
    if (!file.empty() && file != "none" && file != "tone") {
        std::vector<int16_t> samples;
        std::string error;
        // Decoded without the box's lock: a long file must not stall the line.
        if (!decodeToLine(file, samples, error))
            return error;
        audio = std::make_shared<const FarPartyAudio>(std::move(samples), file);
    }
    // The channel is checked again because the box may have closed while the file was decoding.
    std::lock_guard lock(mutex_);
    if (!channelLocked(channel))
        return "no such channel";
    recorder_.setFarAudio(channel, std::move(audio));
    return {};
}

// Gives one line of space-separated key=value fields, or an empty string for a bad channel.
std::string VoiceBox::status(int channel)
{
    std::lock_guard lock(mutex_);
    const Channel* c = channelLocked(channel);
    if (!c)
        return {};
    std::ostringstream out;
    out << "channel=" << channel << " serial=" << c->serial << " hook=" << control(*c, kCtrlHook)
        << " handset=" << (c->handsetUp ? "up" : "down")
        // What the far party hears of the agent: the box's microphone reaches the line only
        // while control 7 is set (any value but 0), and is off until it is.
        << " mic=" << (control(*c, kCtrlMicToLine) != 0 ? "line" : "off") << " line=" << lineName(c->line)
        << " dialled=" << (c->dialled.empty() ? "-" : c->dialled)
        << " caller=" << (c->caller.empty() ? "-" : c->caller)
        << " sentdtmf=" << (c->sentDtmf.empty() ? "-" : c->sentDtmf) << " policy=" << policyName(c->policy)
        << " audio=" << recorder_.farAudioSource(channel) << " ctrl=" << joinMap(c->controls)
        << " param=" << joinMap(c->params) << " play=" << joinList(player_.describe(channel))
        << " rec=" << joinList(recorder_.files(channel)) << " dialled_at_us=" << stamp(c->dialledAtUs)
        << " answered_at_us=" << stamp(c->answeredAtUs);
    return out.str();
}

}  // namespace linesim
