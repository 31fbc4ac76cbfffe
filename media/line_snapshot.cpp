/*
 * Builds the getLineState reply from the call members, the recorder, the player and the link's
 * event journal. Recording and playback fields are filled only while these are active. Otherwise
 * they keep their empty and zero defaults.
 */
#include "media/line_snapshot.h"

#include "call/call_core.h"
#include "call/line_state_machine.h"
#include "link/link_server.h"
#include "media/call_media.h"

namespace {

QString deviceName(CallCore& core)
{
    switch (core.deviceKind) {
    case VoiceBoxDevice:
        return QStringLiteral("voicebox");
    case SipDevice: {
        LineDriver* line = core.lineInUse();
        // A SIP device reports "cloud" only when a line is in use and it is a cloud line. With no
        // line in use it reports "sip".
        return line && line->cloud() ? QStringLiteral("cloud") : QStringLiteral("sip");
    }
    default:
        return QStringLiteral("none");
    }
}

} // namespace

wire_text::LineSnapshot takeLineSnapshot(CallCore& core, CallMedia& media)
{
    const CallMembers& m = core.m();
    wire_text::LineSnapshot s;
    s.state = m.mState;
    s.stateName = LineStateMachine::stateName(m.mState);
    s.number = m.farNumber();
    s.stateSince = m.mStateSince;
    s.device = deviceName(core);
    s.serial = m.mSerial;
    s.cid = m.mCid;
    const Recorder& recorder = media.recorder();
    // Path and start are copied only while recording, so a finished recording's stale name is
    // never reported.
    if (recorder.mRecording) {
        s.recordPath = recorder.mRecordFileName;
        s.recordStart = recorder.mRecordStartTime;
    }
    const Player& player = media.player();
    if (player.mPlaying) {
        s.playPath = player.mPlayFileName;
        s.playStart = player.mPlayStartTime;
    }
    s.muted = m.mMuted;
    // The latest sequence number and the run come from the same journal that numbers the events. A
    // client can then ask getEvents for what follows.
    s.latestSequence = core.host().link.journal().latest();
    s.run = core.host().link.journal().run();
    return s;
}
