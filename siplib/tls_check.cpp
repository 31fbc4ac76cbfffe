#include "siplib/tls_check.h"

#include <bctoolbox/crypto.h>

#include <algorithm>
#include <cctype>

// Declared here rather than through belle-sip's header, which marks it deprecated: it is still
// the one hook that sees every certificate of every TLS connection the stack makes, and the
// per-connection callback it was deprecated for is not reachable through liblinphone.
extern "C" int belle_sip_tls_set_verify_error_cb(void* callback);

namespace {

TlsCheck* gInstalled = nullptr;

int onCertificate(unsigned char* der, int length, int depth, uint32_t* flags)
{
    return gInstalled ? gInstalled->judge(der, length, depth, flags) : 0;
}

std::string colonHex(const std::string& hex)
{
    std::string text;
    for (size_t i = 0; i < hex.size(); i += 2)
        text += (i ? ":" : "") + hex.substr(i, 2);
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

std::string flagsText(uint32_t flags)
{
    char text[512] = {};
    if (bctbx_x509_certificate_flags_to_string(text, sizeof text - 1, flags) < 0 || !text[0])
        return "not accepted";
    std::string reason = text;
    // The stack's text lists the reasons one per line.
    std::replace(reason.begin(), reason.end(), '\n', ';');
    while (!reason.empty() && (reason.back() == ';' || reason.back() == ' '))
        reason.pop_back();
    return reason;
}

} // namespace

void TlsCheck::install(const std::vector<std::string>& pins)
{
    mPins = pins;
    mChainFlags = 0;
    mRefusal.clear();
    mRefusedSince = false;
    gInstalled = this;
    belle_sip_tls_set_verify_error_cb(reinterpret_cast<void*>(&onCertificate));
}

void TlsCheck::uninstall()
{
    if (gInstalled == this) {
        belle_sip_tls_set_verify_error_cb(nullptr);
        gInstalled = nullptr;
    }
    mPins.clear();
    mRefusal.clear();
    mRefusedSince = false;
}

std::string TlsCheck::takeRefusal()
{
    std::string refusal;
    refusal.swap(mRefusal);
    return refusal;
}

std::string TlsCheck::fingerprint(const unsigned char* der, int length)
{
    uint8_t hash[32] = {};
    bctbx_sha256(der, static_cast<size_t>(std::max(length, 0)), sizeof hash, hash);
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (const uint8_t byte : hash) {
        hex.push_back(digits[byte >> 4]);
        hex.push_back(digits[byte & 0xf]);
    }
    return hex;
}

int TlsCheck::judge(const unsigned char* der, int length, int depth, uint32_t* flags)
{
    if (!flags)
        return 0;
    if (depth > 0) {
        // The chain above the server's own certificate: with a pin, only that one counts.
        mChainFlags |= *flags;
        if (!mPins.empty())
            *flags = 0;
        return 0;
    }
    const uint32_t chain = mChainFlags | *flags;
    mChainFlags = 0;
    const std::string print = der && length > 0 ? fingerprint(der, length) : std::string();
    if (!mPins.empty()) {
        if (std::find(mPins.begin(), mPins.end(), print) != mPins.end()) {
            *flags = 0;
            return 0;
        }
        *flags |= BCTBX_CERTIFICATE_VERIFY_BADCERT_NOT_TRUSTED;
        mRefusal = "its SHA-256 fingerprint " + colonHex(print) + " is not a pinned one";
    } else if (chain != 0) {
        mRefusal = flagsText(chain) + " (SHA-256 fingerprint " + colonHex(print) + ")";
    } else {
        return 0;
    }
    mRefusedSince = true;
    return 0;
}
