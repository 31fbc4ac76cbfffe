// The caller's number as read from the From header an incoming INVITE carries, any bytes at all.
#include "drivers/sip/sip_from.h"

#include <QString>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString from = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QString number = ParseSipFrom(from);
    // The number is a part of what came in, never more.
    if (number.size() > from.size())
        __builtin_trap();
    return 0;
}
