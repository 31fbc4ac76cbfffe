#pragma once
#include <QJsonObject>
#include <QJsonValue>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QWebSocket>

namespace e2e {

// Headless Chromium from Debian, driven over its remote-debugging protocol: one page whose
// scripts the test runs, as a user's clicks would.
class Browser {
public:
    ~Browser();
    // Starts the browser and attaches to its first page; false (with the reason in error())
    // when either fails.
    bool start(int timeoutMs = 30000);
    bool navigate(const QString& url, int timeoutMs = 15000);
    // The value of a JavaScript expression in the page (promises are awaited); undefined
    // on an exception or no answer.
    QJsonValue evaluate(const QString& expression, int timeoutMs = 10000);
    // Waits until the expression is true in the page.
    bool waitUntil(const QString& expression, int timeoutMs = 10000);
    // A PNG of the page as it is shown now; empty on failure.
    QByteArray screenshot();
    QString error() const { return mError; }

private:
    // Sends a protocol command and returns its "result"; empty on an error or no answer.
    QJsonObject command(const QString& method, const QJsonObject& params = {}, int timeoutMs = 10000);
    QString pageDebuggerUrl(int port);

    QTemporaryDir mProfile;
    QProcess mProcess;
    QWebSocket mPage;
    QList<QJsonObject> mAnswers;
    int mNextId = 1;
    QString mError;
};

} // namespace e2e
