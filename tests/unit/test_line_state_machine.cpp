/*
 * Tests LineStateMachine by building a fresh Service for each test and driving its line through
 * SetState and the call operations. Each test then checks three things: the members, the LineView
 * worked out from lineFacts, and the NotifyClient lines written to the day log since SetUp. State
 * reports are counted only after pumpWait lets queued work run, so a test must pump before it
 * reads broadcasts. SetUp clears the process-wide quitting flag and aiMode before the Service is
 * made.
 */
#include "call/line_state_machine.h"
#include "qt_app.h"

#include "base/log.h"
#include "base/process_state.h"
#include "base/startup.h"
#include "base/waits.h"
#include "call/call_core.h"
#include "call/call_operations.h"
#include "host/service.h"
#include "ui/line_view_model.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// The service core without sockets or a device: state changes are observed through the view,
// the members and the broadcast lines of the day log.
class LineStateMachineTest : public ::testing::Test {
protected:
    // Runs once before the suite's first test, so every test in it shares one Qt application.
    static void SetUpTestSuite()
    {
        ensureQtApp();
    }

    void SetUp() override
    {
        // These values are process-wide and may have been changed by another test, so they are
        // reset before the Service is built.
        processState().quitting = false;
        startupBeforeStart().aiMode = false;
        ensureDayLog();
        DayLog::instance().flush();
        // The day log file is shared by every test. Its size here marks where this test's output
        // begins, and log() reads only from this point on.
        logStart = QFile(DayLog::instance().path()).size();
        // A new Service per test keeps one test's line state out of the next.
        service = std::make_unique<Service>();
    }

    CallCore& core() { return service->callCore(); }
    LineStateMachine& line() { return core().line(); }
    CallMembers& m() { return core().m(); }
    // What the window shows of the line now.
    LineView view() { return deriveLineView(lineFacts(core())); }

    // What this test wrote to the day log.
    QString log() const
    {
        // Lines may still be buffered, so they are flushed before the file is read.
        DayLog::instance().flush();
        QFile file(DayLog::instance().path());
        file.open(QIODevice::ReadOnly);
        file.seek(logStart);
        return QString::fromUtf8(file.readAll());
    }
    // Matches the exact report text after "NotifyClient:". A report with another state or number
    // does not count.
    int broadcasts(const QString& text) const { return log().count(QStringLiteral("NotifyClient:") + text); }

    qint64 logStart = 0;
    std::unique_ptr<Service> service;
};

// Builds the exact report text. With no number, for example stateText(Ready), the body ends with
// "number":"".
QString stateText(int state, const QString& number = QString())
{
    return QStringLiteral("{\"type\":4,\"route\":\"onCallStateChange\", \"code\":200, \"body\":{\"state\":%1, \"number\":\"%2\"}}")
        .arg(state)
        .arg(number);
}

} // namespace

TEST_F(LineStateMachineTest, EntryActionsSetPromptIconAndButtons)
{
    struct Case {
        int state;
        QString prompt;
        LineView::Icon icon;
        bool hangupEnabled;
        bool dialVisible;
    };
    const Case cases[] = {
        {Initializing, QStringLiteral("准备初始化设备..."), LineView::Icon::PhoneBad, false, true},
        {NoRington, QStringLiteral("未检测到拨号音，设备无法正常工作！"), LineView::Icon::PhoneBad, false, true},
        {Ready, QStringLiteral("设备正常待命..."), LineView::Icon::PhoneGood, false, true},
        {WaitOffHook, QStringLiteral("请摘机..."), LineView::Icon::Offhook, true, true},
        {Ring, QStringLiteral("来电振铃中"), LineView::Icon::Ring, true, false},
    };
    // mMicIn is set before the loop and stays set, so the answerVisible check after Ring runs with
    // it set.
    m().mMicIn = true;
    // The cases run in order, and each state is entered from the one before.
    for (const Case& c : cases) {
        line().SetState(c.state, QStringLiteral("-1"));
        const LineView v = view();
        EXPECT_EQ(m().mState, c.state);
        EXPECT_EQ(v.prompt, c.prompt) << c.state;
        EXPECT_EQ(v.icon, c.icon) << c.state;
        EXPECT_EQ(v.hangupEnabled, c.hangupEnabled) << c.state;
        EXPECT_EQ(v.dialVisible, c.dialVisible) << c.state;
    }
    EXPECT_TRUE(view().answerVisible);
    // The last case enters Ring from WaitOffHook, so mPrevState holds WaitOffHook.
    EXPECT_EQ(m().mPrevState, WaitOffHook);
}

TEST_F(LineStateMachineTest, ABurstOfChangesIsReportedOnceWithItsLastState)
{
    m().mDialNumber = QStringLiteral("10086");
    // Two changes are made with no pumping in between. Only the later one is reported, once, and
    // it carries the dialled number.
    line().SetState(Calling, QStringLiteral("-1"));
    line().SetState(Conversation, QString());
    pumpWait(300);
    EXPECT_EQ(broadcasts(stateText(Conversation, QStringLiteral("10086"))), 1);
    EXPECT_EQ(broadcasts(stateText(Calling, QStringLiteral("10086"))), 0);
    // The same state again runs its entry actions again and reports again.
    line().SetState(Conversation, QString());
    pumpWait(300);
    EXPECT_EQ(broadcasts(stateText(Conversation, QStringLiteral("10086"))), 2);
}

