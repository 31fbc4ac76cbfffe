/*
 * Covers three helpers of the SIP driver: ParseSipFrom picks the caller number out of a From
 * header, passwordToSend swaps a user-bound "@" code for the password derived from it, and
 * SipStateFile reads and rewrites the per-line ini state while holding on to keys it has no use
 * for.
 */
#include "drivers/sip/sip_from.h"
#include "drivers/sip/sip_password.h"
#include "drivers/sip/sip_state_file.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

TEST(SipFrom, CallerNumberComesFromTheAddressOrALongDisplayName)
{
    struct Case {
        const char* from;
        const char* number;
    };
    // Per these rows, the user part between "sip:" and "@" is used unless a quoted display name
    // long enough to be a number comes first; a missing or empty user gives an empty number, and a
    // bare word counts only when it is long.
    const Case cases[] = {
        {"<sip:13800138000@10.0.0.1>", "13800138000"},
        {"<sip:13800138000@10.0.0.1>;tag=abc", "13800138000"},
        {"<sip:@10.0.0.1>", ""},      // "@" first: no user
        {"<sip:noat>", ""},           // no "@" at all
        {"\"Bob\" <sip:801@pbx>;tag=1", "801"},                    // short display name: the address
        {"\"13912345678\" <sip:801@pbx>;tag=1", "13912345678"},    // long one: the name, unquoted
        {"anon", ""},                 // one short word: nothing to go by
        {"anonymous", "anonymous"},   // nine characters are a name
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseSipFrom(QString::fromUtf8(c.from)), QString::fromUtf8(c.number)) << c.from;
}

TEST(SipPassword, OnlyAMatchingDerivedPasswordIsReplaced)
{
    const SipPasswordSalts salts{QStringLiteral("Kx7#pQ2m!"), QStringLiteral("r9$Lw4")};
    // The derivation the driver is checked against: the MD5 of the UTF-8 text, in upper-case hex,
    // cut to its first eight characters.
    const auto prefix = [](const QString& text) {
        return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex().toUpper().left(8));
    };
    // The code is bound to user 801 through the first salt; only "@" plus that code, sent for the
    // same user, is replaced, and it becomes the prefix of the code joined with the second salt.
    const QString code = prefix(QStringLiteral("801") + salts.first);
    EXPECT_EQ(passwordToSend(QStringLiteral("801"), QLatin1Char('@') + code, salts), prefix(code + salts.second));
    // The same code for another user, a wrong code, and plain passwords go as they are.
    EXPECT_EQ(passwordToSend(QStringLiteral("802"), QLatin1Char('@') + code, salts), QLatin1Char('@') + code);
    EXPECT_EQ(passwordToSend(QStringLiteral("801"), QStringLiteral("@00000000"), salts), QStringLiteral("@00000000"));
    EXPECT_EQ(passwordToSend(QStringLiteral("801"), QStringLiteral("secret"), salts), QStringLiteral("secret"));
    EXPECT_EQ(passwordToSend(QStringLiteral("801"), QString(), salts), QString());
}

TEST(SipStateFile, KeysItDoesNotKnowSurviveAnUpdate)
{
    QTemporaryDir dir;
    // The path is built from the directory and the line index, here 3, inside a config subfolder.
    const QString path = SipStateFile::pathFor(dir.path(), 3);
    EXPECT_TRUE(path.endsWith(QStringLiteral("/config/pjsip_pb3.ini")));
    SipStateFile fresh(path);
    fresh.read();
    // With no file on disk read() keeps its defaults, so the port is 5060.
    EXPECT_EQ(fresh.port(), 5060); // nothing learnt yet

    // The temporary directory has no config folder yet, and QFile does not create folders, so the
    // write below would fail without this.
    QDir().mkpath(dir.filePath(QStringLiteral("config")));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("# kept by hand\r\nNote=keep me\r\n\r\nPort=6123\r\n");
    file.close();
    SipStateFile state(path);
    state.read();
    EXPECT_EQ(state.port(), 6123);
    state.setValue(QStringLiteral("Ip"), QStringLiteral("10.1.2.3"));
    ASSERT_TRUE(state.write());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The rewrite keeps the unknown Note and the known Port in file order, appends the new Ip key
    // last, ends every line with CRLF, and drops the comment and the blank line.
    EXPECT_EQ(file.readAll(), QByteArray("Note=keep me\r\nPort=6123\r\nIp=10.1.2.3\r\n"));
    file.close();

    // Edited by hand on Linux: LF line ends read the same.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("Note=keep me\nPort=6200\nIp=10.1.2.4\n");
    file.close();
    SipStateFile edited(path);
    edited.read();
    EXPECT_EQ(edited.port(), 6200);
    EXPECT_EQ(edited.value(QStringLiteral("Ip")), QStringLiteral("10.1.2.4"));
}
