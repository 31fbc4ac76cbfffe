#pragma once
#include "call/cloud_line.h"
#include "call/line_driver.h"
#include "drivers/cloud/cloud_api.h"

class LineEvents;
struct CloudSettings;
struct SipAccountSettings;

// A cloud call-back service as the line: the SIP address names an account code of seven
// characters instead of a server, the work number is the agent's at the provider, and calls are
// placed, followed and ended by the provider's REST requests. The line has no audio of its own:
// the agent talks on the phone the provider rings.
class CloudDriver : public HooklessLineDriver, public CloudLine {
public:
    CloudDriver(LineEvents& events, const SipAccountSettings& account, const CloudSettings& settings);

    // True when the SIP address selects a cloud account rather than a server.
    static bool selectsCloud(const QString& sipUrl);

    // Enters cloud mode with the configured account and signs the agent in.
    bool CloudInit(const QString& workNumber);

    DeviceKind kind() const override { return SipDevice; }
    bool takesConfiguredLine() const override;
    CloudLine* cloud() override { return this; }
    bool open(bool verbose) override;
    void close() override { mOpen = false; }
    bool isOpen() const override { return mOpen; }
    // The agent's phone carries the tones of a call.
    void sendDtmf(const QString&) override {}
    bool placeCall(const QString& number) override;
    void endCall(int callId) override;
    void restart() override { open(false); }

    int provider() const override { return mApi.provider(); }
    int agentState() override { return mApi.agentState(mWorkerNumber); }
    QString callId() const override { return mApi.callId(); }
    QString recordingUrl() const override { return mApi.recordingUrl(); }
    int queryCallRecord() override { return mApi.callRecord(); }
    int billedSeconds() const override { return mApi.billedSeconds(); }
    QString refusalMessage() const override { return mRefusal; }
    QString errorText(int provider, int code) override;

private:
    bool providerProgramRuns();
    void callRefused(int code);

    LineEvents& mEvents;
    const SipAccountSettings& mAccount;
    const CloudSettings& mSettings;
    CloudApi mApi;
    bool mOpen = false;
    // The agent's work number at the provider; for Rongying also the phone rung first.
    QString mWorkerNumber;
    QString mRefusal;
};
