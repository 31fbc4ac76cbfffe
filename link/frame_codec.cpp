/*
 * Frames outgoing payloads with a length header and cuts incoming bytes back into chunks, keeping
 * a partial frame buffered between calls to next.
 */
#include "link/frame_codec.h"

#include <QtEndian>

QByteArray encodeFrame(const QByteArray& payload)
{
    QByteArray frame(4, Qt::Uninitialized);
    // A 10-byte payload gets header 9 and makes a 14-byte frame; an empty payload would get header
    // -1.
    qToLittleEndian<qint32>(static_cast<qint32>(payload.size() - 1), frame.data());
    frame.append(payload);
    return frame;
}

FrameDecoder::Status FrameDecoder::next(QByteArray& chunk)
{
    if (mBuffer.size() < 4)
        return Status::NeedMore;
    const qint32 header = qFromLittleEndian<qint32>(mBuffer.constData());
    if (header >= kPlainTextHeader) {
        chunk = std::move(mBuffer);
        mBuffer = QByteArray();
        return Status::Chunk;
    }
    if (header < 0) {
        mBuffer.clear();
        return Status::DroppedNegative;
    }
    // Header 9 gives a frameSize of 14: four header bytes plus the 10 payload bytes.
    const qsizetype frameSize = static_cast<qsizetype>(header) + 5;
    if (mBuffer.size() < frameSize)
        return Status::NeedMore;
    chunk = mBuffer.mid(4, frameSize - 4);
    mBuffer.remove(0, frameSize);
    return Status::Chunk;
}

QStringList cutLines(const QString& chunk)
{
    QStringList lines = chunk.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    return lines;
}
