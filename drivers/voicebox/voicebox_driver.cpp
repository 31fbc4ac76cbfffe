/*
 * Drives one telephone line through a USB voice box: open() loads the library, opens the device,
 * picks a channel by serial and subscribes the event hook to it. Every control, parameter, play,
 * record and general call goes through helpers that act on mChannel and do nothing, or return 0,
 * while the device is not open. Hang-up takes a different hook sequence for each line state.
 * close() closes all devices and hands the hook to deferred deletion.
 */
#include "drivers/voicebox/voicebox_driver.h"
#include "drivers/voicebox/voicebox_codes.h"

#include "base/log.h"
#include "base/settings.h"
#include "base/startup.h"
#include "base/waits.h"
#include "base/working_values.h"
#include "call/line_events.h"
#include "drivers/voicebox/voicebox_event_hook.h"
#include "drivers/voicebox/voicebox_library.h"

using namespace voicebox;

namespace {

// In shared mode, attempt i succeeding leaves infoIndex at i, and that index is the one asked for
// the channel count.
constexpr int kSharedOpenAttempts = 11;
// The device choice the window and the clients give the voice box.
constexpr int kVoiceBoxChoice = 2;

} // namespace

VoiceBoxDriver::VoiceBoxDriver(LineEvents& events, Settings& settings, const LineSettings& line,
                               const VoiceBoxSettings& box)
    : mEvents(events)
    , mSettings(settings)
    , mLineSettings(line)
    , mBoxSettings(box)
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

bool VoiceBoxDriver::open(bool verbose)
{
    TraceDebug(QStringLiteral("Enter InitVoiceBox"));
    // A missing or incomplete library is the same failure as a box that does not open.
    const bool loaded = mLibrary->load();

    int opened = 0;
    int infoIndex = 0;
    if (loaded && startup().sharedOpen) {
        for (int attempt = 0; attempt < kSharedOpenAttempts; ++attempt) {
            opened = mLibrary->openDevice(0, kOpenShared);
            if (opened > 0) {
                showMsg(QStringLiteral("通道") + QString::number(attempt + 1) + QStringLiteral("空闲"));
                infoIndex = attempt;
                break;
            }
            showMsg(QStringLiteral("通道") + QString::number(attempt + 1) + QStringLiteral("已被占用"));
        }
    } else if (loaded) {
        opened = mLibrary->openDevice(0, kOpenExclusive);
    }

    // A library that did not load leaves opened at 0; as with a failed open, this returns false
    // without marking the device open.
    if (opened < 1) {
        if (verbose)
            showMsg(QStringLiteral("初始化设备失败,请检查设备是否已正常插入USB口，并安装了驱动！\r\n"
                                   "如何语音盒灯亮着，请确认已关闭其他使用设备的程序或重启系统后再尝试。"));
        TraceDebug(QStringLiteral("Leave InitVoiceBox, opened=") + QString::number(opened));
        return false;
    }
    mOpen = true;

    // The hook is made once and kept while open; close() releases it, so the next open() builds a
    // new one.
    if (!mHook) {
        mHook = std::make_unique<VoiceBoxEventHook>(*mLibrary, *this, this);
        mHook->Init(this);
    }

    const int count = mLibrary->devInfo(infoIndex, kInfoChannelCount);
    showMsg(QStringLiteral("初始化设备成功 通道数:") + QString::number(count), verbose);

    const QString wanted = mBoxSettings.wantedSerial.trimmed();
    bool taken = false;
    channelList.clear();
    // Every channel's serial goes into channelList; when several match the wanted serial, the last
    // one wins.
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
        mHook->subscribe(mChannel);
        showMsg(QStringLiteral("设备序列号:") + mSerial, verbose);
        // Only a matched serial is saved to the settings.
        mSettings.set(QStringLiteral("serial"), mSerial);
    } else {
        mSerial = QString::number(mLibrary->devInfo(0, kInfoSerial));
        mChannel = 0;
        showMsg(QStringLiteral("设备序列号:") + mSerial, verbose);
        if (!wanted.isEmpty() && wanted != mSerial && verbose)
            showMsg(QStringLiteral("设备序列号和调度指定序列号不一致，可能会造成自动拨号任务处理异常！"));
        mHook->subscribe(mChannel);
    }

    // Starting routing: line audio off the earphone and playback on it, dial volume 50 and busy
    // count 8, all on the chosen channel.
    setCtrl(kCtrlLineToEarphone, kOff);
    setCtrl(kCtrlPlayToEarphone, kOn);
    setParam(kParamDialVolume, 50);
    setParam(kParamBusyCount, 8);

    readHandset();
    mEvents.opened(mSerial, kVoiceBoxChoice);

    // Cleared first, so a flag left from an earlier session cannot suppress this check.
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

