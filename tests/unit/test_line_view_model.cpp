// The window's view of the line, worked out from the line's facts alone.
#include "ui/line_view_model.h"

#include <gtest/gtest.h>

namespace {

// Holds the expected prompt, icon and button states for one set of facts. The stop-play button is
// checked against facts.playing instead of a stored field.
struct ViewCase {
    const char* name;
    LineFacts facts;
    QString prompt;
    LineView::Icon icon;
    bool dialEnabled;
    bool hangupEnabled;
};

// Sets only the state and the two numbers. Every other fact keeps its LineFacts default, so a test
// sets playing or blinkPhase itself.
LineFacts facts(int state, const QString& dialled = {}, const QString& caller = {})
{
    LineFacts f;
    f.state = state;
    f.dialNumber = dialled;
    f.callerNumber = caller;
    return f;
}

} // namespace

TEST(LineViewModel, EachStateShowsItsPromptIconAndButtons)
{
    LineFacts playing = facts(Conversation, QStringLiteral("10086"));
    playing.playing = true;
    LineFacts blinking = facts(Ring, {}, QStringLiteral("13900000000"));
    blinking.blinkPhase = true;
    // In Offhook the prompt depends on which number is set. With none, dialling stays enabled.
    // With a dialled number it shows the dialling prompt, and with a caller number it shows the
    // answered prompt. Ring in its second blink phase shows Ring2, with both buttons disabled.
    const ViewCase cases[] = {
        {"off hook by hand", facts(Offhook), QStringLiteral("已摘机"), LineView::Icon::Offhook, true, true},
        {"dialling", facts(Offhook, QStringLiteral("10086")), QStringLiteral("正在拨打:10086"), LineView::Icon::Offhook, false, true},
        {"answered", facts(Offhook, {}, QStringLiteral("13900000000")), QStringLiteral("已接听来电，来电号码:13900000000"), LineView::Icon::Offhook, false, true},
        {"calling out", facts(Calling, QStringLiteral("10086")), QStringLiteral("等待对方接听, 去电号码:10086"), LineView::Icon::Calling, false, true},
        {"talking in", facts(Conversation, {}, QStringLiteral("13900000000")), QStringLiteral("通话中，来电号码:13900000000"), LineView::Icon::Calling, false, true},
        {"playing", playing, QStringLiteral("通话中, 去电号码:10086,正在播放录音..."), LineView::Icon::Calling, false, true},
        {"ringing, second picture", blinking, QStringLiteral("来电振铃中,来电号码:13900000000"), LineView::Icon::Ring2, false, false},
    };
    for (const ViewCase& c : cases) {
        const LineView v = deriveLineView(c.facts);
        EXPECT_EQ(v.prompt, c.prompt) << c.name;
        EXPECT_EQ(v.icon, c.icon) << c.name;
        EXPECT_EQ(v.dialEnabled, c.dialEnabled) << c.name;
        EXPECT_EQ(v.hangupEnabled, c.hangupEnabled) << c.name;
        // The stop-play button is enabled exactly when a recording is playing.
        EXPECT_EQ(v.stopPlayEnabled, c.facts.playing) << c.name;
    }
}
