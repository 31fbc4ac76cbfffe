/*
 * Connects the service to a window that is built only when first shown. attach wires the service's
 * visibility and caption signals, countdown notices, line changes, the blink timer and the screen
 * log, then adds the tray icon. attach must run before anything else, since the tray, build and
 * every button handler dereference mService. build creates the widgets and ends in renderLine.
 * From then on, each line change re-derives the LineView and pushes it into the widgets, while
 * clicks go straight to the call core's operations.
 */
#include "ui/main_window.h"

#include "base/log.h"
#include "base/startup.h"
#include "base/user_notice.h"
#include "call/call_core.h"
#include "call/call_operations.h"
#include "call/device_detection.h"
#include "call/softphone_calls.h"
#include "host/service.h"
#include "host/web_app_notifier.h"
#include "ui/countdown_message.h"
#include "ui/line_view_model.h"

#include <QAction>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSystemTrayIcon>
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
        // Form_QueryUnload(true) decides the close. On true the event is accepted and Form_Unload
        // runs; on false it is ignored and the window stays open.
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

// Each icon is coloured rich text with a telephone symbol. The two pictures of a blinking state
// differ only in colour, so a blink shows as a colour change.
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

// The tray's picture: a telephone on a green disc, drawn so that no image file is needed.
QIcon trayPicture()
{
    // A 32×32 transparent pixmap with a 30-pixel disc, leaving a one-pixel margin on every side.
    QPixmap picture(32, 32);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(0x20, 0x90, 0x40));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(1, 1, 30, 30);
    painter.setPen(Qt::white);
    QFont font = painter.font();
    font.setPixelSize(20);
    painter.setFont(font);
    painter.drawText(picture.rect(), Qt::AlignCenter, QString(QChar(0x260E)));
    return QIcon(picture);
}

// The object name lets each button be looked up by name.
QPushButton* button(const QString& name, const QString& caption, QWidget* parent)
{
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(name);
    return b;
}

// Windows only appear on a real display; the offscreen platform of a headless run has none.
bool hasScreen()
{
    return QGuiApplication::platformName() != QLatin1String("offscreen");
}

} // namespace

MainWindow::MainWindow() = default;

MainWindow::~MainWindow()
{
    // Countdown messages are created without a parent, so only this loop deletes them. An entry
    // whose message is already gone reads as null, and deleting null does nothing.
    for (const QPointer<CountdownMessage>& message : mMessages)
        delete message.data();
}

void MainWindow::attach(Service& service)
{
    mService = &service;
    // The service's show request reaches setVisible, which builds the window the first time.
    connect(&service, &Service::windowVisibilityRequested, this, &MainWindow::setVisible);
    connect(&service, &Service::captionChanged, this, [this](const QString& caption) {
        // The caption goes to the window and the tray only where each exists, so it is skipped
        // before build or without a tray.
        if (mWindow)
            mWindow->setWindowTitle(caption);
        if (mTray)
            mTray->setToolTip(caption);
    });
    connect(&UserNotices::instance(), &UserNotices::countdownRequested, this, &MainWindow::showCountdownMessage);
    connect(&service.callCore(), &CallCore::lineChanged, this, &MainWindow::renderLine);
    // Each timeout flips the phase and re-renders. renderLine alone starts and stops this timer.
    connect(&mBlink, &QTimer::timeout, this, [this] {
        mBlinkPhase = !mBlinkPhase;
        renderLine();
    });
    connect(&ScreenLog::instance(), &ScreenLog::lineAppended, this, [this](const QString& line) {
        // Lines logged before build are copied in by build from ScreenLog; after that, each new
        // line is appended and the view scrolled to its end.
        if (!txtOutput)
            return;
        txtOutput->appendPlainText(line);
        txtOutput->verticalScrollBar()->setValue(txtOutput->verticalScrollBar()->maximum());
    });
    addTrayIcon();
}

