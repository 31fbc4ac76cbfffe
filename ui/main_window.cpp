#include "ui/main_window.h"

#include "base/log.h"
#include "base/startup.h"
#include "call/call_core.h"
#include "call/call_operations.h"
#include "call/device_detection.h"
#include "host/service.h"
#include "host/web_app_notifier.h"
#include "ui/line_view_model.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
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

QString iconText(LineView::Icon icon)
{
    switch (icon) {
    case LineView::Icon::PhoneBad: return QStringLiteral("<span style='color:#b00'>&#9742; 设备异常</span>");
    case LineView::Icon::PhoneGood: return QStringLiteral("<span style='color:#080'>&#9742; 待命</span>");
    case LineView::Icon::Offhook: return QStringLiteral("<span style='color:#c60'>&#9743; 摘机</span>");
    case LineView::Icon::Offhook2: return QStringLiteral("<span style='color:#fa0'>&#9743; 摘机</span>");
    case LineView::Icon::Calling: return QStringLiteral("<span style='color:#06c'>&#9990; 通话</span>");
    case LineView::Icon::Ring: return QStringLiteral("<span style='color:#c0c'>&#9990; 振铃</span>");
    case LineView::Icon::Ring2: return QStringLiteral("<span style='color:#f6f'>&#9990; 振铃</span>");
    }
    return QString();
}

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
    connect(&service.callCore(), &CallCore::lineChanged, this, &MainWindow::renderLine);
    connect(&mBlink, &QTimer::timeout, this, [this] {
        mBlinkPhase = !mBlinkPhase;
        renderLine();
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
    CallCore& core = mService->callCore();
    const bool development = startup().developmentBuild;
    mWindow = std::make_unique<ServerWindow>(*mService);
    mWindow->setWindowTitle(mService->caption());
    auto* layout = new QVBoxLayout(mWindow.get());

    auto* status = new QHBoxLayout;
    imgStatus = new QLabel(mWindow.get());
    lblPrompt = new QLabel(mWindow.get());
    lblDevice = new QLabel(mWindow.get());
    status->addWidget(imgStatus);
    status->addWidget(lblPrompt, 1);
    status->addWidget(lblDevice);
    layout->addLayout(status);

    auto* frame = new QGroupBox(QStringLiteral("检测设备类型"), mWindow.get());
    auto* frameLayout = new QHBoxLayout(frame);
    auto* group = new QButtonGroup(frame);
    const char* captions[] = {"全部", "Kestrix手机盒", "子佩系列语音盒", "杭普语音盒", "SIP软电话"};
    for (int i = 0; i < kDeviceChoiceCount; ++i) {
        optDeviceOpts[i] = new QRadioButton(QString::fromUtf8(captions[i]), frame);
        group->addButton(optDeviceOpts[i], i);
        frameLayout->addWidget(optDeviceOpts[i]);
        // Outside development only the voice box and the softphone are offered.
        const auto choice = static_cast<DeviceChoice>(i);
        optDeviceOpts[i]->setVisible(development
                                         ? (choice != DeviceChoice::PhoneBox && choice != DeviceChoice::OtherVoiceBox)
                                         : (choice == DeviceChoice::VoiceBox || choice == DeviceChoice::Softphone));
    }
    connect(group, &QButtonGroup::idClicked, this,
            [&core](int index) { core.detection().select(static_cast<DeviceChoice>(index)); });
    layout->addWidget(frame);

    auto* dialRow = new QHBoxLayout;
    txtNumber = new QLineEdit(mWindow.get());
    cmdDial = new QPushButton(QStringLiteral("拨号"), mWindow.get());
    cmdOffhook = new QPushButton(QStringLiteral("接听"), mWindow.get());
    cmdHangUp = new QPushButton(QStringLiteral("挂断"), mWindow.get());
    cmdHandOn = new QPushButton(QStringLiteral("摘机"), mWindow.get());
    cmdHandOff = new QPushButton(QStringLiteral("挂机"), mWindow.get());
    cmdHandOn->setVisible(development);
    cmdHandOff->setVisible(development);
    for (QWidget* w : std::initializer_list<QWidget*>{txtNumber, cmdDial, cmdOffhook, cmdHangUp, cmdHandOn, cmdHandOff})
        dialRow->addWidget(w);
    layout->addLayout(dialRow);
    connect(cmdDial, &QPushButton::clicked, this, [this, &core] {
        if (txtNumber->text().isEmpty())
            txtNumber->setFocus();
        else
            core.ops().DialClicked(txtNumber->text());
    });
    connect(cmdOffhook, &QPushButton::clicked, this, [&core] { core.ops().DoOffHook(); });
    connect(cmdHangUp, &QPushButton::clicked, this, [&core] { core.ops().DoHangup(false, false); });
    connect(cmdHandOn, &QPushButton::clicked, this, [&core] { core.ops().HandOn(); });
    connect(cmdHandOff, &QPushButton::clicked, this, [&core] { core.ops().HandOff(); });

    txtOutput = new QPlainTextEdit(mWindow.get());
    txtOutput->setReadOnly(true);
    txtOutput->setLineWrapMode(QPlainTextEdit::NoWrap);
    for (const QString& line : ScreenLog::instance().lines())
        txtOutput->appendPlainText(line);
    layout->addWidget(txtOutput, 1);

    auto* buttons = new QHBoxLayout;
    auto* command1 = new QPushButton(development ? QStringLiteral("Command1") : QStringLiteral("调试模式"), mWindow.get());
    connect(command1, &QPushButton::clicked, this, [this] {
        orv::webapp::NotifyWebAppPort(startup().webAppPort, mService->port());
    });
    auto* lblSavePath = new QLabel(mWindow.get());
    lblSavePath->setObjectName(QStringLiteral("lblSavePath"));
    auto* cmdOpenFolder = new QPushButton(QStringLiteral("打开目录"), mWindow.get());
    connect(cmdOpenFolder, &QPushButton::clicked, this, [this] {
        QString folder = mService->values().line.recordFolder;
        while (folder.endsWith(QLatin1Char('/')) && folder.size() > 1)
            folder.chop(1);
        QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
    });
    auto* cmdShowDebug = new QPushButton(QStringLiteral("打开日志"), mWindow.get());
    connect(cmdShowDebug, &QPushButton::clicked, this, &MainWindow::openDayLog);
    buttons->addWidget(command1);
    buttons->addWidget(lblSavePath);
    buttons->addWidget(cmdOpenFolder);
    buttons->addStretch();
    buttons->addWidget(cmdShowDebug);
    layout->addLayout(buttons);
    mWindow->resize(720, 460);
    // The window keeps the size it first had.
    mWindow->setFixedSize(mWindow->sizeHint().expandedTo(QSize(720, 460)));
    renderLine();
}

void MainWindow::renderLine()
{
    if (!mWindow)
        return;
    CallCore& core = mService->callCore();
    // The icon blinks only while the window exists, so a hidden service never wakes for it.
    if (!lineIconBlinks(core.m().mState)) {
        mBlink.stop();
        mBlinkPhase = false;
    } else if (!mBlink.isActive()) {
        mBlink.start(500);
    }
    const LineView v = deriveLineView(lineFacts(core, mBlinkPhase));
    lblPrompt->setText(v.prompt);
    lblDevice->setText(core.detection().label());
    if (auto* savePath = mWindow->findChild<QLabel*>(QStringLiteral("lblSavePath")))
        savePath->setText(QStringLiteral("保存路径：") + mService->values().line.recordFolder);
    imgStatus->setText(iconText(v.icon));
    cmdDial->setVisible(v.dialVisible);
    cmdDial->setEnabled(v.dialEnabled);
    cmdOffhook->setVisible(v.answerVisible);
    cmdOffhook->setEnabled(v.answerEnabled);
    cmdHangUp->setEnabled(v.hangupEnabled);
    const int selected = static_cast<int>(core.detection().selected());
    if (selected >= 0 && selected < kDeviceChoiceCount)
        optDeviceOpts[selected]->setChecked(true);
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
    QDesktopServices::openUrl(QUrl::fromLocalFile(DayLog::instance().path()));
}
