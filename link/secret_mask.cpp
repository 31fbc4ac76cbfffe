/*
 * Hides secret values in JSON messages before they are logged. maskSecrets parses the text, and
 * maskSecretValues walks it and replaces the value under any key that isSecretKey matches.
 */
#include "link/secret_mask.h"

#include "link/json_limits.h"

namespace {
const char* const kMasked = "******";
}

bool isSecretKey(const QString& key)
{
    // Words match as case-insensitive substrings, so "userPassword" and "accessToken" both count.
    static const char* const kSecretWords[] = {"password", "passwd", "pwd", "secret", "token", "apiconfigkey", "salt", "credential", "authorization"};
    for (const char* word : kSecretWords) {
        if (key.contains(QLatin1String(word), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

int maskSecretValues(nlohmann::ordered_json& value)
{
    int masked = 0;
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (isSecretKey(QString::fromStdString(it.key()))) {
                // The whole value is replaced, even an object or array, and nothing beneath it is
                // visited.
                it.value() = kMasked;
                ++masked;
            } else {
                masked += maskSecretValues(it.value());
            }
        }
    } else if (value.is_array()) {
        for (auto& element : value)
            masked += maskSecretValues(element);
    }
    return masked;
}

std::optional<QString> maskSecrets(const QString& text)
{
    nlohmann::ordered_json message = parseOutsideOrderedJson(text.toStdString());
    if (message.is_discarded())
        return std::nullopt;
    // When nothing was masked, the text comes back untouched, with the sender's own spacing and
    // escapes.
    if (maskSecretValues(message) == 0)
        return text;
    // Writes compact output; invalid UTF-8 in strings is replaced instead of throwing.
    return QString::fromStdString(message.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

QString maskedLength(const QString& secret)
{
    // A 12-character secret shows as "******(12)".
    return QStringLiteral("******(%1)").arg(secret.size());
}
