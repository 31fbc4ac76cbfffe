#include "ui/main_window.h"

#include "host/log.h"
#include "host/service.h"
#include "host/startup.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidget>

namespace {

// Closing with the close box asks the service first; a running service only hides the window.
class ServerWindow : public QWidget {
public:
    explicit ServerWindow(Service& service)
        : mService(service)
    {
    }

protected:
    void closeEvent(QCloseEvent* event) override
    {
        if (mService.Form_QueryUnload(true)) {
            event->accept();
            mService.Form_Unload();
        } else {
            event->ignore();
        }
    }

private:
    Service& mService;
};

} // namespace

MainWindow::MainWindow() = default;
MainWindow::~MainWindow() = default;

void MainWindow::attach(Service& service)
{
    mService = &service;
    connect(&service, &Service::windowVisibilityRequested, this, &MainWindow::setVisible);
    connect(&service, &Service::captionChanged, this, [this](const QString& caption) {
        if (mWindow)
            mWindow->setWindowTitle(caption);
    });
    connect(&service, &Service::userNotice, this, [this](const QString& text) {
        if (!mWindow)
            return;
        auto* box = new QMessageBox(QMessageBox::Critical, mWindow->windowTitle(), text,
                                    QMessageBox::Ok, mWindow.get());
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
        QTimer::singleShot(3000, box, &QWidget::close);
    });
    connect(&ScreenLog::instance(), &ScreenLog::lineAppended, this, [this](const QString& line) {
        if (!txtOutput)
            return;
        txtOutput->appendPlainText(line);
        txtOutput->verticalScrollBar()->setValue(txtOutput->verticalScrollBar()->maximum());
    });
}

void MainWindow::build()
{
    mWindow = std::make_unique<ServerWindow>(*mService);
    mWindow->setWindowTitle(mService->caption());
    mWindow->resize(640, 420);
    auto* layout = new QVBoxLayout(mWindow.get());
    txtOutput = new QPlainTextEdit(mWindow.get());
    txtOutput->setReadOnly(true);
    txtOutput->setLineWrapMode(QPlainTextEdit::NoWrap);
    for (const QString& line : ScreenLog::instance().lines())
        txtOutput->appendPlainText(line);
    layout->addWidget(txtOutput);
    auto* buttons = new QHBoxLayout;
    auto* cmdShowDebug = new QPushButton(QStringLiteral("打开日志"), mWindow.get());
    connect(cmdShowDebug, &QPushButton::clicked, this, &MainWindow::openDayLog);
    buttons->addStretch();
    buttons->addWidget(cmdShowDebug);
    layout->addLayout(buttons);
}

void MainWindow::setVisible(bool visible)
{
    if (visible && !mWindow)
        build();
    if (!mWindow)
        return;
    mWindow->setVisible(visible);
}

void MainWindow::openDayLog()
{
    const QString path = DayLog::instance().path();
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}
