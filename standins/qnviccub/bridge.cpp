// The vendor ships a second library beside the voice-box library; the service only checks that
// it is present and loads. Its one routine reports that it is the simulator's.
#include <cstdint>

extern "C" __attribute__((visibility("default"))) int32_t BridgeVersion()
{
    return 1;
}
