/*
 * Implements server-side WebSocket framing: the handshake's accept key, encoding of outgoing
 * unmasked frames, and FrameReader, which buffers received bytes and turns each complete frame
 * into events. feed loops over takeFrame, which checks a frame's header and waits until its
 * payload is whole. finishFrame then joins fragments and checks close and text payloads. A broken
 * rule goes through fail, which sets mFinished, so every later feed returns no events.
 */
#include "link/web_socket_frames.h"

#include "base/text_codec.h"

#include <QCryptographicHash>

namespace web_socket {

namespace {

// The fixed text RFC 6455 adds to the client's key before hashing it.
constexpr char kAcceptGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
// This is the largest payload a control frame may carry; a longer one fails the reader.
constexpr qsizetype kLargestControlPayload = 125;
// Received bytes already read are dropped from the buffer once this many have gathered.
constexpr qsizetype kCompactAfter = 64 * 1024;

// Reads count bytes, most significant first: {0x01, 0x2C} gives 300.
quint64 bigEndian(const uchar* bytes, int count)
{
    quint64 value = 0;
    for (int i = 0; i < count; ++i)
        value = (value << 8) | bytes[i];
    return value;
}

bool validCloseCode(quint16 code)
{
    // Accepts 1000 to 1003, 1007 to 1011 and 3000 to 4999. It refuses 1004 to 1006, 1012 to 2999
    // and anything above 4999.
    return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1011) || (code >= 3000 && code <= 4999);
}

} // namespace

QByteArray acceptKey(const QByteArray& clientKey)
{
    // Hashes the client's key followed by the fixed text with SHA-1, then encodes the result in
    // Base64.
    return QCryptographicHash::hash(clientKey + kAcceptGuid, QCryptographicHash::Sha1).toBase64();
}

bool isValidClientKey(const QByteArray& clientKey)
{
    // Decoding is strict, so any character outside Base64 fails the key instead of being skipped.
    const auto decoded = QByteArray::fromBase64Encoding(clientKey, QByteArray::AbortOnBase64DecodingErrors);
    return decoded && decoded.decoded.size() == 16;
}

QByteArray encodeFrame(Opcode opcode, const QByteArray& payload)
{
    QByteArray frame;
    frame.reserve(payload.size() + 10);
    // The top bit marks the frame as final; the mask bit stays clear because a server sends
    // unmasked frames.
    frame.append(static_cast<char>(0x80 | opcode));
    const quint64 size = static_cast<quint64>(payload.size());
    // A length of 100 takes one byte. A length of 300 takes the marker 126 and then 0x01 0x2C, and
    // 70000 takes 127 and eight bytes. Reserving ten bytes covers the longest of these headers.
    if (size <= 125) {
        frame.append(static_cast<char>(size));
    } else if (size <= 0xFFFF) {
        frame.append(static_cast<char>(126));
        frame.append(static_cast<char>(size >> 8));
        frame.append(static_cast<char>(size & 0xFF));
    } else {
        frame.append(static_cast<char>(127));
        for (int shift = 56; shift >= 0; shift -= 8)
            frame.append(static_cast<char>((size >> shift) & 0xFF));
    }
    frame.append(payload);
    return frame;
}

QByteArray encodeClose(quint16 code)
{
    QByteArray payload;
    // The status code goes big-endian, so 1000 becomes 0x03 0xE8.
    payload.append(static_cast<char>(code >> 8));
    payload.append(static_cast<char>(code & 0xFF));
    return encodeFrame(Close, payload);
}

QList<FrameReader::Event> FrameReader::feed(const QByteArray& bytes)
{
    QList<Event> events;
    if (mFinished)
        return events;
    mBuffer.append(bytes);
    // Takes frames until one is incomplete or the reader has stopped.
    while (!mFinished && takeFrame(events) == Step::Frame) {
    }
    if (mFinished || mOffset == mBuffer.size()) {
        mBuffer.clear();
        mOffset = 0;
    } else if (mOffset >= kCompactAfter) {
        mBuffer.remove(0, mOffset);
        mOffset = 0;
    }
    return events;
}

