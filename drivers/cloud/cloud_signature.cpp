/*
 * Builds a provider request's signature parts: a 14-digit local time stamp, an upper-case MD5 hex
 * digest computed through OpenSSL's EVP interface, and a Base64 text. The Mihua form hashes sid,
 * token and stamp run together and encodes "sid:stamp". The Rongying form joins its values with
 * colons: it hashes account, app and stamp, and encodes app, token and stamp. A failed digest
 * leaves the sig empty.
 */
#include "drivers/cloud/cloud_signature.h"

#include <openssl/evp.h>

namespace cloud {

QString timeStamp(const QDateTime& localTime)
{
    return localTime.toString(QStringLiteral("yyyyMMddHHmmss"));
}

QString md5Hex(const QString& text)
{
    const QByteArray data = text.toUtf8();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data.constData(), static_cast<size_t>(data.size()), digest, &length, EVP_md5(), nullptr) != 1)
        return QString();
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(length)).toHex().toUpper());
}

QString base64Of(const QString& text)
{
    return QString::fromLatin1(text.toUtf8().toBase64());
}

Signature mihuaSignature(const QString& subAccountSid, const QString& subAccountToken, const QString& stamp)
{
    return {md5Hex(subAccountSid + subAccountToken + stamp), base64Of(subAccountSid + QLatin1Char(':') + stamp)};
}

Signature rongyingSignature(const QString& accountSid, const QString& appId, const QString& appToken,
                            const QString& stamp)
{
    const QChar colon = QLatin1Char(':');
    return {md5Hex(accountSid + colon + appId + colon + stamp), base64Of(appId + colon + appToken + colon + stamp)};
}

} // namespace cloud
