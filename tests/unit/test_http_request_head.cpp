/*
 * Tests readRequestHead, which reads an HTTP request head from raw bytes into an HttpRequestHead
 * and answers Complete, NeedMore or Invalid. The handshake case shows that a field asked for in
 * lowercase finds its mixed-case header, that the value loses its surrounding spaces, and that an
 * absent field reads as an empty array. The table covers the size bound kMaxBytes, the
 * HTTP/1.1-only version, a target that must be a path, field lines that need a name and a colon,
 * and bare LF line ends.
 */
#include "link/http_request_head.h"

#include <gtest/gtest.h>

TEST(HttpRequestHead, AWebSocketHandshakeIsReadWithItsFields)
{
    HttpRequestHead head;
    // The bytes after the blank line are frame data, not head. The read still answers Complete, so
    // extra bytes after the head do not spoil it.
    const QByteArray request = "GET /chat HTTP/1.1\r\nHost: 127.0.0.1:30359\r\nUpgrade: WebSocket\r\n"
                               "Connection: Upgrade\r\nOrigin:  http://crm.test \r\n\r\n(frames)";
    ASSERT_EQ(readRequestHead(request, head), HeadRead::Complete);
    EXPECT_EQ(head.method, "GET");
    EXPECT_EQ(head.target, "/chat");
    EXPECT_EQ(head.field("host"), "127.0.0.1:30359");
    EXPECT_EQ(head.field("origin"), "http://crm.test");
    EXPECT_EQ(head.field("cookie"), QByteArray());
    // The Upgrade value is written "WebSocket" in mixed case and still counts.
    EXPECT_TRUE(head.asksForWebSocket());
}

TEST(HttpRequestHead, AFieldSentTwiceCountsAsAbsent)
{
    HttpRequestHead head;
    // The two Origin lines differ only in the case of the name, so they are the same field sent
    // twice.
    ASSERT_EQ(readRequestHead("GET / HTTP/1.1\r\nOrigin: http://a.test\r\norigin: http://a.test\r\n\r\n", head),
              HeadRead::Complete);
    EXPECT_EQ(head.field("origin"), QByteArray());
    // This head carries no Upgrade field at all.
    EXPECT_FALSE(head.asksForWebSocket());
}

TEST(HttpRequestHead, IncompleteOversizedAndMalformedHeads)
{
    // The padding alone is kMaxBytes long. With the request line in front it passes the bound,
    // whether or not the head ends.
    const QByteArray pad(HttpRequestHead::kMaxBytes, 'p');
    const struct {
        const char* name;
        QByteArray bytes;
        HeadRead expected;
    } cases[] = {
        {"empty", "", HeadRead::NeedMore},
        {"half a head", "GET / HTTP/1.1\r\nHost: x\r\n", HeadRead::NeedMore},
        {"no end within the bound", "GET / HTTP/1.1\r\nX: " + pad, HeadRead::Invalid},
        {"ends past the bound", "GET / HTTP/1.1\r\nX: " + pad + "\r\n\r\n", HeadRead::Invalid},
        {"HTTP/1.0", "GET / HTTP/1.0\r\n\r\n", HeadRead::Invalid},
        {"no target", "GET HTTP/1.1\r\n\r\n", HeadRead::Invalid},
        {"target not a path", "GET http://x/ HTTP/1.1\r\n\r\n", HeadRead::Invalid},
        {"JSON", "{\"t\":3}\r\n\r\n", HeadRead::Invalid},
        {"field without a name", "GET / HTTP/1.1\r\n: x\r\n\r\n", HeadRead::Invalid},
        {"line without a colon", "GET / HTTP/1.1\r\nHost\r\n\r\n", HeadRead::Invalid},
        {"bare LF inside", "GET / HTTP/1.1\r\nA: b\nOrigin: null\r\n\r\n", HeadRead::Invalid},
        {"shortest", "GET / HTTP/1.1\r\n\r\n", HeadRead::Complete},
    };
    // Each case gets a fresh head, so nothing read by one case is seen by the next.
    for (const auto& c : cases) {
        HttpRequestHead head;
        EXPECT_EQ(readRequestHead(c.bytes, head), c.expected) << c.name;
    }
}
