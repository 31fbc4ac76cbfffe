#pragma once
#include "drivers/voicebox/qnviccub.h"

#include <QLibrary>
#include <QString>
#include <cstdint>

// The voice box's vendor library, loaded at run time from the program folder. Every routine is
// reached through a table of function pointers; while the library is not loaded the wrappers do
// nothing and return 0, so a closed or missing box is harmless to call.
//
// Text crossing into the library uses the system ANSI charset of the service (encodeOutgoing)
// and comes back through decodeIncoming, so a text survives the round trip in either charset.
class VoiceBoxLibrary {
public:
    VoiceBoxLibrary();
    ~VoiceBoxLibrary();
    VoiceBoxLibrary(const VoiceBoxLibrary&) = delete;
    VoiceBoxLibrary& operator=(const VoiceBoxLibrary&) = delete;

    // Loads the library from the program folder. False when the file is missing, cannot be
    // loaded or lacks any routine; the reason goes to the trace.
    bool load();
    bool isLoaded() const { return mLoaded; }
    QString fileName() const { return mLibrary.fileName(); }

    int openDevice(int type, int value);
    int closeDevice(int type, int value);
    int devInfo(int channel, int item);
    // Subscribes the channel's events to callback; a null callback unsubscribes.
    int subscribeEvents(int channel, QnvEventCallback callback);
    int setDevCtrl(int channel, int control, int value);
    int getDevCtrl(int channel, int control);
    int setParam(int channel, int param, int value);
    int getParam(int channel, int param);
    // The text routines pass text in a writable buffer and read it back (up to the first NUL,
    // trimmed), since the library may rewrite it.
    int general(int channel, int op, int value, QString& text);
    int playFile(int channel, int op, int handle, int value, QString& text);
    int recordFile(int channel, int op, int handle, int value, QString& text);

private:
    struct Routines {
        int32_t (*openDevice)(int32_t, int32_t, const char*) = nullptr;
        int32_t (*closeDevice)(int32_t, int32_t) = nullptr;
        int32_t (*devInfo)(int32_t, int32_t) = nullptr;
        int32_t (*event)(int32_t, int32_t, intptr_t, char*, char*, int32_t) = nullptr;
        int32_t (*setDevCtrl)(int32_t, int32_t, int32_t) = nullptr;
        int32_t (*getDevCtrl)(int32_t, int32_t) = nullptr;
        int32_t (*setParam)(int32_t, int32_t, int32_t) = nullptr;
        int32_t (*getParam)(int32_t, int32_t) = nullptr;
        int32_t (*general)(int32_t, int32_t, int32_t, char*) = nullptr;
        int32_t (*playFile)(int32_t, int32_t, int32_t, int32_t, char*) = nullptr;
        int32_t (*recordFile)(int32_t, int32_t, int32_t, int32_t, char*) = nullptr;
    };


    QLibrary mLibrary;
    Routines mRoutines;
    bool mLoaded = false;
};
