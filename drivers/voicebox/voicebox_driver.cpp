#include "drivers/voicebox/voicebox_driver.h"
#include "drivers/voicebox/voicebox_codes.h"

#include "call/call_core.h"
#include "call/line_state_machine.h"
#include "drivers/sip/sip_driver.h"
#include "drivers/voicebox/voicebox_event_hook.h"
#include "drivers/voicebox/voicebox_library.h"
#include "host/apply_settings.h"
#include "host/log.h"
#include "host/settings.h"
#include "host/startup.h"
#include "link/event_notifier.h"

using namespace voicebox;

namespace {

constexpr int kSharedOpenAttempts = 11;

} // namespace

VoiceBoxDriver::VoiceBoxDriver(CallCore& core)
    : mCore(core)
    , mLibrary(std::make_unique<VoiceBoxLibrary>())
{
}

VoiceBoxDriver::~VoiceBoxDriver()
{
    // The hook is a child of this object; it goes first so it can still unhook from it.
    mHook.reset();
}

bool VoiceBoxDriver::isOpen() const
{
    return mOpen;
}

bool VoiceBoxDriver::InitVoiceBox(bool verbose)
{
    TraceDebug(QStringLiteral("Enter InitVoiceBox"));
    // A missing or incomplete library is the same failure as a box that does not open.
    const bool loaded = mLibrary->load();

    int opened = 0;
    int infoIndex = 0;
    if (loaded && startup().sharedOpen) {
        for (int attempt = 0; attempt < kSharedOpenAttempts; ++attempt) {
            opened = mLibrary->openDevice(0, 1);
            if (opened > 0) {
                showMsg(QStringLiteral("通道") + QString::number(attempt + 1) + QStringLiteral("空闲"));
                infoIndex = attempt;
                break;
            }
            showMsg(QStringLiteral("通道") + QString::number(attempt + 1) + QStringLiteral("已被占用"));
        }
    } else if (loaded) {
        opened = mLibrary->openDevice(0, 0);
    }

    if (opened < 1) {
        if (verbose)
            showMsg(QStringLiteral("初始化设备失败,请检查设备是否已正常插入USB口，并安装了驱动！\r\n"
                                   "如何语音盒灯亮着，请确认已关闭其他使用设备的程序或重启系统后再尝试。"));
        TraceDebug(QStringLiteral("Leave InitVoiceBox, opened=") + QString::number(opened));
        return false;
    }
    mOpen = true;

    if (!mHook) {
        mHook = std::make_unique<VoiceBoxEventHook>(*mLibrary, *this, this);
        mHook->Init(this);
    }

    const int count = mLibrary->devInfo(infoIndex, kInfoChannelCount);
    showMsg(QStringLiteral("初始化设备成功 通道数:") + QString::number(count), verbose);

    const QString wanted = startup().wantedSerial.trimmed();
    bool taken = false;
    channelList.clear();
    for (int j = 0; j < count; ++j) {
        const QString serial = QString::number(mLibrary->devInfo(j, kInfoSerial));
        showMsg(QStringLiteral("通道") + QString::number(j + 1) + QStringLiteral(" 序列号:") + serial,
                verbose);
        channelList.append(serial);
        if (!wanted.isEmpty() && wanted == serial) {
            mSerial = serial;
            mChannel = j;
            taken = true;
        }
    }

    if (taken) {
        mCore.m().mSerial = mSerial;
        mHook->subscribe(mChannel);
        showMsg(QStringLiteral("设备序列号:") + mSerial, verbose);
        mCore.settings().set(QStringLiteral("serial"), mSerial);
    } else {
        mSerial = QString::number(mLibrary->devInfo(0, kInfoSerial));
        mChannel = 0;
        mCore.m().mSerial = mSerial;
        showMsg(QStringLiteral("设备序列号:") + mSerial, verbose);
        if (!wanted.isEmpty() && wanted != mSerial && verbose)
            showMsg(QStringLiteral("设备序列号和调度指定序列号不一致，可能会造成自动拨号任务处理异常！"));
        mHook->subscribe(mChannel);
    }

    setCtrl(kCtrlLineToEarphone, kOff);
    setCtrl(kCtrlPlayToEarphone, kOn);
    setParam(kParamDialVolume, 50);
    setParam(kParamBusyCount, 8);

    ReadMicIn();
    mCore.line().NotifyState(Initialized, QStringLiteral("2"), true);

    mLineCheckPending = false;
    CheckLineState();
    TraceDebug(QStringLiteral("Leave InitVoiceBox, channel=") + QString::number(mChannel));
    return true;
}

void VoiceBoxDriver::releaseHook()
{
    if (!mHook)
        return;
    mHook->ShutDown();
    // CloseDevice can run inside an event the hook is delivering; the hook is deleted once
    // control is back in the event loop.
    mHook.release()->deleteLater();
}

void VoiceBoxDriver::CloseDevice()
{
    TraceDebug(QStringLiteral("Enter CloseDevice"));
    if (!startup().quitting)
        mCore.line().tmrLineCheck().stop();
    if (mCore.deviceKind == SipDevice) {
        showMsg(QStringLiteral("软电话控制已关闭"));
    } else if (mCore.deviceKind == VoiceBoxDevice) {
        mLibrary->closeDevice(255, 0);
        mOpen = false;
        releaseHook();
        showMsg(QStringLiteral("设备已关闭"));
    }
    TraceDebug(QStringLiteral("Leave CloseDevice"));
}

