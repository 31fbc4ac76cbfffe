#pragma once
#include <QString>

// A line carried by a cloud call-back service: the provider rings the agent's own phone and
// connects it with the customer. Call control follows such a call by asking the provider for
// the agent's state, and reports the provider's recording by its address.
class CloudLine {
public:
    enum Provider { Mihua = 0, Rongying = 1 };
    // The agent's state as the provider reports it: 0 signed out, 1 idle, 3 ringing, 4 in a
    // call; above 1000 an error code of the provider; -1 when it did not answer.
    static constexpr int kAgentIdle = 1;
    static constexpr int kAgentRinging = 3;
    static constexpr int kAgentInCall = 4;
    static constexpr int kProviderErrorAbove = 1000;

    virtual ~CloudLine() = default;

    virtual int provider() const = 0;
    virtual int agentState() = 0;
    // The provider's id of the current call; empty when none.
    virtual QString callId() const = 0;
    // Where the provider keeps the current call's recording.
    virtual QString recordingUrl() const = 0;
    // Asks the provider for the finished call's record: 1 found (billedSeconds is then set),
    // 4 not found, another provider flag, or -1 when the provider did not answer.
    virtual int queryCallRecord() = 0;
    virtual int billedSeconds() const = 0;
    // The message the provider gave with the last refused call.
    virtual QString refusalMessage() const = 0;
    // A provider's text for one of its error codes; empty when it has none.
    virtual QString errorText(int provider, int code) = 0;
};
