// The client link as a client sees it: handshake, login, heartbeats, replies and framing.
#include "harness/service_harness.h"

#include <QDateTime>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace e2e;

namespace {

class ClientLink : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(service.startOnFreePort());
        ASSERT_TRUE(client.connectTo(service.port()));
    }

    ProgramFolder folder;
    ServiceProcess service{folder};
    Client client;
};

const QString kHandshakeAnswer = QStringLiteral("{\"type\":1,\"sys\":{\"heartbeat\":600}, \"code\":200, \"body\":{}}");
const QString kHeartbeatAnswer = QStringLiteral("{\"type\":3}");

} // namespace

TEST_F(ClientLink, HandshakeLoginAndHeartbeatAnswersAreExact)
{
    client.handshake(QStringLiteral("agent7"));
    EXPECT_EQ(client.nextFrame(), kHandshakeAnswer);

    client.sendFramed("{\"t\":2}");
    EXPECT_EQ(client.nextFrame(), kHeartbeatAnswer);
    const QString version = client.nextFrame();
    EXPECT_TRUE(QRegularExpression(QStringLiteral(
        "^\\{\"type\":4,\"route\":\"onMessage\", \"code\":200, \"body\":\\{\"version\":\"\\d+\\.\\d+\\.\\d+\\.\\d+\"\\}\\}$"))
                    .match(version).hasMatch()) << version.toStdString();

    client.sendFramed("{\"t\":3}");
    EXPECT_EQ(client.nextFrame(), kHeartbeatAnswer);

    EXPECT_TRUE(waitFor([&] { return folder.dayLog().contains(QStringLiteral("客户端已成功登录,用户:agent7")); }));
}

TEST_F(ClientLink, PlainTextLinesAreAnsweredInOrderAndSplitLinesAreDropped)
{
    // Two lines in one packet, sent as plain text rather than frames.
    client.sendRaw("{\"t\":3}\r\n{\"t\":4,\"r\":\"setSessionConfig\",\"i\":9,\"b\":{}}\r\n");
    EXPECT_EQ(client.nextFrame(), kHeartbeatAnswer);
    EXPECT_EQ(client.nextFrame(), QStringLiteral("{\"type\":4,\"id\":9, \"code\":200, \"body\":{}}"));

    // One line split over two packets: each half is a broken message of its own.
    client.sendRaw("{\"t\":4,\"r\":\"setSess");
    // The second half goes out once the service has taken the first as a message of its own.
    // (A message that does not parse is logged by its size only: it may hold half a secret.)
    ASSERT_TRUE(waitFor([&] { return folder.dayLog().count(QStringLiteral("bytes, not shown)")) >= 2; }));
    client.sendRaw("ionConfig\",\"i\":10,\"b\":{}}\r\n");
    EXPECT_TRUE(client.nextFrame(600).isEmpty());
    EXPECT_TRUE(waitFor([&] {
        return folder.dayLog().count(QStringLiteral("Leave ProcessMessage, message is not a valid json string")) >= 3;
    })); // the self-test text and the two halves

    // The link still answers afterwards.
    client.sendFramed("{\"t\":3}");
    EXPECT_EQ(client.nextFrame(), kHeartbeatAnswer);
}

TEST_F(ClientLink, FrameSizeBoundary)
{
    // Header 100000: a frame of 100001 payload bytes, delivered whole.
    QByteArray payload = "{\"t\":3,\"pad\":\"";
    payload += QByteArray(100001 - payload.size() - 2, 'x');
    payload += "\"}";
    ASSERT_EQ(payload.size(), 100001);
    client.sendFramed(payload);
    EXPECT_EQ(client.nextFrame(5000), kHeartbeatAnswer);

    // A header of 100001 or more makes the whole buffer plain text: a text line starting with
    // bytes that read as that number is still processed as text.
    QByteArray plain = "{\"t\":3}\r\n";
    client.sendRaw(plain);
    EXPECT_EQ(client.nextFrame(), kHeartbeatAnswer);
}

TEST_F(ClientLink, BadInputIsDroppedWithALogLineAndTheConnectionStays)
{
    struct Case {
        QByteArray payload;
        QString logLine;
    };
    const Case cases[] = {
        {"not json at all", QStringLiteral("Leave ProcessMessage, message is not a valid json string")},
        {"{\"r\":\"hide\"}", QStringLiteral("Leave ProcessMessage, not a valid message")},
        {"[1,2,3]", QStringLiteral("Leave ProcessMessage, not a valid message")},
        {"{\"t\":\"three\"}", QStringLiteral("message type is not a number")},
        {"{\"t\":99}", QStringLiteral("Leave ProcessMessage, msg={\"t\":99}")},
    };
    for (const Case& c : cases) {
        client.sendFramed(c.payload);
        EXPECT_TRUE(waitFor([&] { return folder.dayLog().contains(c.logLine); })) << c.payload.toStdString();
    }
    // A header that reads as a negative number: the buffer is dropped and logged.
    client.sendRaw(QByteArray("\xff\xff\xff\xff{\"t\":3}", 11));
    EXPECT_TRUE(waitFor([&] { return folder.dayLog().contains(QStringLiteral("数据包头无效")); }));
    EXPECT_TRUE(client.pending().isEmpty());

    client.sendFramed("{\"t\":\"3\"}"); // a numeric text is a type
    EXPECT_EQ(client.nextFrame(), kHeartbeatAnswer);
}

