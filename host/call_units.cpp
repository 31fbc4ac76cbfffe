// The call units the service is built from: recording and playback, and every line driver it
// offers. A new kind of line is a folder under drivers/ and one more line in registerLineDrivers.
#include "host/service.h"

#include "call/call_core.h"
#include "drivers/voicebox/voicebox_driver.h"
#include "media/call_media.h"

void Service::registerLineDrivers()
{
    CallCore& core = *mCallCore;
    // The voice box is also the device that configuration sets up.
    setDevicePort(&core.addDriver(
        std::make_unique<VoiceBoxDriver>(core.lineEvents(), mSettings, mValues.line, mValues.voiceBox)));
}

void Service::addCallMedia()
{
    mCallMedia = std::make_unique<CallMedia>(*mCallCore);
}
