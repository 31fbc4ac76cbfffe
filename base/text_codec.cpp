/*
 * Converts text between Qt strings and the bytes that cross the process boundary. Incoming bytes
 * are read as UTF-8 when they pass a strict UTF-8 check, and otherwise go through iconv from GBK.
 * Outgoing text is encoded as GBK only when the start-up code page is 936.
 */
#include "base/text_codec.h"

#include "base/startup.h"

#include <QStringDecoder>
#include <iconv.h>

namespace {

QByteArray convert(const char* to, const char* from, const QByteArray& in)
{
    iconv_t cd = iconv_open(to, from);
    // When iconv cannot open the conversion, the bytes are returned unchanged.
    if (cd == reinterpret_cast<iconv_t>(-1))
        return in;
    QByteArray out;
    // The buffer allows four output bytes per input byte plus 16. Any error other than a bad or
    // cut-off sequence, such as a full buffer, ends the loop and keeps what was converted so far.
    out.resize(in.size() * 4 + 16);
    char* src = const_cast<char*>(in.constData());
    size_t srcLeft = static_cast<size_t>(in.size());
    char* dst = out.data();
    size_t dstLeft = static_cast<size_t>(out.size());
    while (srcLeft > 0) {
        if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) == static_cast<size_t>(-1)) {
            if (errno == EILSEQ || errno == EINVAL) {
                // Keep going past a byte that does not convert rather than losing the rest.
                ++src;
                --srcLeft;
                // Once the buffer is full, a skipped byte leaves no question mark behind.
                if (dstLeft > 0) {
                    *dst++ = '?';
                    --dstLeft;
                }
                continue;
            }
            break;
        }
    }
    iconv_close(cd);
    // Shrinks the buffer to the bytes actually written.
    out.resize(out.size() - static_cast<qsizetype>(dstLeft));
    return out;
}

} // namespace

bool isValidUtf8(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    // The decode only runs when its result is taken as a string.
    const QString decoded = decoder.decode(bytes);
    Q_UNUSED(decoded);
    return !decoder.hasError();
}

QByteArray toGbk(const QString& text)
{
    return convert("GBK", "UTF-8", text.toUtf8());
}

QString fromGbk(const QByteArray& bytes)
{
    return QString::fromUtf8(convert("UTF-8", "GBK", bytes));
}

QString decodeIncoming(const QByteArray& bytes)
{
    if (isValidUtf8(bytes))
        return QString::fromUtf8(bytes);
    return fromGbk(bytes);
}

QByteArray encodeOutgoing(const QString& text)
{
    if (startup().codepage == 936)
        return toGbk(text);
    return text.toUtf8();
}
