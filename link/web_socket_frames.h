#pragma once
#include <QByteArray>
#include <QList>
#include <QtGlobal>

// The WebSocket framing of the link's browser port, server side: what a client may send and
// what the service answers with. A client that breaks the framing rules gets a close code and
// nothing more of it is read.
namespace web_socket {

enum Opcode : quint8 { Continuation = 0x0, Text = 0x1, Binary = 0x2, Close = 0x8, Ping = 0x9, Pong = 0xA };

enum CloseCode : quint16 {
    NormalClosure = 1000,
    ProtocolError = 1002,
    InvalidPayload = 1007,
    MessageTooBig = 1009,
};

// The Sec-WebSocket-Accept value for a client's Sec-WebSocket-Key.
QByteArray acceptKey(const QByteArray& clientKey);
// A key is the Base64 of 16 bytes.
bool isValidClientKey(const QByteArray& clientKey);

// One unfragmented, unmasked frame as a server sends it.
QByteArray encodeFrame(Opcode opcode, const QByteArray& payload);
// A close frame with its status code (and no reason).
QByteArray encodeClose(quint16 code);

// Reads the frames a client sends: every frame masked, no reserved bits, known opcodes, control
// frames short and whole, fragments in order, messages within the limit, text in UTF-8.
class FrameReader {
public:
    struct Event {
        enum class Kind { Text, Binary, Ping, Pong, Close, Fail };
        Kind kind;
        QByteArray payload; // the message, the ping's data, or what was wrong (Fail)
        quint16 code = 0;   // Close: the client's status (NormalClosure when it gave none); Fail: the one to answer
    };

    explicit FrameReader(qint64 maxMessageBytes) : mMaxMessageBytes(maxMessageBytes) {}

    // Takes received bytes and returns what their complete frames carry. After a Close or a
    // Fail nothing more is read.
    QList<Event> feed(const QByteArray& bytes);
    bool finished() const { return mFinished; }
    // Bytes held for a frame not yet complete.
    qsizetype buffered() const { return mBuffer.size() - mOffset; }

private:
    // Reads the frame at the read position: Frame when one was taken, NeedMore while it is
    // incomplete, Stop after a close or a broken rule.
    enum class Step { Frame, NeedMore, Stop };
    Step takeFrame(QList<Event>& events);
    void fail(QList<Event>& events, quint16 code, const char* why);
    void finishFrame(quint8 opcode, bool fin, QByteArray payload, QList<Event>& events);

    const qint64 mMaxMessageBytes;
    QByteArray mBuffer;
    qsizetype mOffset = 0;
    quint8 mMessageOpcode = 0; // Text or Binary while a fragmented message is open, else 0
    QByteArray mMessage;
    bool mFinished = false;
};

} // namespace web_socket
