#pragma once
#include <QObject>
#include <memory>

class QWidget;
class QPlainTextEdit;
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
    void openDayLog();

    Service* mService = nullptr;
    std::unique_ptr<QWidget> mWindow;
    QPlainTextEdit* txtOutput = nullptr;
};
