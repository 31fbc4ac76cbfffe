#pragma once
#include <QObject>
#include <QString>

class CallCore;
class LineDriver;

// Placing, answering and ending calls, and the single way back to Ready.
class CallOperations : public QObject {
    Q_OBJECT
public:
    static constexpr int kCallInterval = 3000;  // ms between accepted CallTo
    static constexpr int kHangupWindow = 500;   // ms in which a second DoHangup is refused

    explicit CallOperations(CallCore& core);

    // refused: the request was already answered as too close to the last call; the call is
    // dropped as the interval guard drops it.
    void CallTo(const QString& number, bool refused = false);
    // A call now would be dropped: the last accepted call or end of dialling is too recent.
    bool callIntervalTooClose() const;
    void DoCall();
    void DoCallOutFinish();
    void DoOffHook();
    void DoAnwserCall();
    void DoConversation();
    void DoHangup(bool keepNumbers, bool soft);
    void DoSetReady();
    // Records and reports the caller of the current ring; the first number of a call wins.
    void ReportCallerNumber(const QString& number);
    // The window's hand-on and hand-off buttons: the hook by hand.
    void HandOn();
    void HandOff();
    // The window's dial button with the number box's text.
    void DialClicked(const QString& number);

private:
    // Places the call on the softphone line; false when DoCall ends here.
    bool placeSoftphoneCall();
    // The softphone line while its library runs; none otherwise.
    LineDriver* softphoneLine();

    CallCore& mCore;
    bool mDialInProgress = false;
    int mDialCount = 0;   // dials made, to tell whether a wait inside CallTo already dialled
    int mHangupStart = 0; // tick of the DoHangup now running, 0 when none
};
