#pragma once
#include "desktop/clip_board_menu.h"

#include <QObject>
#include <QPointer>
#include <QString>

class ClipBoard;
class Service;

// Select-to-dial: the clipboard watcher that the service switches on at start and its clients
// switch on and off ("loadClipCall", "unloadClipCall"), and the menu choices handed to the
// CRM's local web application. The service does not dial from here: the web application's
// client sends "makeCall".
class ClipCall : public QObject {
    Q_OBJECT
public:
    // Registers the routes and the deferred menu entry on the service, and switches the
    // watcher off when the service closes.
    explicit ClipCall(Service& service);
    ~ClipCall() override;

    void LoadClipBoard();
    void UnloadClipBoard();

private:
    void OnShowMenu(const QString& number);
    void ShowClipBoardMenu(const QString& number);
    void registerRoutes();

    Service& mService;
    QPointer<ClipBoard> mClip;
    ClipBoardMenu mMenu;
};
