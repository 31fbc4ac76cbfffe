#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>

// A frame on the wire: a little-endian signed 32-bit header holding the payload length minus
// one, then the payload.
QByteArray encodeFrame(const QByteArray& payload);

// Splits a connection's received bytes into delivered chunks. A header of 100001 or more
// means the peer writes plain text: the whole buffer is one chunk.
class FrameDecoder {
public:
    static constexpr qint32 kPlainTextHeader = 100001;

    enum class Status { Chunk, NeedMore, DroppedNegative };

    void append(const QByteArray& bytes) { mBuffer.append(bytes); }
    // Takes the next chunk out of the buffer. DroppedNegative: the header read as a negative
    // number, which no valid peer sends; the buffer was discarded.
    Status next(QByteArray& chunk);
    qsizetype buffered() const { return mBuffer.size(); }

private:
    QByteArray mBuffer;
};

// Cuts one delivered chunk at every CR LF; empty pieces are dropped. A chunk is cut on its own:
// a trailing piece is a message by itself.
QStringList cutLines(const QString& chunk);
