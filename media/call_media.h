#pragma once
#include "media/player.h"
#include "media/recorder.h"

class CallCore;

// Recording and playback of the calls: offers them to call control through its media hooks and
// registers the deferred playback entries.
class CallMedia {
public:
    explicit CallMedia(CallCore& core);

    Recorder& recorder() { return mRecorder; }
    Player& player() { return mPlayer; }

private:
    Recorder mRecorder;
    Player mPlayer;
};
