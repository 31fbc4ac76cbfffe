/*
 * Declares the wrapper around the dynamically loaded SIP library, with one member per exported
 * routine. Each routine pointer is typed by decltype of the library header's own declaration, so a
 * changed signature fails at compile time rather than at the call. load must succeed before any
 * wrapper does real work. The object owns both the loaded file and the pointers into it.
 */
#pragma once
#include "drivers/program_library.h"
#include "siplib/pjsip_pb.h"

#include <QLibrary>
#include <QString>

// The SIP user-agent library, loaded by name from the program folder. While it is not loaded
// every wrapper does nothing and returns -1, so a missing library is reported once, where it is
// loaded, and is harmless everywhere else.
class PjsipLibrary {
public:
    PjsipLibrary() = default;
    // Copies are forbidden because the routine pointers point into the file this object's QLibrary
    // holds.
    PjsipLibrary(const PjsipLibrary&) = delete;
    PjsipLibrary& operator=(const PjsipLibrary&) = delete;

    // Static, so the file name can be reported without an instance.
    static QString fileName();
    // False when the file is missing, cannot be loaded or lacks a routine; the reason is traced.
    bool load();
    // True only after every routine resolved; a failed load leaves it false.
    bool isLoaded() const { return mLoaded; }
    // How the last load ended.
    LibraryLoad loadResult() const { return mLoadResult; }

    int setAudio(bool soundCard, const QByteArray& captureDevice, const QByteArray& playbackDevice, bool echoCancellation);
    int setTrustedSources(const QByteArray& sources);
    int setNatServers(const QByteArray& stunServer, const QByteArray& turnServer, const QByteArray& turnUser,
                      const QByteArray& turnPassword);
    int setRegisterExpires(int seconds);
    int setMediaEncryption(int mode);
    int setTransport(const QByteArray& transport, const QByteArray& caFile, const QByteArray& pins, bool verify);
    // The set... routines above carry settings that init's flags lack; init's own comment relies
    // on setAudio having already chosen where the audio goes.
    int init(PjsipEventCallback callback, int port, bool log, bool record16k, bool ice, bool turn);
    void shutdown();
    // Milliseconds until the library wants to run again.
    int iterate();
    // id is an out-parameter passed straight through to the library.
    int registerAccount(const QByteArray& server, const QByteArray& user, const QByteArray& password, int* id);
    int logout(int accountId);
    int makeCall(int accountId, const QByteArray& uri);
    int hangUp(int accountId, int callId);
    int answer(int accountId, int callId, int code);
    int sendDtmf(const QByteArray& digits);
    int connectMic(bool on);
    int connectSpk(bool on);
    int setSpkLevel(int level);
    int setMicLevel(int level);
    int setPlayLevel(int level);
    int getAdjustLevel(int* mic, int* spk);
    int playBusy();
    int stopBusy();
    int playFail();
    int stopFail();
    int playDigits(const QByteArray& digits);
    int stopDigits();
    int startRecord(const QByteArray& file);
    int stopRecord();
    int startAllRecord(const QByteArray& file);
    int stopAllRecord();
    int startPlay(const QByteArray& file);
    int stopPlay();

private:
    // Holds one pointer per exported routine. All start null, and they stay null in mRoutines
    // until load has bound every one of them.
    struct Routines {
        decltype(&PjsipSetAudio) setAudio = nullptr;
        decltype(&PjsipSetTrustedSources) setTrustedSources = nullptr;
        decltype(&PjsipSetNatServers) setNatServers = nullptr;
        decltype(&PjsipSetRegisterExpires) setRegisterExpires = nullptr;
        decltype(&PjsipSetMediaEncryption) setMediaEncryption = nullptr;
        decltype(&PjsipSetTransport) setTransport = nullptr;
        decltype(&PjsipInit) init = nullptr;
        decltype(&PjsipShutdown) shutdown = nullptr;
        decltype(&PjsipIterate) iterate = nullptr;
        decltype(&PjsipRegister) registerAccount = nullptr;
        decltype(&PjsipLogout) logout = nullptr;
        decltype(&PjsipMakeCall) makeCall = nullptr;
        decltype(&PjsipHangUp) hangUp = nullptr;
        decltype(&PjsipAnswer) answer = nullptr;
        decltype(&PjsipSendDtmf) sendDtmf = nullptr;
        decltype(&PjsipConnectMic) connectMic = nullptr;
        decltype(&PjsipConnectSpk) connectSpk = nullptr;
        decltype(&PjsipSetSpkLevel) setSpkLevel = nullptr;
        decltype(&PjsipSetMicLevel) setMicLevel = nullptr;
        decltype(&PjsipSetPlayLevel) setPlayLevel = nullptr;
        decltype(&PjsipGetAdjustLevel) getAdjustLevel = nullptr;
        decltype(&PjsipPlayBusy) playBusy = nullptr;
        decltype(&PjsipStopBusy) stopBusy = nullptr;
        decltype(&PjsipPlayFail) playFail = nullptr;
        decltype(&PjsipStopFail) stopFail = nullptr;
        decltype(&PjsipPlayDigits) playDigits = nullptr;
        decltype(&PjsipStopDigits) stopDigits = nullptr;
        decltype(&PjsipStartRecord) startRecord = nullptr;
        decltype(&PjsipStopRecord) stopRecord = nullptr;
        decltype(&PjsipStartAllRecord) startAllRecord = nullptr;
        decltype(&PjsipStopAllRecord) stopAllRecord = nullptr;
        decltype(&PjsipStartPlay) startPlay = nullptr;
        decltype(&PjsipStopPlay) stopPlay = nullptr;
    };

    // Owns the file handle; load unloads it again when any routine is missing.
    QLibrary mLibrary;
    Routines mRoutines;
    // Gates every wrapper; it is set only at the very end of a fully successful load.
    bool mLoaded = false;
    // Starts as Missing, so loadResult reports Missing before any load has been tried.
    LibraryLoad mLoadResult = LibraryLoad::Missing;
};
