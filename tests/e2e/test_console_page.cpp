// The console page in a real browser (headless Chromium), driven as a user clicks it: served by
// the service to an allowed origin it runs a call on the simulated line; served by another site
// it is refused.
#include "harness/dev_tools.h"
#include "harness/line_sim.h"
#include "harness/service_harness.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>

using namespace e2e;

namespace {

// Where the screenshot is kept for a person to look at: build/tests/artifacts/.
QString artifactPath(const QString& name)
{
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/artifacts");
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name;
}

// A site on another port of 127.0.0.1 that serves one page to every request.
class OtherSite {
public:
    explicit OtherSite(const QByteArray& page)
    {
        mServer.listen(QHostAddress::LocalHost);
        QObject::connect(&mServer, &QTcpServer::newConnection, [this, page] {
            while (QTcpSocket* s = mServer.nextPendingConnection()) {
                QObject::connect(s, &QTcpSocket::readyRead, s, [s, page] {
                    s->readAll();
                    s->write("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nConnection: close\r\n"
                             "Content-Length: " + QByteArray::number(page.size()) + "\r\n\r\n" + page);
                    s->disconnectFromHost();
                });
                QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/").arg(mServer.serverPort()); }

private:
    QTcpServer mServer;
};

QString byId(const char* id)
{
    return QStringLiteral("document.getElementById('%1')").arg(QLatin1String(id));
}

QString lineStateIs(int state)
{
    return byId("state") + QStringLiteral(".dataset.state === '%1'").arg(state);
}

class ConsolePage : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder.write(QStringLiteral("config.ini"),
                     QStringLiteral("webSocketOrigins=%1\r\nwebSocketConsole=true\r\n").arg(allowedOrigins()).toUtf8());
        service.setEnvironment(QStringLiteral("ORVBOX_LINESIM_PORT"), QString::number(sim.port()));
        ASSERT_TRUE(service.startOnFreePort({QStringLiteral("--ws=%1").arg(wsPort)}));
        ASSERT_TRUE(browser.start()) << browser.error().toStdString();
    }

    // The page's own origin, when the service serves it, is the only one allowed.
    virtual QString allowedOrigins() const { return QStringLiteral("http://127.0.0.1:%1").arg(wsPort); }

    // Types into a field of the page.
    void type(const char* id, const QString& text)
    {
        browser.evaluate(byId(id) + QStringLiteral(".value = '%1'").arg(text));
    }

    void click(const char* id) { browser.evaluate(byId(id) + QStringLiteral(".click()")); }

    // The page as shown now, kept under the name for a person to look at.
    void keepScreenshot(const QString& name)
    {
        const QByteArray png = browser.screenshot();
        ASSERT_TRUE(png.startsWith("\x89PNG")) << browser.error().toStdString();
        QFile shot(artifactPath(name));
        ASSERT_TRUE(shot.open(QIODevice::WriteOnly));
        shot.write(png);
    }

    ProgramFolder folder{true};
    LineSim sim{freePort()};
    int wsPort = freePort();
    ServiceProcess service{folder};
    Browser browser;
};

} // namespace

TEST_F(ConsolePage, ServedByTheServiceItPlacesACallOnTheLine)
{
    ASSERT_TRUE(browser.navigate(QStringLiteral("http://127.0.0.1:%1/").arg(wsPort))) << browser.error().toStdString();
    click("connect");
    ASSERT_TRUE(browser.waitUntil(byId("link") + QStringLiteral(".textContent === 'connected'")));
    // The handshake and login were answered: the version arrived in the log.
    EXPECT_TRUE(browser.waitUntil(byId("log") + QStringLiteral(".textContent.includes('\"version\"')")));

    click("detect");
    ASSERT_TRUE(browser.waitUntil(lineStateIs(2), 15000)) << "the simulated voice box is detected";
    EXPECT_TRUE(browser.evaluate(byId("log") + QStringLiteral(".textContent.includes('\"state\":7, \"serial\":10001')")).toBool());

    // The far party answers when the test says so, not on a timer.
    ASSERT_EQ(sim.command(QStringLiteral("policy noanswer")), QStringLiteral("OK"));
    type("number", QStringLiteral("13800138000"));
    click("dial");
    ASSERT_TRUE(browser.waitUntil(lineStateIs(5), 15000));
    EXPECT_EQ(sim.statusField(QStringLiteral("dialled")), QStringLiteral("13800138000"));
    ASSERT_EQ(sim.command(QStringLiteral("answer")), QStringLiteral("OK"));
    ASSERT_TRUE(browser.waitUntil(lineStateIs(8), 10000));
    EXPECT_EQ(browser.evaluate(byId("state") + QStringLiteral(".textContent")).toString(),
              QStringLiteral("8 Conversation 13800138000"));

    type("digits", QStringLiteral("12#"));
    click("sendDtmf");
    EXPECT_TRUE(waitFor([&] { return sim.statusField(QStringLiteral("sentdtmf")).contains(QStringLiteral("12#")); }));
    // One second of silence in the service's own format, played into the call.
    folder.write(QStringLiteral("hello.pcm"), QByteArray(16000, '\0'));
    type("file", folder.file(QStringLiteral("hello.pcm")));
    click("play");
    EXPECT_TRUE(browser.waitUntil(byId("log") + QStringLiteral(".textContent.includes('onStartPlay')")));

    ASSERT_NO_FATAL_FAILURE(keepScreenshot(QStringLiteral("console-in-call.png")));

    click("hangup");
    EXPECT_TRUE(browser.waitUntil(lineStateIs(2), 10000));
    EXPECT_TRUE(waitFor([&] { return folder.dayLog().contains(QStringLiteral("正在挂断当前电话, 去电号码:13800138000")); }));

    // An incoming call, answered from the page, once the hang-up is answered (request 6: on
    // connecting, the page asked for the line's state first).
    ASSERT_TRUE(browser.waitUntil(byId("log") + QStringLiteral(".textContent.includes('{\"type\":4,\"id\":6, \"code\":200')")));
    ASSERT_EQ(sim.command(QStringLiteral("ring 13912345678")), QStringLiteral("OK"));
    ASSERT_TRUE(browser.waitUntil(lineStateIs(6), 10000));
    click("answer");
    EXPECT_TRUE(browser.waitUntil(lineStateIs(8), 10000));
    EXPECT_EQ(browser.evaluate(byId("state") + QStringLiteral(".textContent")).toString(),
              QStringLiteral("8 Conversation 13912345678"));
    click("hangup");
    EXPECT_TRUE(browser.waitUntil(lineStateIs(2), 10000))
        << browser.evaluate(byId("log") + QStringLiteral(".textContent")).toString().right(1500).toStdString();
}

TEST_F(ConsolePage, ReloadedDuringACallItShowsTheCallAndWhatItMissed)
{
    const QString page = QStringLiteral("http://127.0.0.1:%1/").arg(wsPort);
    ASSERT_TRUE(browser.navigate(page)) << browser.error().toStdString();
    click("connect");
    ASSERT_TRUE(browser.waitUntil(byId("link") + QStringLiteral(".textContent === 'connected'")));
    click("detect");
    ASSERT_TRUE(browser.waitUntil(lineStateIs(2), 15000));
    ASSERT_EQ(sim.command(QStringLiteral("policy noanswer")), QStringLiteral("OK"));
    type("number", QStringLiteral("13800138000"));
    click("dial");
    ASSERT_TRUE(browser.waitUntil(lineStateIs(5), 15000));
    ASSERT_EQ(sim.command(QStringLiteral("answer")), QStringLiteral("OK"));
    ASSERT_TRUE(browser.waitUntil(lineStateIs(8), 10000));
    click("mute");
    ASSERT_TRUE(browser.waitUntil(byId("microphone") + QStringLiteral(".textContent === 'muted'")));
    EXPECT_EQ(sim.statusField(QStringLiteral("mic")), QStringLiteral("off"));

    // The CRM navigates away; meanwhile the far party presses a key. Then the page is back.
    ASSERT_TRUE(browser.navigate(QStringLiteral("about:blank")));
    ASSERT_EQ(sim.command(QStringLiteral("dtmf 9")), QStringLiteral("OK"));
    ASSERT_TRUE(browser.navigate(page)) << browser.error().toStdString();
    ASSERT_TRUE(browser.waitUntil(byId("link") + QStringLiteral(".textContent === 'connected'")));
    ASSERT_TRUE(browser.waitUntil(lineStateIs(8), 5000));
    EXPECT_EQ(browser.evaluate(byId("state") + QStringLiteral(".textContent")).toString(),
              QStringLiteral("8 Conversation 13800138000"));
    EXPECT_EQ(browser.evaluate(byId("callNumber") + QStringLiteral(".textContent")).toString(), QStringLiteral("13800138000"));
    EXPECT_TRUE(browser.evaluate(byId("recording") + QStringLiteral(".textContent.includes('-1-13800138000.wav')")).toBool())
        << browser.evaluate(byId("recording") + QStringLiteral(".textContent")).toString().toStdString();
    EXPECT_TRUE(browser.evaluate(byId("callCid") + QStringLiteral(".textContent.startsWith('console-')")).toBool());
    EXPECT_TRUE(browser.waitUntil(QStringLiteral("[...document.querySelectorAll('#log .missed')].some("
                                                 "(e) => e.textContent.includes('\"dtmf\":\"9\"'))")))
        << browser.evaluate(byId("log") + QStringLiteral(".textContent")).toString().right(1500).toStdString();
    EXPECT_EQ(browser.evaluate(byId("microphone") + QStringLiteral(".textContent")).toString(), QStringLiteral("muted"));

    ASSERT_NO_FATAL_FAILURE(keepScreenshot(QStringLiteral("console-reloaded-in-call.png")));

    // The button the page shows after the reload unmutes.
    click("mute");
    ASSERT_TRUE(browser.waitUntil(byId("microphone") + QStringLiteral(".textContent === 'on'")));
    EXPECT_EQ(sim.statusField(QStringLiteral("mic")), QStringLiteral("line"));
    click("hangup");
    EXPECT_TRUE(browser.waitUntil(lineStateIs(2), 10000));
    EXPECT_EQ(browser.evaluate(byId("recording") + QStringLiteral(".textContent")).toString(), QStringLiteral("–"));
}

TEST_F(ConsolePage, ServedByAnotherSiteItIsRefused)
{
    // The same page, copied onto a site whose origin is not in the list.
    QFile source(QStringLiteral(ORV_SOURCE_DIR "/link/console/console.html"));
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    OtherSite site(source.readAll());
    ASSERT_TRUE(browser.navigate(site.url())) << browser.error().toStdString();
    type("url", QStringLiteral("ws://127.0.0.1:%1/").arg(wsPort));
    click("connect");
    ASSERT_TRUE(browser.waitUntil(byId("link") + QStringLiteral(".textContent.startsWith('closed')")));
    EXPECT_TRUE(browser.evaluate(byId("log") + QStringLiteral(".textContent.includes('connection failed')")).toBool());
    const QString origin = site.url().chopped(1);
    EXPECT_TRUE(waitFor([&] {
        return folder.dayLog().contains(QStringLiteral("WebSocket handshake refused, origin not in webSocketOrigins: ") + origin);
    }));
    EXPECT_FALSE(folder.dayLog().contains(QStringLiteral("(WebSocket, origin: ")));
    EXPECT_TRUE(service.running());
}

namespace {

// A developer who opens the page from disk allows the origin "null" explicitly.
class ConsolePageFromDisk : public ConsolePage {
protected:
    QString allowedOrigins() const override { return QStringLiteral("null"); }
};

} // namespace

TEST_F(ConsolePageFromDisk, ConnectsWhenNullIsAllowed)
{
    ASSERT_TRUE(browser.navigate(QStringLiteral("file://" ORV_SOURCE_DIR "/link/console/console.html")))
        << browser.error().toStdString();
    type("url", QStringLiteral("ws://127.0.0.1:%1/").arg(wsPort));
    click("connect");
    ASSERT_TRUE(browser.waitUntil(byId("link") + QStringLiteral(".textContent === 'connected'")));
    EXPECT_TRUE(waitFor([&] { return folder.dayLog().contains(QStringLiteral("(WebSocket, origin: null)")); }));
    click("detect");
    EXPECT_TRUE(browser.waitUntil(lineStateIs(2), 15000));
}
