/*
 * Loads the SIP library file, binds each exported routine by name, and forwards every wrapper call
 * to its bound routine. load binds the whole set or none of it, and every wrapper goes through one
 * macro that yields kNotLoaded while nothing is bound. Calls made before a successful load, or
 * after a failed one, therefore reach nothing and simply return -1. QByteArray arguments are
 * handed on as their constData pointers; a default-constructed array gives an empty C string, not
 * null.
 */
#include "drivers/sip/pjsip_library.h"

#include "drivers/program_library.h"

namespace {
// Returned by every wrapper while the routines are unbound; this is the -1 the header's class
// comment promises.
constexpr int kNotLoaded = -1;
// The label given to loadProgramLibrary and resolveRoutine, so their reports name what failed to
// load.
const QString kWhat = QStringLiteral("SIP library");
} // namespace

QString PjsipLibrary::fileName()
{
    // Only the bare file name; where it is looked for is left to loadProgramLibrary.
    return QStringLiteral("libpjsip_pb.so");
}

bool PjsipLibrary::load()
{
    // A second load after success is a no-op that keeps the routines already bound; after a
    // failure mLoaded is still false, so the whole load is tried again.
    if (mLoaded)
        return true;
    // The outcome is kept so loadResult can later tell a missing file from one that could not be
    // loaded.
    mLoadResult = loadProgramLibrary(mLibrary, fileName(), kWhat);
    if (mLoadResult != LibraryLoad::Loaded)
        return false;
    // Routines are resolved into this local copy so that a partial set never reaches mRoutines.
    Routines r;
    // Using &= instead of returning early means every routine is still looked up after one fails,
    // so each missing name reaches resolveRoutine's reporting, not just the first.
    bool all = true;
    all &= resolveRoutine(mLibrary, r.setAudio, "PjsipSetAudio", kWhat);
    all &= resolveRoutine(mLibrary, r.setTrustedSources, "PjsipSetTrustedSources", kWhat);
    all &= resolveRoutine(mLibrary, r.setNatServers, "PjsipSetNatServers", kWhat);
    all &= resolveRoutine(mLibrary, r.setRegisterExpires, "PjsipSetRegisterExpires", kWhat);
    all &= resolveRoutine(mLibrary, r.setMediaEncryption, "PjsipSetMediaEncryption", kWhat);
    all &= resolveRoutine(mLibrary, r.setTransport, "PjsipSetTransport", kWhat);
    all &= resolveRoutine(mLibrary, r.init, "PjsipInit", kWhat);
    all &= resolveRoutine(mLibrary, r.shutdown, "PjsipShutdown", kWhat);
    all &= resolveRoutine(mLibrary, r.iterate, "PjsipIterate", kWhat);
    all &= resolveRoutine(mLibrary, r.registerAccount, "PjsipRegister", kWhat);
    all &= resolveRoutine(mLibrary, r.logout, "PjsipLogout", kWhat);
    all &= resolveRoutine(mLibrary, r.makeCall, "PjsipMakeCall", kWhat);
    all &= resolveRoutine(mLibrary, r.hangUp, "PjsipHangUp", kWhat);
    all &= resolveRoutine(mLibrary, r.answer, "PjsipAnswer", kWhat);
    all &= resolveRoutine(mLibrary, r.sendDtmf, "PjsipSendDtmf", kWhat);
    all &= resolveRoutine(mLibrary, r.connectMic, "PjsipConnectMic", kWhat);
    all &= resolveRoutine(mLibrary, r.connectSpk, "PjsipConnectSpk", kWhat);
    all &= resolveRoutine(mLibrary, r.setSpkLevel, "PjsipSetSpkLevel", kWhat);
    all &= resolveRoutine(mLibrary, r.setMicLevel, "PjsipSetMicLevel", kWhat);
    all &= resolveRoutine(mLibrary, r.setPlayLevel, "PjsipSetPlayLevel", kWhat);
    all &= resolveRoutine(mLibrary, r.getAdjustLevel, "PjsipGetAdjustLevel", kWhat);
    all &= resolveRoutine(mLibrary, r.playBusy, "PjsipPlayBusy", kWhat);
    all &= resolveRoutine(mLibrary, r.stopBusy, "PjsipStopBusy", kWhat);
    all &= resolveRoutine(mLibrary, r.playFail, "PjsipPlayFail", kWhat);
    all &= resolveRoutine(mLibrary, r.stopFail, "PjsipStopFail", kWhat);
    all &= resolveRoutine(mLibrary, r.playDigits, "PjsipPlayDigits", kWhat);
    all &= resolveRoutine(mLibrary, r.stopDigits, "PjsipStopDigits", kWhat);
    all &= resolveRoutine(mLibrary, r.startRecord, "PjsipStartRecord", kWhat);
    all &= resolveRoutine(mLibrary, r.stopRecord, "PjsipStopRecord", kWhat);
    all &= resolveRoutine(mLibrary, r.startAllRecord, "PjsipStartAllRecord", kWhat);
    all &= resolveRoutine(mLibrary, r.stopAllRecord, "PjsipStopAllRecord", kWhat);
    all &= resolveRoutine(mLibrary, r.startPlay, "PjsipStartPlay", kWhat);
    all &= resolveRoutine(mLibrary, r.stopPlay, "PjsipStopPlay", kWhat);
    // One missing routine fails the whole load: the file is unloaded and the result is downgraded
    // from Loaded to Unloadable, while mLoaded stays false.
    if (!all) {
        mLoadResult = LibraryLoad::Unloadable;
        mLibrary.unload();
        return false;
    }
    // Only here, with every pointer non-null, are the routines published and the wrappers enabled.
    mRoutines = r;
    mLoaded = true;
    return true;
}

