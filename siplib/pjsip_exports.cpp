// The library's routines: thin entries over the one user agent.
#include "siplib/pjsip_pb.h"
#include "siplib/sip_agent.h"

// C linkage and default visibility let the host find each routine by its plain name in the shared
// library.
#define PJSIP_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
// Every routine acts on the one agent that SipAgent::instance keeps as a function-local static.
SipAgent& agent()
{
    return SipAgent::instance();
}
} // namespace

// The third argument is ignored; PjsipSetAudio decides between files and sound card. The agent's
// init returns 0 at once when a core already runs, so a second PjsipInit changes nothing.
PJSIP_EXPORT int32_t PjsipInit(PjsipEventCallback callback, int32_t port, int32_t, int32_t log, int32_t record16k,
                               int32_t ice, int32_t turn)
{
    SipAgent::Options options;
    options.port = port;
    options.log = log != 0;
    options.record16k = record16k != 0;
    options.ice = ice != 0;
    options.turn = turn != 0;
    return agent().init(callback, options);
}

// A null device name becomes empty, which selects the desktop's default. The choice is only stored
// here and is read when PjsipInit starts the sound card.
PJSIP_EXPORT int32_t PjsipSetAudio(int32_t soundCard, const char* captureDevice, const char* playbackDevice,
                                   int32_t echoCancellation)
{
    SipAgent::Audio audio;
    audio.soundCard = soundCard != 0;
    audio.captureDevice = captureDevice ? captureDevice : "";
    audio.playbackDevice = playbackDevice ? playbackDevice : "";
    audio.echoCancellation = echoCancellation != 0;
    agent().setAudio(audio);
    return 0;
}

PJSIP_EXPORT int32_t PjsipSetTrustedSources(const char* sources)
{
    agent().setTrustedSources(sources ? sources : "");
    return 0;
}

// Null arguments become empty strings. The servers are only stored and take effect at the next
// PjsipInit.
PJSIP_EXPORT int32_t PjsipSetNatServers(const char* stunServer, const char* turnServer, const char* turnUser,
                                        const char* turnPassword)
{
    NatServers servers;
    servers.stunServer = stunServer ? stunServer : "";
    servers.turnServer = turnServer ? turnServer : "";
    servers.turnUser = turnUser ? turnUser : "";
    servers.turnPassword = turnPassword ? turnPassword : "";
    agent().setNatServers(servers);
    return 0;
}

PJSIP_EXPORT int32_t PjsipSetRegisterExpires(int32_t seconds)
{
    // A non-positive expiry is refused and the expiry in force is kept.
    if (seconds <= 0)
        return 1;
    agent().setRegisterExpires(seconds);
    return 0;
}

PJSIP_EXPORT int32_t PjsipSetMediaEncryption(int32_t mode)
{
    // An unknown code gives 1 and a known but unavailable mode gives 2. In both cases the mode in
    // force stays.
    MediaEncryption chosen = MediaEncryption::Plain;
    if (!mediaEncryptionFromCode(mode, &chosen))
        return 1;
    if (!mediaEncryptionAvailable(chosen))
        return 2;
    agent().setMediaEncryption(chosen);
    return 0;
}

PJSIP_EXPORT int32_t PjsipSetTransport(const char* transport, const char* caFile, const char* pins, int32_t verify)
{
    return agent().setTransport(transport, caFile, pins, verify != 0);
}

PJSIP_EXPORT void PjsipShutdown(void) { agent().shutdown(); }
// Returns the milliseconds the host may wait: 20 while a call, a registration or the TURN check is
// under way, 1000 when idle or not started.
PJSIP_EXPORT int32_t PjsipIterate(void) { return agent().iterate(); }

// Returns 1 without a started core, with an empty server or user, or with a null accountId.
PJSIP_EXPORT int32_t PjsipRegister(const char* server, const char* user, const char* password, int32_t* accountId)
{
    return agent().registerAccount(server, user, password, accountId);
}

PJSIP_EXPORT int32_t PjsipLogout(int32_t accountId) { return agent().logout(accountId); }
PJSIP_EXPORT int32_t PjsipMakeCall(int32_t accountId, const char* uri) { return agent().makeCall(accountId, uri); }
// The account id and the hang-up code are ignored; a call is found by its id alone.
PJSIP_EXPORT int32_t PjsipHangUp(int32_t, int32_t callId, int32_t) { return agent().hangUp(callId); }
// A code of 300 or above declines the call, 486 as busy and any other as declined. A lower code
// accepts it.
PJSIP_EXPORT int32_t PjsipAnswer(int32_t, int32_t callId, int32_t code) { return agent().answer(callId, code); }
// Digits go to the current call: the newest that has not ended.
PJSIP_EXPORT int32_t PjsipSendDtmf(const char* digits) { return agent().sendDtmf(digits); }
PJSIP_EXPORT int32_t PjsipConnectMic(int16_t on) { return agent().connectMic(on != 0); }
PJSIP_EXPORT int32_t PjsipConnectSpk(int16_t on) { return agent().connectSpk(on != 0); }

PJSIP_EXPORT int32_t PjsipSetSpkLevel(int32_t level) { return agent().setSpkLevel(level); }
PJSIP_EXPORT int32_t PjsipSetMicLevel(int32_t level) { return agent().setMicLevel(level); }

PJSIP_EXPORT int32_t PjsipSetPlayLevel(int32_t level)
{
    return agent().setPlayLevel(level);
}

PJSIP_EXPORT int32_t PjsipGetAdjustLevel(int32_t* micLevel, int32_t* spkLevel)
{
    // These are the last levels the host set, read from the agent's public fields even before
    // PjsipInit. A null pointer is skipped.
    if (micLevel)
        *micLevel = agent().micLevel;
    if (spkLevel)
        *spkLevel = agent().spkLevel;
    return 0;
}

// With audio through files, playTone returns 0 and plays nothing.
PJSIP_EXPORT int32_t PjsipPlayBusy(void) { return agent().playTone(true); }
// Both stop routines call the same stopTone, which stops whichever tone is playing.
PJSIP_EXPORT int32_t PjsipStopBusy(void) { return agent().stopTone(); }
PJSIP_EXPORT int32_t PjsipPlayFail(void) { return agent().playTone(false); }
PJSIP_EXPORT int32_t PjsipStopFail(void) { return agent().stopTone(); }
PJSIP_EXPORT int32_t PjsipStopDigits(void) { return agent().stopDigits(); }
// Plays at most count digits, stopping early at a NUL, each for 100 ms.
PJSIP_EXPORT int32_t PjsipPlayDigits(const char* digits, int32_t count) { return agent().playDigits(digits, count); }

// Both kinds share one recording of the call. It stops only when the last of the two kinds stops.
PJSIP_EXPORT int32_t PjsipStartRecord(const char* file) { return agent().startRecord(file, false); }
PJSIP_EXPORT int32_t PjsipStopRecord(void) { return agent().stopRecord(false); }
PJSIP_EXPORT int32_t PjsipStartAllRecord(const char* file) { return agent().startRecord(file, true); }
PJSIP_EXPORT int32_t PjsipStopAllRecord(void) { return agent().stopRecord(true); }
// Fails with 1 until the current call's audio streams run.
PJSIP_EXPORT int32_t PjsipStartPlay(const char* file) { return agent().startPlay(file); }
PJSIP_EXPORT int32_t PjsipStopPlay(void) { return agent().stopPlay(); }
