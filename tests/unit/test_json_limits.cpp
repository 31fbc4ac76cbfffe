/*
 * Tests three guards on incoming text. withinJsonDepth counts bracket nesting outside JSON strings
 * against kMaxJsonDepth. parseOutsideJson gives a discarded value for text that is too deep or cut
 * short. looksLikeHttp tells HTTP request and header lines apart from JSON and other text.
 */
#include "link/json_limits.h"
#include "link/http_guard.h"

#include <QString>
#include <gtest/gtest.h>
#include <string>

TEST(JsonLimits, DepthIsCountedOutsideStringsOnly)
{
    // nest(3) gives "[[[]]]", so nest(kMaxJsonDepth) sits exactly at the limit and one more level
    // passes it.
    const auto nest = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_TRUE(withinJsonDepth(nest(kMaxJsonDepth)));
    EXPECT_FALSE(withinJsonDepth(nest(kMaxJsonDepth + 1)));
    // Openers that never close still fail once their count passes the limit.
    EXPECT_FALSE(withinJsonDepth(std::string(100000, '{')));
    // Brackets inside strings, escaped quotes included, are text.
    EXPECT_TRUE(withinJsonDepth("{\"a\":\"" + std::string(1000, '[') + "\\\"" + std::string(1000, '{') + "\"}"));
    // Closing brackets never make room for more: depth does not go below zero.
    EXPECT_FALSE(withinJsonDepth(std::string(50, ']') + nest(kMaxJsonDepth + 1)));

    // Text too deep is refused by the parser as well, not only by the depth check.
    EXPECT_TRUE(parseOutsideJson(nest(kMaxJsonDepth + 1)).is_discarded());
    EXPECT_TRUE(parseOutsideJson("{\"t\":").is_discarded());
    EXPECT_EQ(parseOutsideJson("{\"t\":3}").at("t"), 3);
}

TEST(HttpGuard, RequestAndHeaderLinesAreRecognised)
{
    const struct {
        const char* line;
        bool http;
    } cases[] = {
        {"POST / HTTP/1.1", true},
        {"GET /?a=b HTTP/1.0", true},
        {"OPTIONS * HTTP/1.1", true},
        {"BREW /pot HTTP/1.1", true},
        {"POST /", true}, // the request line cut by a read boundary
        {"Host: 127.0.0.1:30358", true},
        {"Origin: https://evil.example", true},
        {"content-length:12", true},
        {"X-Custom-Header: 1", true},
        {"{\"t\":3}", false},
        {"  {\"t\":4,\"r\":\"makeCall\"}", false},
        {"test connection", false},
        {"not json at all", false},
        {"[1,2,3]", false},
    };
    // A request line cut before its version still counts as HTTP, and so does a header with no
    // space after its colon. Text that starts with JSON, even after leading spaces, does not.
    for (const auto& c : cases)
        EXPECT_EQ(looksLikeHttp(QString::fromLatin1(c.line)), c.http) << c.line;
}
