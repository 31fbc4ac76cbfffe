// The box's events: what each one logs and what it does to the line.
#include "drivers/voicebox/voicebox_codes.h"
#include "drivers/voicebox/voicebox_driver.h"
#include "drivers/voicebox/voicebox_record.h"

#include "base/log.h"
#include "base/process_state.h"
#include "base/startup.h"
#include "base/text_codec.h"
#include "base/waits.h"
#include "base/working_values.h"
#include "call/line_events.h"
#include "drivers/voicebox/qnviccub.h"

#include <QByteArray>
#include <cstring>

using namespace voicebox;

namespace {

// One event as the handlers see it: the record's fields, its text already decoded.
struct BoxEvent {
    int channel;
    int type;
    int result;
    QString text;
    QString prefix; // "通道N: "

    // Every log line of an event starts with its channel prefix.
    void log(const QString& line) const { showMsg(prefix + line); }
};

} // namespace

// strnlen stops at the end of the field, so a field with no NUL yields the whole field and never
// more.
QString recordText(const QnvEventRecord& record)
{
    const size_t length = strnlen(record.text, sizeof record.text);
    return decodeIncoming(QByteArray(record.text, static_cast<qsizetype>(length)));
}

// Dispatches each event through the table. run looks up the type, logs the entry's text with its
// tail, and then calls the entry's action, if it has one.
struct VoiceBoxDriver::EventActions {
    // What the log line carries after the table's text. Custom: the handler logs for itself,
    // since its line depends on the event or comes after part of the action.
    enum class Tail { None, Text, Result, ResultData, Custom };
    using Action = void (*)(VoiceBoxDriver&, const BoxEvent&);

    // In the table, a null text occurs only with a Custom tail, and a null action means the event
    // is only logged.
    struct Entry {
        int type;
        const char* text;
        Tail tail;
        Action action;
    };

    static const Entry kTable[];
    static const Entry* find(int type);
    static void run(VoiceBoxDriver& d, const BoxEvent& e);

    static LineEvents& events(VoiceBoxDriver& d) { return d.mEvents; }

    // Reports the line off hook, routes the line to the earphone and connects the microphone. When
    // the line events report no handset, the driver takes the line off hook itself.
    static void handsetUp(VoiceBoxDriver& d, const BoxEvent&)
    {
        events(d).offHook();
        d.setCtrl(kCtrlLineToEarphone, kOn);
        d.ConnectMicToLine(true);
        if (!events(d).handsetPresent())
            d.takeOffHook();
    }

    // Cleans up after the hangup and switches the earphone off. Without a handset the driver puts
    // the line on hook itself, and in either case the line ends idle.
    static void handsetDown(VoiceBoxDriver& d, const BoxEvent&)
    {
        d.general(kGeneralHangupCleanup, 0, "0");
        d.setCtrl(kCtrlLineToEarphone, kOff);
        if (!events(d).handsetPresent()) {
            d.putOnHook();
            letPendingRun();
        }
        events(d).lineIdle();
    }

    static void ring(VoiceBoxDriver& d, const BoxEvent& e)
    {
        // A refused ring is put on hook at once, without a trace on the screen or the client.
        if (d.mBoxSettings.mIgnoreRing) {
            d.putOnHook();
            return;
        }
        e.log(QStringLiteral("来电振铃 ") + e.text);
        events(d).ringing();
    }

    static void callerNumber(VoiceBoxDriver& d, const BoxEvent& e) { events(d).callerId(e.text); }

    static void setReady(VoiceBoxDriver& d, const BoxEvent&) { events(d).lineIdle(); }

    // The microphone stays connected after dialling unless closeMicAfterDial is set.
    static void dialEnded(VoiceBoxDriver& d, const BoxEvent&)
    {
        d.mSoftDialing = false;
        d.general(kGeneralDialEnded, 0, "0");
        d.ConnectMicToLine(!d.mBoxSettings.closeMicAfterDial);
        events(d).dialFinished();
    }

    static void playEnded(VoiceBoxDriver& d, const BoxEvent&) { events(d).playbackEnded(); }

    static void dtmf(VoiceBoxDriver& d, const BoxEvent& e) { events(d).dtmf(e.text); }

    static void farAnswered(VoiceBoxDriver& d, const BoxEvent& e)
    {
        d.ConnectMicToLine(true);
        e.log(QStringLiteral("呼出后对方接听开始通话, lResult:") + QString::number(e.result));
        events(d).farAnswered();
    }

    static void farHungUp(VoiceBoxDriver& d, const BoxEvent&) { events(d).farHungUp(); }

