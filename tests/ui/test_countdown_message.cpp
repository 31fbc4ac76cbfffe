// The warning window that closes itself: its button counts the seconds down and closes it.
#include "ui/countdown_message.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QPointer>
#include <QPushButton>
#include <gtest/gtest.h>

namespace {

// One application object for the binary, on Qt's offscreen platform: no display is needed.
class WidgetsEnvironment : public ::testing::Environment {
public:
    // Returns early when an application object already exists, so it is reused rather than
    // duplicated. The platform variable is set first because QApplication picks its platform
    // plugin when it is constructed.
    void SetUp() override
    {
        if (QCoreApplication::instance())
            return;
        qputenv("QT_QPA_PLATFORM", "offscreen");
        new QApplication(mArgc, mArgv);
    }

private:
    // QApplication keeps references to argc and argv, so they are members of this environment
    // object and not locals of SetUp; the name is a writable array because argv holds plain char
    // pointers.
    int mArgc = 1;
    char mName[9] = "ui_tests";
    char* mArgv[2] = {mName, nullptr};
};

// Registering through a namespace-scope initializer adds the environment before any test runs; the
// constant exists only to force that call.
[[maybe_unused]] ::testing::Environment* const kWidgets = ::testing::AddGlobalTestEnvironment(new WidgetsEnvironment);

// Pumps the event loop, waiting at most 50 ms per round for new events, until done holds or the
// deadline passes. done is checked once more at the end, so a condition met in the last round
// still counts; with 5000 ms an idle loop makes about a hundred rounds.
bool runUntil(const std::function<bool()>& done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    return done();
}

QString buttonText(CountdownMessage& message)
{
    // Takes the first push button found among the message's children, which these tests treat as
    // the countdown button.
    return message.findChild<QPushButton*>()->text();
}

} // namespace

TEST(CountdownMessage, CountsDownOnceASecondAndClosesItselfAtZero)
{
    QPointer<CountdownMessage> message = new CountdownMessage(QStringLiteral("orvbox"), QStringLiteral("sip帐户登录失败！"), 2);
    message->show();
    EXPECT_EQ(buttonText(*message), QStringLiteral("关闭(2)"));
    // The null check keeps the condition false, rather than calling through a dangling pointer, if
    // the window is already gone.
    ASSERT_TRUE(runUntil([&] { return message && message->secondsLeft() == 1; }, 5000));
    EXPECT_EQ(buttonText(*message), QStringLiteral("关闭(1)"));
    // Closed and gone: it deletes itself.
    EXPECT_TRUE(runUntil([&] { return message.isNull(); }, 5000));
}

TEST(CountdownMessage, ThePressedButtonClosesItAtOnce)
{
    QPointer<CountdownMessage> message = new CountdownMessage(QStringLiteral("orvbox"), QStringLiteral("text"), 20);
    message->show();
    // The click is delivered at once, but the pointer is then polled with events pumped, so a
    // deletion posted to the event loop also counts.
    message->findChild<QPushButton*>()->click();
    EXPECT_TRUE(runUntil([&] { return message.isNull(); }, 2000));
}

TEST(CountdownMessage, ANonPositiveTimeStillShowsItForASecond)
{
    QPointer<CountdownMessage> message = new CountdownMessage(QStringLiteral("orvbox"), QStringLiteral("text"), 0);
    // A count of zero is raised to one before the window is shown, so the label already reads one
    // second.
    EXPECT_EQ(buttonText(*message), QStringLiteral("关闭(1)"));
    message->show();
    EXPECT_TRUE(runUntil([&] { return message.isNull(); }, 5000));
}