TEST_F(LineStateMachineTest, RingAndInitializingReportNoNumber)
{
    m().mCallerNumber = QStringLiteral("13900000000");
    line().SetState(Initializing, QStringLiteral("0"));
    pumpWait(300);
    // The report for Initializing has only the state, with no number field.
    EXPECT_TRUE(log().contains(QStringLiteral("NotifyClient:{\"type\":4,\"route\":\"onCallStateChange\", \"code\":200, \"body\":{\"state\":0}}")));
    line().SetState(Ring, QStringLiteral("-1"));
    pumpWait(300);
    // Ring is not reported, even though a caller number is set.
    EXPECT_EQ(broadcasts(stateText(Ring, QStringLiteral("13900000000"))), 0);
    EXPECT_EQ(log().count(QStringLiteral("\"state\":6")), 0);
}

TEST_F(LineStateMachineTest, ARefusedSipAccountPinsTheLineToNoRington)
{
    // With a registration error, asking for Ready lands the line on NoRington, and only NoRington
    // is reported.
    m().mSipRegistrationError = true;
    line().SetState(Ready, QStringLiteral("0"));
    EXPECT_EQ(m().mState, NoRington);
    pumpWait(300);
    EXPECT_EQ(broadcasts(stateText(NoRington)), 1);
    EXPECT_EQ(broadcasts(stateText(Ready)), 0);
    // DoSetReady does not move the line off NoRington. It logs its leave message instead.
    core().ops().DoSetReady();
    EXPECT_EQ(m().mState, NoRington);
    EXPECT_TRUE(log().contains(QStringLiteral("Leave DoSetReady, Pjsip Register Error")));
}

TEST_F(LineStateMachineTest, ReturningToReadyLogsOnlyUnansweredCalls)
{
    struct Case {
        bool answered;
        bool missedLine;
    };
    // An unanswered call logs a missed-call line on the way back to Ready and an answered one does
    // not. Both clear the caller number and the answered flag.
    for (const Case c : {Case{false, true}, Case{true, false}}) {
        line().SetState(Ring, QStringLiteral("-1"));
        m().mCallerNumber = QStringLiteral("02012345678");
        m().mCallerAnswered = c.answered;
        // log() holds all of this test's output, so the count is taken before each pass. Otherwise
        // the first pass's line would be counted again in the second.
        const int before = log().count(QStringLiteral("未接来电，来电号码:02012345678"));
        core().ops().DoSetReady();
        EXPECT_EQ(m().mState, Ready);
        EXPECT_EQ(log().count(QStringLiteral("未接来电，来电号码:02012345678")) - before, c.missedLine ? 1 : 0);
        EXPECT_TRUE(m().mCallerNumber.isEmpty());
        EXPECT_FALSE(m().mCallerAnswered);
    }
}

TEST_F(LineStateMachineTest, OffhookFromRingAnswersAndReportsAtOnce)
{
    line().SetState(Ring, QStringLiteral("-1"));
    core().ops().ReportCallerNumber(QStringLiteral("13800000001"));
    // A second caller number during the same ring is ignored, and the first is kept.
    core().ops().ReportCallerNumber(QStringLiteral("13800000002"));
    EXPECT_EQ(m().mCallerNumber, QStringLiteral("13800000001"));
    EXPECT_TRUE(view().prompt.endsWith(QStringLiteral(",来电号码:13800000001")));
    // Ring entered again keeps the prompt that carries the number.
    line().SetState(Ring, QStringLiteral("-1"));
    EXPECT_TRUE(view().prompt.contains(QStringLiteral("13800000001")));

    // Going off hook from Ring marks the call answered and logs the answer with the caller number.
    line().SetState(Offhook, QStringLiteral("-1"));
    EXPECT_TRUE(m().mCallerAnswered);
    EXPECT_TRUE(log().contains(QStringLiteral("已接听来电，来电号码:13800000001")));
    // Offhook is reported before any wait; Conversation follows through the queue.
    EXPECT_EQ(broadcasts(stateText(Offhook, QStringLiteral("13800000001"))), 1);
    EXPECT_EQ(broadcasts(QStringLiteral("{\"type\":4,\"route\":\"onCallStateChange\", \"code\":200, \"body\":{\"state\":6, \"number\":\"13800000001\"}}")), 1);
}

TEST_F(LineStateMachineTest, DoSetReadyDropsADeferredCall)
{
    line().SetState(Calling, QStringLiteral("-1"));
    // Queues a call to be made later. DoSetReady drops it, so after the wait no CallTo request
    // appears in the log.
    core().deferred().DeferCall(QStringLiteral("CallTo"), QStringLiteral("CallTo|--|10010"), 1);
    core().ops().DoSetReady();
    pumpWait(100);
    EXPECT_FALSE(log().contains(QStringLiteral("request CallTo:10010")));
}
