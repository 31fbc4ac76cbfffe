/*
 * Turns a derived "@" password into the one actually sent; the check and the result are each the
 * first 8 upper-case hex digits of an MD5 over text plus a salt.
 */
#include "drivers/sip/sip_password.h"

#include <QCryptographicHash>

namespace {

constexpr int kDerivedLength = 8;

QString md5Prefix(const QString& text)
{
    const QByteArray digest = QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex().toUpper();
    return QString::fromLatin1(digest.left(kDerivedLength));
}

} // namespace

QString passwordToSend(const QString& user, const QString& password, const SipPasswordSalts& salts)
{
    // Only a 9-character password starting with "@" is a candidate; anything else goes out
    // unchanged.
    if (password.size() != kDerivedLength + 1 || !password.startsWith(QLatin1Char('@')))
        return password;
    const QString code = password.mid(1);
    if (code != md5Prefix(user + salts.first))
        return password;
    return md5Prefix(code + salts.second);
}
