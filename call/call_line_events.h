/*
 * Declares CallLineEvents, the call-control receiver of line reports, which CallCore creates and
 * owns. Its overrides cover the LineEvents hooks, and it keeps a drop counter that lineDropped
 * advances and resetDropCount clears.
 */
#pragma once
#include "call/line_events.h"

class CallCore;

// What the line's events do to the call: the single receiver of every driver's reports.
class CallLineEvents : public LineEvents {
public:
    explicit CallLineEvents(CallCore& core);

    // A line back at Ready starts counting its drops afresh.
    void resetDropCount() { mLineDropCount = 0; }

    // Both answers are read from the shared call members at call time, so drivers never hold a
    // copy of their own.
    LineState lineState() const override;
    bool handsetPresent() const override;
    void opened(const QString& serial, int deviceChoice) override;
    void offHook() override;
    void lineIdle() override;
    void ringing() override;
    void callerId(const QString& number) override;
    void dialFinished() override;
    void farAnswered() override;
    void farHungUp() override;
    // Returns false when the drop started device detection instead of the usual handling.
    bool lineDropped() override;
    void dtmf(const QString& digits) override;
    void microphonePlugged() override;
    void microphoneUnplugged() override;
    void handsetRead(bool present) override;
    void lineSilent() override;
    void playbackEnded() override;
    void deviceLost() override;
    void incomingCall(const QString& number, int callId) override;
    void callDialling(const QString& text, int callId) override;
    void callEarly(int callId) override;
    void callConnected(int callId) override;
    void callDisconnected(int callId) override;
    void callFailed(int callId, int code) override;
    void filePlayed(const QString& file) override;
    void lineError(const QString& text) override;
    void accountRegistering() override;
    void accountState(int accountId, int code, const QString& user) override;
    void openFailed(int deviceChoice) override;
    void lineUp(int deviceChoice, int settleMs, const QString& notice) override;
    void agentSignedIn() override;

private:
    void stopPlayForced();
    void stopDialRecord();

    CallCore& mCore;
    // Drops seen outside a call since the last reset; lineDropped only ever increases it.
    int mLineDropCount = 0;
};
