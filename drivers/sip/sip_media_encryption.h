#pragma once
#include <QString>

// The library's media encryption mode (PjsipMediaEncryptionMode) for the "sipMediaEncryption"
// setting: "none" or empty, "offered", "required" or "dtls", in any case and spacing. A value not
// understood was still somebody asking for encryption, most likely under another name ("srtp",
// "mandatory", a typo): it is read as "required", so the line never sends plain audio that was
// meant to be protected; `understood` tells the caller to say so in the log.
int sipMediaEncryptionMode(const QString& setting, bool* understood);
