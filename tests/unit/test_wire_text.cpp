/*
 * Pins the exact text of the messages the wire_text builders produce, then checks the rules behind
 * that text: event texts parse as JSON, file paths become base64 references, time stamps are
 * seconds with three zeros appended, and user values are escaped so a JSON parse gives them back
 * unchanged. The two helpers run nlohmann::json over a QString. One throws on bad input and the
 * other only reports whether the text parses. Expected texts are compared as strings, so a change
 * of spacing or field order in a builder fails here even when the JSON would mean the same.
 */
#include "link/wire_text.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace wire_text;

namespace {

// Throws nlohmann::json::parse_error on text that is not JSON, and gtest reports that as a failure
// of the calling test.
nlohmann::json parse(const QString& text)
{
    return nlohmann::json::parse(text.toStdString());
}

// Answers without throwing, so a loop can name the failing case and carry on.
bool parses(const QString& text)
{
    return nlohmann::json::accept(text.toStdString());
}

// The expected texts show these three values, in this order, as from, to and cid.
const CallParties kParties{QStringLiteral("13800000000"), QStringLiteral("02112345678"),
                           QStringLiteral("cid-77")};

// name labels the failure output, text is what a builder returned, and expected is the exact text
// it must equal.
struct EventCase {
    const char* name;
    QString text;
    const char* expected;
};

} // namespace

