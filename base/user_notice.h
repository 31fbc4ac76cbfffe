#pragma once
#include <QObject>
#include <QString>

// Messages for the user in a small window that closes itself after a countdown (the SIP and
// cloud warnings). Nothing waits for them: the service goes on while one is shown. Any layer
// may raise one; the window, when there is one, shows it.
class UserNotices : public QObject {
    Q_OBJECT
public:
    static UserNotices& instance();

signals:
    void countdownRequested(const QString& text, int seconds);
};

// Writes the text to the log, and asks the window to show it for the given seconds. A service
// without a window (or without a display) leaves it at the log line.
void showCountdownMessage(const QString& text, int seconds);
