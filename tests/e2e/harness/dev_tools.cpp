/*
 * Drives a headless browser over its remote-debugging protocol. start launches it with a temporary
 * profile, reads the debugging port it chose, asks its HTTP endpoint for a page target and opens a
 * WebSocket to that page. command sends each request with a fresh id, and the message handler set
 * up in start files every answer in mAnswers; command then pumps the event loop until the answer
 * with its id shows up. navigate, evaluate, waitUntil and screenshot are all built on command, so
 * start must succeed before any of them is called.
 */
#include "harness/dev_tools.h"

#include "harness/service_harness.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QTcpSocket>

namespace e2e {

Browser::~Browser()
{
    // The socket is dropped first, then the process is killed with a bounded wait, so the
    // destructor returns within about five seconds even if the browser hangs.
    mPage.abort();
    if (mProcess.state() != QProcess::NotRunning) {
        mProcess.kill();
        mProcess.waitForFinished(5000);
    }
}

bool Browser::start(int timeoutMs)
{
    const QString chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
    if (chromium.isEmpty()) {
        mError = QStringLiteral("chromium is not installed (scripts/setup.sh installs it)");
        return false;
    }
    // Its console talks of the D-Bus it does not have; nothing a test needs.
    mProcess.setStandardOutputFile(QProcess::nullDevice());
    mProcess.setStandardErrorFile(QProcess::nullDevice());
    // Port 0 lets the browser pick a free debugging port, and the user data folder inside the
    // temporary profile keeps each Browser apart and puts the port file in a known place.
    mProcess.start(chromium, {QStringLiteral("--headless"), QStringLiteral("--no-sandbox"),
                              QStringLiteral("--disable-gpu"), QStringLiteral("--no-first-run"),
                              QStringLiteral("--disable-background-networking"),
                              QStringLiteral("--disable-component-update"), QStringLiteral("--disable-sync"),
                              QStringLiteral("--window-size=1000,900"),
                              QStringLiteral("--remote-debugging-port=0"),
                              QStringLiteral("--user-data-dir=") + mProfile.path(), QStringLiteral("about:blank")});
    // The browser writes the port it took into the profile folder.
    const QString portFile = mProfile.filePath(QStringLiteral("DevToolsActivePort"));
    int port = 0;
    // The file may not exist yet or may be half written, so it is reread until it holds a positive
    // port; a browser that has already exited ends the wait early instead of using up the whole
    // time-out.
    waitFor([&] {
        QFile file(portFile);
        if (file.open(QIODevice::ReadOnly))
            port = file.readLine().trimmed().toInt();
        return port > 0 || mProcess.state() == QProcess::NotRunning;
    }, timeoutMs);
    if (port <= 0) {
        mError = QStringLiteral("the browser did not open its debugging port");
        return false;
    }
    const QString url = pageDebuggerUrl(port);
    if (url.isEmpty()) {
        mError = QStringLiteral("the browser has no page to attach to");
        return false;
    }
    // Text that is not a JSON object parses to an empty object, which has no id and is dropped
    // like an event.
    QObject::connect(&mPage, &QWebSocket::textMessageReceived, [this](const QString& text) {
        const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
        // Answers carry the command's id; the protocol's own events are not needed here.
        if (message.contains(QStringLiteral("id")))
            mAnswers.append(message);
    });
    mPage.open(QUrl(url));
    // open only starts the handshake, so the connected state is polled through the event loop.
    if (!waitFor([this] { return mPage.state() == QAbstractSocket::ConnectedState; }, timeoutMs)) {
        mError = QStringLiteral("cannot connect to the page's debugger at ") + url;
        return false;
    }
    return true;
}

QString Browser::pageDebuggerUrl(int port)
{
    // GET /json/list: the targets, each page with its debugger's WebSocket address.
    QTcpSocket http;
    QByteArray response;
    http.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
    // The browser builds the debugger addresses from the Host it is sent.
    http.write("GET /json/list HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port)
               + "\r\nConnection: close\r\n\r\n");
    // Connection: close makes the browser end the stream after its reply, so reaching the
    // unconnected state means the whole response has been read.
    waitFor([&] {
        response += http.readAll();
        return http.state() == QAbstractSocket::UnconnectedState;
    }, 10000);
    const QJsonArray targets = QJsonDocument::fromJson(response.mid(response.indexOf("\r\n\r\n") + 4)).array();
    for (const QJsonValue& target : targets) {
        if (target[QStringLiteral("type")].toString() == QLatin1String("page"))
            return target[QStringLiteral("webSocketDebuggerUrl")].toString();
    }
    return QString();
}

QJsonObject Browser::command(const QString& method, const QJsonObject& params, int timeoutMs)
{
    // Ids start at 1 and grow with each command, so a late answer to an earlier command can never
    // be taken for this one.
    const int id = mNextId++;
    mPage.sendTextMessage(QString::fromUtf8(
        QJsonDocument(QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("method"), method},
                                  {QStringLiteral("params"), params}})
            .toJson(QJsonDocument::Compact)));
    QJsonObject answer;
    // Answers can arrive in any order, so the whole list is scanned and the match is removed; on a
    // time-out answer stays empty and the result is an empty object.
    waitFor([&] {
        for (qsizetype i = 0; i < mAnswers.size(); ++i) {
            if (mAnswers[i][QStringLiteral("id")].toInt() == id) {
                answer = mAnswers.takeAt(i);
                return true;
            }
        }
        return false;
    }, timeoutMs);
    if (answer.contains(QStringLiteral("error")))
        mError = method + QLatin1String(": ")
                 + QString::fromUtf8(QJsonDocument(answer[QStringLiteral("error")].toObject()).toJson());
    return answer[QStringLiteral("result")].toObject();
}

