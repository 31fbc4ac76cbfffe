#include "call/device_detection.h"

#include "base/log.h"
#include "base/startup.h"
#include "base/waits.h"
#include "call/call_core.h"
#include "call/call_operations.h"
#include "call/line_state_machine.h"

#include <QCoreApplication>
#include <QFileInfo>

DeviceDetection::DeviceDetection(CallCore& core)
    : mCore(core)
{
    mStartCheck.setInterval(500);
    connect(&mStartCheck, &QTimer::timeout, this, &DeviceDetection::tmrStartCheckTick);
}

QString DeviceDetection::executableBaseName()
{
    return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
}

void DeviceDetection::select(int index)
{
    // The choices behave as one group: selecting one clears the others and raises its click.
    mCore.view().selectedDevice = index;
    mCore.viewChanged();
    optDeviceOpts_Click(index);
}

void DeviceDetection::checkDevice(int n, const QString& serial)
{
    if (!serial.isEmpty())
        startup().wantedSerial = serial;
    if (executableBaseName() == QLatin1String("qbox")) {
        select(2);
        return;
    }
    if (n == 4)
        mSipAsDevice = true;
    select(n);
}

void DeviceDetection::optDeviceOpts_Click(int index)
{
    Trace(QStringLiteral("optDeviceOpts_Click"));
    if (index == 2)
        mCore.setSipActive(false);
    if (index == 4) {
        mSipAsDevice = true;
        mCore.setSipActive(true);
    }
    if (!mGuard)
        mStartCheck.start();
}

void DeviceDetection::optDeviceOpts_DblClick(int index)
{
    if (mGuard)
        return;
    if (index == 2)
        mCore.setSipActive(false);
    if (index == 4) {
        mSipAsDevice = true;
        mCore.setSipActive(true);
    }
    mStartCheck.start();
}

void DeviceDetection::tmrStartCheckTick()
{
    Trace(QStringLiteral("tmrStartCheck_Timer"));
    if (mGuard)
        return;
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
    LineView& v = mCore.view();
    mCore.setPrompt(QStringLiteral("设备检测中"));
    letPendingRun();
    Trace(QStringLiteral("CheckDeviceImp"));

    mCore.closeLine();
    mCore.host().applySettings(false, true);

    const int selected = v.selectedDevice;
    int choice = selected == 0 ? -1 : (selected >= 1 && selected <= 4 ? selected : 0);
    mCore.line().SetState(Initializing, QStringLiteral("0"));
    if (mSipAsDevice)
        choice = 4;

    if (choice == -1 || choice == 2) {
        if (v.selectedDevice != 2)
            select(2);
        v.deviceLabel = QStringLiteral("正在检测子佩语音盒...");
        mCore.viewChanged();
        mCore.deviceKind = VoiceBoxDevice;
        if (!mSipAsDevice)
            mCore.setSipActive(false);
        LineDriver* box = mCore.driverFor(VoiceBoxDevice);
        if (box && box->open(true)) {
            v.deviceLabel = QStringLiteral("已连接子佩语音盒");
            mCore.viewChanged();
            mCore.host().applySettings(false, false);
            mGuard = false;
            return true;
        }
        pumpWait(1000);
    }
    if (choice == -1 || choice == 4) {
        if (v.selectedDevice != 4)
            select(4);
        mCore.deviceKind = SipDevice;
        v.deviceLabel = QStringLiteral("正在检测SIP软电话");
        mCore.viewChanged();
        mCore.setSipActive(true);
        // The SIP softphone comes with its own driver; without it the SIP line cannot come up.
        mCore.setSipActive(false);
    }
    mCore.line().NotifyState(Initialized, QStringLiteral("0"), false);
    mGuard = false;
    if (startup().quitting)
        return false;
    mCore.deviceKind = NoDevice;
    v.deviceLabel = QStringLiteral("未检测到设备");
    mCore.viewChanged();
    if (mCore.m().mState != Initializing)
        mCore.line().SetState(Initializing, QStringLiteral("-1"));
    return false;
}
