/*
 * Tests OriginAllowList. set splits its text at commas and whitespace, keeps each piece that is a
 * plain origin or "null", and returns the pieces it refuses. allows compares an origin with the
 * kept entries. A trailing path, a wildcard, a bare host, user info and a malformed scheme are all
 * refused. Only the case of scheme and host is ignored when comparing, so the port, a path or an
 * extra subdomain makes an origin differ. An empty list allows nothing.
 */
#include "link/origin_allow_list.h"

#include <gtest/gtest.h>

TEST(OriginAllowList, EntriesAreSplitAtCommasAndSpacesAndCheckedAsOrigins)
{
    OriginAllowList list;
    // Empty pieces from ",," and from runs of spaces or tabs are neither kept nor reported as
    // refused.
    const QStringList refused = list.set(QStringLiteral(
        " https://crm.example.com, http://127.0.0.1:8080  null,,http://[::1]:9000\thttp://a.test/ *"
        " crm.example.com https://*.example.com http://u@h.test ftp:/x"));
    // Entries keep their input order. A bracketed IPv6 host with a port is kept.
    EXPECT_EQ(list.entries(), (QStringList{QStringLiteral("https://crm.example.com"), QStringLiteral("http://127.0.0.1:8080"),
                                           QStringLiteral("null"), QStringLiteral("http://[::1]:9000")}));
    EXPECT_EQ(refused, (QStringList{QStringLiteral("http://a.test/"), QStringLiteral("*"), QStringLiteral("crm.example.com"),
                                    QStringLiteral("https://*.example.com"), QStringLiteral("http://u@h.test"),
                                    QStringLiteral("ftp:/x")}));
}

TEST(OriginAllowList, OriginsCompareExactlyExceptForTheCaseOfSchemeAndHost)
{
    OriginAllowList list;
    // The entry's host is written in mixed case and still matches its lowercase form.
    list.set(QStringLiteral("https://CRM.example.com:8443,http://127.0.0.1:30359"));
    const struct {
        const char* origin;
        bool allowed;
    } cases[] = {
        {"https://crm.example.com:8443", true},
        {"HTTPS://Crm.Example.Com:8443", true},
        {"http://127.0.0.1:30359", true},
        {"https://crm.example.com", false},
        {"http://crm.example.com:8443", false},
        {"https://crm.example.com:8443/", false},
        {"https://crm.example.com:84430", false},
        {"https://evil.crm.example.com:8443", false},
        {"https://crm.example.com:8443.evil.test", false},
        {"http://localhost:30359", false},
        {"null", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(list.allows(QString::fromLatin1(c.origin)), c.allowed) << c.origin;
}

TEST(OriginAllowList, EmptyListAllowsNothingAndNullOnlyWhenListed)
{
    OriginAllowList list;
    // Setting empty text refuses nothing and leaves the list empty.
    EXPECT_TRUE(list.set(QString()).isEmpty());
    EXPECT_TRUE(list.isEmpty());
    EXPECT_FALSE(list.allows(QStringLiteral("null")));
    EXPECT_FALSE(list.allows(QString()));
    // "null" is allowed only once it is listed, and listing it allows nothing else.
    list.set(QStringLiteral("null"));
    EXPECT_TRUE(list.allows(QStringLiteral("null")));
    EXPECT_FALSE(list.allows(QStringLiteral("http://127.0.0.1")));
}
