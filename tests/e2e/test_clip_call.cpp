// Select-to-dial on a display of its own: another program copies, the service offers its menu,
// the test presses the keys a user would, and the web application receives the choice.
#include "harness/service_harness.h"
#include "harness/x_display.h"
#include "tests/common/fake_web_app.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace e2e;

namespace {

const QString kWatcherOn = QStringLiteral("已开启剪贴板监控");
const QString kMenuCreated = QStringLiteral("PopMenu Created:");

class ClipCallOnDisplay : public DisplayTest {
protected:
    // Starts the service on the display, and waits until its watcher is on.
    void startService()
    {
        putOnDisplay(service);
        ASSERT_TRUE(service.startOnFreePort({QStringLiteral("--p=%1").arg(web.port())}));
        ASSERT_TRUE(waitFor([&] { return folder.dayLog().contains(kWatcherOn); }, 15000)) << folder.dayLog().toStdString();
    }

    // The "act=call" notices the web application received.
    QStringList callNotices() const
    {
        QStringList bodies;
        for (const testweb::HttpRequestSeen& r : web.requests()) {
            if (r.body.startsWith("act=call&"))
                bodies << QString::fromUtf8(r.body);
        }
        return bodies;
    }

    int menusShown() const { return folder.dayLog().count(kMenuCreated); }

    // Waits for the n-th menu to be on the screen and returns its window.
    QString menuOnScreen(int n)
    {
        QString id;
        waitFor([&] {
            const QRegularExpression created(QRegularExpression::escape(kMenuCreated) + QStringLiteral("(\\d+)"));
            auto it = created.globalMatch(folder.dayLog());
            for (int i = 0; i < n && it.hasNext(); ++i)
                id = it.next().captured(1);
            return menusShown() >= n && x.visibleWindows(QStringLiteral("orvbox")).contains(id);
        }, 10000);
        return id;
    }

    // Picks a menu item with the keyboard, as a user would: Down moves to the next item
    // (separators are skipped), Return chooses. Pressed again only while the menu still shows,
    // in case the first keys came before the menu took the keyboard.
    void choose(const QString& menu, int downs)
    {
        QStringList keys;
        for (int i = 0; i < downs; ++i)
            keys << QStringLiteral("Down");
        keys << QStringLiteral("Return");
        for (int attempt = 0; attempt < 5; ++attempt) {
            if (!x.visibleWindows(QStringLiteral("orvbox")).contains(menu))
                return;
            x.run(QStringLiteral("xdotool"), QStringList{QStringLiteral("key")} + keys);
            waitFor([&] { return !x.visibleWindows(QStringLiteral("orvbox")).contains(menu); }, 2000);
        }
    }

    testweb::FakeWebApp web{{200}};
    ProgramFolder folder;
    ServiceProcess service{folder};
    Client client;
};

} // namespace

TEST_F(ClipCallOnDisplay, EachMenuChoiceReachesTheWebApplication)
{
    startService();
    struct Case {
        QString copied;
        int downs;
        QString notice;
    };
    const Case cases[] = {
        {QStringLiteral("010-87654321"), 1, QStringLiteral("act=call&data={phone:\"01087654321\"}")},
        {QStringLiteral("13800138000"), 2, QStringLiteral("act=call&data={sms:\"13800138000\"}")},
        {QStringLiteral(" 0755-1234-5678\n"), 3, QStringLiteral("act=call&data={add:\"075512345678\"}")},
    };
    int shown = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.copied.toStdString());
        const int before = static_cast<int>(callNotices().size());
        x.copy(c.copied);
        const QString menu = menuOnScreen(++shown);
        ASSERT_FALSE(menu.isEmpty()) << folder.dayLog().toStdString();
        choose(menu, c.downs);
        ASSERT_TRUE(waitFor([&] { return callNotices().size() > before; }));
        // One notice, and nothing else follows it.
        waitFor([] { return false; }, 500);
        EXPECT_EQ(callNotices().mid(before), QStringList{c.notice});
    }
    EXPECT_EQ(folder.dayLog().count(QStringLiteral("Destroy PopMenu")), shown);
}

