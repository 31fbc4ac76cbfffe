// A file handed to the line to play: its WAV header, then its decoding to the line's format.
#include "fuzz_input_file.h"
#include "standins/qnviccub/wav_file.h"

#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static FuzzInputFile file;
    const std::string& path = file.write(data, size);
    linesim::WavInfo info;
    if (linesim::readWavInfo(path, info) && info.dataOffset + info.dataBytes > size)
        __builtin_trap(); // the data chunk is clipped to what the file holds
    std::vector<int16_t> samples;
    std::string error;
    (void)linesim::decodeToLine(path, samples, error);
    return 0;
}
