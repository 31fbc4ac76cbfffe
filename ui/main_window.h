#pragma once
#include "call/device_choice.h"

#include <QObject>
#include <QTimer>
#include <memory>

class QWidget;
class QPlainTextEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class Service;

// The main window: a view over the service core. It is built the first time it is shown, so a
// service that runs hidden all day holds no widgets.
class MainWindow : public QObject {
    Q_OBJECT
public:
    MainWindow();
    ~MainWindow() override;

    void attach(Service& service);

private:
    void setVisible(bool visible);
    void build();
    void renderLine();
    void openDayLog();

    Service* mService = nullptr;
    std::unique_ptr<QWidget> mWindow;
    QPlainTextEdit* txtOutput = nullptr;
    QLabel* lblPrompt = nullptr;
    QLabel* lblDevice = nullptr;
    QLabel* imgStatus = nullptr;
    QLineEdit* txtNumber = nullptr;
    QPushButton* cmdDial = nullptr;
    QPushButton* cmdOffhook = nullptr;
    QPushButton* cmdHangUp = nullptr;
    QPushButton* cmdHandOn = nullptr;
    QPushButton* cmdHandOff = nullptr;
    QRadioButton* optDeviceOpts[kDeviceChoiceCount] = {};
    QTimer mBlink;
    bool mBlinkPhase = false;
};
