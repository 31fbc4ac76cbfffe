// The bytes a browser connection sends after its handshake, in pieces whose sizes the input
// chooses: whatever they hold, the reader ends in a close or a failure with a status, or keeps
// at most one unfinished frame.
#include "link/web_socket_frames.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    constexpr qint64 kMaxMessage = 4096;
    web_socket::FrameReader reader(kMaxMessage);
    size_t at = 0;
    while (at < size && !reader.finished()) {
        const size_t piece = std::min<size_t>(1 + data[at], size - at - 1);
        ++at;
        for (const auto& event : reader.feed(QByteArray(reinterpret_cast<const char*>(data + at), static_cast<qsizetype>(piece)))) {
            using Kind = web_socket::FrameReader::Event::Kind;
            if ((event.kind == Kind::Text || event.kind == Kind::Binary) && event.payload.size() > kMaxMessage)
                __builtin_trap(); // a message beyond the limit was delivered
            if (event.kind == Kind::Fail && event.code != web_socket::ProtocolError
                && event.code != web_socket::InvalidPayload && event.code != web_socket::MessageTooBig)
                __builtin_trap();
        }
        at += piece;
        // One frame of at most the limit plus its header and control frames is all it keeps.
        if (reader.buffered() > kMaxMessage + 14 + 64 * 1024 + 256)
            __builtin_trap();
    }
    return 0;
}
