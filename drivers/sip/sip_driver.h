#pragma once
#include <QString>

// The SIP softphone driver as call control uses it. The SIP library itself comes with its own
// unit; until then no driver object exists and call control takes the no-driver paths.
class SipDriver {
public:
    virtual ~SipDriver() = default;
    virtual bool initialised() const = 0;
    virtual bool cloudMode() const = 0;
    virtual int accId() const = 0;
    virtual bool MakeCall(int accId, const QString& number) = 0;
    virtual void HangUp(int accId, int callId) = 0;
    virtual void Answer(int accId, int callId, int code) = 0;
    virtual void ConnectMic(bool on) = 0;
    virtual void ConnectSpk(bool on) = 0;
    virtual void SetMicLevel(int level) = 0;
    virtual void SetSpkLevel(int level) = 0;
    virtual void StopBusy() = 0;
    virtual void StopFail() = 0;
    virtual void StopDigits() = 0;
    virtual void PlayDigits(const QString& digits) = 0;
    virtual void PlayFailTone() = 0;
};
