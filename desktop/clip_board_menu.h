#pragma once
#include <QObject>
#include <QPointer>
#include <QString>

class ClipBoard;
class QMenu;

// The pop-up menu offered at the mouse pointer for a copied number. One menu at a time: a new
// one replaces a menu still open. The service does not wait for the choice; it arrives later
// as an event of the menu, and reaches the watcher only if the watcher is still on.
class ClipBoardMenu : public QObject {
    Q_OBJECT
public:
    // The menu's command ids.
    enum Item { Dial = 301, Sms = 302, AddToList = 303, SwitchOff = 305, Cancel = 307 };

    ~ClipBoardMenu() override;

    void ShowClipBoardMenu(ClipBoard& watcher, const QString& number);
    // Takes an open menu away without a choice.
    void close();

private:
    static void act(ClipBoard& watcher, int id, const QString& number);

    QPointer<QMenu> mMenu;
};
