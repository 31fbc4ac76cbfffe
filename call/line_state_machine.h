#pragma once
#include <QObject>
#include <QString>
#include <QTimer>

class CallCore;

// The line's nine states: their entry actions and the state events the clients get.
class LineStateMachine : public QObject {
    Q_OBJECT
public:
    explicit LineStateMachine(CallCore& core);

    void SetState(int newState, const QString& text = QString());
    // The state event; state changes reach it through the deferred queue 50 ms later.
    void NotifyState(int state, const QString& text, bool success);
    static QString stateName(int state);
    // A call is under way: the line is off hook for it, dialling it or talking.
    static bool isCallState(int state);

    QTimer& tmrLineCheck() { return mLineCheck; }

private:
    void lineCheckTick();

    CallCore& mCore;
    QTimer mLineCheck;
};