// Each wrapper: the routine's result, or kNotLoaded while the library is not loaded.
#define PJSIP_CALL(routine, ...) (mLoaded ? mRoutines.routine(__VA_ARGS__) : kNotLoaded)

// Empty device names reach the library as empty C strings, which PjsipStartOptions describes as
// the desktop's default devices.
int PjsipLibrary::setAudio(bool soundCard, const QByteArray& captureDevice, const QByteArray& playbackDevice,
                           bool echoCancellation)
{
    return PJSIP_CALL(setAudio, soundCard, captureDevice.constData(), playbackDevice.constData(), echoCancellation);
}

int PjsipLibrary::setTrustedSources(const QByteArray& sources)
{
    return PJSIP_CALL(setTrustedSources, sources.constData());
}

int PjsipLibrary::setNatServers(const QByteArray& stunServer, const QByteArray& turnServer, const QByteArray& turnUser,
                                const QByteArray& turnPassword)
{
    return PJSIP_CALL(setNatServers, stunServer.constData(), turnServer.constData(), turnUser.constData(),
                      turnPassword.constData());
}

int PjsipLibrary::setRegisterExpires(int seconds)
{
    return PJSIP_CALL(setRegisterExpires, seconds);
}

int PjsipLibrary::setMediaEncryption(int mode)
{
    return PJSIP_CALL(setMediaEncryption, mode);
}

int PjsipLibrary::setTransport(const QByteArray& transport, const QByteArray& caFile, const QByteArray& pins, bool verify)
{
    return PJSIP_CALL(setTransport, transport.constData(), caFile.constData(), pins.constData(), verify);
}

// The callback receives the library's event records. A port of 0 asks for a random port, as
// cPjsip::Init describes.
int PjsipLibrary::init(PjsipEventCallback callback, int port, bool log, bool record16k, bool ice, bool turn)
{
    // The flag the library is always started with; setAudio chose where the audio goes.
    return PJSIP_CALL(init, callback, port, 1, log, record16k, ice, turn);
}

// Unlike the other wrappers it has no result to report, so while unloaded it does nothing at all.
void PjsipLibrary::shutdown()
{
    if (mLoaded)
        mRoutines.shutdown();
}

// While unloaded this yields kNotLoaded, which is not a delay in milliseconds.
int PjsipLibrary::iterate() { return PJSIP_CALL(iterate); }
// id is handed to the library untouched; while unloaded it is never written and the call yields
// -1.
int PjsipLibrary::registerAccount(const QByteArray& server, const QByteArray& user, const QByteArray& password, int* id)
{
    return PJSIP_CALL(registerAccount, server.constData(), user.constData(), password.constData(), id);
}
int PjsipLibrary::logout(int accountId) { return PJSIP_CALL(logout, accountId); }
int PjsipLibrary::makeCall(int accountId, const QByteArray& uri) { return PJSIP_CALL(makeCall, accountId, uri.constData()); }
// The third argument of the library's hang-up is always 0 here, so callers choose only the account
// and the call.
int PjsipLibrary::hangUp(int accountId, int callId) { return PJSIP_CALL(hangUp, accountId, callId, 0); }
int PjsipLibrary::answer(int accountId, int callId, int code) { return PJSIP_CALL(answer, accountId, callId, code); }
int PjsipLibrary::sendDtmf(const QByteArray& digits) { return PJSIP_CALL(sendDtmf, digits.constData()); }
// The bool is cast to int16_t before the call: true becomes 1 and false becomes 0. connectSpk does
// the same.
int PjsipLibrary::connectMic(bool on) { return PJSIP_CALL(connectMic, static_cast<int16_t>(on)); }
int PjsipLibrary::connectSpk(bool on) { return PJSIP_CALL(connectSpk, static_cast<int16_t>(on)); }
int PjsipLibrary::setSpkLevel(int level) { return PJSIP_CALL(setSpkLevel, level); }
int PjsipLibrary::setMicLevel(int level) { return PJSIP_CALL(setMicLevel, level); }
int PjsipLibrary::setPlayLevel(int level) { return PJSIP_CALL(setPlayLevel, level); }
// mic and spk are written only by the library; while unloaded they keep whatever the caller stored
// in them.
int PjsipLibrary::getAdjustLevel(int* mic, int* spk) { return PJSIP_CALL(getAdjustLevel, mic, spk); }
int PjsipLibrary::playBusy() { return PJSIP_CALL(playBusy); }
int PjsipLibrary::stopBusy() { return PJSIP_CALL(stopBusy); }
int PjsipLibrary::playFail() { return PJSIP_CALL(playFail); }
int PjsipLibrary::stopFail() { return PJSIP_CALL(stopFail); }
int PjsipLibrary::playDigits(const QByteArray& digits)
{
    // The text goes with its length, narrowed to int32_t; for example "123" is passed as its
    // pointer plus 3.
    return PJSIP_CALL(playDigits, digits.constData(), static_cast<int32_t>(digits.size()));
}
int PjsipLibrary::stopDigits() { return PJSIP_CALL(stopDigits); }
int PjsipLibrary::startRecord(const QByteArray& file) { return PJSIP_CALL(startRecord, file.constData()); }
int PjsipLibrary::stopRecord() { return PJSIP_CALL(stopRecord); }
int PjsipLibrary::startAllRecord(const QByteArray& file) { return PJSIP_CALL(startAllRecord, file.constData()); }
int PjsipLibrary::stopAllRecord() { return PJSIP_CALL(stopAllRecord); }
int PjsipLibrary::startPlay(const QByteArray& file) { return PJSIP_CALL(startPlay, file.constData()); }
int PjsipLibrary::stopPlay() { return PJSIP_CALL(stopPlay); }

#undef PJSIP_CALL
