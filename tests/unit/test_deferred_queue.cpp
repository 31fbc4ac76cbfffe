/*
 * Exercises DeferredQueue, which keeps at most one pending entry per timer name and runs it later
 * from the Qt event loop. An entry is text: a name and its arguments joined by "|--|", built with
 * entryText and split again before the handler runs. The fixture registers handlers through
 * record, which files each run's arguments under the registered name, and waitForRun turns the
 * event loop until that name has run, then a little longer so a stray extra run would be seen. The
 * tests cover replacement of a pending entry, cancelling, handlers that reschedule themselves, and
 * the screen-log line shown when no handler matches.
 */
#include "link/deferred_queue.h"
#include "qt_app.h"

#include "base/log.h"
#include "base/process_state.h"
#include "base/waits.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

// Long enough for any pending 1 ms or 50 ms entry to have run on a loaded machine.
constexpr int kSettleMs = 300;
// Upper bound for each wait on a condition in these tests.
constexpr int kRunWithinMs = 3000;

class DeferredQueueTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The queue's timers need a Qt application and its event loop, so one is made for the
        // whole suite.
        ensureQtApp();
    }

    // Each test starts with the process-wide quitting flag cleared, whatever an earlier test left
    // behind.
    void SetUp() override { processState().quitting = false; }

    // Registers name with a handler that records every run's arguments.
    void record(const QString& name)
    {
        // Runs are filed under the name given here, whatever name the entry text carries.
        queue.registerEntry(name, [this, name](const QStringList& args) { runs[name].append(args); });
    }

    // Waits until name has run at least once, then lets anything else pending run.
    void waitForRun(const QString& name)
    {
        // The condition wait stops once a run is seen or the bound passes; pumpWait then keeps the
        // loop turning so a second, unwanted run would still be counted.
        interruptibleWait(kRunWithinMs, [&] { return !runs.value(name).isEmpty(); });
        pumpWait(kSettleMs);
    }

    DeferredQueue queue;
    // Arguments of every run, in order, per registered name; tests that reuse the fixture clear it
    // between cases.
    QHash<QString, QList<QStringList>> runs;
};

} // namespace

TEST(DeferredEntryText, NameThenArgumentsAfterSeparator)
{
    // With no arguments the text is the bare name; each argument follows its own "|--|" separator.
    EXPECT_EQ(DeferredQueue::entryText("DoPausePlay"), "DoPausePlay");
    EXPECT_EQ(DeferredQueue::entryText("CallTo", {"13912345678"}), "CallTo|--|13912345678");
    EXPECT_EQ(DeferredQueue::entryText("DoPlay", {"/a.wav", DeferredQueue::boolArg(true),
                                                  DeferredQueue::boolArg(false)}),
              "DoPlay|--|/a.wav|--|True|--|False");
    EXPECT_EQ(DeferredQueue::entryText("NotifyState", {"5", "Calling"}), "NotifyState|--|5|--|Calling");
}

TEST(DeferredEntryText, BooleanArguments)
{
    // Booleans travel as "True" and "False", and argToBool reads those words back.
    EXPECT_EQ(DeferredQueue::boolArg(true), "True");
    EXPECT_EQ(DeferredQueue::boolArg(false), "False");
    EXPECT_TRUE(DeferredQueue::argToBool("True"));
    EXPECT_FALSE(DeferredQueue::argToBool("False"));
}

TEST_F(DeferredQueueTest, EntryRunsOnceWithItsArguments)
{
    struct SplitCase {
        QString text;
        QStringList args;
    };
    // Splitting happens only at the full "|--|" separator: an empty argument is kept, a lone "|"
    // or "-" stays inside an argument, and non-ASCII paths come through unchanged.
    const SplitCase cases[] = {
        {"DoPlay|--|/rec/a.wav|--|True|--|False", {"/rec/a.wav", "True", "False"}},
        {"DoPlay", {}},
        {"DoPlay|--||--|x", {"", "x"}},
        {"DoPlay|--|a|b-c|-d", {"a|b-c|-d"}},
        {QString::fromUtf8("DoPlay|--|D:\\录音\\1.wav"), {QString::fromUtf8("D:\\录音\\1.wav")}},
    };
    record("DoPlay");
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        // Cleared for every case so the size check counts only this case's run.
        runs.clear();
        queue.DeferCall("DoPlay", c.text, 1);
        waitForRun("DoPlay");
        ASSERT_EQ(runs.value("DoPlay").size(), 1);
        EXPECT_EQ(runs.value("DoPlay").first(), c.args);
    }
}

