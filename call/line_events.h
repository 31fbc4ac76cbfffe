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

    // A line that places its own calls reports them by its call ids.
    virtual void incomingCall(const QString& number, int callId) = 0;
    virtual void callDialling(const QString& text, int callId) = 0;
    virtual void callEarly(int callId) = 0;
    virtual void callConnected(int callId) = 0;
    virtual void callDisconnected(int callId) = 0;
    virtual void callFailed(int callId, int code) = 0;
    virtual void filePlayed(const QString& file) = 0;
    virtual void lineError(const QString& text) = 0;
    // The line's account: a registration starts, its result (a SIP status code) arrives, the
    // line failed to open, or it is up without waiting for a registration.
    virtual void accountRegistering() = 0;
    virtual void accountState(int accountId, int code, const QString& user) = 0;
    virtual void openFailed(int deviceChoice) = 0;
    // The line is up: announced, given settleMs for the device to settle, brought to Ready, and
    // the notice shown.
    virtual void lineUp(int deviceChoice, int settleMs, const QString& notice) = 0;
    // A cloud line's agent signed in at the provider: the agent's state is followed from now.
    virtual void agentSignedIn() = 0;
};
