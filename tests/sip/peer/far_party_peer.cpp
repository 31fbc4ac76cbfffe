// A far party built on the SIP library, run as its own process: registers at a registrar,
// answers the first call, records the whole call (both directions) to a file, plays a file into
// it once the audio flows, and ends when the caller hangs up.
//
//   sip_far_party REGISTRAR USER PASSWORD RECORDING [PROMPT [ENCRYPTION]]
//
// ENCRYPTION is the library's media encryption mode as a number (0 plain, the default).
// With ORV_FAR_PARTY_ICE=1 in its environment it offers and answers with ICE candidates, as a
// far party behind a NAT does.
//
// Prints "registered" once the registrar took the account and "ended" after the call; exits 0
// after a recorded call, 1 on anything else (60 s at most).
#include "sip/sip_harness.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace siptest;

int main(int argc, char** argv)
{
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s REGISTRAR USER PASSWORD RECORDING [PROMPT [ENCRYPTION]]\n", argv[0]);
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::string registrar = argv[1];
    const std::string recording = argv[4];
    const std::string prompt = argc > 5 ? argv[5] : "";
    const int encryption = argc > 6 ? std::atoi(argv[6]) : PjsipMediaPlain;

    const char* iceSetting = std::getenv("ORV_FAR_PARTY_ICE");
    const int ice = iceSetting && std::string(iceSetting) == "1" ? 1 : 0;
    SipLibrary lib;
    if (!lib.init || lib.setMediaEncryption(encryption) != 0 || lib.init(collectEvent, freeUdpPort(), 1, 0, 0, ice, 0) != 0)
        return 1;
    int account = -1;
    if (lib.registerAccount(registrar.c_str(), argv[2], argv[3], &account) != 0)
        return 1;

    bool registered = false;
    bool recordingStarted = false;
    bool ended = false;
    size_t seen = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!ended && std::chrono::steady_clock::now() < deadline) {
        pump(lib, [&] { return events().size() > seen; }, 200);
        for (; seen < events().size(); ++seen) {
            const Event& e = events()[seen];
            std::printf("event %d %d %d %s\n", e.kind, e.call, e.code, e.text.c_str());
            if (e.kind == PjsipRegState && e.code == 200 && !registered) {
                registered = true;
                std::printf("registered\n");
                std::fflush(stdout);
            } else if (e.kind == PjsipIncomingCall) {
                lib.answer(account, e.call, 200);
            } else if (e.kind == PjsipCallState && e.text == "CONFIRMED" && !recordingStarted) {
                recordingStarted = lib.startRecord(recording.c_str()) == 0;
            } else if (e.kind == PjsipMediaState && e.code == 1 && !prompt.empty()) {
                lib.startPlay(prompt.c_str());
            } else if (e.kind == PjsipCallState && e.text == "DISCONNCTD") {
                lib.stopRecord();
                ended = true;
            }
        }
    }
    std::printf("ended\n");
    std::fflush(stdout);
    return ended && recordingStarted ? 0 : 1;
}