TEST(WireText, EveryEventByteForByte)
{
    // Times are passed in seconds and come out as startTime and endTime in milliseconds. played,
    // speechTimeout and conversationFinish derive duration as end minus start (12, 10 and 100
    // here). recorded writes the duration it is passed, 30 and 25 over the same 30-second span. In
    // state 7 the serial and type are passed as text but appear unquoted, as JSON numbers.
    const EventCase cases[] = {
        {"state 0", stateInitializing(),
         R"({"type":4,"route":"onCallStateChange", "code":200, "body":{"state":0}})"},
        {"state 2", stateWithNumber(2, ""),
         R"({"type":4,"route":"onCallStateChange", "code":200, "body":{"state":2, "number":""}})"},
        {"state 5", stateWithNumber(5, "02112345678"),
         R"({"type":4,"route":"onCallStateChange", "code":200, "body":{"state":5, "number":"02112345678"}})"},
        {"state 8", stateWithNumber(8, "10086"),
         R"({"type":4,"route":"onCallStateChange", "code":200, "body":{"state":8, "number":"10086"}})"},
        {"state 6", stateRinging("13912345678"),
         R"({"type":4,"route":"onCallStateChange", "code":200, "body":{"state":6, "number":"13912345678"}})"},
        {"state 7 voice box", stateInitialized("123456", "2", true, "1.0.3.7"),
         R"({"type":4,"route":"onCallStateChange", "code":200, "body":{"state":7, "serial":123456, "type":2, "success":true,"version":"1.0.3.7"}})"},
        {"state 7 no device", stateInitialized("0", "0", false, "0.0.0.0"),
         R"({"type":4,"route":"onCallStateChange", "code":200, "body":{"state":7, "serial":0, "type":0, "success":false,"version":"0.0.0.0"}})"},
        {"micIn true", micIn(true),
         R"({"type":4,"route":"onMessage", "code":200, "body":{"micIn":true}})"},
        {"micIn false", micIn(false),
         R"({"type":4,"route":"onMessage", "code":200, "body":{"micIn":false}})"},
        {"login version", loginVersion("2.1.0.5"),
         R"({"type":4,"route":"onMessage", "code":200, "body":{"version":"2.1.0.5"}})"},
        {"dtmf", dtmf("12*#"),
         R"({"type":4,"route":"onDTMF", "code":200, "body":{"dtmf":"12*#"}})"},
        {"sip login ok", sipLoginResult(3, true),
         R"({"type":4,"route":"onSipLoginResult", "code":200, "body":{"accId":3,"success":true}})"},
        {"sip login failed", sipLoginResult(-1, false),
         R"({"type":4,"route":"onSipLoginResult", "code":200, "body":{"accId":-1,"success":false}})"},
        {"start play", startPlay("C:\\rec\\a.wav", 1700000000),
         R"({"type":4,"route":"onStartPlay", "code":200, "body":{"url64":"ZmlsZTovL0M6L3JlYy9hLndhdg==","startTime":1700000000000}})"},
        {"played", played("C:\\rec\\a.wav", 1700000000, 1700000012),
         R"({"type":4,"route":"onPlayed", "code":200, "body":{"url64":"ZmlsZTovL0M6L3JlYy9hLndhdg==","startTime":1700000000000,"endTime":1700000012000,"duration":12}})"},
        {"start record", startRecord(kParties, "C:\\rec\\a.wav", 1700000000),
         R"({"type":4,"route":"onStartRecord", "code":200, "body":{"from":"13800000000", "to":"02112345678", "cid":"cid-77","url64":"ZmlsZTovL0M6L3JlYy9hLndhdg==","startTime":1700000000000}})"},
        {"recorded local", recorded(kParties, "C:\\rec\\a.wav", 1700000000, 1700000030, 30),
         R"({"type":4,"route":"onRecorded", "code":200, "body":{"from":"13800000000", "to":"02112345678", "cid":"cid-77","url64":"ZmlsZTovL0M6L3JlYy9hLndhdg==","startTime":1700000000000,"endTime":1700000030000,"duration":30}})"},
        {"recorded cloud", recorded(kParties, "http://rec.example.com/r/1.mp3", 1700000000, 1700000030, 25),
         R"({"type":4,"route":"onRecorded", "code":200, "body":{"from":"13800000000", "to":"02112345678", "cid":"cid-77","remoteUrl":"http://rec.example.com/r/1.mp3", "url64":"ZmlsZTovL2h0dHA6Ly9yZWMuZXhhbXBsZS5jb20vci8xLm1wMw==","startTime":1700000000000,"endTime":1700000030000,"duration":25}})"},
        {"speech timeout", speechTimeout(kParties, 1700000000, 1700000010),
         R"({"type":4,"route":"onSpeechTimeout", "code":200, "body":{"from":"13800000000", "to":"02112345678", "cid":"cid-77","duration":10}})"},
        {"conversation finish", conversationFinish(kParties, "D:\\rec\\all.wav", "", 1700000000, 1700000100),
         R"({"type":4,"route":"onConversationFinish", "code":200, "body":{"from":"13800000000", "to":"02112345678", "cid":"cid-77","url64":"ZmlsZTovL0Q6L3JlYy9hbGwud2F2","ssurl64":"ZmlsZTovLw==","startTime":1700000000000,"endTime":1700000100000,"duration":100}})"},
        {"call failed", callFailed(486),
         R"({"type":4,"route":"onCallFailed", "code":200, "body":{"reason":486}})"},
    };
    for (const EventCase& c : cases) {
        EXPECT_EQ(c.text.toStdString(), std::string(c.expected)) << c.name;
        // Equality alone would accept a wrong expected literal, so this also checks that the built
        // text really is JSON.
        EXPECT_TRUE(parses(c.text)) << c.name;
    }
}

// The id argument goes into the reply as written: "7" gives the number 7, "\"a\"" gives the string
// "a", and an empty id drops the id field. The error text is escaped like any other value.
TEST(WireText, EveryReplyByteForByte)
{
    // The SIP login result is sent as written, even where it is not JSON.
    const EventCase cases[] = {
        {"handshake", handshakeAccepted(), R"({"type":1,"sys":{"heartbeat":600}, "code":200, "body":{}})"},
        {"alive", linkAlive(), R"({"type":3})"},
        {"success", success("7"), R"({"type":4,"id":7, "code":200, "body":{}})"},
        {"success without id", success(""), R"({"type":4, "code":200, "body":{}})"},
        {"failure", failure("\"a\"", "bad \"x\""), R"({"type":4,"id":"a", "code":500, "body":{"error":"bad \"x\""}})"},
        {"failure without id", failure("", "no"), R"({"type":4, "code":500, "body":{"error":"no"}})"},
        {"volumes", volumes("3", 11, 4), R"({"type":4,"id":3, "code":200, "body":{"spkVolumn":11,"micVolumn":4}})"},
        {"volumes without id", volumes("", 0, 0), R"({"type":4, "code":200, "body":{"spkVolumn":0,"micVolumn":0}})"},
        {"sip login", sipLogin("9", 0), R"({"type":4, "id":9, "code":200, "body":0})"},
    };
    for (const EventCase& c : cases)
        EXPECT_EQ(c.text.toStdString(), std::string(c.expected)) << c.name;
}