TEST_F(ClientLink, RequestRepliesCarryTheIdAsWritten)
{
    struct Case {
        QByteArray message;
        QString reply; // empty: no reply at all
    };
    const Case cases[] = {
        {"{\"t\":4,\"r\":\"setSessionConfig\",\"i\":41,\"b\":{}}", QStringLiteral("{\"type\":4,\"id\":41, \"code\":200, \"body\":{}}")},
        {"{\"t\":4,\"r\":\"Play\",\"i\":42,\"b\":{}}", QStringLiteral("{\"type\":4,\"id\":42, \"code\":200, \"body\":{}}")},
        {"{\"t\":4,\"r\":\"noSuchRoute\",\"i\":43}", QStringLiteral("{\"type\":4,\"id\":43, \"code\":200, \"body\":{}}")},
        {"{\"t\":4,\"r\":\"setSessionConfig\",\"b\":{}}", QStringLiteral("{\"type\":4, \"code\":200, \"body\":{}}")},
        {"{\"t\":4,\"r\":\"setSessionConfig\",\"i\":44,\"m\":1}", QString()},
        {"{\"t\":4,\"r\":\"scanDevices\",\"i\":45}", QString()},
        {"{\"t\":4,\"r\":\"getMac\",\"i\":46}", QString()},
    };
    for (const Case& c : cases) {
        client.sendFramed(c.message);
        client.sendFramed("{\"t\":3}"); // a marker: everything before it has been answered
        const QString first = client.nextFrame();
        if (c.reply.isEmpty()) {
            EXPECT_EQ(first, kHeartbeatAnswer) << c.message.toStdString();
        } else {
            EXPECT_EQ(first, c.reply) << c.message.toStdString();
            EXPECT_TRUE(nlohmann::json::accept(first.toStdString())) << first.toStdString();
            EXPECT_EQ(client.nextFrame(), kHeartbeatAnswer);
        }
    }
}

TEST_F(ClientLink, SetConfigAppliesAndPrintsTheSettings)
{
    client.request(QStringLiteral("setConfig"), 5, "{\"config\":{\"speechTimeout\":20,\"FILEPLAYVOLUMN\":\"80\",\"softPhonePassword\":\"hunter2\"}}");
    EXPECT_EQ(client.nextFrame(), QStringLiteral("{\"type\":4,\"id\":5, \"code\":200, \"body\":{}}"));
    EXPECT_TRUE(waitFor([&] {
        const QString log = folder.dayLog();
        return log.contains(QStringLiteral("线路对话静音超时秒数:20")) && log.contains(QStringLiteral("文件播放音量:80"));
    }));
    EXPECT_FALSE(folder.dayLog().contains(QStringLiteral("hunter2")));
    EXPECT_TRUE(folder.dayLog().contains(QStringLiteral("\"softPhonePassword\":\"******\"")));
}

TEST_F(ClientLink, ClientsThatNeverHandshakeAreServedToo)
{
    Client second;
    ASSERT_TRUE(second.connectTo(service.port()));
    second.sendFramed("{\"t\":3}");
    EXPECT_EQ(second.nextFrame(), kHeartbeatAnswer);
    EXPECT_TRUE(waitFor([&] { return folder.dayLog().contains(QStringLiteral("客户端 ")); }));
}

// Before any device is chosen the line can still be described, and mute says why it cannot act.
TEST_F(ClientLink, WithoutADeviceTheLineIsDescribedAndMuteIsRefused)
{
    client.request(QStringLiteral("getLineState"), 1);
    const QString snapshot = client.frameContaining(QStringLiteral("\"id\":1,"));
    const QString stateTime = QRegularExpression(QStringLiteral("\"stateTime\":(\\d+)")).match(snapshot).captured(1);
    const QString run = QRegularExpression(QStringLiteral("\"run\":(\\d+)")).match(snapshot).captured(1);
    EXPECT_EQ(snapshot, QStringLiteral("{\"type\":4,\"id\":1, \"code\":200, \"body\":{\"state\":0,\"stateName\":\"Initializing\","
                                       "\"number\":\"\",\"stateTime\":%1,\"device\":\"none\",\"serial\":\"0\",\"cid\":\"\","
                                       "\"recording\":null,\"playing\":null,\"muted\":false,\"seq\":0,\"run\":%2}}")
                            .arg(stateTime, run));
    EXPECT_TRUE(nlohmann::json::accept(snapshot.toStdString()));
    // Initializing since the service started.
    ASSERT_TRUE(stateTime.endsWith(QStringLiteral("000")));
    EXPECT_LE(qAbs(stateTime.chopped(3).toLongLong() - QDateTime::currentSecsSinceEpoch()), 30) << stateTime.toStdString();
    for (const char* route : {"mute", "unmute"}) {
        client.request(QString::fromLatin1(route), 2);
        EXPECT_EQ(client.frameContaining(QStringLiteral("\"id\":2,")),
                  QStringLiteral("{\"type\":4,\"id\":2, \"code\":500, \"body\":{\"error\":\"no line is open\"}}"))
            << route;
    }
    // No event was sent yet: nothing to catch up on, and nothing missed.
    client.sendFramed("{\"t\":4,\"r\":\"getEvents\",\"i\":3,\"b\":{\"since\":0},\"m\":1}");
    EXPECT_EQ(client.frameContaining(QStringLiteral("\"id\":3,")),
              QStringLiteral("{\"type\":4,\"id\":3, \"code\":200, \"body\":{\"since\":0,\"latest\":0,\"run\":%1,\"complete\":true,\"events\":[]}}")
                  .arg(run));
}
