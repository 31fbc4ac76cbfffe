// The bytes of one connection, delivered in pieces whose sizes the input chooses: frames and
// plain text, cut into lines, each line checked for HTTP.
#include "base/text_codec.h"
#include "link/frame_codec.h"
#include "link/http_guard.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FrameDecoder decoder;
    size_t at = 0;
    while (at < size) {
        // The first byte of each piece says how long the piece is.
        const size_t piece = std::min<size_t>(1 + data[at], size - at - 1);
        ++at;
        decoder.append(QByteArray(reinterpret_cast<const char*>(data + at), static_cast<qsizetype>(piece)));
        at += piece;
        QByteArray chunk;
        for (;;) {
            const FrameDecoder::Status status = decoder.next(chunk);
            if (status == FrameDecoder::Status::NeedMore)
                break;
            if (status == FrameDecoder::Status::Chunk) {
                for (const QString& line : cutLines(decodeIncoming(chunk)))
                    (void)looksLikeHttp(line);
            }
        }
        if (decoder.buffered() > (1 << 20))
            __builtin_trap(); // the decoder keeps at most one unfinished frame
    }
    return 0;
}