void MainWindow::addTrayIcon()
{
    // Headless or without a system tray, no icon is made, and mTray stays null for the caption
    // handler.
    if (!hasScreen() || !QSystemTrayIcon::isSystemTrayAvailable())
        return;
    mTray = new QSystemTrayIcon(trayPicture(), this);
    mTray->setToolTip(mService->caption());
    // The menu has no parent; the destroyed connection deletes it once the tray icon goes.
    auto* menu = new QMenu;
    connect(mTray, &QObject::destroyed, menu, &QObject::deleteLater);
    connect(menu->addAction(QStringLiteral("显示窗口")), &QAction::triggered, this,
            [this] { mService->setWindowVisible(true); });
    connect(menu->addAction(QStringLiteral("隐藏窗口")), &QAction::triggered, this,
            [this] { mService->setWindowVisible(false); });
    mTray->setContextMenu(menu);
    connect(mTray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // A click or double click toggles the window: it is shown when not yet built or hidden,
        // and hidden when visible.
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            mService->setWindowVisible(!(mWindow && mWindow->isVisible()));
    });
    mTray->show();
}

void MainWindow::build()
{
    // Runs once, from setVisible. The service must already be attached, because the window,
    // caption and every build step read it.
    mWindow = std::make_unique<ServerWindow>(*mService);
    mWindow->setObjectName(QStringLiteral("FServer"));
    mWindow->setWindowTitle(mService->caption());
    QWidget* w = mWindow.get();
    auto* layout = new QVBoxLayout(w);

    auto* status = new QHBoxLayout;
    imgStatus = new QLabel(w);
    lblPrompt = new QLabel(w);
    lblDevice = new QLabel(w);
    imgStatus->setObjectName(QStringLiteral("imgStatus"));
    lblPrompt->setObjectName(QStringLiteral("lblPrompt"));
    lblDevice->setObjectName(QStringLiteral("lblDevice"));
    status->addWidget(imgStatus);
    status->addWidget(lblPrompt, 1);
    status->addWidget(lblDevice);
    layout->addLayout(status);

    buildDeviceFrame(w, layout);
    buildCallButtons(w, layout);

    txtOutput = new QPlainTextEdit(w);
    txtOutput->setObjectName(QStringLiteral("txtOutput"));
    txtOutput->setReadOnly(true);
    txtOutput->setLineWrapMode(QPlainTextEdit::NoWrap);
    for (const QString& line : ScreenLog::instance().lines())
        txtOutput->appendPlainText(line);
    layout->addWidget(txtOutput, 1);

    buildBottomRow(w, layout);
    // The number box is where a user starts: typing a number and Return dials it.
    txtNumber->setFocus();
    // The window keeps the size it first had.
    mWindow->setFixedSize(mWindow->sizeHint().expandedTo(QSize(760, 480)));
    // renderLine comes last because it writes into the labels and buttons that the build steps
    // above create.
    renderLine();
}

void MainWindow::buildDeviceFrame(QWidget* parent, QBoxLayout* layout)
{
    CallCore& core = mService->callCore();
    const bool development = startup().developmentBuild;
    auto* frame = new QGroupBox(QStringLiteral("检测设备类型"), parent);
    auto* frameLayout = new QHBoxLayout(frame);
    auto* group = new QButtonGroup(frame);
    const char* captions[] = {"全部", "Kestrix手机盒", "子佩系列语音盒", "杭普语音盒", "SIP软电话"};
    for (int i = 0; i < kDeviceChoiceCount; ++i) {
        optDeviceOpts[i] = new QRadioButton(QString::fromUtf8(captions[i]), frame);
        // The button id is the loop index, which idClicked hands back as the DeviceChoice. The
        // captions therefore follow DeviceChoice order.
        group->addButton(optDeviceOpts[i], i);
        frameLayout->addWidget(optDeviceOpts[i]);
        // Outside development only the voice box and the softphone are offered.
        const auto choice = static_cast<DeviceChoice>(i);
        // In a development build every choice but PhoneBox and OtherVoiceBox is shown.
        optDeviceOpts[i]->setVisible(development
                                         ? (choice != DeviceChoice::PhoneBox && choice != DeviceChoice::OtherVoiceBox)
                                         : (choice == DeviceChoice::VoiceBox || choice == DeviceChoice::Softphone));
    }
    connect(group, &QButtonGroup::idClicked, this,
            [&core](int index) { core.detection().select(static_cast<DeviceChoice>(index)); });
    layout->addWidget(frame);
}

