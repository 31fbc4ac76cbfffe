// The box's events: what each one logs and what it does to the line.
#include "drivers/voicebox/voicebox_driver.h"
#include "drivers/voicebox/voicebox_codes.h"
#include "drivers/voicebox/voicebox_record.h"

#include "call/call_core.h"
#include "call/call_operations.h"
#include "call/device_detection.h"
#include "call/line_state_machine.h"
#include "host/apply_settings.h"
#include "host/log.h"
#include "host/startup.h"
#include "host/text_codec.h"
#include "host/waits.h"
#include "link/event_notifier.h"
#include "standins/qnviccub/qnviccub.h"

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

    void log(const QString& line) const { showMsg(prefix + line); }
};

} // namespace

QString recordText(const QnvEventRecord& record)
{
    const size_t length = strnlen(record.text, sizeof record.text);
    return decodeIncoming(QByteArray(record.text, static_cast<qsizetype>(length)));
}

struct VoiceBoxDriver::EventActions {
    // What the log line carries after the table's text. Custom: the handler logs for itself,
    // since its line depends on the event or comes after part of the action.
    enum class Tail { None, Text, Result, ResultData, Custom };
    using Action = void (*)(VoiceBoxDriver&, const BoxEvent&);

    struct Entry {
        int type;
        const char* text;
        Tail tail;
        Action action;
    };

    static const Entry kTable[];
    static const Entry* find(int type);
    static void run(VoiceBoxDriver& d, const BoxEvent& e);

    static CallCore& core(VoiceBoxDriver& d) { return d.mCore; }
    static CallMembers& m(VoiceBoxDriver& d) { return d.mCore.m(); }
    static void stopPlayForced(VoiceBoxDriver& d)
    {
        if (d.mCore.media.forceStopPlay)
            d.mCore.media.forceStopPlay();
    }
    static void stopDialRecord(VoiceBoxDriver& d)
    {
        if (d.mCore.media.DoStopDialRecord)
            d.mCore.media.DoStopDialRecord();
    }

    static void handsetUp(VoiceBoxDriver& d, const BoxEvent&)
    {
        core(d).line().SetState(Offhook);
        d.setCtrl(kCtrlLineToEarphone, kOn);
        d.ConnectMicToLine(true);
        if (!m(d).mMicIn)
            d.setCtrl(kCtrlHook, kOffHook);
    }

    static void handsetDown(VoiceBoxDriver& d, const BoxEvent&)
    {
        d.general(4, 0, "0");
        d.setCtrl(kCtrlLineToEarphone, kOff);
        if (!m(d).mMicIn) {
            d.setCtrl(kCtrlHook, kOnHook);
            letPendingRun();
        }
        core(d).ops().DoSetReady();
    }

    static void ring(VoiceBoxDriver& d, const BoxEvent& e)
    {
        // A refused ring is put on hook at once, without a trace on the screen or the client.
        if (core(d).values().mIgnoreRing) {
            d.setCtrl(kCtrlHook, kOnHook);
            return;
        }
        e.log(QStringLiteral("来电振铃 ") + e.text);
        core(d).line().SetState(Ring);
    }

    static void callerNumber(VoiceBoxDriver& d, const BoxEvent& e) { core(d).ops().ReportCallerNumber(e.text); }

    static void setReady(VoiceBoxDriver& d, const BoxEvent&) { core(d).ops().DoSetReady(); }

    static void dialEnded(VoiceBoxDriver& d, const BoxEvent&)
    {
        d.mSoftDialing = false;
        d.general(80, 0, "0");
        d.ConnectMicToLine(!core(d).values().closeMicAfterDial);
        if (!m(d).mDialNumber.isEmpty())
            core(d).ops().DoCallOutFinish();
    }

    static void playEnded(VoiceBoxDriver& d, const BoxEvent&) { stopPlayForced(d); }

    static void dtmf(VoiceBoxDriver& d, const BoxEvent& e) { core(d).events().NotifyOnDTMF(e.text); }

