// The settings file as the service reads it, and every value read the ways settings are used.
#include "fuzz_input_file.h"
#include "base/settings.h"

#include <QString>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static FuzzInputFile file;
    const ConfigPairs pairs = LoadConfig(QString::fromStdString(file.write(data, size)));
    Settings settings;
    settings.MergeSettings(pairs);
    for (const auto& [key, value] : settings.pairs()) {
        (void)settingToInt(value);
        (void)settingToBool(value);
        (void)settingToFloat(value);
        (void)settingToText(value);
        (void)settings.contains(key);
    }
    return 0;
}