void MainWindow::buildCallButtons(QWidget* parent, QBoxLayout* layout)
{
    CallCore& core = mService->callCore();
    const bool development = startup().developmentBuild;
    auto* dialRow = new QHBoxLayout;
    txtNumber = new QLineEdit(parent);
    txtNumber->setObjectName(QStringLiteral("txtNumber"));
    txtNumber->setMaxLength(64);
    // A development build starts with a number already in the box.
    if (development)
        txtNumber->setText(QStringLiteral("10086"));
    cmdDial = button(QStringLiteral("cmdDial"), QStringLiteral("拨号"), parent);
    cmdOffhook = button(QStringLiteral("cmdOffhook"), QStringLiteral("接听"), parent);
    cmdHangUp = button(QStringLiteral("cmdHangUp"), QStringLiteral("挂断"), parent);
    cmdHandOn = button(QStringLiteral("cmdHandOn"), QStringLiteral("摘机"), parent);
    cmdHandOff = button(QStringLiteral("cmdHandOff"), QStringLiteral("挂机"), parent);
    cmdHandOn->setVisible(development);
    cmdHandOff->setVisible(development);
    for (QWidget* widget : std::initializer_list<QWidget*>{txtNumber, cmdDial, cmdOffhook, cmdHangUp, cmdHandOn, cmdHandOff})
        dialRow->addWidget(widget);
    layout->addLayout(dialRow);
    // An empty number only moves focus to the box. Otherwise it dials only if cmdDial is visible
    // and enabled, so Return in the box obeys the same rules renderLine sets for the button.
    const auto dial = [this, &core] {
        if (txtNumber->text().isEmpty())
            txtNumber->setFocus();
        else if (cmdDial->isVisible() && cmdDial->isEnabled())
            core.ops().DialClicked(txtNumber->text());
    };
    connect(cmdDial, &QPushButton::clicked, this, dial);
    connect(txtNumber, &QLineEdit::returnPressed, this, dial);
    connect(cmdOffhook, &QPushButton::clicked, this, [&core] { core.ops().DoOffHook(); });
    connect(cmdHangUp, &QPushButton::clicked, this, [&core] { core.ops().DoHangup(false, false); });
    connect(cmdHandOn, &QPushButton::clicked, this, [&core] { core.ops().HandOn(); });
    connect(cmdHandOff, &QPushButton::clicked, this, [&core] { core.ops().HandOff(); });

    auto* mediaRow = new QHBoxLayout;
    struct VolumeButton {
        const char* name;
        const char* caption;
        bool microphone;
        int step;
    };
    const VolumeButton volumeButtons[] = {{"cmdMicVolmeUp", "麦克音量+", true, 1},
                                          {"cmdMicVolumeDown", "麦克音量-", true, -1},
                                          {"cmdSpkVolumnUp", "耳机音量+", false, 1},
                                          {"cmdSpkVolumeDown", "耳机音量-", false, -1}};
    for (const VolumeButton& v : volumeButtons) {
        QPushButton* b = button(QLatin1String(v.name), QString::fromUtf8(v.caption), parent);
        // v is captured by value because the array is local and ends with this function.
        connect(b, &QPushButton::clicked, this, [this, v] { stepVolume(v.microphone, v.step); });
        mediaRow->addWidget(b);
    }
    mediaRow->addStretch();
    // Playing starts from the client; the window's play button only shows whether it could.
    cmdPlay = button(QStringLiteral("cmdPlay"), QStringLiteral("播放录音"), parent);
    cmdStopPlay = button(QStringLiteral("cmdStopPlay"), QStringLiteral("停止播放"), parent);
    connect(cmdStopPlay, &QPushButton::clicked, this, [&core] {
        // Without a force-stop hook the stop button does nothing.
        if (core.media.forceStopPlay)
            core.media.forceStopPlay();
    });
    mediaRow->addWidget(cmdPlay);
    mediaRow->addWidget(cmdStopPlay);
    layout->addLayout(mediaRow);
}