    static void farAnswered(VoiceBoxDriver& d, const BoxEvent& e)
    {
        d.ConnectMicToLine(true);
        e.log(QStringLiteral("呼出后对方接听开始通话, lResult:") + QString::number(e.result));
        stopDialRecord(d);
        core(d).ops().DoConversation();
    }

    static void farHungUp(VoiceBoxDriver& d, const BoxEvent&)
    {
        stopPlayForced(d);
        core(d).ops().DoHangup(false, false);
    }

    static void lineDropped(VoiceBoxDriver& d, const BoxEvent&)
    {
        const int state = m(d).mState;
        if (state < Ready || state == Offhook) {
            // A line that keeps dropping while it is not in a call: look for the device again.
            if (++d.mLineDropCount > 6) {
                core(d).detection().setGuard(false);
                core(d).detection().CheckDeviceImp();
                return;
            }
        }
        if (m(d).mMicIn) {
            d.setCtrl(kCtrlHook, kOnHook);
            letPendingRun();
        } else {
            d.setCtrl(kCtrlLineDropped, 1);
        }
        stopDialRecord(d);
    }

    static void dialToneHeard(VoiceBoxDriver& d, const BoxEvent&)
    {
        if (m(d).mState > NoRington)
            return;
        d.mLineCheckPending = false;
        core(d).ops().DoSetReady();
        letPendingRun();
        d.setCtrl(kCtrlHook, kOnHook);
    }

    static void micIn(VoiceBoxDriver& d, const BoxEvent&)
    {
        m(d).mMicIn = true;
        core(d).events().NotifyMicIn(true);
    }

    static void micOut(VoiceBoxDriver& d, const BoxEvent&)
    {
        d.setCtrl(kCtrlMicUnplugged, 1);
        // The robot needs no handset; it keeps counting as present. The flag is set before the
        // event goes out: sending lets other box events run, and they must see the handset gone.
        if (!startup().aiMode)
            m(d).mMicIn = false;
        core(d).events().NotifyMicIn(false);
    }

    static void rejectDone(VoiceBoxDriver& d, const BoxEvent&)
    {
        pumpWait(500);
        d.setCtrl(kCtrlHook, kOnHook);
        pumpWait(500);
        d.setCtrl(kCtrlHook, kOffHook);
        pumpWait(500);
        d.setCtrl(kCtrlHook, kOnHook);
    }

    static void lineSilent(VoiceBoxDriver& d, const BoxEvent&)
    {
        if (startup().aiMode && !startup().aiWholeCall && core(d).media.DoStopCallRecord)
            core(d).media.DoStopCallRecord(false);
    }

    static void lineState(VoiceBoxDriver& d, const BoxEvent& e)
    {
        e.log(QStringLiteral("线路状态:") + QString::number(e.result));
        d.mLineCheckPending = false;
        if (e.result == 2 || e.result == 3) {
            e.log(QStringLiteral("重置线路状态"));
            core(d).ops().DoSetReady();
        }
    }

    static void softHookChanged(VoiceBoxDriver& d, const BoxEvent& e)
    {
        // The answer to a line check is on its way; that answer decides.
        if (d.mLineCheckPending)
            return;
        if ((e.result == 1 || e.result == 255) && !startup().aiMode)
            d.setCtrl(kCtrlLineToEarphone, kOn);
        if (e.result == 0) {
            if (m(d).mState == WaitOffHook) {
                core(d).line().SetState(Offhook);
            } else {
                d.setCtrlOnChannel(0, kCtrlLineToEarphone, kOff);
                core(d).ops().DoSetReady();
            }
        }
    }

    static void dialStarted(VoiceBoxDriver& d, const BoxEvent& e)
    {
        d.mSoftDialing = true;
        d.ConnectMicToLine(!core(d).values().closeMicBeforeDial);
        e.log(QStringLiteral("正在尝试拨号:") + e.text + QStringLiteral(", lResult=") + QString::number(e.result));
        if (e.result == 3) {
            e.log(QStringLiteral("拨号失败，未检查到拨号音"));
            d.CheckLineState();
        } else if (e.result == 2) {
            e.log(QStringLiteral("未检测到拨号音，系统强制拨号"));
        }
    }

