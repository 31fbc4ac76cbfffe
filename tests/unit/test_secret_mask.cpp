#include "link/secret_mask.h"

#include <gtest/gtest.h>

TEST(SecretMask, SecretsAreFoundByKeyWhateverTheEscapingOrSpacing)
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
        // A key written with a JSON escape is the same key.
        {R"({"b":{"config":{"softPhonePass\u0077ord":"pw"}}})",
         R"({"b":{"config":{"softPhonePassword":"******"}}})"},
        // Spacing and line breaks between key and value change nothing.
        {"{\"b\":{\"password\" \t:\n  \"pw\"}}", R"({"b":{"password":"******"}})"},
        {R"({"b":{"config":{"apiConfigKey":"id:secret"}}})", R"({"b":{"config":{"apiConfigKey":"******"}}})"},
        // Secrets inside arrays, and whole objects under a secret key.
        {R"({"b":[{"token":"x"},{"secret":{"a":1}}]})", R"({"b":[{"token":"******"},{"secret":"******"}]})"},
        // Nothing secret: the text is logged exactly as it came.
        {R"({"t":3})", R"({"t":3})"},
        {R"({ "b" : {"passage":"keep me"} })", R"({ "b" : {"passage":"keep me"} })"},
    };
    for (const Case& c : cases) {
        const auto masked = maskSecrets(QString::fromUtf8(c.in));
        ASSERT_TRUE(masked.has_value()) << c.in;
        EXPECT_EQ(masked->toStdString(), std::string(c.out)) << c.in;
    }
}

TEST(SecretMask, TextThatDoesNotParseIsNotShown)
{
    // The halves of a message cut between key and value, and text nested too deep to read.
    for (const char* text : {R"({"t":4,"b":{"softPhonePassword":)", R"("hunter2"}})", "not json",
                             "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[\"password\"]]]]"}) {
        EXPECT_FALSE(maskSecrets(QString::fromUtf8(text)).has_value()) << text;
    }
}

TEST(SecretMask, SecretKeyNames)
{
    for (const char* key : {"password", "softPhonePassword", "PASSWD", "userPwd", "aliyunKeySecret", "apiToken",
                            "apiConfigKey", "cloudCredential2.2.2.3", "cloudStatusAuthorization", "turnPassword"})
        EXPECT_TRUE(isSecretKey(QString::fromLatin1(key))) << key;
    for (const char* key : {"softPhoneUserName", "passage", "to", "config", "recordSavePath",
                            "cloudMihuaEndpoint", "turnUser", "turnServer", "stunServer"})
        EXPECT_FALSE(isSecretKey(QString::fromLatin1(key))) << key;
}
