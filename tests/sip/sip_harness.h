#pragma once
// The SIP library as the service loads it, and sipp as the peer on 127.0.0.1: each test starts
// the library afresh, runs one sipp scenario and pumps the library until what it waits for came.
#include "siplib/pjsip_pb.h"

#include <functional>
#include <map>
#include <string>
#include <cstdint>
#include <sys/types.h>
#include <vector>

namespace siptest {

// The library's routines, resolved by name from the program folder.
struct SipLibrary {
    SipLibrary();
    ~SipLibrary();
    void* handle = nullptr;
    decltype(&PjsipInit) init = nullptr;
    decltype(&PjsipShutdown) shutdown = nullptr;
    decltype(&PjsipIterate) iterate = nullptr;
    decltype(&PjsipRegister) registerAccount = nullptr;
    decltype(&PjsipLogout) logout = nullptr;
    decltype(&PjsipMakeCall) makeCall = nullptr;
    decltype(&PjsipHangUp) hangUp = nullptr;
    decltype(&PjsipAnswer) answer = nullptr;
    decltype(&PjsipSendDtmf) sendDtmf = nullptr;
    decltype(&PjsipStartRecord) startRecord = nullptr;
    decltype(&PjsipStopRecord) stopRecord = nullptr;
    decltype(&PjsipStartPlay) startPlay = nullptr;
    decltype(&PjsipSetAudio) setAudio = nullptr;
    decltype(&PjsipSetTrustedSources) setTrustedSources = nullptr;
    decltype(&PjsipSetRegisterExpires) setRegisterExpires = nullptr;
    decltype(&PjsipSetMediaEncryption) setMediaEncryption = nullptr;
    decltype(&PjsipSetNatServers) setNatServers = nullptr;
    decltype(&PjsipConnectMic) connectMic = nullptr;
    decltype(&PjsipConnectSpk) connectSpk = nullptr;
    decltype(&PjsipSetSpkLevel) setSpkLevel = nullptr;
    decltype(&PjsipSetMicLevel) setMicLevel = nullptr;
    decltype(&PjsipGetAdjustLevel) getAdjustLevel = nullptr;
    decltype(&PjsipStartAllRecord) startAllRecord = nullptr;
    decltype(&PjsipStopAllRecord) stopAllRecord = nullptr;
    decltype(&PjsipPlayBusy) playBusy = nullptr;
    decltype(&PjsipStopBusy) stopBusy = nullptr;
};

struct Event {
    int account;
    int kind;
    int call;
    int code;
    std::string text;
};

// Every record the library delivered since the last clear.
std::vector<Event>& events();
// The callback given to the library: adds to events().
void collectEvent(const PjsipEventRecord* record);

// A UDP port on 127.0.0.1 that nothing uses right now.
int freeUdpPort();

// Runs the library's loop until done() holds or the time runs out; true when done() held.
bool pump(SipLibrary& lib, const std::function<bool()>& done, int timeoutMs = 10000);
// The first event of the kind (and text, when given) that came; nullptr when none.
const Event* find(int kind, const std::string& text = {});

// A recording as its own header and as an independent reader (sox) see it.
struct WavCheck {
    uint64_t fileBytes = 0;
    uint32_t riffSize = 0;   // the RIFF field: the file less 8 when right
    uint32_t dataSize = 0;   // the data field: the file less the 44-byte header when right
    bool soxReadsIt = false; // sox read it to the end with no warning
    long soxSamples = -1;    // samples sox read
    int soxRate = 0;
};
WavCheck checkWav(const std::string& path);

// sipp running one scenario; the template's {{NAME}} fields are replaced by the values.
class Sipp {
public:
    ~Sipp();
    // As a server (registrar, far party) on its own port.
    bool serve(const std::string& scenario, const std::map<std::string, std::string>& values);
    // As a caller of the library at port, with a built-in scenario ("uac", "uac_pcap").
    bool call(const std::string& builtIn, int port, const std::string& number);
    // As a caller of port running one of our scenarios, filled in as serve() does; it echoes the
    // audio it receives.
    bool callWith(const std::string& scenario, int port, const std::map<std::string, std::string>& values);
    // The same from another loopback address (127.0.0.2 ...), placing that many calls at once.
    bool callFrom(const std::string& localAddress, int calls, const std::string& scenario, int port,
                  const std::map<std::string, std::string>& values, const std::string& user = "service");
    int port() const { return mPort; }
    bool finished(int* exitCode = nullptr);

private:
    bool start(const std::vector<std::string>& args);
    // Writes the template with its {{NAME}} fields replaced into a new temporary folder.
    void writeFromTemplate(const std::string& templatePath, const std::string& name,
                           const std::map<std::string, std::string>& values);
    pid_t mPid = -1;
    int mPort = 0;
    int mExitCode = -1;
    std::string mDir;
};

// Kamailio as a registrar and proxy with digest authentication; every user's password is the one
// given.
class Kamailio {
public:
    ~Kamailio();
    bool start(const std::string& password);
    // With another configuration of tests/sip, its {{NAME}} fields filled in with PORT (the UDP
    // port), PASSWORD and the values given.
    bool startWith(const std::string& config, const std::string& password, std::map<std::string, std::string> values);
    // The same on another address, run through the command given (e.g. "ip netns exec NAME").
    bool startOn(const std::string& password, const std::string& address, const std::vector<std::string>& through);
    // Stopped, then started again on its port with nothing remembered: a registrar restarting.
    void stop();
    bool startAgain();
    int port() const { return mPort; }

private:
    bool launch();
    pid_t mPid = -1;
    int mPort = 0;
    std::string mDir;
    std::vector<std::string> mThrough;
};

} // namespace siptest