void VoiceBoxDriver::ConnectMicToLine(bool connect)
{
    if (startup().aiMode)
        connect = false;
    if (mCore.sipActive() && mCore.sip()) {
        if (!mCore.sip()->initialised())
            return;
        mCore.sip()->ConnectMic(connect);
    }
    setCtrl(kCtrlMicToLine, connect ? kOn : kOff);
    showMsg(connect ? QStringLiteral("麦克和线路已连接") : QStringLiteral("麦克和线路的连接已断开"));
}

bool VoiceBoxDriver::ReadMicIn()
{
    const bool present = getCtrl(kCtrlHandsetPresent) == 1;
    mCore.m().mMicIn = present;
    mCore.events().NotifyMicIn(present);
    return present;
}

void VoiceBoxDriver::CheckLineState()
{
    if (mCore.deviceKind != VoiceBoxDevice || mLineCheckPending)
        return;
    mLineCheckPending = true;
    general(85, 3000, "0");
}

void VoiceBoxDriver::SendDtmfDigits(const QString& digits)
{
    QString text = digits;
    general(2, 0, text);
}

bool VoiceBoxDriver::HasPolarityDetection()
{
    if (!mOpen)
        return false;
    return (mLibrary->devInfo(mChannel, kInfoCapabilities) >> kPolarityDetectionBit) & 1;
}

void VoiceBoxDriver::SetSpkVolume(int level)
{
    if (mCore.sipActive()) {
        mSpkLevel = level;
        if (mCore.sip())
            mCore.sip()->SetSpkLevel(level);
    } else {
        setParam(kParamEarphoneVolume, level);
    }
    showMsg(QStringLiteral("设置耳机音量值到:") + QString::number(level));
}

void VoiceBoxDriver::SetMicVolume(int level)
{
    if (mCore.sipActive()) {
        mMicLevel = level;
        if (mCore.sip())
            mCore.sip()->SetMicLevel(level);
    } else {
        setParam(kParamMicVolume, level);
    }
    showMsg(QStringLiteral("设置麦克音量值到:") + QString::number(level));
}

int VoiceBoxDriver::GetSpkVolume()
{
    const int level = mCore.sipActive() ? mSpkLevel : getParam(kParamEarphoneVolume);
    mCore.settings().set(QStringLiteral("spkAM"), level);
    showMsg(QStringLiteral("耳机音量:") + QString::number(level));
    return level;
}

int VoiceBoxDriver::GetMicVolume()
{
    const int level = mCore.sipActive() ? mMicLevel : getParam(kParamMicVolume);
    mCore.settings().set(QStringLiteral("micAM"), level);
    showMsg(QStringLiteral("麦克音量:") + QString::number(level));
    return level;
}

void VoiceBoxDriver::readyStateRouting()
{
    if (startup().aiMode && mCore.values().playOnLoudspeaker) {
        // The line is heard on the box's loudspeaker only.
        setCtrl(kCtrlLineToEarphone, kOff);
        setCtrl(kCtrlPlayToEarphone, kOff);
        setParam(kParamLoudspeakerVolume, 153);
        setCtrl(kCtrlLoudspeakerSource, 1);
        setCtrl(kCtrlLoudspeaker, kOn);
        return;
    }
    setCtrl(kCtrlLineToEarphone, kOn);
    setCtrl(kCtrlPlayToEarphone, kOn);
    setCtrl(kCtrlLoudspeaker, kOff);
    if (!startup().aiMode)
        ConnectMicToLine(true);
}

void VoiceBoxDriver::setParam(int param, int value)
{
    if (mOpen)
        mLibrary->setParam(mChannel, param, value);
}

int VoiceBoxDriver::getParam(int param)
{
    return mOpen ? mLibrary->getParam(mChannel, param) : 0;
}

void VoiceBoxDriver::setCtrl(int control, int value)
{
    if (mOpen)
        mLibrary->setDevCtrl(mChannel, control, value);
}

int VoiceBoxDriver::getCtrl(int control)
{
    return mOpen ? mLibrary->getDevCtrl(mChannel, control) : 0;
}

void VoiceBoxDriver::setCtrlOnChannel(int channel, int control, int value)
{
    if (mOpen)
        mLibrary->setDevCtrl(channel, control, value);
}

int VoiceBoxDriver::general(int op, int value, QString& text)
{
    return mOpen ? mLibrary->general(mChannel, op, value, text) : 0;
}

int VoiceBoxDriver::general(int op, int value, const char* text)
{
    QString buffer = QString::fromLatin1(text ? text : "");
    return general(op, value, buffer);
}

int VoiceBoxDriver::playFile(int op, int handle, int value, QString& text)
{
    return mOpen ? mLibrary->playFile(mChannel, op, handle, value, text) : 0;
}

int VoiceBoxDriver::recordFile(int op, int handle, int value, QString& text)
{
    return mOpen ? mLibrary->recordFile(mChannel, op, handle, value, text) : 0;
}