bool Browser::navigate(const QString& url, int timeoutMs)
{
    command(QStringLiteral("Page.navigate"), {{QStringLiteral("url"), url}}, timeoutMs);
    // Page.navigate answers before loading ends, so the page is polled for a finished document
    // whose address begins with the requested url, which the old page's finished state cannot
    // satisfy.
    return waitUntil(QStringLiteral("document.readyState === 'complete' && location.href.startsWith('%1')").arg(url),
                     timeoutMs);
}

QJsonValue Browser::evaluate(const QString& expression, int timeoutMs)
{
    const QJsonObject result = command(QStringLiteral("Runtime.evaluate"),
                                       {{QStringLiteral("expression"), expression},
                                        {QStringLiteral("returnByValue"), true},
                                        {QStringLiteral("awaitPromise"), true}},
                                       timeoutMs);
    // An exception and a missing answer both end as undefined, because an empty result has no
    // "result" object and its "value" lookup gives undefined.
    if (result.contains(QStringLiteral("exceptionDetails")))
        return QJsonValue(QJsonValue::Undefined);
    return result[QStringLiteral("result")].toObject()[QStringLiteral("value")];
}

bool Browser::waitUntil(const QString& expression, int timeoutMs)
{
    // The page is asked again every 50 ms: its state changes on the page's own events, which
    // the test cannot wait on directly.
    QDeadlineTimer deadline(timeoutMs);
    // The deadline is checked only after a false answer, so the expression is always evaluated at
    // least once.
    while (!evaluate(expression, timeoutMs).toBool()) {
        if (deadline.hasExpired())
            return false;
        // A condition that is never true makes waitFor a 50 ms pause that still lets events run.
        waitFor([] { return false; }, 50);
    }
    return true;
}

QByteArray Browser::screenshot()
{
    const QJsonObject result = command(QStringLiteral("Page.captureScreenshot"), {{QStringLiteral("format"), QStringLiteral("png")}});
    // The image arrives as base64 text in "data"; a failed command has no data and gives an empty
    // array.
    return QByteArray::fromBase64(result[QStringLiteral("data")].toString().toLatin1());
}

} // namespace e2e
