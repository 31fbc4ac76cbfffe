/*
 * Tests the framing of the client link: encodeFrame puts a four-byte little-endian header holding
 * the payload length minus one in front of a payload, and FrameDecoder takes appended bytes and
 * hands out payloads through next until it needs more. The decoder also lets unframed text
 * through: a header value of 100001 or more delivers the whole buffer as one chunk, and a negative
 * header drops the buffer. cutLines then splits each delivered chunk into messages at CR LF. The
 * helpers header and frame build bytes by hand, so the decoder is checked apart from encodeFrame.
 */
#include "link/frame_codec.h"

#include <gtest/gtest.h>

namespace {

// Writes the value's bits low byte first through an unsigned copy, so negative headers can be
// built as well.
QByteArray header(qint32 value)
{
    QByteArray bytes(4, '\0');
    const auto u = static_cast<quint32>(value);
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<char>((u >> (8 * i)) & 0xFF);
    return bytes;
}

QByteArray frame(const QByteArray& payload)
{
    // The header holds the payload length minus one, the same rule encodeFrame is held to.
    return header(static_cast<qint32>(payload.size() - 1)) + payload;
}

// Every chunk the decoder hands out until it needs more bytes.
QList<QByteArray> drain(FrameDecoder& decoder)
{
    QList<QByteArray> chunks;
    QByteArray chunk;
    // Stops at the first status other than Chunk, including DroppedNegative.
    while (decoder.next(chunk) == FrameDecoder::Status::Chunk)
        chunks.append(chunk);
    return chunks;
}

} // namespace

TEST(EncodeFrame, HeaderIsPayloadLengthMinusOneLittleEndian)
{
    // Ten payload bytes give header 9 and one byte gives 0; 300 bytes give 299, written as 0x2B
    // and then 0x01.
    EXPECT_EQ(encodeFrame("{\"type\":3}"), QByteArray("\x09\x00\x00\x00", 4) + "{\"type\":3}");
    EXPECT_EQ(encodeFrame("x"), QByteArray("\x00\x00\x00\x00x", 5));
    const QByteArray big(300, 'a');
    EXPECT_EQ(encodeFrame(big), QByteArray("\x2B\x01\x00\x00", 4) + big);
}

TEST(EncodeFrame, DecodesBackToThePayload)
{
    for (const QByteArray& payload : {QByteArray("a"), QByteArray("{\"type\":3}\r\n"),
                                      QByteArray(100001, 'z')}) {
        FrameDecoder decoder;
        decoder.append(encodeFrame(payload));
        const QList<QByteArray> chunks = drain(decoder);
        ASSERT_EQ(chunks.size(), 1);
        EXPECT_EQ(chunks.first(), payload);
        EXPECT_EQ(decoder.buffered(), 0);
    }
}

TEST(FrameDecoder, FewerThanFourBytesAreNeverDelivered)
{
    // Below four bytes nothing is delivered and all of it stays buffered, whatever the bytes are.
    for (const QByteArray& bytes : {QByteArray(), QByteArray("{"), QByteArray("{\"t"),
                                    QByteArray("\x05\x00\x00", 3)}) {
        FrameDecoder decoder;
        decoder.append(bytes);
        QByteArray chunk;
        EXPECT_EQ(decoder.next(chunk), FrameDecoder::Status::NeedMore) << bytes.toHex().constData();
        EXPECT_EQ(decoder.buffered(), bytes.size());
    }
}

TEST(FrameDecoder, PlainTextIsDeliveredWholeOnceFourBytesArrive)
{
    FrameDecoder decoder;
    decoder.append("{\"t");
    EXPECT_TRUE(drain(decoder).isEmpty());
    // Once four bytes are in, the whole buffer, two lines here, comes out as a single chunk with
    // nothing held back.
    decoder.append("\":3}\r\n{\"t\":3}\r\n");
    const QList<QByteArray> chunks = drain(decoder);
    ASSERT_EQ(chunks.size(), 1);
    EXPECT_EQ(chunks.first(), "{\"t\":3}\r\n{\"t\":3}\r\n");
    EXPECT_EQ(decoder.buffered(), 0);
}

TEST(FrameDecoder, HeaderAtOrAbovePlainTextLimitDeliversWholeBuffer)
{
    // 100001 is the smallest header value taken as plain text, and the largest positive value is
    // taken the same way.
    for (qint32 h : {100001, 100002, 0x7FFFFFFF}) {
        FrameDecoder decoder;
        // Even a complete frame that follows is part of the one plain-text chunk.
        const QByteArray bytes = header(h) + "abc" + frame("next");
        decoder.append(bytes);
        const QList<QByteArray> chunks = drain(decoder);
        ASSERT_EQ(chunks.size(), 1) << h;
        EXPECT_EQ(chunks.first(), bytes) << h;
        EXPECT_EQ(decoder.buffered(), 0) << h;
    }
}

TEST(FrameDecoder, HeaderOfOneHundredThousandIsAFrame)
{
    const QByteArray payload(100001, 'p');
    FrameDecoder decoder;
    // With 100000 of the 100001 payload bytes the frame is still incomplete, so nothing is
    // delivered.
    decoder.append(header(100000) + payload.left(100000));
    EXPECT_TRUE(drain(decoder).isEmpty());
    // Three bytes of the next header stay behind.
    decoder.append(payload.right(1) + QByteArray("\x02\x00\x00", 3));
    const QList<QByteArray> chunks = drain(decoder);
    ASSERT_EQ(chunks.size(), 1);
    EXPECT_EQ(chunks.first(), payload);
    EXPECT_EQ(decoder.buffered(), 3);
}

