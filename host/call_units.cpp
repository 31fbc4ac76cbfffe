// The call units the service is built from: recording and playback, and every line driver it
// offers. A new kind of line is a folder under drivers/ and one more line in registerLineDrivers.
#include "host/service.h"

#include "call/call_core.h"
#include "drivers/cloud/cloud_driver.h"
#include "drivers/sip/sip_driver.h"
#include "drivers/voicebox/voicebox_driver.h"
#include "media/call_media.h"

void Service::registerLineDrivers()
{
    CallCore& core = *mCallCore;
    // The voice box is also the device that configuration sets up.
    setDevicePort(&core.addDriver(
        std::make_unique<VoiceBoxDriver>(core.lineEvents(), mSettings, mValues.line, mValues.voiceBox)));

    // A SIP address that names a cloud account makes the cloud service the line; every other
    // address is a SIP server. The cloud line is asked first.
    CloudDriver& cloud = core.addDriver(std::make_unique<CloudDriver>(core.lineEvents(), mValues.sip, mValues.cloud));
    SipDriver& sip = core.addDriver(std::make_unique<SipDriver>(core.lineEvents(), mValues.line, mValues.sip));
    // New account values restart the softphone, but only while it is the line: the service
    // opens no device by itself.
    reconnectSip = [this, &sip, &cloud] {
        if (mCallCore->deviceKind != SipDevice)
            return;
        if (cloud.takesConfiguredLine()) {
            sip.ShutdownPjsip();
            cloud.restart();
        } else {
            cloud.close();
            sip.ReconnectPJSip();
        }
    };
    shutdownSoftphone = [&sip] { sip.ShutdownPjsip(); };
}

void Service::addCallMedia()
{
    mCallMedia = std::make_unique<CallMedia>(*mCallCore);
}
