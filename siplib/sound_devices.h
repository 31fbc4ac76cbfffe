#pragma once
// The sound devices a call's audio goes through, as liblinphone names them ("PulseAudio Unknown:
// agent_mic", "ALSA Unknown: default").
#include <string>
#include <vector>

typedef struct _LinphoneCore LinphoneCore;

enum class SoundDeviceChoice {
    Ready,        // both devices chosen and usable
    NoDevice,     // no capture or no playback device that can be opened
    NamedMissing, // a device named by the host is not among them
};

// Sets the core's capture and playback devices: the named ones, or the desktop's defaults for
// empty names. A device must be openable, not only listed: ALSA lists its "default" device even
// on a machine with no sound card at all.
SoundDeviceChoice chooseSoundDevices(LinphoneCore* core, const std::string& capture, const std::string& playback);

// True when the core's capture or playback device is one of the sound server's.
bool usesSoundServer(LinphoneCore* core);
// Why the core's sound is gone: the sound server (PULSE_SERVER, else the desktop's own) does not
// take a connection within half a second, or no longer has a capture or playback device it had
// when asked before (a headset pulled out; seen keeps those between calls). Empty while all is
// there. Once the server is gone, a new stream on it would take the process down.
std::string soundDeviceLoss(LinphoneCore* core, std::vector<std::string>& seen);

// "capture: ... | playback: ... | ..." : every device liblinphone lists, for the host's log.
std::string listSoundDevices(LinphoneCore* core);