void VoiceBoxDriver::close()
{
    // kCloseAll closes every device of the library; mute is reset so the next session starts
    // unmuted.
    mLibrary->closeDevice(kCloseAll, 0);
    mOpen = false;
    mMuted = false;
    releaseHook();
    showMsg(QStringLiteral("设备已关闭"));
}

bool VoiceBoxDriver::muteMicrophone(bool muted)
{
    if (!mOpen)
        return false;
    mMuted = muted;
    ConnectMicToLine(!muted);
    return true;
}

void VoiceBoxDriver::ConnectMicToLine(bool connect)
{
    // AI mode and mute both override the request, so muteMicrophone(false) in AI mode still keeps
    // the microphone off the line.
    if (startup().aiMode || mMuted)
        connect = false;
    setCtrl(kCtrlMicToLine, connect ? kOn : kOff);
    showMsg(connect ? QStringLiteral("麦克和线路已连接") : QStringLiteral("麦克和线路的连接已断开"));
}

bool VoiceBoxDriver::readHandset()
{
    // Only a control value of exactly 1 counts as present; a closed device reads 0.
    const bool present = getCtrl(kCtrlHandsetPresent) == 1;
    mEvents.handsetRead(present);
    return present;
}

void VoiceBoxDriver::CheckLineState()
{
    // While the flag is set, further checks do nothing; open() clears it.
    if (mLineCheckPending)
        return;
    mLineCheckPending = true;
    general(kGeneralCheckLine, kLineCheckTimeoutMs, "0");
}

QString VoiceBoxDriver::dial(const QString& number)
{
    // The box reads the number from the buffer and may rewrite it.
    QString buffer = number;
    general(kGeneralDial, 0, buffer);
    // The box may rewrite the buffer, so the number returned can differ from the one passed in.
    return buffer;
}

void VoiceBoxDriver::takeOffHook()
{
    setCtrl(kCtrlHook, kOffHook);
}

void VoiceBoxDriver::putOnHook()
{
    setCtrl(kCtrlHook, kOnHook);
}

void VoiceBoxDriver::hangUp(LineState state)
{
    // The box ends a call by toggling the hook; what it needs first depends on the state.
    switch (state) {
    // Off hook: the library's hang-up clean-up, then off-hook and on-hook, with pending events
    // processed after each step.
    case WaitOffHook:
    case Offhook:
        general(kGeneralHangupCleanup, 0, "0");
        letPendingRun();
        takeOffHook();
        letPendingRun();
        putOnHook();
        letPendingRun();
        break;
    // Ringing: the line is cut from the earphone on channel 0, not mChannel, then the ring is
    // rejected, followed by a second of event pumping.
    case Ring:
        setCtrlOnChannel(0, kCtrlLineToEarphone, kOff);
        letPendingRun();
        general(kGeneralRejectRing, 0, "0");
        pumpWait(1000);
        break;
    // In a call: on-hook, off-hook a second later, another second, then the line leaves the
    // earphone on channel 0.
    case Calling:
    case Conversation:
        putOnHook();
        pumpWait(1000);
        takeOffHook();
        pumpWait(1000);
        setCtrlOnChannel(0, kCtrlLineToEarphone, kOff);
        break;
    default:
        takeOffHook();
        break;
    }
}

void VoiceBoxDriver::sendDtmf(const QString& digits)
{
    QString text = digits;
    general(kGeneralSendDtmf, 0, text);
}

bool VoiceBoxDriver::HasPolarityDetection()
{
    if (!mOpen)
        return false;
    // Bit 11 of the capability word: 0x800 gives true and 0x7FF gives false.
    return (mLibrary->devInfo(mChannel, kInfoCapabilities) >> kPolarityDetectionBit) & 1;
}

