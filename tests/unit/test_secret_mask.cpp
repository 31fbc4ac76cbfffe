#include "link/secret_mask.h"

#include <gtest/gtest.h>

TEST(SecretMask, PasswordsSecretsAndTokensNeverReachTheLog)
{
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {R"({"t":4,"r":"sipLogin","b":{"userName":"801","password":"s3cr\"et"}})",
         R"({"t":4,"r":"sipLogin","b":{"userName":"801","password":"******"}})"},
        {R"({"b":{"config":{"softPhonePassword":"pw","aliyunKeySecret":"k","apiToken":12345}}})",
         R"({"b":{"config":{"softPhonePassword":"******","aliyunKeySecret":"******","apiToken":"******"}}})"},
        {R"({"t":3})", R"({"t":3})"},
        {R"({"b":{"passage":"keep me"}})", R"({"b":{"passage":"keep me"}})"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(maskSecrets(QString::fromUtf8(c.in)).toStdString(), std::string(c.out)) << c.in;
}