FrameReader::Step FrameReader::takeFrame(QList<Event>& events)
{
    const qsizetype available = mBuffer.size() - mOffset;
    if (available < 2)
        return Step::NeedMore;
    const auto* head = reinterpret_cast<const uchar*>(mBuffer.constData() + mOffset);
    const bool fin = head[0] & 0x80;
    const quint8 opcode = head[0] & 0x0F;
    // Bits 4 to 6 are reserved and no extension is in use, so any set bit fails the frame.
    if (head[0] & 0x70) {
        fail(events, ProtocolError, "reserved bits set");
        return Step::Stop;
    }
    if (!(head[1] & 0x80)) {
        fail(events, ProtocolError, "unmasked client frame");
        return Step::Stop;
    }
    qsizetype headerBytes = 2;
    quint64 length = head[1] & 0x7F;
    if (length == 126) {
        headerBytes = 4;
        if (available < headerBytes)
            return Step::NeedMore;
        length = bigEndian(head + 2, 2);
    } else if (length == 127) {
        headerBytes = 10;
        if (available < headerBytes)
            return Step::NeedMore;
        length = bigEndian(head + 2, 8);
        // The top bit of a 64-bit length must be clear.
        if (length >> 63) {
            fail(events, ProtocolError, "length beyond 63 bits");
            return Step::Stop;
        }
    }
    // Every client frame carries a four-byte mask after the length.
    headerBytes += 4; // the mask
    if (opcode & 0x8) {
        if (opcode != Close && opcode != Ping && opcode != Pong) {
            fail(events, ProtocolError, "unknown control opcode");
            return Step::Stop;
        }
        if (!fin || length > kLargestControlPayload) {
            fail(events, ProtocolError, "fragmented or long control frame");
            return Step::Stop;
        }
    } else {
        if (opcode != Continuation && opcode != Text && opcode != Binary) {
            fail(events, ProtocolError, "unknown data opcode");
            return Step::Stop;
        }
        // A continuation is allowed only while a message is open, and a new Text or Binary frame
        // only while none is.
        if ((opcode == Continuation) != (mMessageOpcode != 0)) {
            fail(events, ProtocolError, "fragments out of order");
            return Step::Stop;
        }
        // Decided from the header alone, so an announced giant is never buffered.
        if (static_cast<quint64>(mMessage.size()) + length > static_cast<quint64>(mMaxMessageBytes)) {
            // For example, with a limit of 1000 and 800 bytes already held, a frame announcing 300
            // fails with 1009 before its payload arrives.
            fail(events, MessageTooBig, "message too big");
            return Step::Stop;
        }
    }
    // Waits for the header and the whole payload. The offset does not move until both are there,
    // so the next call reads the header again.
    if (available < headerBytes || static_cast<quint64>(available - headerBytes) < length)
        return Step::NeedMore;

    const uchar* mask = head + headerBytes - 4;
    QByteArray payload(reinterpret_cast<const char*>(head + headerBytes), static_cast<qsizetype>(length));
    for (qsizetype i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<char>(payload[i] ^ mask[i % 4]);
    mOffset += headerBytes + static_cast<qsizetype>(length);
    finishFrame(opcode, fin, std::move(payload), events);
    return mFinished ? Step::Stop : Step::Frame;
}

void FrameReader::finishFrame(quint8 opcode, bool fin, QByteArray payload, QList<Event>& events)
{
    switch (opcode) {
    case Ping:
        events.append({Event::Kind::Ping, payload});
        return;
    case Pong:
        events.append({Event::Kind::Pong, payload});
        return;
    case Close: {
        // One byte cannot hold a status code. An empty close payload means NormalClosure.
        if (payload.size() == 1)
            return fail(events, ProtocolError, "close payload of one byte");
        quint16 code = NormalClosure;
        if (payload.size() >= 2) {
            code = static_cast<quint16>(bigEndian(reinterpret_cast<const uchar*>(payload.constData()), 2));
            if (!validCloseCode(code))
                return fail(events, ProtocolError, "invalid close code");
            if (!isValidUtf8(payload.mid(2)))
                return fail(events, InvalidPayload, "close reason not UTF-8");
        }
        events.append({Event::Kind::Close, {}, code});
        // No frame is taken after a Close.
        mFinished = true;
        return;
    }
    default:
        break;
    }
    if (opcode != Continuation)
        mMessageOpcode = opcode;
    mMessage.append(payload);
    if (!fin)
        return;
    const bool text = mMessageOpcode == Text;
    // The message state is reset before the text check, so a failed or finished message never
    // carries into the next one.
    QByteArray message = std::move(mMessage);
    mMessage = QByteArray();
    mMessageOpcode = 0;
    if (text && !isValidUtf8(message))
        return fail(events, InvalidPayload, "text not UTF-8");
    events.append({text ? Event::Kind::Text : Event::Kind::Binary, std::move(message)});
}

void FrameReader::fail(QList<Event>& events, quint16 code, const char* why)
{
    // The reason text travels as the payload, and the code is the status to answer with.
    events.append({Event::Kind::Fail, QByteArray(why), code});
    mFinished = true;
}

} // namespace web_socket