void MainWindow::buildBottomRow(QWidget* parent, QBoxLayout* layout)
{
    const bool development = startup().developmentBuild;
    auto* buttons = new QHBoxLayout;
    QPushButton* command1 = button(QStringLiteral("Command1"),
                                   development ? QStringLiteral("Command1") : QStringLiteral("调试模式"), parent);
    connect(command1, &QPushButton::clicked, this, [this] {
        // Whatever its caption, this button sends the configured web app port and the service's
        // port through NotifyWebAppPort.
        orv::webapp::NotifyWebAppPort(startup().webAppPort, mService->port());
    });
    lblSavePath = new QLabel(parent);
    lblSavePath->setObjectName(QStringLiteral("lblSavePath"));
    lblSavePath->setTextFormat(Qt::PlainText);
    QPushButton* cmdOpenFolder = button(QStringLiteral("cmdOpenFolder"), QStringLiteral("打开目录"), parent);
    connect(cmdOpenFolder, &QPushButton::clicked, this, [this] {
        QString folder = mService->values().line.recordFolder;
        // Trailing slashes are dropped but a lone "/" is kept. For example, "/data/rec//" becomes
        // "/data/rec".
        while (folder.endsWith(QLatin1Char('/')) && folder.size() > 1)
            folder.chop(1);
        QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
    });
    QPushButton* cmdShowDebug = button(QStringLiteral("cmdShowDebug"), QStringLiteral("打开日志"), parent);
    connect(cmdShowDebug, &QPushButton::clicked, this, &MainWindow::openDayLog);
    buttons->addWidget(command1);
    buttons->addWidget(lblSavePath, 1);
    buttons->addWidget(cmdOpenFolder);
    buttons->addWidget(cmdShowDebug);
    layout->addLayout(buttons);
}

void MainWindow::stepVolume(bool microphone, int step)
{
    CallCore& core = mService->callCore();
    // The softphone steps its own level tables and logs what it applied; the voice box takes
    // the level as the volume routes set it.
    if (core.sipActive() && core.driverFor(SipDevice)) {
        if (microphone)
            core.softphone().stepMicLevel(step);
        else
            core.softphone().stepSpeakerLevel(step);
        return;
    }
    if (microphone)
        core.setMicVolume(core.micVolume() + step);
    else
        core.setSpeakerVolume(core.speakerVolume() + step);
}

void MainWindow::renderLine()
{
    // Until build has run there are no widgets, and nothing is rendered.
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
    lblSavePath->setText(QStringLiteral("保存路径：") + mService->values().line.recordFolder);
    imgStatus->setText(iconText(v.icon));
    cmdDial->setVisible(v.dialVisible);
    cmdDial->setEnabled(v.dialEnabled);
    cmdOffhook->setVisible(v.answerVisible);
    cmdOffhook->setEnabled(v.answerEnabled);
    cmdHangUp->setEnabled(v.hangupEnabled);
    cmdPlay->setEnabled(v.playEnabled);
    cmdStopPlay->setEnabled(v.stopPlayEnabled);
    const int selected = static_cast<int>(core.detection().selected());
    // The core's selected choice is checked in the frame. A value outside 0 to kDeviceChoiceCount
    // − 1 leaves the radios untouched.
    if (selected >= 0 && selected < kDeviceChoiceCount)
        optDeviceOpts[selected]->setChecked(true);
}

void MainWindow::setVisible(bool visible)
{
    // Only a show request builds the window; a hide request before that does nothing.
    if (visible && !mWindow)
        build();
    if (!mWindow)
        return;
    mWindow->setVisible(visible);
}

void MainWindow::showCountdownMessage(const QString& text, int seconds)
{
    if (!hasScreen())
        return;
    // Destroyed messages are dropped first, so the list keeps only live ones.
    std::erase_if(mMessages, [](const QPointer<CountdownMessage>& m) { return m.isNull(); });
    const QString title = mService ? mService->caption() : QString();
    // The message has no parent; the destructor deletes it if it is still open.
    auto* message = new CountdownMessage(title, text, seconds);
    mMessages.push_back(message);
    message->show();
}

void MainWindow::openDayLog()
{
    // Opens the day log file with the desktop's default handler.
    QDesktopServices::openUrl(QUrl::fromLocalFile(DayLog::instance().path()));
}
