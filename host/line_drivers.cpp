// Every line driver the service offers. A new kind of line is a folder under drivers/ and one
// more line here.
#include "host/service.h"

#include "call/call_core.h"
#include "drivers/voicebox/voicebox_driver.h"

void Service::registerLineDrivers()
{
    CallCore& core = *mCallCore;
    // The voice box is also the device that configuration sets up.
    setDevicePort(&core.addDriver(std::make_unique<VoiceBoxDriver>(core.lineEvents(), mSettings, mValues)));
}