TEST_F(DeferredQueueTest, DoesNotRunInsideTheCaller)
{
    record("CallTo");
    // DeferCall only schedules: nothing has run when it returns, and the name counts as pending
    // until its run.
    queue.DeferCall("CallTo", "CallTo|--|10086", 1);
    EXPECT_TRUE(runs.isEmpty());
    EXPECT_TRUE(queue.isPending("CallTo"));
    waitForRun("CallTo");
    EXPECT_EQ(runs.value("CallTo").size(), 1);
    EXPECT_FALSE(queue.isPending("CallTo"));
}

TEST_F(DeferredQueueTest, NewerEntryReplacesPendingOne)
{
    record("DoPlay");
    // The second call under the same name replaces the first before its timer fires, so only the
    // second arguments arrive.
    queue.DeferCall("DoPlay", "DoPlay|--|/first.wav|--|True|--|False", 1);
    queue.DeferCall("DoPlay", "DoPlay|--|/second.wav|--|False|--|True", 1);
    waitForRun("DoPlay");
    ASSERT_EQ(runs.value("DoPlay").size(), 1);
    EXPECT_EQ(runs.value("DoPlay").first(), QStringList({"/second.wav", "False", "True"}));
}

TEST_F(DeferredQueueTest, StateBurstIsReportedOnceWithTheLaterState)
{
    record("NotifyState");
    // Delays long enough that a loaded machine still replaces the first before it is due.
    queue.DeferCall("NotifyState", "NotifyState|--|5|--|Calling", 400);
    // The pause lets the event loop turn between the two calls, so replacement is tested with the
    // first entry already waiting, not only back to back.
    pumpWait(20);
    queue.DeferCall("NotifyState", "NotifyState|--|8|--|Conversation", 400);
    waitForRun("NotifyState");
    ASSERT_EQ(runs.value("NotifyState").size(), 1);
    EXPECT_EQ(runs.value("NotifyState").first(), QStringList({"8", "Conversation"}));
}

TEST_F(DeferredQueueTest, DifferentNamesAreIndependent)
{
    record("DoPlay");
    record("CallTo");
    record("NotifyState");
    // Entries under different names never replace one another, whatever their delays.
    queue.DeferCall("NotifyState", "NotifyState|--|2|--|Ready", 50);
    queue.DeferCall("DoPlay", "DoPlay|--|/a.wav|--|True|--|False", 1);
    queue.DeferCall("CallTo", "CallTo|--|10086", 1);
    waitForRun("NotifyState");
    waitForRun("DoPlay");
    waitForRun("CallTo");
    EXPECT_EQ(runs.value("DoPlay").size(), 1);
    EXPECT_EQ(runs.value("CallTo"), QList<QStringList>({{"10086"}}));
    EXPECT_EQ(runs.value("NotifyState"), QList<QStringList>({{"2", "Ready"}}));
}

TEST_F(DeferredQueueTest, CancelDeferredDropsThePendingEntry)
{
    record("DoPlay");
    record("CallTo");
    queue.DeferCall("DoPlay", "DoPlay|--|/a.wav|--|True|--|False", 1);
    queue.DeferCall("CallTo", "CallTo|--|10086", 1);
    // Cancelling right after scheduling removes the entry before its timer fires, while the other
    // name still runs.
    queue.CancelDeferred("DoPlay");
    EXPECT_FALSE(queue.isPending("DoPlay"));
    waitForRun("CallTo");
    EXPECT_FALSE(runs.contains("DoPlay"));
    EXPECT_EQ(runs.value("CallTo").size(), 1);
}

TEST_F(DeferredQueueTest, CancelOfUnknownNameDoesNothing)
{
    record("CallTo");
    queue.DeferCall("CallTo", "CallTo|--|10086", 1);
    // Names match exactly, so the lower-case name cancels nothing and the pending entry still runs
    // once.
    queue.CancelDeferred("NeverScheduled");
    queue.CancelDeferred("callto");
    EXPECT_FALSE(queue.isPending("NeverScheduled"));
    EXPECT_TRUE(queue.isPending("CallTo"));
    waitForRun("CallTo");
    EXPECT_EQ(runs.value("CallTo"), QList<QStringList>({{"10086"}}));
}