void VoiceBoxDriver::setSpeakerVolume(int level)
{
    setParam(kParamEarphoneVolume, level);
}

void VoiceBoxDriver::setMicVolume(int level)
{
    setParam(kParamMicVolume, level);
}

int VoiceBoxDriver::speakerVolume()
{
    return getParam(kParamEarphoneVolume);
}

int VoiceBoxDriver::micVolume()
{
    return getParam(kParamMicVolume);
}

void VoiceBoxDriver::routeForReady()
{
    // In AI mode with loudspeaker playback, line audio goes only to the loudspeaker at level 153,
    // and the microphone is left as it is.
    if (startup().aiMode && mLineSettings.playOnLoudspeaker) {
        // The line is heard on the box's loudspeaker only.
        setCtrl(kCtrlLineToEarphone, kOff);
        setCtrl(kCtrlPlayToEarphone, kOff);
        setParam(kParamLoudspeakerVolume, kLoudspeakerLevel);
        setCtrl(kCtrlLoudspeakerSource, kLoudspeakerFromLine);
        setCtrl(kCtrlLoudspeaker, kOn);
        return;
    }
    setCtrl(kCtrlLineToEarphone, kOn);
    setCtrl(kCtrlPlayToEarphone, kOn);
    setCtrl(kCtrlLoudspeaker, kOff);
    if (!startup().aiMode)
        ConnectMicToLine(true);
}

void VoiceBoxDriver::routeAudio(AudioRoute route)
{
    switch (route) {
    case AudioRoute::Earphone:
        setCtrl(kCtrlLineToEarphone, kOn);
        setCtrl(kCtrlPlayToEarphone, kOn);
        setCtrl(kCtrlLoudspeaker, kOff);
        break;
    case AudioRoute::Loudspeaker:
        setCtrl(kCtrlLineToEarphone, kOff);
        setCtrl(kCtrlPlayToEarphone, kOff);
        setCtrl(kCtrlLoudspeaker, kOn);
        break;
    // Only turns the loudspeaker on, keeping the current earphone routing.
    case AudioRoute::LoudspeakerToo:
        setCtrl(kCtrlLoudspeaker, kOn);
        break;
    }
}

int VoiceBoxDriver::startRecording(RecordingKind kind, QString& path)
{
    // Any kind other than WholeConversation records the call; the result is the record handle, or
    // 0 while the device is closed.
    const int mode = kind == RecordingKind::WholeConversation ? kRecordWholeConversation : kRecordCall;
    return recordFile(kRecordStart, kRecordStartHandle, mode, path);
}

void VoiceBoxDriver::setRecordingVolume(int handle, int level)
{
    QString zero = QStringLiteral("0");
    recordFile(kRecordVolume, handle, level, zero);
}

QString VoiceBoxDriver::finishRecording(int handle)
{
    QString finalName;
    // The box writes the final name into the buffer and returns its length, so the name is cut to
    // it; the recording is released whether or not a name came back.
    const int length = recordFile(kRecordFinalName, handle, kRecordNameBuffer, finalName);
    releaseRecording(handle);
    return length > 0 ? finalName.left(length) : QString();
}

void VoiceBoxDriver::releaseRecording(int handle)
{
    QString none;
    recordFile(kRecordStop, handle, 0, none);
}

int VoiceBoxDriver::play(const QString& file)
{
    QString name = file;
    // Handle 0 starts a new playback; the result is the play handle, or 0 on failure or while the
    // device is closed.
    return playFile(kPlayStart, 0, 0, name);
}

void VoiceBoxDriver::stopPlayback(int handle)
{
    QString none;
    playFile(kPlayStop, handle, 0, none);
}

void VoiceBoxDriver::setPlaybackVolume(int handle, int level)
{
    QString zero = QStringLiteral("0");
    playFile(kPlayVolume, handle, level, zero);
}

void VoiceBoxDriver::pausePlayback(int handle)
{
    QString none;
    playFile(kPlayPause, handle, 0, none);
}

void VoiceBoxDriver::resumePlayback(int handle)
{
    QString none;
    playFile(kPlayResume, handle, 0, none);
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

// A null text becomes an empty buffer; the copy lets fixed strings such as "0" use the
// writable-buffer overload.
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
