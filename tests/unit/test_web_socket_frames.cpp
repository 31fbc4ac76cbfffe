/*
 * Tests the WebSocket framing helpers: the handshake accept key and client-key check, the unmasked
 * frames a server sends, and FrameReader, which turns client bytes into Text, Binary, Ping, Pong,
 * Close or Fail events under a message size limit. Every reader case is fed once whole and once a
 * byte at a time, and both must give identical events, so state carried across partial headers and
 * payloads is exercised. Per these cases, a Fail stops reading and nothing after it is reported.
 */
#include "link/web_socket_frames.h"

#include <gtest/gtest.h>

using web_socket::FrameReader;
using Kind = FrameReader::Event::Kind;

namespace {

// A client frame: masked with a fixed key unless told otherwise.
QByteArray clientFrame(quint8 firstByte, const QByteArray& payload, bool masked = true)
{
    // The first byte is used as given, so tests can set FIN, reserved bits and opcode freely.
    QByteArray frame(1, static_cast<char>(firstByte));
    const char maskBit = masked ? char(0x80) : char(0);
    const qsizetype n = payload.size();
    // Picks the shortest length form: up to 125 in the second byte, 126 followed by two big-endian
    // bytes up to 65535, otherwise 127 followed by eight.
    if (n < 126) {
        frame.append(static_cast<char>(maskBit | n));
    } else if (n < 65536) {
        frame.append(static_cast<char>(maskBit | 126));
        frame.append(static_cast<char>(n >> 8));
        frame.append(static_cast<char>(n & 0xFF));
    } else {
        frame.append(static_cast<char>(maskBit | 127));
        for (int shift = 56; shift >= 0; shift -= 8)
            frame.append(static_cast<char>((static_cast<quint64>(n) >> shift) & 0xFF));
    }
    // Unmasked frames are built only to check that the reader refuses them.
    if (!masked)
        return frame + payload;
    const char key[4] = {0x11, 0x22, 0x33, 0x44};
    frame.append(key, 4);
    // Each payload byte is XORed with key[i % 4], the masking a client must apply.
    for (qsizetype i = 0; i < n; ++i)
        frame.append(static_cast<char>(payload[i] ^ key[i % 4]));
    return frame;
}

QByteArray closePayload(quint16 code, const QByteArray& reason = {})
{
    // The status code as two big-endian bytes, then the reason as raw bytes.
    return QByteArray(1, static_cast<char>(code >> 8)) + QByteArray(1, static_cast<char>(code & 0xFF)) + reason;
}

// The events as text: kind letter, then the payload or the code.
std::string described(const QList<FrameReader::Event>& events)
{
    std::string out;
    for (const auto& e : events) {
        // Pong shows no payload; Close and Fail show their code, which for Fail is the close code
        // naming the fault: 1002 for protocol errors, 1007 for bad UTF-8, 1009 for too large.
        switch (e.kind) {
        case Kind::Text: out += "T:" + e.payload.toStdString(); break;
        case Kind::Binary: out += "B:" + e.payload.toStdString(); break;
        case Kind::Ping: out += "Ping:" + e.payload.toStdString(); break;
        case Kind::Pong: out += "Pong"; break;
        case Kind::Close: out += "Close:" + std::to_string(e.code); break;
        case Kind::Fail: out += "Fail:" + std::to_string(e.code); break;
        }
        out += " ";
    }
    return out;
}

} // namespace

TEST(WebSocketFrames, AcceptKeyOfTheRfcExample)
{
    // The valid key is the RFC sample; the other three fail on decoded length, alphabet and
    // emptiness.
    EXPECT_EQ(web_socket::acceptKey("dGhlIHNhbXBsZSBub25jZQ=="), QByteArray("s3pPLMBiTxaQ9kYGzzhZRbK+xOo="));
    EXPECT_TRUE(web_socket::isValidClientKey("dGhlIHNhbXBsZSBub25jZQ=="));
    EXPECT_FALSE(web_socket::isValidClientKey("c2hvcnQ="));      // 5 bytes
    EXPECT_FALSE(web_socket::isValidClientKey("not base64 at all"));
    EXPECT_FALSE(web_socket::isValidClientKey(""));
}

TEST(WebSocketFrames, ServerFramesAreUnmaskedWithTheShortestLength)
{
    // A server frame sets no mask bit, so the second byte is the bare length.
    EXPECT_EQ(web_socket::encodeFrame(web_socket::Text, "hi"), QByteArray("\x81\x02hi"));
    const QByteArray medium = web_socket::encodeFrame(web_socket::Text, QByteArray(300, 'x'));
    // 300 bytes exceed 125, so the 126 marker and a two-byte length follow the opcode byte.
    EXPECT_EQ(medium.left(4), QByteArray("\x81\x7e\x01\x2c", 4));
    const QByteArray large = web_socket::encodeFrame(web_socket::Text, QByteArray(70000, 'x'));
    // 70000 exceeds 65535, so the 127 marker and an eight-byte length are used.
    EXPECT_EQ(large.left(10), QByteArray("\x81\x7f\0\0\0\0\0\x01\x11\x70", 10));
    // A close frame's payload is only the status code, in two bytes.
    EXPECT_EQ(web_socket::encodeClose(1002), QByteArray("\x88\x02\x03\xea", 4));
}

