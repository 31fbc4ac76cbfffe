/*
 * Drives NotifyWebAppPort and PostToWebApp against FakeWebApp, a local HTTP server that answers
 * with scripted statuses and records each request it saw. Port notices are expected to be tried up
 * to three times about a second apart, with each failure traced in the day log, which LogTail
 * reads back from the point a test began; action notices go once and their status is not checked.
 * The notifier calls block while pumping the Qt event loop, so timers set before them fire during
 * their waits, which is how the reentrant cases are staged. FormEncode is checked on its own
 * table.
 */
#include "host/web_app_notifier.h"
#include "qt_app.h"
#include "tests/common/fake_web_app.h"

#include "base/log.h"
#include "base/process_state.h"
#include "base/startup.h"
#include "base/waits.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>

using namespace orv::webapp;
using namespace testweb;

namespace {

// The port announced in the notice body; nothing listens on it in these tests.
constexpr int kServicePort = 30358;

// The texts of the day-log lines written since construction (after date and revision).
class LogTail {
public:
    // The comma expression flushes the day log before its size is taken, so lines still buffered
    // from earlier tests fall before the start offset instead of after it.
    LogTail() : mFrom((DayLog::instance().flush(), QFile(DayLog::instance().path()).size())) {}

    QStringList lines() const
    {
        // Flushing again makes the lines written by the call under test reach the file before it
        // is read.
        DayLog::instance().flush();
        QFile file(DayLog::instance().path());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        file.seek(mFrom);
        QStringList texts;
        for (const QByteArray& raw : file.readAll().split('\n')) {
            // trimmed() also strips the CR of CRLF line ends; section() keeps everything from the
            // third tab-separated field on, so tabs inside a message survive.
            const QString line = QString::fromUtf8(raw).trimmed();
            if (!line.isEmpty())
                texts.append(line.section(QLatin1Char('\t'), 2));
        }
        return texts;
    }

    // Matching on a prefix keeps unrelated log output from disturbing the counts.
    QStringList linesStartingWith(const QString& prefix) const
    {
        QStringList found;
        for (const QString& line : lines())
            if (line.startsWith(prefix))
                found.append(line);
        return found;
    }

private:
    qint64 mFrom;
};

// Expected text of one failed attempt that got an HTTP status, with the web app's port and that
// status filled in.
QString httpErrorLine(int webPort, int status)
{
    return QStringLiteral("通知协商端口失败，服务端口%1，返回Http错误:%2").arg(webPort).arg(status);
}

// Start of a failure line for an attempt that got no HTTP reply; the error description after it
// varies, so tests match only this prefix.
QString noReplyPrefix(int webPort)
{
    return QStringLiteral("通知协商端口失败，服务端口%1，返回错误:").arg(webPort);
}

QByteArray phoneboxBody()
{
    return "act=phonebox&data=127.0.0.1:" + QByteArray::number(kServicePort);
}

class WebAppNotifierTest : public ::testing::Test {
protected:
    // Runs once for the suite: the notifier needs a Qt application for its sockets and timers and
    // the day log for its traces.
    static void SetUpTestSuite()
    {
        ensureQtApp();
        ensureDayLog();
    }

