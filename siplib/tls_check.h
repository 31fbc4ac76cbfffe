#pragma once
// The last word on the TLS server's certificate, after the SIP stack has checked it against the
// CAs and the server's name: a pinned server's certificate is taken only when its fingerprint is
// one of the pins (whatever CA issued it, if any), and a certificate the stack refuses is
// described, so the day log says why the line cannot register instead of a bare time-out.
#include <cstdint>
#include <string>
#include <vector>

class TlsCheck {
public:
    // From now on, for every TLS connection of the process; the pins as parsePins gives them.
    void install(const std::vector<std::string>& pins);
    void uninstall();
    // Why the last certificate was refused, once: empty when none was since the last call.
    std::string takeRefusal();
    // True when a certificate was refused since the last registration attempt was judged.
    bool refusedSince() const { return mRefusedSince; }
    void forgetRefusals() { mRefusedSince = false; }

    // One certificate of a server's chain, from the top down to depth 0 (the server's own);
    // flags are the stack's verdict on this one and may be changed. 0 goes on with the handshake.
    int judge(const unsigned char* der, int length, int depth, uint32_t* flags);

    // The certificate's SHA-256 fingerprint as 64 lower-case hex digits.
    static std::string fingerprint(const unsigned char* der, int length);

private:
    std::vector<std::string> mPins;
    uint32_t mChainFlags = 0;
    std::string mRefusal;
    bool mRefusedSince = false;
};