// An empty party list, an empty path and a zero start time still produce the whole event with
// every field present. The empty path gives the same reference as in FileReference.
TEST(WireText, EmptyValuesStillGiveTheEvent)
{
    const CallParties empty;
    const EventCase cases[] = {
        {"start record", startRecord(empty, "", 0),
         R"({"type":4,"route":"onStartRecord", "code":200, "body":{"from":"", "to":"", "cid":"","url64":"ZmlsZTovLw==","startTime":0000}})"},
        {"dtmf", dtmf(""), R"({"type":4,"route":"onDTMF", "code":200, "body":{"dtmf":""}})"},
    };
    for (const EventCase& c : cases)
        EXPECT_EQ(c.text.toStdString(), std::string(c.expected)) << c.name;
}

TEST(WireText, FileReference)
{
    struct RefCase {
        QString path;
        const char* expected;
    };
    const RefCase cases[] = {
        // file://C:/rec/a.wav
        {"C:\\rec\\a.wav", "ZmlsZTovL0M6L3JlYy9hLndhdg=="},
        // file:///a/b.wav
        {"/a/b.wav", "ZmlsZTovLy9hL2Iud2F2"},
        // file://
        {"", "ZmlsZTovLw=="},
        // file://D:/录音/1.wav, the UTF-8 bytes
        {QString::fromUtf8("D:\\录音\\1.wav"), "ZmlsZTovL0Q6L+W9lemfsy8xLndhdg=="},
        // file://http://rec.example.com/r/1.mp3: a URL goes through the same steps
        {"http://rec.example.com/r/1.mp3", "ZmlsZTovL2h0dHA6Ly9yZWMuZXhhbXBsZS5jb20vci8xLm1wMw=="},
    };
    for (const RefCase& c : cases) {
        EXPECT_EQ(fileReference(c.path).toStdString(), std::string(c.expected)) << c.path.toStdString();
        QString url = QStringLiteral("file://") + c.path;
        url.replace(QLatin1Char('\\'), QLatin1Char('/'));
        // toLatin1 loses nothing here because base64 text is plain ASCII.
        EXPECT_EQ(QByteArray::fromBase64(fileReference(c.path).toLatin1()), url.toUtf8());
    }
}

TEST(WireText, TimeStampIsSecondsFollowedByThreeZeros)
{
    // The digits 000 are appended to the seconds rather than multiplied in: 5 gives "5000" and 0
    // gives "0000".
    EXPECT_EQ(timeStamp(1700000000), "1700000000000");
    EXPECT_EQ(timeStamp(5), "5000");
    EXPECT_EQ(timeStamp(0), "0000");
    // Read back through JSON, the stamp is the millisecond value 1234567890000, which needs 64
    // bits.
    EXPECT_EQ(parse(startPlay("/a.wav", 1234567890))["body"]["startTime"].get<int64_t>(),
              1234567890000);
}

