// The texts a cloud call-back request is made of: its time stamp and signatures, the account
// rows, and the providers' error tables.
#include "drivers/cloud/cloud_credentials.h"
#include "drivers/cloud/cloud_error_text.h"
#include "drivers/cloud/cloud_signature.h"

#include <QCryptographicHash>
#include <gtest/gtest.h>

namespace {

// Reference digest made with Qt directly, in the same upper-case hex form, so the signature checks
// below do not rest on md5Hex itself.
QString qtMd5(const QString& text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex().toUpper());
}

TEST(CloudSignature, TimeStampIsFourteenDigitsOfLocalTime)
{
    // Every field is zero padded to its full width, so a single-digit month, day, hour, minute or
    // second still yields fourteen digits in all.
    EXPECT_EQ(cloud::timeStamp(QDateTime(QDate(2024, 5, 1), QTime(10, 20, 30))), QStringLiteral("20240501102030"));
    EXPECT_EQ(cloud::timeStamp(QDateTime(QDate(2025, 12, 31), QTime(23, 59, 59))), QStringLiteral("20251231235959"));
    EXPECT_EQ(cloud::timeStamp(QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5))), QStringLiteral("20260102030405"));
}

TEST(CloudSignature, DigestsAndHeaders)
{
    // The digest is upper-case hex of the UTF-8 bytes, and an empty string still has one.
    EXPECT_EQ(cloud::md5Hex(QString()), QStringLiteral("D41D8CD98F00B204E9800998ECF8427E"));
    EXPECT_EQ(cloud::md5Hex(QStringLiteral("abc")), QStringLiteral("900150983CD24FB0D6963F7D28E17F72"));
    EXPECT_EQ(cloud::base64Of(QStringLiteral("sid:20240501102030")), QStringLiteral("c2lkOjIwMjQwNTAxMTAyMDMw"));

    const QString stamp = QStringLiteral("20240501102030");
    // The first provider hashes the sid and token joined with nothing, then the stamp; its
    // authorization is Base64 of sid, a colon and the stamp, checked by decoding rather than by
    // matching Base64 text.
    const cloud::Signature mihua = cloud::mihuaSignature(QStringLiteral("S"), QStringLiteral("T"), stamp);
    EXPECT_EQ(mihua.sig, qtMd5(QStringLiteral("ST") + stamp));
    EXPECT_EQ(QByteArray::fromBase64(mihua.authorization.toLatin1()), QByteArray("S:20240501102030"));
    // The second provider hashes the first two arguments and the stamp joined with colons, while
    // its authorization carries the second and third arguments with the stamp.
    const cloud::Signature rongying =
        cloud::rongyingSignature(QStringLiteral("A"), QStringLiteral("P"), QStringLiteral("K"), stamp);
    EXPECT_EQ(rongying.sig, qtMd5(QStringLiteral("A:P:") + stamp));
    EXPECT_EQ(QByteArray::fromBase64(rongying.authorization.toLatin1()), QByteArray("P:K:20240501102030"));
}

TEST(CloudAccounts, CodesAndRows)
{
    int provider = -1;
    // provider is reused across lookups, so each accepted code must overwrite it for the check to
    // pass.
    for (const char* code : {"8.8.8.8", "2.2.2.2", "2.2.2.3", "2.2.2.4", "2.2.2.5"}) {
        EXPECT_TRUE(cloud::providerOfCode(QString::fromLatin1(code), &provider)) << code;
        EXPECT_EQ(provider, 0) << code;
    }
    for (const char* code : {"1.1.1.1", "1.1.1.2", "1.1.1.3", "1.1.1.4"}) {
        EXPECT_TRUE(cloud::providerOfCode(QString::fromLatin1(code), &provider)) << code;
        EXPECT_EQ(provider, 1) << code;
    }
    // Matching is exact: an unknown code, an empty string and a known code with a trailing space
    // all fail.
    for (const char* code : {"1.2.3.4", "1.1.1.5", "", "8.8.8.8 "})
        EXPECT_FALSE(cloud::providerOfCode(QString::fromLatin1(code), &provider)) << code;

    // Fields are split on commas and trimmed, as " mt " shows; a first-provider row has five
    // fields, filled in the order checked below.
    const CloudCredentials mihua = cloud::credentialRow(0, QStringLiteral("ms, mt ,ss,st,app"));
    EXPECT_EQ(mihua.accountSid, QStringLiteral("ms"));
    EXPECT_EQ(mihua.accountToken, QStringLiteral("mt"));
    EXPECT_EQ(mihua.sid, QStringLiteral("ss"));
    EXPECT_EQ(mihua.token, QStringLiteral("st"));
    EXPECT_EQ(mihua.appId, QStringLiteral("app"));
    // A second-provider row has only three fields, which land in sid, appId and token.
    const CloudCredentials rongying = cloud::credentialRow(1, QStringLiteral("acc,app,tok"));
    EXPECT_EQ(rongying.sid, QStringLiteral("acc"));
    EXPECT_EQ(rongying.appId, QStringLiteral("app"));
    EXPECT_EQ(rongying.token, QStringLiteral("tok"));
    // A code without a setting has an empty row of its provider.
    const CloudCredentials empty = cloud::credentialRow(1, QString());
    EXPECT_EQ(empty.provider, 1);
    EXPECT_TRUE(empty.secrets().isEmpty());
}

TEST(CloudErrorTable, ParsesRowsOfCodeSpaceText)
{
    // The bytes open with a UTF-8 byte-order mark and mix CR LF with LF endings; blank lines, a
    // line whose first word is not a number and a code with no text after it are all dropped,
    // leaving three rows.
    const QByteArray file = "\xEF\xBB\xBF" "1000 Header 参数有误\r\n"
                            "\r\n"
                            "   \n"
                            "3002 未找到呼叫记录  \n"
                            "abc not a code\n"
                            "4001\n"
                            "102722 漫道返回：同一号码发送内容相同";
    const QHash<int, QString> rows = CloudErrorTable::parse(file);
    EXPECT_EQ(rows.size(), 3);
    EXPECT_EQ(rows.value(1000), QStringLiteral("Header 参数有误")); // the byte-order mark is not part of the code
    // Trailing spaces after the text are trimmed away.
    EXPECT_EQ(rows.value(3002), QStringLiteral("未找到呼叫记录"));
    EXPECT_EQ(rows.value(102722), QStringLiteral("漫道返回：同一号码发送内容相同"));
    EXPECT_FALSE(rows.contains(4001));
}

} // namespace