TEST_F(DeferredQueueTest, CancelAllThenDeferAgainRunsNormally)
{
    record("DoPlay");
    record("CallTo");
    queue.DeferCall("DoPlay", "DoPlay|--|/a.wav|--|True|--|False", 1);
    queue.DeferCall("CallTo", "CallTo|--|10086", 1);
    // Everything pending is dropped; the settle wait shows that no timer fires afterwards.
    queue.CancelAllDeferred();
    EXPECT_FALSE(queue.isPending("DoPlay"));
    EXPECT_FALSE(queue.isPending("CallTo"));
    pumpWait(kSettleMs);
    EXPECT_TRUE(runs.isEmpty());

    // The queue is still usable after everything was cancelled.
    queue.DeferCall("CallTo", "CallTo|--|10010", 1);
    waitForRun("CallTo");
    EXPECT_EQ(runs.value("CallTo"), QList<QStringList>({{"10010"}}));
    EXPECT_FALSE(runs.contains("DoPlay"));
}

TEST_F(DeferredQueueTest, EntryMayScheduleItselfAgain)
{
    // The cloud state poll re-queues itself with one try less until none is left.
    QList<QStringList> polls;
    // The handler calls DeferCall from inside its own run; tries left counts down from 2, giving
    // three runs in all, with 2, 1 and 0.
    queue.registerEntry("MHCheckState", [&](const QStringList& args) {
        polls.append(args);
        const int triesLeft = args.value(1).toInt();
        if (triesLeft > 0)
            queue.DeferCall("MHCheckState",
                            DeferredQueue::entryText("MHCheckState", {args.value(0), QString::number(triesLeft - 1), "1000"}),
                            1);
    });
    // The first argument is carried through unchanged; the second is the number of tries left.
    queue.DeferCall("MHCheckState", "MHCheckState|--|5,8|--|2|--|1000", 1);
    interruptibleWait(kRunWithinMs, [&] { return polls.size() >= 3; });
    pumpWait(kSettleMs);
    ASSERT_EQ(polls.size(), 3);
    EXPECT_EQ(polls[0], QStringList({"5,8", "2", "1000"}));
    EXPECT_EQ(polls[2], QStringList({"5,8", "0", "1000"}));
}

TEST_F(DeferredQueueTest, UnknownNameShowsConfigurationError)
{
    record("DoPlay");
    // Counting from here keeps lines written by earlier tests out of the check.
    const qsizetype before = ScreenLog::instance().lines().size();
    // Names compare with case: "doplay" is not "DoPlay".
    queue.DeferCall("doplay", "doplay|--|/a.wav", 1);
    interruptibleWait(kRunWithinMs, [&] { return ScreenLog::instance().lines().size() > before; });
    pumpWait(kSettleMs);

    const QStringList lines = ScreenLog::instance().lines().mid(before);
    ASSERT_EQ(lines.size(), 1);
    // The shown line is a time stamp of hours, minutes, seconds and one to three millisecond
    // digits, followed by the message.
    const QRegularExpression shown(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d:\\d{1,3} 延后调用配置错误$"));
    EXPECT_TRUE(shown.match(lines.first()).hasMatch()) << lines.first().toStdString();
    EXPECT_TRUE(runs.isEmpty());
}

TEST_F(DeferredQueueTest, UnknownEntryTextUnderKnownTimerName)
{
    // The name inside the text decides what runs.
    record("DoPlay");
    const qsizetype before = ScreenLog::instance().lines().size();
    // The timer name has a handler but the name in the text does not, so the same error line
    // appears and nothing runs.
    queue.DeferCall("DoPlay", "NoSuchEntry|--|x", 1);
    interruptibleWait(kRunWithinMs, [&] { return ScreenLog::instance().lines().size() > before; });
    pumpWait(kSettleMs);
    ASSERT_EQ(ScreenLog::instance().lines().size(), before + 1);
    EXPECT_TRUE(ScreenLog::instance().lines().last().endsWith(QString::fromUtf8("延后调用配置错误")));
    EXPECT_TRUE(runs.isEmpty());
}