TEST_F(ClipCallOnDisplay, OnlyNumbersOfSevenToFourteenDigitsShowTheMenu)
{
    // The number on the clipboard when the watcher comes on shows no menu, dashes or not...
    x.copy(QStringLiteral("021-6543-2100"));
    startService();
    for (const QString& copied : {QStringLiteral("12345"), QStringLiteral("123456789012345"), QStringLiteral("hello"),
                                  QStringLiteral("1e5"), QStringLiteral("+12.5"), QStringLiteral("12,345,678")})
        x.copy(copied);
    // ...and copying it again later does. The copies are read in order, so once this menu
    // shows, none of the copies before it showed one.
    x.copy(QStringLiteral("02165432100"));
    const QString menu = menuOnScreen(1);
    ASSERT_FALSE(menu.isEmpty()) << folder.dayLog().toStdString();
    EXPECT_EQ(menusShown(), 1);
    // Cancel sends nothing.
    choose(menu, 5);
    waitFor([] { return false; }, 500);
    EXPECT_TRUE(callNotices().isEmpty()) << callNotices().join(QLatin1Char(' ')).toStdString();
}

TEST_F(ClipCallOnDisplay, TheRoutesAndTheMenuSwitchTheWatcher)
{
    startService();
    ASSERT_TRUE(client.connectTo(service.port()));
    const QString off = QStringLiteral("act=call&data={clipboard:false}");
    // On from the start: loading again makes no second watcher.
    client.request(QStringLiteral("loadClipCall"), 1);
    client.request(QStringLiteral("loadClipCall"), 2);
    ASSERT_FALSE(client.frameContaining(QStringLiteral("\"id\":2")).isEmpty());
    EXPECT_EQ(folder.dayLog().count(QStringLiteral("HookClipBoard")), 1);

    client.request(QStringLiteral("unloadClipCall"), 3);
    ASSERT_FALSE(client.frameContaining(QStringLiteral("\"id\":3")).isEmpty());
    EXPECT_EQ(callNotices(), QStringList{off});
    // Off already: nothing is sent.
    client.request(QStringLiteral("unloadClipCall"), 4);
    ASSERT_FALSE(client.frameContaining(QStringLiteral("\"id\":4")).isEmpty());
    waitFor([] { return false; }, 300);
    EXPECT_EQ(callNotices(), QStringList{off});
    EXPECT_EQ(folder.dayLog().count(QStringLiteral("UnHookClipBoard")), 1);

    // On again, one watcher: one copy shows one menu; its switch-off item turns it off.
    client.request(QStringLiteral("loadClipCall"), 5);
    client.request(QStringLiteral("loadClipCall"), 6);
    ASSERT_FALSE(client.frameContaining(QStringLiteral("\"id\":6")).isEmpty());
    x.copy(QStringLiteral("01012345678"));
    const QString menu = menuOnScreen(1);
    ASSERT_FALSE(menu.isEmpty()) << folder.dayLog().toStdString();
    choose(menu, 4);
    ASSERT_TRUE(waitFor([&] { return callNotices().size() == 2; }));
    EXPECT_EQ(callNotices().last(), off);
    EXPECT_TRUE(waitFor([&] { return folder.dayLog().contains(QStringLiteral("已关闭剪贴板监控")); }));

    // Off: a copied number shows nothing.
    x.copy(QStringLiteral("01087654321"));
    waitFor([] { return false; }, 1000);
    EXPECT_EQ(menusShown(), 1);
}

TEST_F(ClipCallOnDisplay, ClosingTheServiceTellsTheWebApplicationTheWatcherIsOff)
{
    startService();
    ASSERT_TRUE(client.connectTo(service.port()));
    client.request(QStringLiteral("close"), 1);
    ASSERT_TRUE(service.waitForExit(10000));
    EXPECT_EQ(service.exitCode(), 0);
    EXPECT_EQ(callNotices(), QStringList{QStringLiteral("act=call&data={clipboard:false}")});
}
