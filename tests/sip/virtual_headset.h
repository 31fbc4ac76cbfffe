#pragma once
// A headset for machines with no sound card: a PulseAudio daemon of the test's own, with a sink
// "agent_ear" (what the agent hears) and a source "agent_mic" fed by the sink "agent_mouth" (what
// the agent says), both the defaults. The ear and the microphone are captured at low latency for
// the headset's whole life: a null sink nobody listens to closely renders seconds ahead, and a
// stream attached later would hear nothing for that long.
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace siptest {

class VirtualHeadset {
public:
    VirtualHeadset() = default;
    VirtualHeadset(const VirtualHeadset&) = delete;
    VirtualHeadset& operator=(const VirtualHeadset&) = delete;
    ~VirtualHeadset();

    // Starts the daemon and the two captures; false when any of them did not come up.
    bool start();
    // The sound server gone at once, as a crash would take it.
    void kill();
    // A device pulled out while the server runs on: the server's module of that name unloaded
    // ("module-remap-source" takes the microphone, "module-null-sink" the ear and the mouth).
    // True once pactl did it.
    bool unplug(const std::string& module);
    // For PULSE_SERVER.
    std::string server() const { return "unix:" + mDir + "/native"; }

    // Plays the WAV file into the microphone; returns at once.
    bool speak(const std::string& wav);
    // Everything the ear heard since start, 8 kHz mono.
    std::vector<int16_t> ear() const;

private:
    pid_t spawn(const std::vector<std::string>& args, const std::string& output = {});
    void stopAll();

    std::string mDir;
    pid_t mDaemon = -1;
    std::vector<pid_t> mClients;
};

// A mono 8 kHz 16-bit WAV: a tone of the frequency, the length and the amplitude.
std::string writeToneWav(const std::string& path, int hertz, int milliseconds, int amplitude);
// The samples of a 16-bit mono WAV file; empty when it is none.
std::vector<int16_t> wavSamples(const std::string& path);
// The amplitude of one frequency in samples [from, to) at 8 kHz: for a pure tone its peak value.
double toneLevel(const std::vector<int16_t>& samples, double hertz, size_t from = 0, size_t to = SIZE_MAX);
// The loudest toneLevel of the frequency over windows of 50 ms.
double peakToneLevel(const std::vector<int16_t>& samples, double hertz, size_t from = 0, size_t to = SIZE_MAX);
// The amplitude of a lone tone in samples [from, to), read from its peaks: unlike toneLevel it
// holds where the player dropped samples to catch up (each drop breaks the tone's phase).
double loneToneAmplitude(const std::vector<int16_t>& samples, size_t from, size_t to);

} // namespace siptest
