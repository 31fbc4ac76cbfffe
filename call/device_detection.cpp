#include "call/device_detection.h"

#include "base/log.h"
#include "base/process_state.h"
#include "base/waits.h"
#include "base/working_values.h"
#include "call/call_core.h"
#include "call/call_operations.h"
#include "call/line_state_machine.h"

#include <QCoreApplication>
#include <QFileInfo>

DeviceDetection::DeviceDetection(CallCore& core)
    : mCore(core)
{
    mStartCheck.setInterval(kStartCheckRetryMs);
    connect(&mStartCheck, &QTimer::timeout, this, &DeviceDetection::tmrStartCheckTick);
}

QString DeviceDetection::executableBaseName()
{
    return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
}

void DeviceDetection::select(DeviceChoice choice)
{
    // The choices behave as one group: selecting one clears the others and raises its click.
    mSelected = choice;
    mCore.announceChange();
    optDeviceOpts_Click(choice);
}

void DeviceDetection::checkDevice(DeviceChoice choice, const QString& serial)
{
    if (!serial.isEmpty())
        mCore.values().voiceBox.wantedSerial = serial;
    if (executableBaseName() == QLatin1String("qbox")) {
        select(DeviceChoice::VoiceBox);
        return;
    }
    if (choice == DeviceChoice::Softphone)
        mSipAsDevice = true;
    // A client asking for the voice box by name gets it, even after "all" once fell back to
    // the softphone and pinned detection to it.
    if (choice == DeviceChoice::VoiceBox)
        mSipAsDevice = false;
    select(choice);
}

void DeviceDetection::optDeviceOpts_Click(DeviceChoice choice)
{
    Trace(QStringLiteral("optDeviceOpts_Click"));
    if (choice == DeviceChoice::VoiceBox)
        mCore.setSipActive(false);
    if (choice == DeviceChoice::Softphone) {
        mSipAsDevice = true;
        mCore.setSipActive(true);
    }
    if (!mGuard)
        startCheckSoon();
}

void DeviceDetection::optDeviceOpts_DblClick(DeviceChoice choice)
{
    if (mGuard)
        return;
    if (choice == DeviceChoice::VoiceBox)
        mCore.setSipActive(false);
    if (choice == DeviceChoice::Softphone) {
        mSipAsDevice = true;
        mCore.setSipActive(true);
    }
    startCheckSoon();
}

void DeviceDetection::startCheckSoon()
{
    // The first check runs as soon as the request that asked for it has been answered: nothing
    // needs the half second, and every line came up that much later. Choices made in the same
    // turn still end in one detection; a check that finds detection running tries again later.
    mStartCheck.start(0);
}

void DeviceDetection::tmrStartCheckTick()
{
    Trace(QStringLiteral("tmrStartCheck_Timer"));
    if (mGuard) {
        mStartCheck.setInterval(kStartCheckRetryMs);
        return;
    }
    mStartCheck.stop();
    CheckDevice();
}

bool DeviceDetection::CheckDevice()
{
    Trace(QStringLiteral("Enter CheckDevice"));
    const bool result = CheckDeviceImp();
    Trace(QStringLiteral("Leave CheckDevice"));
    return result;
}

bool DeviceDetection::CheckDeviceImp()
{
    if (mGuard)
        return false;
    mGuard = true;
    mCore.announceChange();
    letPendingRun();
    Trace(QStringLiteral("CheckDeviceImp"));

    mCore.closeLine();
    mCore.host().applySettings(false, true);

    // Which devices to try: every one for "all", none for a choice that names no device.
    const int selected = static_cast<int>(mSelected);
    const bool known = selected >= 0 && selected < kDeviceChoiceCount;
    const DeviceChoice choice = mSipAsDevice ? DeviceChoice::Softphone : mSelected;
    const bool tryAll = choice == DeviceChoice::All;
    const bool tryNone = !mSipAsDevice && !known;
    mCore.line().SetState(Initializing, QStringLiteral("0"));

    if (!tryNone && (tryAll || choice == DeviceChoice::VoiceBox)) {
        if (mSelected != DeviceChoice::VoiceBox)
            select(DeviceChoice::VoiceBox);
        mLabel = QStringLiteral("正在检测子佩语音盒...");
        mCore.announceChange();
        mCore.deviceKind = VoiceBoxDevice;
        if (!mSipAsDevice)
            mCore.setSipActive(false);
        LineDriver* box = mCore.driverFor(VoiceBoxDevice);
        if (box && box->open(true)) {
            mLabel = QStringLiteral("已连接子佩语音盒");
            mCore.announceChange();
            mCore.host().applySettings(false, false);
            mGuard = false;
            return true;
        }
        pumpWait(1000);
    }
    if (!tryNone && (tryAll || choice == DeviceChoice::Softphone)) {
        if (mSelected != DeviceChoice::Softphone)
            select(DeviceChoice::Softphone);
        mCore.deviceKind = SipDevice;
        mLabel = QStringLiteral("正在检测SIP软电话");
        mCore.announceChange();
        mCore.setSipActive(true);
        // The account is read here too: a settings file alone is enough to bring it up.
        if (mCore.host().readSipAccount)
            mCore.host().readSipAccount();
        LineDriver* sip = mCore.driverFor(SipDevice);
        if (sip && sip->open(true)) {
            mLabel = QStringLiteral("已检测到SIP软电话");
            mCore.announceChange();
            const SipAccountSettings& account = mCore.values().sip;
            // A cloud line announced itself when it came up; announcing it again would follow
            // its Ready with Initialized.
            if (account.softPhonePassword.isEmpty() && !sip->cloud()) {
                mCore.line().NotifyState(Initialized, QString::number(SipDevice), true);
                if (account.localSipMode) {
                    mCore.ops().DoSetReady();
                    showMsg(QStringLiteral("软电话控制已开启"));
                }
            }
            mGuard = false;
            return true;
        }
        mCore.setSipActive(false);
    }
    mCore.line().NotifyState(Initialized, QStringLiteral("0"), false);
    mGuard = false;
    if (processState().quitting)
        return false;
    mCore.deviceKind = NoDevice;
    mLabel = QStringLiteral("未检测到设备");
    mCore.announceChange();
    if (mCore.m().mState != Initializing)
        mCore.line().SetState(Initializing, QStringLiteral("-1"));
    return false;
}
