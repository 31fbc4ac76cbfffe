#pragma once
#include <QDialog>
#include <QTimer>

class QLabel;
class QPushButton;

// A warning that closes itself: the text, and a button "关闭(n)" that counts the seconds down
// and closes the window at 0 or when pressed. It never blocks the service.
class CountdownMessage : public QDialog {
    Q_OBJECT
public:
    CountdownMessage(const QString& title, const QString& text, int seconds, QWidget* parent = nullptr);

    int secondsLeft() const { return mSecondsLeft; }

private:
    void tick();
    void showSecondsLeft();

    QLabel* mText = nullptr;
    QPushButton* mClose = nullptr;
    QTimer mTimer;
    int mSecondsLeft = 0;
};
