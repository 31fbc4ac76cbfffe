#pragma once
#include <QObject>
#include <QString>

class CallCore;
class CloudLine;

// What a cloud call-back line's call means for call control. The provider calls the agent's own
// phone, so the call is followed by asking the provider for the agent's state: one poll at a
// time, each check a fixed time after the previous one finished, for a bounded number of tries.
class CloudCalls : public QObject {
    Q_OBJECT
public:
    // A poll: the states it waits for, each between bars ("|1|4|"), and how many checks may
    // follow the first.
    struct Poll {
        const char* expected;
        int tries;
    };
    static constexpr Poll kSignInPoll{"|1|", 10};
    static constexpr Poll kDialPoll{"|1|4|", 120};
    static constexpr Poll kConversationPoll{"|1|", 3600};
    static constexpr Poll kHangupPoll{"|1|", 5};
    // A re-check follows the previous check by this long.
    static constexpr int kCheckDelayMs = 1000;
    static constexpr int kRecheckExtraMs = 100;
    // The dial poll starts this long after the line reported the call placed.
    static constexpr int kDialPollStartMs = 4000;

    explicit CloudCalls(CallCore& core);

    // The cloud side of the line in use; null unless it is a cloud line.
    CloudLine* line();

    // Drops a pending poll and checks now.
    void startPoll(const Poll& poll);
    // Drops a pending poll and queues a new one to start after delayMs.
    void queuePoll(const Poll& poll, int delayMs);
    void MHCheckState(const QString& expected, int tries, int delay);

    // Hang-up from the PC: false when the provider does not allow it for this call (the line
    // is then left alone or made ready, as the agent's state says).
    bool hangUpAllowed();
    // After the line was asked to end the call.
    void afterHangUp();

    // The provider's text for a failed call, shown to the user.
    void showCallError(int code);
    // The error box of a state the provider reported as an error code.
    void showProviderError(int code);

private:
    // The provider's error in the countdown window: title, code, and its text on a line below.
    void errorBox(const QString& title, int code, const QString& text);

    CallCore& mCore;
};