    static void usbLost(VoiceBoxDriver& d, const BoxEvent&) { core(d).line().SetState(Initializing); }
};

// Types not listed here are ignored.
const VoiceBoxDriver::EventActions::Entry VoiceBoxDriver::EventActions::kTable[] = {
    {1, "话机摘机", Tail::None, &handsetUp},
    {2, "话机挂机", Tail::None, &handsetDown},
    {3, nullptr, Tail::Custom, &ring},
    {4, "接收到来电号码 ", Tail::Text, &callerNumber},
    {5, "对方停止呼入，产生一个未接电话", Tail::None, &setReady},
    {6, "软拨号结束", Tail::None, &dialEnded},
    {7, "播放文件结束", Tail::None, &playEnded},
    {8, "连续多文件播放结束", Tail::None, nullptr},
    {9, "播放字符结束", Tail::None, nullptr},
    {10, "重复播放文件", Tail::None, nullptr},
    {11, "给本地phone口设备模拟振铃是发送号码结束", Tail::None, nullptr},
    {12, "给本地phone口设备模拟振铃超时", Tail::None, nullptr},
    {13, "给本地phone口设备正在振铃 ", Tail::Text, nullptr},
    {14, "通话中一定时间的静音了", Tail::None, nullptr},
    {15, "通话中接收到DTMF按键:", Tail::Text, &dtmf},
    {16, nullptr, Tail::Custom, &farAnswered},
    {17, "呼出后对方接听通话后挂机了, lResult:", Tail::Result, &farHungUp},
    {18, "PSTN线路已经断开", Tail::None, &lineDropped},
    {19, "检测拨号音了, result=", Tail::Result, &dialToneHeard},
    {20, "检测到话机拨号 ", Tail::Text, nullptr},
    {21, "检测到回铃了 result=", Tail::ResultData, nullptr},
    {22, "检测到麦克风插入了", Tail::None, &micIn},
    {23, "检测到麦克风拔掉了", Tail::None, &micOut},
    {24, "拍插簧完成，可以拨分机了", Tail::None, nullptr},
    {25, "拒接来电完成", Tail::None, &rejectDone},
    {26, "语音识别完成", Tail::None, nullptr},
    {27, "线路已空闲", Tail::None, nullptr},
    {36, "产生一个呼叫日志", Tail::None, nullptr},
    {37, "检测到线路静音了", Tail::None, &lineSilent},
    {38, "检测到线路有话音了", Tail::None, nullptr},
    {70, nullptr, Tail::Custom, &lineState},
    {100, "软摘挂机状态变化了 ", Tail::Result, &softHookChanged},
    {106, nullptr, Tail::Custom, &dialStarted},
    {195, "设备USB连接已断开，请重新插入", Tail::None, &usbLost},
    {198, "接收来电号码信号，可能是本次来电，也可能是多次接收到来电号码 (保留功能)", Tail::Text, nullptr},
    {199, "设备通讯出错", Tail::None, nullptr},
};

const VoiceBoxDriver::EventActions::Entry* VoiceBoxDriver::EventActions::find(int type)
{
    for (const Entry& entry : kTable) {
        if (entry.type == type)
            return &entry;
    }
    return nullptr;
}

void VoiceBoxDriver::EventActions::run(VoiceBoxDriver& d, const BoxEvent& e)
{
    const Entry* entry = find(e.type);
    if (!entry)
        return;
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
    if (entry->action)
        entry->action(d, e);
}

void VoiceBoxDriver::ProcEvent(const QnvEventRecord& record)
{
    if (startup().quitting)
        return;
    const QString lParam = QString::number(++mEventNumber);
    TraceDebug(QStringLiteral("Enter ProcEvent, lParam=") + lParam);

    BoxEvent e;
    e.channel = record.channel;
    e.type = record.type;
    e.result = record.result;
    e.text = recordText(record);
    e.prefix = QStringLiteral("通道") + QString::number(e.channel + 1) + QStringLiteral(": ");
    EventActions::run(*this, e);

    TraceDebug(QStringLiteral("Leave ProcEvent, lParam=") + lParam);
}
