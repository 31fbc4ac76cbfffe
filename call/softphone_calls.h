#pragma once
#include <QHash>
#include <QObject>
#include <QString>

class CallCore;
class LineDriver;

// What a softphone line's reports mean for the call: incoming calls, the dial report, answers,
// hang-ups and failures by SIP status, library errors, the account's registration, and the
// accounts registered only to test a login.
class SoftphoneCalls : public QObject {
    Q_OBJECT
public:
    explicit SoftphoneCalls(CallCore& core);

    void OnRing(const QString& number, int callId);
    void OnDial(const QString& text, int callId);
    void OnEarlyConnected(int callId);
    void OnConnected(int callId);
    void OnDisconnected(int callId);
    void OnFailConnected(int callId, int code);
    void OnError(const QString& text);
    void OnRegState(int accountId, int code, const QString& user);
    void accountRegistering();
    void lineUp(int deviceChoice, int settleMs, const QString& notice);

    // A test login beside the line's account: its id, 0 when it could not be made.
    int DoSipLogin(const QString& server, const QString& user, const QString& password);
    void DoSipLogout(int accountId);

    // The volume buttons: one step up or down of the kept level, applied to the line.
    void stepMicLevel(int delta);
    void stepSpeakerLevel(int delta);

    // A line back at Ready has no busy call to tell about.
    void resetBusyNotice() { mBusyNoticed = false; }

private:
    LineDriver* line();
    void failTone();
    void warnRefusedAccount(int code, const QString& user);
    void warnRegistrationTimeout(const QString& user);

    CallCore& mCore;
    // Test accounts: id to user@server.
    QHash<int, QString> mTestAccounts;
    bool mBusyNoticed = false;
    bool mRestartedOn488 = false;
};