    // Does nothing more when the line events turn the drop down. With a handset present the line
    // is put on hook; without one, the drop is passed to the device as a control.
    static void lineDropped(VoiceBoxDriver& d, const BoxEvent&)
    {
        if (!events(d).lineDropped())
            return;
        if (events(d).handsetPresent()) {
            d.putOnHook();
            letPendingRun();
        } else {
            d.setCtrl(kCtrlLineDropped, 1);
        }
    }

    // Acts only while the line state is at or below NoRington in the state order. It settles a
    // pending line check as idle and then puts the line on hook.
    static void dialToneHeard(VoiceBoxDriver& d, const BoxEvent&)
    {
        if (events(d).lineState() > NoRington)
            return;
        d.mLineCheckPending = false;
        events(d).lineIdle();
        letPendingRun();
        d.putOnHook();
    }

    static void micIn(VoiceBoxDriver& d, const BoxEvent&) { events(d).microphonePlugged(); }

    static void micOut(VoiceBoxDriver& d, const BoxEvent&)
    {
        d.setCtrl(kCtrlMicUnplugged, 1);
        events(d).microphoneUnplugged();
    }

    // Puts the line on hook, takes it off and puts it on again, with a pumpWait before each step.
    static void rejectDone(VoiceBoxDriver& d, const BoxEvent&)
    {
        pumpWait(500);
        d.putOnHook();
        pumpWait(500);
        d.takeOffHook();
        pumpWait(500);
        d.putOnHook();
    }

    static void lineSilent(VoiceBoxDriver& d, const BoxEvent&) { events(d).lineSilent(); }

    // Any answer settles the pending check, but only the free and idle states reset the line.
    static void lineState(VoiceBoxDriver& d, const BoxEvent& e)
    {
        e.log(QStringLiteral("线路状态:") + QString::number(e.result));
        d.mLineCheckPending = false;
        if (e.result == kLineStateFree || e.result == kLineStateIdle) {
            e.log(QStringLiteral("重置线路状态"));
            events(d).lineIdle();
        }
    }

    // Result 1 or 255 routes the line to the earphone, except in AI mode. Result 0 either
    // completes a wait for off hook or, in any other state, switches the earphone off on channel 0
    // and idles the line.
    static void softHookChanged(VoiceBoxDriver& d, const BoxEvent& e)
    {
        // The answer to a line check is on its way; that answer decides.
        if (d.mLineCheckPending)
            return;
        if ((e.result == 1 || e.result == 255) && !startup().aiMode)
            d.setCtrl(kCtrlLineToEarphone, kOn);
        if (e.result == 0) {
            if (events(d).lineState() == WaitOffHook) {
                events(d).offHook();
            } else {
                d.setCtrlOnChannel(0, kCtrlLineToEarphone, kOff);
                events(d).lineIdle();
            }
        }
    }

    // Marks soft dialing and connects the microphone unless closeMicBeforeDial is set. When no
    // dial tone was found it asks for a line check.
    static void dialStarted(VoiceBoxDriver& d, const BoxEvent& e)
    {
        d.mSoftDialing = true;
        d.ConnectMicToLine(!d.mBoxSettings.closeMicBeforeDial);
        e.log(QStringLiteral("正在尝试拨号:") + e.text + QStringLiteral(", lResult=") + QString::number(e.result));
        if (e.result == kDialNoTone) {
            e.log(QStringLiteral("拨号失败，未检查到拨号音"));
            d.CheckLineState();
        } else if (e.result == kDialForced) {
            e.log(QStringLiteral("未检测到拨号音，系统强制拨号"));
        }
    }

    static void usbLost(VoiceBoxDriver& d, const BoxEvent&) { events(d).deviceLost(); }
};

