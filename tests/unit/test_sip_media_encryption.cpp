#include "drivers/sip/sip_media_encryption.h"
#include "siplib/pjsip_pb.h"

#include <gtest/gtest.h>

// What an agent may write for the setting, and what the line does with it: anything that is not
// plainly "none" leaves the audio protected.
TEST(SipMediaEncryptionSetting, KnownNamesInAnyCaseAndOtherValuesFailClosed)
{
    struct Case {
        const char* setting;
        int mode;
        bool understood;
    };
    const Case cases[] = {
        {"", PjsipMediaPlain, true},
        {"none", PjsipMediaPlain, true},
        {" None ", PjsipMediaPlain, true},
        {"offered", PjsipMediaSrtpOffered, true},
        {"OFFERED", PjsipMediaSrtpOffered, true},
        {"required", PjsipMediaSrtpRequired, true},
        {"\tRequired\r", PjsipMediaSrtpRequired, true},
        {"dtls", PjsipMediaDtlsRequired, true},
        {"srtp", PjsipMediaSrtpRequired, false},
        {"mandatory", PjsipMediaSrtpRequired, false},
        {"no", PjsipMediaSrtpRequired, false},
        {"0", PjsipMediaSrtpRequired, false},
        {"required,dtls", PjsipMediaSrtpRequired, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        bool understood = !c.understood;
        EXPECT_EQ(sipMediaEncryptionMode(QString::fromUtf8(c.setting), &understood), c.mode);
        EXPECT_EQ(understood, c.understood);
    }
}
