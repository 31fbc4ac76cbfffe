#pragma once
#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;

// How a second start of a robot line that was asked to show the window (the desktop's menu entry,
// while the line already runs hidden since login) gets the running instance to show it. The
// socket is in the user's private runtime folder, so only the same user reaches it, and it takes
// one word.
class InstanceChannel : public QObject {
    Q_OBJECT
public:
    explicit InstanceChannel(QObject* parent = nullptr);
    // The running instance: listens for the line of its data folder and robot index.
    bool listen();
    // A second start: asks the running instance to show its window. False when none answered.
    static bool askToShow();

signals:
    void showRequested();

private:
    void take(QLocalSocket* socket);

    QLocalServer* mServer;
};
