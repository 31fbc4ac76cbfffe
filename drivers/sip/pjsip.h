#pragma once
#include "drivers/sip/pjsip_library.h"
#include "drivers/sip/sip_password.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <vector>

// The ten events of the SIP library, as the SIP line receives them.
class PjsipEvents {
public:
    virtual ~PjsipEvents() = default;
    virtual void OnRing(const QString& number, int callId) = 0;
    virtual void OnDial(const QString& text, int callId) = 0;
    virtual void OnFailConnected(const QString& number, int callId, int code, const QString& message) = 0;
    virtual void OnEarlyConnected(const QString& number, int callId) = 0;
    virtual void OnRegState(int accountId, int code, const QString& text) = 0;
    virtual void OnConnected(const QString& number, int callId) = 0;
    virtual void OnDisconnected(const QString& number, int callId) = 0;
    virtual void OnDTMF(int callId, const QString& digit) = 0;
    virtual void OnFilePlayed(const QString& file) = 0;
    virtual void OnError(const QString& text) = 0;
};

struct PjsipStartOptions {
    bool log = true;
    bool record16k = false;
    bool ice = false;
    bool turn = false;
    // The STUN server ("host:port"), and the TURN server with the credential it asks for.
    QString stunServer;
    QString turnServer;
    QString turnUser;
    QString turnPassword;
    // The calls' audio through the sound card (else through files), its devices by the names
    // the library lists (empty: the desktop's default), and echo cancellation.
    bool soundCard = false;
    QString captureDevice;
    QString playbackDevice;
    bool echoCancellation = true;
    // Who may call in besides the registrar: hosts or addresses, comma-separated.
    QString trustedSources;
    // Seconds a registration is asked to last; 0 leaves the library's own.
    int registerExpires = 0;
    // The library's media encryption mode (PjsipMediaEncryptionMode); anything but plain that
    // the library cannot do keeps it from starting.
    int mediaEncryption = PjsipMediaPlain;
    // How signalling travels ("udp", "tcp" or "tls") and, for TLS, what vouches for the server:
    // a CA file (empty: the system's CAs), pinned fingerprints, or nothing at all.
    QString transport = QStringLiteral("udp");
    QString tlsCaFile;
    QString tlsPins;
    bool tlsVerify = true;
};

// The SIP library as one object: its routines with the service's rules around them, and its
// event records turned into PjsipEvents. Records reach the object as posted events, so no
// handler runs inside the library.
class cPjsip : public QObject {
    Q_OBJECT
public:
    // The posted event that carries one library record.
    static constexpr int kEventMessage = 3033;
    static constexpr int kNoSoundDevice = -3;

    cPjsip(PjsipLibrary& library, PjsipEvents& events, SipPasswordSalts salts);
    ~cPjsip() override;

    // Starts the library on port, or a random port when 0; returns the port, 0 on failure or
    // kNoSoundDevice.
    int Init(int port, const PjsipStartOptions& options);
    void ShutDown();
    bool Initialized() const { return mInitialized; }
    int acc_id() const { return mAccountId; }
    QString server() const { return mServer; }

    int Register(const QString& server, const QString& user, const QString& password);
    int TestRegister(const QString& server, const QString& user, const QString& password);
    void Logout(int accountId);
    bool MakeCall(int accountId, const QString& number);
    void HangUp(int accountId, int callId);
    void Answer(int accountId, int callId, int code);
    void SendDTMF(const QString& digits);
    // True once a hang-up was asked for the current call: its end is no surprise.
    bool cutTones() const { return mCutTones; }

    void ConnectMic(bool on);
    void ConnectSpk(bool on);
    void SetSpkLevel(int index);
    void SetMicLevel(int index);
    void SetPlayLevel(int level);
    bool GetAdjustLevel(int& mic, int& spk);

    int PlayBusy();
    int StopBusy();
    int PlayFail();
    int StopFail();
    int PlayDigits(const QString& digits);
    int StopDigits();

    void StartPlay(const QString& file);
    void StopPlay();
    void StartRecord(const QString& file);
    void StopRecord();
    void StartAllRecord(const QString& file);
    void StopAllRecord();

    // One record, as the library delivered it.
    void dispatch(const PjsipEventRecord& record);

protected:
    bool event(QEvent* e) override;

private:
    static void receive(const PjsipEventRecord* record);
    void iterate();
    int registerWith(const QString& server, const QString& user, const QString& password);
    // Hands the transport settings to the library; false, with the reason logged, when refused.
    bool chooseTransport(const PjsipStartOptions& options);
    int tone(int result, const char* name);

    PjsipLibrary& mLibrary;
    PjsipEvents& mEvents;
    SipPasswordSalts mSalts;
    QTimer mIterate;
    bool mInitialized = false;
    int mAccountId = -1;
    QString mServer;
    int mCurrentCallId = 0;
    bool mEarlyReported = false;
    bool mCutTones = false;
};
