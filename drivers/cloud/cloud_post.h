#pragma once
#include "drivers/cloud/cloud_reply.h"

#include <QByteArray>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

class QNetworkAccessManager;

namespace cloud {

// How long a request may take, and how large a reply may be, before it counts as no answer.
constexpr int kRequestTimeoutMs = 2000;
constexpr qint64 kMaxReplyBytes = 256 * 1024;

// Posts a JSON body and waits for the reply, letting other events run meanwhile. The answer is
// a JSON object; nothing when the provider did not answer in time, answered with another
// status than 200, with a body too large or with anything but a JSON object. Each of those
// writes one log line saying which.
std::optional<nlohmann::json> CloudPost(QNetworkAccessManager& http, const QString& url, const QByteArray& body,
                                        const QString& authorization, ReplyForm form);

} // namespace cloud