TEST(FrameDecoder, FrameNeedsHeaderPlusFiveBytes)
{
    // h = 4: five payload bytes, nine bytes in all.
    const QByteArray bytes = header(4) + "hello";
    FrameDecoder decoder;
    // Each of the first eight bytes on its own leaves the frame one byte short.
    for (int i = 0; i < bytes.size() - 1; ++i) {
        decoder.append(bytes.mid(i, 1));
        QByteArray chunk;
        EXPECT_EQ(decoder.next(chunk), FrameDecoder::Status::NeedMore) << i;
    }
    decoder.append(bytes.right(1));
    const QList<QByteArray> chunks = drain(decoder);
    ASSERT_EQ(chunks.size(), 1);
    EXPECT_EQ(chunks.first(), "hello");
}

TEST(FrameDecoder, BackToBackFramesComeOutInOrderAndRestStays)
{
    FrameDecoder decoder;
    // Header 9 promises ten payload bytes but only three follow, so the four header bytes and
    // "par", seven in all, stay buffered.
    decoder.append(frame("first") + frame("{\"t\":3}\r\n") + frame("x") + header(9) + "par");
    const QList<QByteArray> chunks = drain(decoder);
    ASSERT_EQ(chunks.size(), 3);
    EXPECT_EQ(chunks[0], "first");
    EXPECT_EQ(chunks[1], "{\"t\":3}\r\n");
    EXPECT_EQ(chunks[2], "x");
    EXPECT_EQ(decoder.buffered(), 7);

    // Eight more bytes make eleven after the header: ten form "partial-en" and the final "d" stays
    // behind.
    decoder.append("tial-end");
    const QList<QByteArray> rest = drain(decoder);
    ASSERT_EQ(rest.size(), 1);
    EXPECT_EQ(rest.first(), "partial-en");
    EXPECT_EQ(decoder.buffered(), 1);
}

TEST(FrameDecoder, ZeroHeaderCarriesOneByte)
{
    FrameDecoder decoder;
    // Header 0 means a single byte, so "b" remains for whatever comes next.
    decoder.append(header(0) + "ab");
    QByteArray chunk;
    ASSERT_EQ(decoder.next(chunk), FrameDecoder::Status::Chunk);
    EXPECT_EQ(chunk, "a");
    EXPECT_EQ(decoder.buffered(), 1);
}

TEST(FrameDecoder, NegativeHeaderDropsTheBuffer)
{
    for (qint32 h : {-1, -2, static_cast<qint32>(0x80000000)}) {
        FrameDecoder decoder;
        decoder.append(header(h) + "payload" + frame("later"));
        QByteArray chunk = "untouched";
        // Any negative header, the most negative included, throws away everything buffered, even
        // the complete frame behind it; the next call then simply needs more bytes.
        EXPECT_EQ(decoder.next(chunk), FrameDecoder::Status::DroppedNegative) << h;
        EXPECT_EQ(decoder.buffered(), 0) << h;
        EXPECT_EQ(decoder.next(chunk), FrameDecoder::Status::NeedMore) << h;

        // The connection goes on with whatever arrives next.
        decoder.append(frame("again"));
        const QList<QByteArray> chunks = drain(decoder);
        ASSERT_EQ(chunks.size(), 1) << h;
        EXPECT_EQ(chunks.first(), "again") << h;
    }
}

TEST(CutLines, SplitsEachChunkAtCrLf)
{
    struct CutCase {
        const char* chunk;
        QStringList lines;
    };
    // Empty pieces between consecutive CR LF pairs are dropped, and a trailing CR LF adds no empty
    // message.
    const CutCase cases[] = {
        {"{\"t\":3}\r\n", {"{\"t\":3}"}},
        {"{\"t\":3}\r\n{\"t\":0}\r\n", {"{\"t\":3}", "{\"t\":0}"}},
        {"a\r\n\r\n\r\nb", {"a", "b"}},
        {"\r\n", {}},
        {"", {}},
        // Text after the last CR LF is a message of its own.
        {"a\r\nhalf", {"a", "half"}},
        {"no line end", {"no line end"}},
        // Only CR LF cuts; lone LF or CR stay inside the message.
        {"a\nb\rc", {"a\nb\rc"}},
        {"a\n\r\nb", {"a\n", "b"}},
        {"来电\r\n号码", {"来电", "号码"}},
    };
    for (const CutCase& c : cases) {
        EXPECT_EQ(cutLines(QString::fromUtf8(c.chunk)), c.lines) << c.chunk;
    }
}

TEST(CutLines, ChunksAreNotJoined)
{
    // A line split across two deliveries yields two broken pieces, one per chunk.
    QStringList all;
    // cutLines keeps nothing between calls, so each chunk is cut on its own.
    for (const char* chunk : {"{\"t\":", "3}\r\n"})
        all += cutLines(QString::fromLatin1(chunk));
    EXPECT_EQ(all, QStringList({"{\"t\":", "3}"}));
}
