// The main window on a display of its own, over a line played by the voice-box simulator: it
// shows each state of the line, and its dial box dials as "makeCall" does. A picture of the
// window in each state is kept under the build folder's test-output/main_window/.
#include "harness/line_sim.h"
#include "harness/service_harness.h"
#include "harness/x_display.h"

#include <QDir>
#include <QImage>
#include <gtest/gtest.h>

using namespace e2e;

namespace {

// Drives the main window on a test display against the line simulator, stepping the simulated line
// through its states and saving one screenshot per state. SetUp starts the service with the window
// shown and the simulator's port in its environment, connects a client, and waits until exactly
// one "orvbox" window is visible. The helpers then act either through the client (requests,
// awaited state frames) or through the simulator (commands that must answer OK). picture keeps the
// last image taken and waits for one that differs from it, so pictures must be taken in the order
// the states appear.
QString pictureFolder()
{
    const QString folder = QStringLiteral(ORV_TEST_OUTPUT_DIR) + QStringLiteral("/main_window");
    // mkpath also creates missing parents and succeeds when the folder already exists, so every
    // call returns a folder that exists.
    QDir().mkpath(folder);
    return folder;
}

class MainWindowOnDisplay : public DisplayTest {
protected:
    void SetUp() override
    {
        DisplayTest::SetUp();
        // When the display base class skipped the test or failed fatally, nothing more is started,
        // and the test body runs without a service.
        if (IsSkipped() || HasFatalFailure())
            return;
        putOnDisplay(service);
        // Set before the start below so the started process gets the simulator's port in its
        // environment.
        service.setEnvironment(QStringLiteral("ORVBOX_LINESIM_PORT"), QString::number(sim.port()));
        ASSERT_TRUE(service.startOnFreePort({QStringLiteral("--c=show")}));
        ASSERT_TRUE(client.connectTo(service.port()));
        // window is rewritten on every poll, so once exactly one window is visible it holds that
        // window's id; with none visible, value(0) gives an empty string.
        ASSERT_TRUE(waitFor([&] {
            const QStringList shown = x.visibleWindows(QStringLiteral("orvbox"));
            window = shown.value(0);
            return shown.size() == 1;
        }, 10000));
    }

    void detectTheBox()
    {
        client.request(QStringLiteral("checkDevice"), 1, "{\"n\":2}");
        // The state-7 frame is waited for but not asserted; it is only printed, together with the
        // day log, if state 2 never arrives.
        const QString seven = client.frameContaining(QStringLiteral("\"state\":7"), 8000);
        ASSERT_FALSE(client.frameContaining(QStringLiteral("\"state\":2"), 5000).isEmpty()) << seven.toStdString() << folder.dayLog().toStdString();
    }

    // An ASSERT inside a void helper returns only from the helper, so the calling test goes on
    // after a failed command.
    void simulate(const QString& command) { ASSERT_EQ(sim.command(command), QStringLiteral("OK")) << command.toStdString(); }

    void expectState(int state)
    {
        ASSERT_FALSE(client.frameContaining(QStringLiteral("\"state\":%1").arg(state), 10000).isEmpty()) << "state " << state;
    }

    // A picture of the window once it shows something new, kept under the name.
    QImage picture(const QString& name)
    {
        const QString path = pictureFolder() + QLatin1Char('/') + name + QStringLiteral(".png");
        QImage image;
        // Polls until a screenshot loads and differs from the previous picture, for up to 5 s; the
        // result of waitFor is ignored, so on timeout the last attempt, null or unchanged, is
        // returned and the checks at the end of the test report it.
        waitFor([&] {
            image = x.screenshot(window, path) ? QImage(path) : QImage();
            return !image.isNull() && image != mLast;
        }, 5000);
        // Becomes the baseline that the next call's picture must differ from.
        mLast = image;
        return image;
    }

    // Declared before service because service is built from folder, and members are constructed in
    // declaration order.
    ProgramFolder folder{true};
    LineSim sim{freePort()};
    ServiceProcess service{folder};
    Client client;
    QString window;
    QImage mLast;
};

} // namespace

TEST_F(MainWindowOnDisplay, EachLineStateIsShownAndKeptAsAPicture)
{
    QList<QImage> pictures;
    pictures << picture(QStringLiteral("state-0-Initializing"));
    detectTheBox();
    pictures << picture(QStringLiteral("state-2-Ready"));
    simulate(QStringLiteral("ring 13912345678"));
    expectState(6);
    pictures << picture(QStringLiteral("state-6-Ring"));
    simulate(QStringLiteral("ringstop"));
    expectState(2);

    // Without a handset plugged in the call waits for the handset to be lifted.
    simulate(QStringLiteral("policy noanswer"));
    simulate(QStringLiteral("mic out"));
    client.request(QStringLiteral("makeCall"), 2, "{\"to\":\"010-87654321\"}");
    expectState(3);
    pictures << picture(QStringLiteral("state-3-WaitOffHook"));
    simulate(QStringLiteral("handset up"));
    expectState(5);
    pictures << picture(QStringLiteral("state-5-Calling"));
    simulate(QStringLiteral("answer"));
    expectState(8);
    pictures << picture(QStringLiteral("state-8-Conversation"));
    client.request(QStringLiteral("hangUp"), 3);
    expectState(2);
    simulate(QStringLiteral("handset down"));
    // Frames left over from the hang-up are drained for 500 ms, so the state-4 wait below sees
    // only what lifting the handset brings.
    client.drain(500);

    // Off hook with nothing dialled.
    simulate(QStringLiteral("handset up"));
    expectState(4);
    pictures << picture(QStringLiteral("state-4-Offhook"));

    // Each of the seven pictures must load, have the first picture's size and differ from every
    // earlier one, which gives 21 pairs compared.
    for (int i = 0; i < pictures.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_FALSE(pictures[i].isNull());
        EXPECT_EQ(pictures[i].size(), pictures[0].size()) << "the window keeps its first size";
        for (int j = 0; j < i; ++j)
            EXPECT_NE(pictures[i], pictures[j]) << "pictures " << j << " and " << i << " show the same";
    }
}

TEST_F(MainWindowOnDisplay, TheDialBoxDialsLikeMakeCall)
{
    detectTheBox();
    simulate(QStringLiteral("policy noanswer"));
    // --sync makes xdotool wait until the window really has focus, so the typed keys go to it.
    x.run(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
    // 50 ms between keys, then Return dials what was typed.
    x.run(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("50"), QStringLiteral("10086")});
    x.run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Return")});
    // With the noanswer policy the call stays at state 5, and the simulator reports the digits it
    // received, which must be exactly the ones typed.
    expectState(5);
    EXPECT_EQ(sim.statusField(QStringLiteral("dialled")), QStringLiteral("10086"));
}
