#pragma once
#include "call/line_state.h"

#include <QString>

// What a line reports to call control, on the main thread and one event at a time. The driver
// does what its device needs; call control decides what the event means for the call.
class LineEvents {
public:
    virtual ~LineEvents() = default;

    // The call as far as a driver's reaction to an event depends on it.
    virtual LineState lineState() const = 0;
    virtual bool handsetPresent() const = 0;

    // The device is open and its line can be used; deviceChoice is the choice that opened it.
    virtual void opened(const QString& serial, int deviceChoice) = 0;
    // The line went off hook: the handset was lifted, or the hook change a dial waits for.
    virtual void offHook() = 0;
    // The line is idle again: handset down, a ring that stopped, a line check that found it free.
    virtual void lineIdle() = 0;
    virtual void ringing() = 0;
    virtual void callerId(const QString& number) = 0;
    virtual void dialFinished() = 0;
    virtual void farAnswered() = 0;
    virtual void farHungUp() = 0;
    // Returns false when the line keeps dropping and the device is looked for again; the driver
    // then leaves the line alone.
    virtual bool lineDropped() = 0;
    virtual void dtmf(const QString& digits) = 0;
    virtual void microphonePlugged() = 0;
    virtual void microphoneUnplugged() = 0;
    // The handset's presence as read from the device.
    virtual void handsetRead(bool present) = 0;
    // The far party has been silent for a while.
    virtual void lineSilent() = 0;
    virtual void playbackEnded() = 0;
    virtual void deviceLost() = 0;
};
