/*
 * Turns the call core's state into what the window shows. lineFacts copies the line state,
 * numbers, handset flag, playback flag and detection guard into a plain LineFacts. deriveLineView
 * then works out the prompt, icon and button flags from those facts alone, so the view can be
 * derived without a live core. The blink phase comes from the caller, and lineIconBlinks tells it
 * which states need a timer to flip that phase.
 */
#include "ui/line_view_model.h"

#include "call/call_core.h"
#include "call/device_detection.h"

namespace {

// Off hook, a dialled number wins over a caller's. In Calling and Conversation the caller's number
// wins, so an outgoing call falls back to the dialled number.
QString prompt(const LineFacts& f)
{
    const QString& caller = f.callerNumber;
    const QString& dialled = f.dialNumber;
    switch (f.state) {
    case Initializing:
        return f.detecting ? QStringLiteral("设备检测中") : QStringLiteral("准备初始化设备...");
    case NoRington:
        return QStringLiteral("未检测到拨号音，设备无法正常工作！");
    case Ready:
        return QStringLiteral("设备正常待命...");
    case WaitOffHook:
        return QStringLiteral("请摘机...");
    case Offhook:
        if (!dialled.isEmpty())
            return QStringLiteral("正在拨打:") + dialled;
        if (!caller.isEmpty())
            return QStringLiteral("已接听来电，来电号码:") + caller;
        return QStringLiteral("已摘机");
    case Calling:
        if (!caller.isEmpty())
            return QStringLiteral("等待接听，来电号码:") + caller;
        return QStringLiteral("等待对方接听, 去电号码:") + dialled;
    case Conversation:
        if (!caller.isEmpty())
            return QStringLiteral("通话中，来电号码:") + caller;
        return QStringLiteral("通话中, 去电号码:") + dialled;
    case Ring:
        return caller.isEmpty() ? QStringLiteral("来电振铃中") : QStringLiteral("来电振铃中,来电号码:") + caller;
    default:
        return QString();
    }
}

// Only WaitOffHook and Ring switch pictures with blinkPhase. Every state not listed, Initializing
// and NoRington among them, gets the faulty-phone icon.
LineView::Icon icon(const LineFacts& f)
{
    switch (f.state) {
    case Ready:
        return LineView::Icon::PhoneGood;
    case WaitOffHook:
        return f.blinkPhase ? LineView::Icon::Offhook2 : LineView::Icon::Offhook;
    case Offhook:
        return LineView::Icon::Offhook;
    case Calling:
    case Conversation:
        return LineView::Icon::Calling;
    case Ring:
        return f.blinkPhase ? LineView::Icon::Ring2 : LineView::Icon::Ring;
    default:
        return LineView::Icon::PhoneBad;
    }
}

} // namespace

bool lineIconBlinks(int state)
{
    return state == WaitOffHook || state == Ring;
}

LineFacts lineFacts(CallCore& core, bool blinkPhase)
{
    const CallMembers& m = core.m();
    LineFacts f;
    f.state = m.mState;
    f.dialNumber = m.mDialNumber;
    f.callerNumber = m.mCallerNumber;
    f.handsetIn = m.mMicIn;
    // The playback hook is tested before it is called, so a core without one reads as not playing.
    f.playing = core.media.isPlaying && core.media.isPlaying();
    f.detecting = core.detection().guard();
    f.blinkPhase = blinkPhase;
    return f;
}

LineView deriveLineView(const LineFacts& f)
{
    const int s = f.state;
    const bool inCall = s == WaitOffHook || s == Offhook || s == Calling || s == Conversation;
    // With both numbers empty, an off-hook line can still dial. Once either number is set,
    // dialling off hook is disabled.
    const bool callPlaced = !f.dialNumber.isEmpty() || !f.callerNumber.isEmpty();
    LineView v;
    v.prompt = prompt(f);
    if (f.playing)
        v.prompt += QStringLiteral(",正在播放录音...");
    v.icon = icon(f);
    v.dialVisible = s != Ring;
    // A number can be dialled while the line waits, or off hook before any call is placed.
    v.dialEnabled = s == Ready || s == WaitOffHook || (s == Offhook && !callPlaced);
    v.answerVisible = s == Ring;
    // While ringing, both answering and hanging up need the handset in; without it, hang-up stays
    // disabled too.
    v.answerEnabled = s == Ring && f.handsetIn;
    v.hangupEnabled = inCall || (s == Ring && f.handsetIn);
    v.playEnabled = !f.playing;
    v.stopPlayEnabled = f.playing;
    return v;
}
