/*
 * Maps the sipMediaEncryption text to a library mode after trimming and lower-casing, so "
 * Required " and "REQUIRED" both give PjsipMediaSrtpRequired.
 */
#include "drivers/sip/sip_media_encryption.h"

#include "siplib/pjsip_pb.h"

int sipMediaEncryptionMode(const QString& setting, bool* understood)
{
    const QString value = setting.trimmed().toLower();
    *understood = true;
    if (value.isEmpty() || value == QLatin1String("none"))
        return PjsipMediaPlain;
    if (value == QLatin1String("offered"))
        return PjsipMediaSrtpOffered;
    if (value == QLatin1String("required"))
        return PjsipMediaSrtpRequired;
    if (value == QLatin1String("dtls"))
        return PjsipMediaDtlsRequired;
    *understood = false;
    // Only unrecognised text reaches here, after understood has been cleared.
    return PjsipMediaSrtpRequired;
}
