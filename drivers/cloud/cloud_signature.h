#pragma once
#include <QDateTime>
#include <QString>

// How a cloud provider's request is signed: a time stamp taken afresh for each request, an MD5
// digest of the account's values and the stamp in the query, and a Base64 text in the
// Authorization header.
namespace cloud {

// Local time as 14 digits: year, month, day, hour (24), minute, second.
QString timeStamp(const QDateTime& localTime);
// MD5 of the text's bytes as 32 upper-case hexadecimal digits.
QString md5Hex(const QString& text);
QString base64Of(const QString& text);

struct Signature {
    QString sig;
    QString authorization;
};
Signature mihuaSignature(const QString& subAccountSid, const QString& subAccountToken, const QString& stamp);
Signature rongyingSignature(const QString& accountSid, const QString& appId, const QString& appToken,
                            const QString& stamp);

} // namespace cloud