TEST(WebSocketFrames, WhatAClientMaySendAndWhatEndsTheConnection)
{
    const QByteArray text = clientFrame(0x81, "{\"t\":3}");
    const struct {
        const char* name;
        QByteArray bytes;
        std::string events;
    } cases[] = {
        {"a text message", text, "T:{\"t\":3} "},
        {"two in one read", text + text, "T:{\"t\":3} T:{\"t\":3} "},
        {"fragments with a ping between", clientFrame(0x01, "{\"t\"") + clientFrame(0x89, "p") + clientFrame(0x80, ":3}"),
         "Ping:p T:{\"t\":3} "},
        {"a binary message", clientFrame(0x82, "ab"), "B:ab "},
        {"a pong is taken quietly", clientFrame(0x8A, "") + text, "Pong T:{\"t\":3} "},
        {"a message of the largest size", clientFrame(0x81, QByteArray(300, 'x')), "T:" + std::string(300, 'x') + " "},
        {"a close with its code", clientFrame(0x88, closePayload(1001, "bye")) + text, "Close:1001 "},
        {"a close without a code", clientFrame(0x88, ""), "Close:1000 "},
        {"an unmasked frame", clientFrame(0x81, "{\"t\":3}", false), "Fail:1002 "},
        {"what follows an unmasked frame is not read", clientFrame(0x81, "x", false) + text, "Fail:1002 "},
        {"a reserved bit", clientFrame(0xC1, "x"), "Fail:1002 "},
        {"an unknown data opcode", clientFrame(0x83, "x"), "Fail:1002 "},
        {"an unknown control opcode", clientFrame(0x8B, "x"), "Fail:1002 "},
        {"a fragmented ping", clientFrame(0x09, "x"), "Fail:1002 "},
        {"a long ping", clientFrame(0x89, QByteArray(126, 'p')), "Fail:1002 "},
        {"a continuation with nothing to continue", clientFrame(0x80, "x"), "Fail:1002 "},
        {"a new message inside a fragmented one", clientFrame(0x01, "a") + clientFrame(0x81, "b"), "Fail:1002 "},
        {"one byte more than the limit", clientFrame(0x81, QByteArray(301, 'x')), "Fail:1009 "},
        {"fragments adding up beyond the limit", clientFrame(0x01, QByteArray(200, 'x')) + clientFrame(0x80, QByteArray(101, 'x')),
         "Fail:1009 "},
        {"text that is not UTF-8", clientFrame(0x81, "\xff\xfe"), "Fail:1007 "},
        {"a close of one byte", clientFrame(0x88, "x"), "Fail:1002 "},
        {"a close with a reserved code", clientFrame(0x88, closePayload(1005)), "Fail:1002 "},
        {"a close reason not UTF-8", clientFrame(0x88, closePayload(1000, "\xff")), "Fail:1007 "},
    };
    // Control frames may sit between fragments and are reported at once, before the assembled
    // text; a control payload over 125 bytes fails; after a Close, following frames are not
    // reported.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A limit of 300 makes the largest-size case just fit, while the 301-byte single frame and
        // the 200 plus 101 fragments just fail with 1009.
        FrameReader whole(300);
        EXPECT_EQ(described(whole.feed(c.bytes)), c.events);
        // Byte by byte the reader comes to the same.
        FrameReader bytewise(300);
        QList<FrameReader::Event> events;
        for (char b : c.bytes)
            events += bytewise.feed(QByteArray(1, b));
        EXPECT_EQ(described(events), c.events);
    }
}

TEST(WebSocketFrames, AnAnnouncedGiantIsRefusedBeforeItsPayloadArrives)
{
    // The limit is far below the announced length, so the header alone decides.
    FrameReader reader(100001);
    // The header alone announces 2^40 bytes.
    const QByteArray header("\x81\xff\0\0\x01\0\0\0\0\0\x11\x22\x33\x44", 14);
    EXPECT_EQ(described(reader.feed(header)), "Fail:1009 ");
    // finished() shows the reader stopped after the Fail, and buffered() of zero that none of the
    // header bytes were kept.
    EXPECT_TRUE(reader.finished());
    EXPECT_EQ(reader.buffered(), 0);
    // A length with the top bit set is no length at all.
    FrameReader other(100001);
    // The top bit set in the eight-byte length is a protocol error, reported as 1002 rather than
    // as too large.
    EXPECT_EQ(described(other.feed(QByteArray("\x81\xff\x80\0\0\0\0\0\0\x01\x11\x22\x33\x44", 14))), "Fail:1002 ");
}
