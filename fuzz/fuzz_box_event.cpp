// An event record as the voice-box library hands it over: any bytes, the text field unterminated
// or not, decoded in both wire charsets.
#include "base/startup.h"
#include "drivers/voicebox/qnviccub.h"
#include "drivers/voicebox/voicebox_record.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QnvEventRecord record;
    std::memset(&record, 0, sizeof record);
    std::memcpy(&record, data, std::min(size, sizeof record));
    for (const int codepage : {0, 936}) {
        startupBeforeStart().codepage = codepage;
        if (recordText(record).size() > static_cast<qsizetype>(sizeof record.text))
            __builtin_trap(); // never reads past the text field
    }
    return 0;
}