    // The quitting flag is shared process state; clearing it keeps each test from inheriting
    // whatever another test left.
    void SetUp() override { processState().quitting = false; }
};

TEST_F(WebAppNotifierTest, WebAppAnswering200FirstGetsOneWellFormedPortNotice)
{
    // The scripted statuses answer the requests in turn and the last one keeps answering, which
    // the three 500 replies of the next test depend on.
    FakeWebApp app({200});
    LogTail log;

    // Returns only when the notice is over, which the request counts right after rely on.
    NotifyWebAppPort(app.port(), kServicePort);

    ASSERT_EQ(app.requests().size(), 1);
    const HttpRequestSeen& request = app.requests().first();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/");
    EXPECT_EQ(request.body, phoneboxBody());
    // Each header comes back as a list so a duplicate would show; exactly one Content-Length,
    // equal to the body size, is required.
    EXPECT_EQ(request.header("Content-Length"),
              QList<QByteArray>{QByteArray::number(phoneboxBody().size())});
    EXPECT_EQ(request.header("Content-Type"),
              QList<QByteArray>{"application/x-www-form-urlencoded"});
    EXPECT_TRUE(log.linesStartingWith(QStringLiteral("通知协商端口失败")).isEmpty());
}

TEST_F(WebAppNotifierTest, WebAppAnswering500IsTriedThreeTimesAboutASecondApart)
{
    FakeWebApp app({500});
    LogTail log;

    NotifyWebAppPort(app.port(), kServicePort);

    const QList<HttpRequestSeen>& requests = app.requests();
    ASSERT_EQ(requests.size(), 3);
    for (const HttpRequestSeen& request : requests)
        EXPECT_EQ(request.body, phoneboxBody());
    // atMs is when the fake server saw each request, so these gaps measure the wait between
    // attempts.
    EXPECT_GE(requests[1].atMs - requests[0].atMs, 1000);
    EXPECT_GE(requests[2].atMs - requests[1].atMs, 1000);
    const QString line = httpErrorLine(app.port(), 500);
    EXPECT_EQ(log.linesStartingWith(QStringLiteral("通知协商端口失败")),
              (QStringList{line, line, line}));
}

TEST_F(WebAppNotifierTest, NoticeStopsAtTheFirst200)
{
    FakeWebApp app({503, 200, 200});
    LogTail log;

    NotifyWebAppPort(app.port(), kServicePort);

    // The third scripted 200 is never asked for: the first 200 ends the retries.
    EXPECT_EQ(app.requests().size(), 2);
    EXPECT_EQ(log.linesStartingWith(QStringLiteral("通知协商端口失败")),
              QStringList{httpErrorLine(app.port(), 503)});
}

TEST_F(WebAppNotifierTest, SilentWebAppGivesThreeBoundedFailedAttempts)
{
    // kNoAnswer keeps the connection open without replying, so each attempt has to end by its own
    // timeout for the call to return.
    FakeWebApp app({kNoAnswer});
    LogTail log;

    NotifyWebAppPort(app.port(), kServicePort);

    EXPECT_EQ(app.requests().size(), 3);
    const QStringList failures = log.linesStartingWith(QStringLiteral("通知协商端口失败"));
    ASSERT_EQ(failures.size(), 3);
    for (const QString& failure : failures) {
        EXPECT_TRUE(failure.startsWith(noReplyPrefix(app.port()))) << failure.toStdString();
        // The failure must carry text after the prefix, the description of the socket error.
        EXPECT_GT(failure.size(), noReplyPrefix(app.port()).size()) << "no error description";
    }
}

TEST_F(WebAppNotifierTest, RefusedConnectionIsTracedWithTheErrorDescription)
{
    int closedPort = 0;
    {
        // Listening on port 0 picks a free local port; leaving the block closes the server, so
        // connections to that port are refused.
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        closedPort = probe.serverPort();
    }
    LogTail log;

    NotifyWebAppPort(closedPort, kServicePort);

    const QStringList failures = log.linesStartingWith(QStringLiteral("通知协商端口失败"));
    ASSERT_EQ(failures.size(), 3);
    for (const QString& failure : failures)
        EXPECT_TRUE(failure.startsWith(noReplyPrefix(closedPort))) << failure.toStdString();
}

TEST_F(WebAppNotifierTest, NoticeRequestedDuringARunningNoticeIsDropped)
{
    FakeWebApp app({500, 200});
    // Fires inside the first attempt's wait, as a click on the debug button would.
    QTimer::singleShot(0, [&app] { NotifyWebAppPort(app.port(), kServicePort); });

    // The first attempt gets 500 and its retry 200, so exactly two requests prove the nested call
    // sent none of its own.
    NotifyWebAppPort(app.port(), kServicePort);

    EXPECT_EQ(app.requests().size(), 2);
}

TEST_F(WebAppNotifierTest, ActionNoticeIsOneCallRequestWithTheTextUnchanged)
{
    FakeWebApp app({500});
    // PostToWebApp takes its port from the startup settings rather than from an argument.
    startupBeforeStart().webAppPort = app.port();
    LogTail log;

    PostToWebApp(QStringLiteral("{phone:\"13800138000\"}"));

    ASSERT_EQ(app.requests().size(), 1);
    const HttpRequestSeen& request = app.requests().first();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/");
    // The text goes after "data=" exactly as it came, with no quoting added.
    EXPECT_EQ(request.body, "act=call&data={phone:\"13800138000\"}");
    EXPECT_EQ(request.header("Content-Type"),
              QList<QByteArray>{"application/x-www-form-urlencoded"});
    // Not retried and not traced: the status of an action notice is not examined.
    pumpWait(1100);
    // The 1100 ms wait outlasts the one-second gap between port-notice attempts, so a retry would
    // have shown by now.
    EXPECT_EQ(app.requests().size(), 1);
    EXPECT_TRUE(log.linesStartingWith(QStringLiteral("通知协商端口失败")).isEmpty());
}

TEST_F(WebAppNotifierTest, ActionNoticeDuringAPortNoticeRunsOnItsOwn)
{
    FakeWebApp app({200});
    startupBeforeStart().webAppPort = app.port();
    bool posted = false;
    // Two servers keep the port notice and the action notice apart, so each count belongs to one
    // of them.
    FakeWebApp portApp({200});
    QTimer::singleShot(0, [&] {
        PostToWebApp(QStringLiteral("{clipboard:false}"));
        posted = true;
    });

    NotifyWebAppPort(portApp.port(), kServicePort);

    // The action notice ran and returned inside the port notice's wait instead of being dropped as
    // a second port notice would be.
    EXPECT_TRUE(posted);
    ASSERT_EQ(app.requests().size(), 1);
    EXPECT_EQ(app.requests().first().body, "act=call&data={clipboard:false}");
    EXPECT_EQ(portApp.requests().size(), 1);
}

struct EncodeCase {
    const char* name;
    QString text;
    QString encoded;
};

TEST(WebAppFormEncode, KeepsAsciiAndPercentEncodesUtf8InUpperCase)
{
    // Printable ASCII, including space, tab, percent and plus, passes unchanged; anything above
    // 127 becomes its UTF-8 bytes in upper-case percent hex, and a character outside the BMP
    // becomes one four-byte sequence rather than two surrogates.
    const QList<EncodeCase> cases = {
        {"empty", QString(), QString()},
        {"port body", QStringLiteral("act=phonebox&data=127.0.0.1:30358"),
         QStringLiteral("act=phonebox&data=127.0.0.1:30358")},
        {"brace notation", QStringLiteral("{sms:\"10086\"}"), QStringLiteral("{sms:\"10086\"}")},
        {"space, tab, percent, plus", QStringLiteral("a b\t%+/?#"), QStringLiteral("a b\t%+/?#")},
        {"chinese", QStringLiteral("中文"), QStringLiteral("%E4%B8%AD%E6%96%87")},
        {"mixed", QStringLiteral("act=call&data=拨号"),
         QStringLiteral("act=call&data=%E6%8B%A8%E5%8F%B7")},
        {"latin-1 above 127", QStringLiteral("é"), QStringLiteral("%C3%A9")},
        {"outside the BMP", QString::fromUcs4(U"\U0001F600"), QStringLiteral("%F0%9F%98%80")},
    };
    for (const EncodeCase& c : cases)
        EXPECT_EQ(FormEncode(c.text), c.encoded) << c.name;
}

} // namespace
