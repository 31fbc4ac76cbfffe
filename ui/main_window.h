#pragma once
#include "call/device_choice.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <memory>
#include <vector>

class QBoxLayout;
class QWidget;
class QPlainTextEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSystemTrayIcon;
class CountdownMessage;
class Service;

// The main window: a view over the service core. It renders the line's view model and forwards
// clicks to the operations the routes use. It is built the first time it is shown, so a service
// that runs hidden all day holds no widgets; the tray icon, when the desktop has a tray, shows
// and hides it.
class MainWindow : public QObject {
    Q_OBJECT
public:
    MainWindow();
    ~MainWindow() override;

    void attach(Service& service);

public slots:
    // A warning in a window of its own that closes itself after the seconds (the SIP and cloud
    // warnings). The service does not wait for it; without a display only the log has it.
    void showCountdownMessage(const QString& text, int seconds);

private:
    void setVisible(bool visible);
    void build();
    void buildDeviceFrame(QWidget* parent, QBoxLayout* layout);
    void buildCallButtons(QWidget* parent, QBoxLayout* layout);
    void buildBottomRow(QWidget* parent, QBoxLayout* layout);
    void renderLine();
    void openDayLog();
    void addTrayIcon();
    // One step of a volume button: the level read and set as the volume routes do.
    void stepVolume(bool microphone, int step);

    Service* mService = nullptr;
    std::unique_ptr<QWidget> mWindow;
    QPlainTextEdit* txtOutput = nullptr;
    QLabel* lblPrompt = nullptr;
    QLabel* lblDevice = nullptr;
    QLabel* imgStatus = nullptr;
    QLabel* lblSavePath = nullptr;
    QLineEdit* txtNumber = nullptr;
    QPushButton* cmdDial = nullptr;
    QPushButton* cmdOffhook = nullptr;
    QPushButton* cmdHangUp = nullptr;
    QPushButton* cmdHandOn = nullptr;
    QPushButton* cmdHandOff = nullptr;
    QPushButton* cmdPlay = nullptr;
    QPushButton* cmdStopPlay = nullptr;
    QRadioButton* optDeviceOpts[kDeviceChoiceCount] = {};
    QSystemTrayIcon* mTray = nullptr;
    std::vector<QPointer<CountdownMessage>> mMessages;
    QTimer mBlink;
    bool mBlinkPhase = false;
};
