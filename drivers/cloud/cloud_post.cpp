/*
 * Sends one JSON request to a cloud provider and holds the caller while other events still run.
 * The wait ends when the reply finishes, passes the size limit or outlasts the timeout. Only a
 * finished reply with HTTP status 200 reaches readReply; every other outcome is traced in one line
 * and yields nothing. The reply is held through a QPointer, so a reply destroyed during the wait
 * is seen as null rather than used.
 */
#include "drivers/cloud/cloud_post.h"

#include "base/log.h"
#include "base/waits.h"
#include "drivers/cloud/cloud_reply.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>

namespace cloud {

std::optional<nlohmann::json> CloudPost(QNetworkAccessManager& http, const QString& url, const QByteArray& body,
                                        const QString& authorization, ReplyForm form)
{
    const QUrl target(url);
    // Only absolute http or https addresses are posted; an empty or unconfigured address fails
    // here without any request.
    if (!target.isValid() || (target.scheme() != QLatin1String("http") && target.scheme() != QLatin1String("https"))) {
        Trace(QStringLiteral("呼叫API失败，地址无效或未配置"));
        return std::nullopt;
    }
    QNetworkRequest request(target);
    request.setRawHeader("Authorization", authorization.toUtf8());
    request.setRawHeader("Accept", "application/json");
    request.setRawHeader("Content-Type", "application/json;charset=utf-8");
    request.setHeader(QNetworkRequest::ContentLengthHeader, body.size());
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    // Redirects are not followed, so a 3xx answer lands in the status branch below and is traced
    // as an Http error.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);

    QPointer<QNetworkReply> reply = http.post(request, body);
    if (!reply) {
        Trace(QStringLiteral("呼叫API失败，错误号:") + QString::number(QNetworkReply::UnknownNetworkError));
        return std::nullopt;
    }
    bool tooLarge = false;
    // The size is checked on each chunk as it arrives, so a reply over 262144 bytes is aborted
    // before it is all buffered. The lambda captures locals by reference.
    QObject::connect(reply.data(), &QNetworkReply::readyRead, reply.data(), [&reply, &tooLarge] {
        if (reply && reply->bytesAvailable() > kMaxReplyBytes) {
            tooLarge = true;
            reply->abort();
        }
    });
    // The predicate also ends the wait when the reply is gone, which the next check reports as
    // dropped.
    interruptibleWait(kRequestTimeoutMs, [&reply] { return !reply || reply->isFinished(); });
    if (!reply) {
        Trace(QStringLiteral("呼叫API失败，返回错误:request dropped"));
        return std::nullopt;
    }
    std::optional<nlohmann::json> answer;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Checked before isFinished because the abort above also finishes the reply, which would
    // otherwise be misread as an answer.
    if (tooLarge) {
        Trace(QStringLiteral("呼叫API失败，返回内容超过") + QString::number(kMaxReplyBytes) + QStringLiteral("字节"));
    } else if (!reply->isFinished()) {
        reply->abort();
        Trace(QStringLiteral("呼叫API失败，返回错误:no reply within ") + QString::number(kRequestTimeoutMs) + QStringLiteral(" ms"));
    } else if (status.isValid() && status.toInt() == 200) {
        answer = readReply(reply->readAll(), form);
    } else if (status.isValid()) {
        Trace(QStringLiteral("呼叫API端口失败，返回Http错误:") + QString::number(status.toInt()));
    } else {
        // Qt's texts may name the address: never with its signature.
        QString error = reply->errorString();
        error.replace(url, target.toString(QUrl::RemoveQuery));
        Trace(QStringLiteral("呼叫API失败，返回错误:") + error);
    }
    // Disconnecting removes the readyRead lambda that refers to this frame's locals before they go
    // out of scope; deletion is left to the event loop.
    reply->disconnect();
    reply->deleteLater();
    return answer;
}

} // namespace cloud
