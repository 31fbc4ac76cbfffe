#include "host/web_app_notifier.h"

#include "base/log.h"
#include "base/process_state.h"
#include "base/startup.h"
#include "base/waits.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>

namespace orv::webapp {

QNetworkAccessManager* CreateHttpRequest()
{
    static QPointer<QNetworkAccessManager> http;
    if (http)
        return http;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return nullptr;
    // Owned by the application so that it goes before the event loop does.
    http = new QNetworkAccessManager(app);
    // Loopback only: a system proxy must never see these requests.
    http->setProxy(QNetworkProxy::NoProxy);
    return http;
}

PostResult postForm(QNetworkAccessManager* http, int port, const QString& body, int timeoutMs)
{
    PostResult result;
    if (!http) {
        result.sendError = QNetworkReply::UnknownNetworkError;
        return result;
    }
    const QByteArray data = body.toUtf8();
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port)));
    request.setHeader(QNetworkRequest::ContentLengthHeader, data.size());
    request.setRawHeader("CONTENT-TYPE", "application/x-www-form-urlencoded");
    // A plain HTTP/1.1 exchange: no upgrade offers, no following redirects elsewhere.
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);

    // The reply may be deleted while we wait (the manager goes with the application).
    QPointer<QNetworkReply> reply = http->post(request, data);
    if (!reply || (reply->isFinished() && reply->error() != QNetworkReply::NoError
                   && !reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())) {
        result.sendError = reply ? reply->error() : QNetworkReply::UnknownNetworkError;
        if (reply)
            reply->deleteLater();
        return result;
    }
    result.sent = true;

    // Each call waits for its own reply only, so a notice started by a handler during this
    // wait completes independently of this one.
    interruptibleWait(timeoutMs, [&reply] { return !reply || reply->isFinished(); });

    if (!reply) {
        result.error = QStringLiteral("request dropped");
        return result;
    }
    if (!reply->isFinished()) {
        reply->abort();
        result.error = QStringLiteral("no reply within %1 ms").arg(timeoutMs);
    } else {
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (status.isValid())
            result.status = status.toInt();
        else
            result.error = reply->errorString();
    }
    reply->deleteLater();
    return result;
}

QString FormEncode(const QString& text)
{
    static const char hex[] = "0123456789ABCDEF";
    // ASCII characters are their own UTF-8 bytes, and every byte of a longer sequence is
    // 0x80 or above, so encoding byte by byte keeps characters below 128 unchanged.
    const QByteArray utf8 = text.toUtf8();
    QString out;
    out.reserve(utf8.size() * 3);
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            out.append(QLatin1Char(c));
        } else {
            out.append(QLatin1Char('%'));
            out.append(QLatin1Char(hex[byte >> 4]));
            out.append(QLatin1Char(hex[byte & 0x0F]));
        }
    }
    return out;
}

void NotifyWebAppPort(int webPort, int servicePort)
{
    static bool running = false;
    if (running) {
        TraceDebug(QStringLiteral("Leave NotifyWebAppPort running"));
        return;
    }
    running = true;
    struct Release {
        ~Release() { running = false; }
    } release;
    TraceDebug(QStringLiteral("Enter NotifyWebAppPort"));

    QNetworkAccessManager* http = CreateHttpRequest();
    if (!http)
        Trace(QStringLiteral("Http组建建立失败！"));

    const QString port = QString::number(webPort);
    for (int attempt = 1; attempt <= 3; ++attempt) {
        const QString body =
            FormEncode(QStringLiteral("act=phonebox&data=127.0.0.1:") + QString::number(servicePort));
        const PostResult result = postForm(http, webPort, body);
        if (!result.sent) {
            Trace(QStringLiteral("通知协商端口失败，错误号:") + QString::number(result.sendError));
        } else if (result.status == 200) {
            TraceDebug(QStringLiteral("Leave NotifyWebAppPort attempt=") + QString::number(attempt));
            return;
        } else if (result.status == 0) {
            Trace(QStringLiteral("通知协商端口失败，服务端口") + port + QStringLiteral("，返回错误:")
                  + result.error);
        } else {
            Trace(QStringLiteral("通知协商端口失败，服务端口") + port + QStringLiteral("，返回Http错误:")
                  + QString::number(result.status));
        }
        pumpWait(1000 + 2 * attempt);
        if (processState().quitting)
            break;
    }
    TraceDebug(QStringLiteral("Leave NotifyWebAppPort failed"));
}

void PostToWebApp(const QString& text)
{
    // Port 0: no web application was named, so there is nobody to tell.
    if (startup().webAppPort <= 0)
        return;
    TraceDebug(QStringLiteral("Enter PostToWebApp"));
    const PostResult result = postForm(CreateHttpRequest(), startup().webAppPort,
                                       FormEncode(QStringLiteral("act=call&data=") + text));
    if (!result.sent)
        Trace(QStringLiteral("通知协商端口失败，错误号:") + QString::number(result.sendError));
    TraceDebug(QStringLiteral("Leave PostToWebApp"));
}

} // namespace orv::webapp