// Values with spaces, slashes, apostrophes, CJK text or keypad symbols come back from quoted
// unchanged and arrive in the parsed body as sent.
TEST(WireText, OrdinaryValuesGoInUnchanged)
{
    for (const QString& value : {QStringLiteral("13912345678"), QStringLiteral("a b/c'd"),
                                 QString::fromUtf8("客户-王"), QStringLiteral("#*0123")}) {
        EXPECT_EQ(quoted(value), value) << value.toStdString();
        EXPECT_EQ(parse(dtmf(value))["body"]["dtmf"].get<std::string>(), value.toStdString());
    }
}

// Each value holds a quote, a backslash or a control character. quoted must change it, every
// builder that embeds it must still give JSON, and parsing must return the original text.
TEST(WireText, QuotesBackslashesAndControlsAreEscaped)
{
    const QString values[] = {
        QStringLiteral("say \"hi\""),
        QStringLiteral("C:\\dir"),
        QStringLiteral("tab\there"),
        QStringLiteral("line\r\nbreak"),
        QString(QChar(0x01)) + QStringLiteral("x") + QChar(0x1F),
        QStringLiteral("\\\""),
    };
    for (const QString& value : values) {
        SCOPED_TRACE(value.toStdString());
        EXPECT_NE(quoted(value), value);
        // The same value fills from, to and cid, so a missed escape in any of the three fields
        // breaks the parse.
        const CallParties parties{value, value, value};
        const QString texts[] = {
            stateWithNumber(5, value),
            stateRinging(value),
            dtmf(value),
            loginVersion(value),
            stateInitialized("0", "4", true, value),
            startRecord(parties, "/a.wav", 1),
            recorded(parties, "/a.wav", 1, 2, 1),
            speechTimeout(parties, 1, 2),
            conversationFinish(parties, "/a.wav", "", 1, 2),
        };
        // ASSERT ends this value's checks at the first text that does not parse, before the parse
        // calls below, which would throw.
        for (const QString& text : texts)
            ASSERT_TRUE(parses(text)) << text.toStdString();
        // The decoded value must equal the input, which catches escapes that still parse but alter
        // the text.
        EXPECT_EQ(parse(stateWithNumber(5, value))["body"]["number"].get<std::string>(), value.toStdString());
        EXPECT_EQ(parse(dtmf(value))["body"]["dtmf"].get<std::string>(), value.toStdString());
        const nlohmann::json rec = parse(recorded(parties, "/a.wav", 1, 2, 1));
        EXPECT_EQ(rec["body"]["from"].get<std::string>(), value.toStdString());
        EXPECT_EQ(rec["body"]["to"].get<std::string>(), value.toStdString());
        EXPECT_EQ(rec["body"]["cid"].get<std::string>(), value.toStdString());
    }
}

// A path starting with http also gets a remoteUrl field holding it as given, query characters
// included, while url64 is still the reference built from the same text.
TEST(WireText, CloudRecordingCarriesRemoteUrl)
{
    const QString url = QStringLiteral("https://rec.example.com/x.mp3?k=1&t=2");
    const nlohmann::json cloud = parse(recorded(kParties, url, 100, 160, 55));
    EXPECT_EQ(cloud["body"]["remoteUrl"].get<std::string>(), url.toStdString());
    EXPECT_EQ(cloud["body"]["url64"].get<std::string>(), fileReference(url).toStdString());
    EXPECT_EQ(cloud["body"]["duration"].get<int>(), 55);

    const nlohmann::json local = parse(recorded(kParties, "/rec/h.wav", 100, 160, 60));
    // A local path leaves remoteUrl out entirely rather than sending it empty.
    EXPECT_FALSE(local["body"].contains("remoteUrl"));

    // Only a path beginning with "http" is a cloud recording.
    const nlohmann::json inside = parse(recorded(kParties, "/rec/http.wav", 100, 160, 60));
    EXPECT_FALSE(inside["body"].contains("remoteUrl"));
}