// Types not listed here are ignored.
const VoiceBoxDriver::EventActions::Entry VoiceBoxDriver::EventActions::kTable[] = {
    {kEvHandsetUp, "话机摘机", Tail::None, &handsetUp},
    {kEvHandsetDown, "话机挂机", Tail::None, &handsetDown},
    {kEvRing, nullptr, Tail::Custom, &ring},
    {kEvCallerId, "接收到来电号码 ", Tail::Text, &callerNumber},
    {kEvRingStopped, "对方停止呼入，产生一个未接电话", Tail::None, &setReady},
    {kEvDialEnded, "软拨号结束", Tail::None, &dialEnded},
    {kEvPlayEnded, "播放文件结束", Tail::None, &playEnded},
    {kEvPlayListEnded, "连续多文件播放结束", Tail::None, nullptr},
    {kEvPlayDigitsEnded, "播放字符结束", Tail::None, nullptr},
    {kEvPlayRepeated, "重复播放文件", Tail::None, nullptr},
    {kEvPhoneRingNumberSent, "给本地phone口设备模拟振铃是发送号码结束", Tail::None, nullptr},
    {kEvPhoneRingTimeout, "给本地phone口设备模拟振铃超时", Tail::None, nullptr},
    {kEvPhoneRinging, "给本地phone口设备正在振铃 ", Tail::Text, nullptr},
    {kEvCallSilence, "通话中一定时间的静音了", Tail::None, nullptr},
    {kEvDtmf, "通话中接收到DTMF按键:", Tail::Text, &dtmf},
    {kEvFarAnswered, nullptr, Tail::Custom, &farAnswered},
    {kEvFarHungUp, "呼出后对方接听通话后挂机了, lResult:", Tail::Result, &farHungUp},
    {kEvLineDropped, "PSTN线路已经断开", Tail::None, &lineDropped},
    {kEvDialTone, "检测拨号音了, result=", Tail::Result, &dialToneHeard},
    {kEvPhoneDialling, "检测到话机拨号 ", Tail::Text, nullptr},
    {kEvRingBack, "检测到回铃了 result=", Tail::ResultData, nullptr},
    {kEvMicIn, "检测到麦克风插入了", Tail::None, &micIn},
    {kEvMicOut, "检测到麦克风拔掉了", Tail::None, &micOut},
    {kEvFlashDone, "拍插簧完成，可以拨分机了", Tail::None, nullptr},
    {kEvRejectDone, "拒接来电完成", Tail::None, &rejectDone},
    {kEvSpeechRecognised, "语音识别完成", Tail::None, nullptr},
    {kEvLineFree, "线路已空闲", Tail::None, nullptr},
    {kEvCallLog, "产生一个呼叫日志", Tail::None, nullptr},
    {kEvLineSilent, "检测到线路静音了", Tail::None, &lineSilent},
    {kEvLineVoice, "检测到线路有话音了", Tail::None, nullptr},
    {kEvLineState, nullptr, Tail::Custom, &lineState},
    {kEvSoftHook, "软摘挂机状态变化了 ", Tail::Result, &softHookChanged},
    {kEvDialStarted, nullptr, Tail::Custom, &dialStarted},
    {kEvUsbLost, "设备USB连接已断开，请重新插入", Tail::None, &usbLost},
    {kEvCallerIdSignal, "接收来电号码信号，可能是本次来电，也可能是多次接收到来电号码 (保留功能)", Tail::Text, nullptr},
    {kEvDeviceError, "设备通讯出错", Tail::None, nullptr},
};

// A linear search that returns the first entry of the type, so a duplicate type later in the table
// would never be reached.
const VoiceBoxDriver::EventActions::Entry* VoiceBoxDriver::EventActions::find(int type)
{
    for (const Entry& entry : kTable) {
        if (entry.type == type)
            return &entry;
    }
    return nullptr;
}

// Unknown types return before anything is logged. For example, kEvFarHungUp with result 16 logs
// its text followed by "16", then calls farHungUp.
void VoiceBoxDriver::EventActions::run(VoiceBoxDriver& d, const BoxEvent& e)
{
    const Entry* entry = find(e.type);
    if (!entry)
        return;
    // A null table text becomes an empty string, which only Custom entries carry.
    const QString text = entry->text ? QString::fromUtf8(entry->text) : QString();
    switch (entry->tail) {
    case Tail::None:
        e.log(text);
        break;
    case Tail::Text:
        e.log(text + e.text);
        break;
    case Tail::Result:
        e.log(text + QString::number(e.result));
        break;
    case Tail::ResultData:
        // The ring-back line names its data field but carries none.
        e.log(text + QString::number(e.result) + QStringLiteral(" data="));
        break;
    case Tail::Custom:
        break;
    }
    // The action runs after the table's line is logged, so that line comes before any line the
    // handler logs itself.
    if (entry->action)
        entry->action(d, e);
}

// Events that arrive while the process is quitting are dropped without a trace.
void VoiceBoxDriver::ProcEvent(const QnvEventRecord& record)
{
    if (processState().quitting)
        return;
    // The Enter and Leave traces carry the same running number, so they can be paired in the log.
    const QString lParam = QString::number(++mEventNumber);
    TraceDebug(QStringLiteral("Enter ProcEvent, lParam=") + lParam);

    BoxEvent e;
    e.channel = record.channel;
    e.type = record.type;
    e.result = record.result;
    e.text = recordText(record);
    // The channel is shown counting from 1: channel 0 gives the prefix "通道1: ".
    e.prefix = QStringLiteral("通道") + QString::number(e.channel + 1) + QStringLiteral(": ");
    EventActions::run(*this, e);

    TraceDebug(QStringLiteral("Leave ProcEvent, lParam=") + lParam);
}
