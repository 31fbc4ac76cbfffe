// The line on the voice box, end to end: a client drives the service, the simulator plays the
// telephone line and the far party.
#include "harness/line_sim.h"
#include "harness/service_harness.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace e2e;

namespace {

// Builds the exact text of an onCallStateChange event, including the spaces after some commas and
// the trailing CRLF, so that frames can be compared with EXPECT_EQ. For example, stateEvent(2,
// QString()) gives "number":"".
QString stateEvent(int state, const QString& number)
{
    return QStringLiteral("{\"type\":4,\"route\":\"onCallStateChange\", \"code\":200, \"body\":{\"state\":%1, \"number\":\"%2\"}}\r\n")
        .arg(state)
        .arg(number);
}

// A service with the voice box detected and the line Ready.
class VoiceBoxLine : public ::testing::Test {
protected:
    // The simulator's port is put in the environment before the start. Then checkDevice with n 2
    // must get its reply (id 1), state 7 within 8 s, and state 2 with an empty number within 5 s.
    // A 300 ms drain follows before the test body runs.
    void SetUp() override
    {
        service.setEnvironment(QStringLiteral("ORVBOX_LINESIM_PORT"), QString::number(sim.port()));
        ASSERT_TRUE(service.startOnFreePort(extraArgs()));
        ASSERT_TRUE(client.connectTo(service.port()));
        client.request(QStringLiteral("checkDevice"), 1, "{\"n\":2}");
        ASSERT_FALSE(client.frameContaining(QStringLiteral("\"id\":1")).isEmpty());
        // The state 7 frame is kept in initialized for DetectionReportsTheBoxAndItsSerial.
        initialized = client.frameContaining(QStringLiteral("\"state\":7"), 8000);
        ASSERT_FALSE(initialized.isEmpty());
        ASSERT_EQ(client.frameContaining(QStringLiteral("\"state\":2"), 5000), stateEvent(2, QString()));
        client.drain(300);
    }

    // The default is no extra arguments for the start.
    virtual QStringList extraArgs() const { return {}; }

    // States of the onCallStateChange events that arrive within the time, in order.
    QList<int> statesUntil(int lastState, int timeoutMs = 10000)
    {
        // Delegates to e2e::statesUntil, which appends the frames it reads to frames. frames keeps
        // growing across calls until a test clears it.
        return e2e::statesUntil(client, lastState, timeoutMs, frames);
    }

    // The true argument matches withDriver in VoiceBoxDetection below, where false ends detection
    // with no device. folder is declared before service, which is built from it.
    ProgramFolder folder{true};
    LineSim sim{freePort()};
    ServiceProcess service{folder};
    Client client;
    QString initialized;
    QStringList frames;
};

} // namespace

TEST_F(VoiceBoxLine, DetectionReportsTheBoxAndItsSerial)
{
    // The version is read out of the frame itself by a regex and fed back, so only the version
    // value is free. Everything else must match exactly, including serial 10001, type 2 and
    // success true.
    EXPECT_EQ(initialized,
              QStringLiteral("{\"type\":4,\"route\":\"onCallStateChange\", \"code\":200, \"body\":{\"state\":7, \"serial\":10001, \"type\":2, \"success\":true,\"version\":\"%1\"}}\r\n")
                  .arg(QRegularExpression(QStringLiteral("\"version\":\"([^\"]+)\"")).match(initialized).captured(1)));
    const QString log = folder.dayLog();
    // The day log reports a successful device start with one channel, and the serial 10001.
    EXPECT_TRUE(log.contains(QStringLiteral("初始化设备成功 通道数:1")));
    EXPECT_TRUE(log.contains(QStringLiteral("设备序列号:10001")));
}

TEST_F(VoiceBoxLine, ASerialFromCheckDeviceIsKeptForLaterDetections)
{
    // The mismatch line is counted. After SetUp's detection, which named no serial, it must be
    // absent.
    const QString mismatch = QStringLiteral("设备序列号和调度指定序列号不一致");
    ASSERT_EQ(folder.dayLog().count(mismatch), 0);
    // The serial "99999" differs from the simulated box's 10001, so this detection logs the
    // mismatch once.
    client.request(QStringLiteral("checkDevice"), 2, "{\"n\":2,\"s\":\"99999\"}");
    ASSERT_FALSE(client.frameContaining(QStringLiteral("\"state\":7"), 8000).isEmpty());
    ASSERT_FALSE(client.frameContaining(QStringLiteral("\"state\":2"), 5000).isEmpty());
    // No serial this time: the one named before still decides.
    client.request(QStringLiteral("checkDevice"), 3, "{\"n\":2}");
    ASSERT_FALSE(client.frameContaining(QStringLiteral("\"state\":7"), 8000).isEmpty());
    ASSERT_FALSE(client.frameContaining(QStringLiteral("\"state\":2"), 5000).isEmpty());
    // A count of 2 means one line from each detection: the second detection, given no serial,
    // still compared against "99999".
    EXPECT_EQ(folder.dayLog().count(mismatch), 2);
}

TEST_F(VoiceBoxLine, OutgoingCallIsPlacedAnsweredAndHungUp)
{
    ASSERT_EQ(sim.command(QStringLiteral("policy answer 800")), QStringLiteral("OK"));
    // The number is given with dashes. The events, the simulator's dialled field and the log all
    // show 13800138000, so the dashes are dropped before dialling.
    client.request(QStringLiteral("makeCall"), 2, "{\"to\":\"138-0013-8000\",\"cid\":\"c-77\"}");
    // The makeCall reply, with an empty body, comes before any state event.
    EXPECT_EQ(client.nextFrame().toStdString(), "{\"type\":4,\"id\":2, \"code\":200, \"body\":{}}");
    // Collects states until 8, for up to 15 s.
    QList<int> states = statesUntil(8, 15000);
    // The hook goes off at once after WaitOffHook, so Offhook (sent at once) may overtake the
    // WaitOffHook event that waits its 50 ms.
    ASSERT_EQ(states.size(), 4) << frames.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(QSet<int>({states[0], states[1]}), QSet<int>({3, 4}));
    EXPECT_EQ(states[2], 5);
    EXPECT_EQ(states[3], 8);
    EXPECT_TRUE(frames.contains(stateEvent(5, QStringLiteral("13800138000"))));
    EXPECT_TRUE(frames.contains(stateEvent(8, QStringLiteral("13800138000"))));
    EXPECT_EQ(sim.statusField(QStringLiteral("dialled")), QStringLiteral("13800138000"));
    // Exactly one dialling line: the number is not dialled again.
    EXPECT_EQ(folder.dayLog().count(QStringLiteral("正在拨打:13800138000")), 1) << "the number is dialled once";

    client.request(QStringLiteral("hangUp"), 3);
    // frames is cleared, so the next checks see only the frames of the hang-up.
    frames.clear();
    // After the hang-up the only state event is 2, with an empty number.
    EXPECT_EQ(statesUntil(2), QList<int>{2}) << frames.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(frames.contains(stateEvent(2, QString())));
    EXPECT_TRUE(folder.dayLog().contains(QStringLiteral("正在挂断当前电话, 去电号码:13800138000")));
}

TEST_F(VoiceBoxLine, CallsCloserThanThreeSecondsAreRefusedAndDropped)
{
    ASSERT_EQ(sim.command(QStringLiteral("policy answer 2500")), QStringLiteral("OK"));
    client.request(QStringLiteral("makeCall"), 2, "{\"to\":\"10086\",\"cid\":\"first\"}");
    // waitFor on a predicate that is never true simply waits 1000 ms. The second call therefore
    // comes about one second after the first, well under three.
    waitFor([] { return false; }, 1000);
    client.request(QStringLiteral("makeCall"), 3, "{\"to\":\"10010\",\"cid\":\"second\"}");
    // The client is told at once that this call goes nowhere.
    EXPECT_EQ(client.frameContaining(QStringLiteral("\"id\":3")).toStdString(),
              "{\"type\":4,\"id\":3, \"code\":500, \"body\":{\"error\":\"call interval is too close\"}}");
    // The refusal is also written to the day log.
    EXPECT_TRUE(waitFor([&] { return folder.dayLog().contains(QStringLiteral("call interval is too close, wait a moment before call again!")); }));
    // The simulator dialled only the first number: the second call never reached the line.
    EXPECT_EQ(sim.statusField(QStringLiteral("dialled")), QStringLiteral("10086"));
    // The running call keeps its own reference.
    const QString started = client.frameContaining(QStringLiteral("onStartRecord"), 15000);
    ASSERT_FALSE(started.isEmpty());
    EXPECT_TRUE(started.contains(QStringLiteral("\"cid\":\"first\""))) << started.toStdString();
}

TEST_F(VoiceBoxLine, IncomingCallAnsweredWithTheHandset)
{
    // A ring with a caller id gives state 6 with that number as the first state event.
    ASSERT_EQ(sim.command(QStringLiteral("ring 13912345678")), QStringLiteral("OK"));
    EXPECT_EQ(client.frameContaining(QStringLiteral("onCallStateChange")), stateEvent(6, QStringLiteral("13912345678")));
    // Lifting the handset gives state 4, then 8 with the caller's number.
    ASSERT_EQ(sim.command(QStringLiteral("handset up")), QStringLiteral("OK"));
    const QList<int> states = statesUntil(8);
    EXPECT_EQ(states, (QList<int>{4, 8}));
    EXPECT_TRUE(frames.contains(stateEvent(8, QStringLiteral("13912345678"))));
    EXPECT_TRUE(folder.dayLog().contains(QStringLiteral("已接听来电，来电号码:13912345678")));

    // The far party hangs up: the line returns to Ready without a missed-call line.
    ASSERT_EQ(sim.command(QStringLiteral("hangup")), QStringLiteral("OK"));
    EXPECT_EQ(statesUntil(2).last(), 2);
    EXPECT_FALSE(folder.dayLog().contains(QStringLiteral("未接来电")));
}

TEST_F(VoiceBoxLine, MissedCallIsLoggedAndReturnsToReady)
{
    ASSERT_EQ(sim.command(QStringLiteral("ring 02088886666")), QStringLiteral("OK"));
    EXPECT_EQ(client.frameContaining(QStringLiteral("onCallStateChange")), stateEvent(6, QStringLiteral("02088886666")));
    // A second caller-id report of the same call changes nothing.
    ASSERT_EQ(sim.command(QStringLiteral("event 4 0 13000000000")), QStringLiteral("OK"));
    ASSERT_EQ(sim.command(QStringLiteral("ringstop")), QStringLiteral("OK"));
    // After ringstop the only state event is 2.
    EXPECT_EQ(statesUntil(2), QList<int>{2});
    // The second caller id never appears in any frame.
    EXPECT_FALSE(frames.join(QString()).contains(QStringLiteral("13000000000")));
    // The missed-call line names the first number, the one the ring started with.
    EXPECT_TRUE(waitFor([&] { return folder.dayLog().contains(QStringLiteral("未接来电，来电号码:02088886666")); }));
}

TEST_F(VoiceBoxLine, AnUnansweredCallAfterAnAnsweredOneIsLoggedAsMissed)
{
    // The first call is answered and ended by the far party, which clears its number before
    // the line is Ready again.
    ASSERT_EQ(sim.command(QStringLiteral("ring 13912345678")), QStringLiteral("OK"));
    ASSERT_FALSE(client.frameContaining(QStringLiteral("\"state\":6")).isEmpty());
    ASSERT_EQ(sim.command(QStringLiteral("handset up")), QStringLiteral("OK"));
    ASSERT_EQ(statesUntil(8).last(), 8);
    ASSERT_EQ(sim.command(QStringLiteral("hangup")), QStringLiteral("OK"));
    ASSERT_EQ(statesUntil(2).last(), 2);
    // The handset goes back down and a one-second drain follows, so the second ring starts on a
    // quiet, Ready line.
    ASSERT_EQ(sim.command(QStringLiteral("handset down")), QStringLiteral("OK"));
    client.drain(1000);

    ASSERT_EQ(sim.command(QStringLiteral("ring 02088886666")), QStringLiteral("OK"));
    EXPECT_EQ(client.frameContaining(QStringLiteral("onCallStateChange")), stateEvent(6, QStringLiteral("02088886666")));
    ASSERT_EQ(sim.command(QStringLiteral("ringstop")), QStringLiteral("OK"));
    EXPECT_EQ(statesUntil(2).last(), 2);
    EXPECT_TRUE(waitFor([&] { return folder.dayLog().contains(QStringLiteral("未接来电，来电号码:02088886666")); }));
    // Only the second number is logged as missed. The first call was answered.
    EXPECT_FALSE(folder.dayLog().contains(QStringLiteral("未接来电，来电号码:13912345678")));
}

TEST_F(VoiceBoxLine, RingsAreRefusedWithRingThreshold15)
{
    // The setting is sent with setConfig, and its reply (id 2) must arrive before the ring.
    client.request(QStringLiteral("setConfig"), 2, "{\"config\":{\"ringThreshold\":15}}");
    ASSERT_FALSE(client.frameContaining(QStringLiteral("\"id\":2")).isEmpty());
    ASSERT_EQ(sim.command(QStringLiteral("ring")), QStringLiteral("OK"));
    // No state event within 800 ms. The hook field stays "0" and the log has no ringing line: the
    // ring was not taken up at all.
    EXPECT_TRUE(client.frameContaining(QStringLiteral("onCallStateChange"), 800).isEmpty());
    EXPECT_EQ(sim.statusField(QStringLiteral("hook")), QStringLiteral("0"));
    EXPECT_FALSE(folder.dayLog().contains(QStringLiteral("来电振铃")));
}

TEST_F(VoiceBoxLine, DtmfBothWays)
{
    // The digits "1*9#" go out through the simulator. Its sentdtmf field is checked by
    // containment.
    client.request(QStringLiteral("sendDTMF"), 2, "{\"dtmf\":\"1*9#\"}");
    ASSERT_FALSE(client.frameContaining(QStringLiteral("\"id\":2")).isEmpty());
    EXPECT_TRUE(waitFor([&] { return sim.statusField(QStringLiteral("sentdtmf")).contains(QStringLiteral("1*9#")); }));
    // Digits injected from the far side arrive as one onDTMF event with the same string.
    ASSERT_EQ(sim.command(QStringLiteral("dtmf 58")), QStringLiteral("OK"));
    EXPECT_EQ(client.frameContaining(QStringLiteral("onDTMF")),
              QStringLiteral("{\"type\":4,\"route\":\"onDTMF\", \"code\":200, \"body\":{\"dtmf\":\"58\"}}\r\n"));
}

TEST_F(VoiceBoxLine, MicrophoneInAndOutAreReported)
{
    // Taking the microphone out and putting it back each give one onMessage event, with micIn
    // false and then true.
    ASSERT_EQ(sim.command(QStringLiteral("mic out")), QStringLiteral("OK"));
    EXPECT_EQ(client.frameContaining(QStringLiteral("micIn")),
              QStringLiteral("{\"type\":4,\"route\":\"onMessage\", \"code\":200, \"body\":{\"micIn\":false}}\r\n"));
    ASSERT_EQ(sim.command(QStringLiteral("mic in")), QStringLiteral("OK"));
    EXPECT_EQ(client.frameContaining(QStringLiteral("micIn")),
              QStringLiteral("{\"type\":4,\"route\":\"onMessage\", \"code\":200, \"body\":{\"micIn\":true}}\r\n"));
}

TEST_F(VoiceBoxLine, VolumesAreSetAndReadBack)
{
    // The speaker volume is sent as a number and the microphone volume as the string "5".
    // getVolumn returns both as numbers, so a numeric string is accepted.
    client.request(QStringLiteral("setSpkVolumn"), 2, "{\"volumn\":7}");
    client.request(QStringLiteral("setMicVolumn"), 3, "{\"volumn\":\"5\"}");
    ASSERT_FALSE(client.frameContaining(QStringLiteral("\"id\":3")).isEmpty());
    client.sendFramed("{\"t\":4,\"r\":\"getVolumn\",\"i\":4,\"m\":1}");
    EXPECT_EQ(client.frameContaining(QStringLiteral("\"id\":4")),
              QStringLiteral("{\"type\":4,\"id\":4, \"code\":200, \"body\":{\"spkVolumn\":7,\"micVolumn\":5}}"));
    // A volume that is not a number sets 0 and the reply says why.
    client.request(QStringLiteral("setMicVolumn"), 5, "{\"volumn\":\"loud\"}");
    EXPECT_EQ(client.frameContaining(QStringLiteral("\"id\":5")),
              QStringLiteral("{\"type\":4,\"id\":5, \"code\":500, \"body\":{\"error\":\"Type mismatch\"}}"));
}

TEST_F(VoiceBoxLine, SoftHangUpReopensTheBoxQuietly)
{
    // With the far party never answering, the call stops at state 5.
    ASSERT_EQ(sim.command(QStringLiteral("policy noanswer")), QStringLiteral("OK"));
    client.request(QStringLiteral("makeCall"), 2, "{\"to\":\"10086\"}");
    ASSERT_EQ(statesUntil(5, 10000).last(), 5);
    client.request(QStringLiteral("hangUp"), 3, "{\"soft\":true}");
    // A soft hang-up sends state 7 again, as a new detection does.
    EXPECT_FALSE(client.frameContaining(QStringLiteral("\"state\":7"), 5000).isEmpty());
    // A count of exactly 1 means the reopening adds no second start line to the day log; the one
    // there came from SetUp.
    EXPECT_TRUE(waitFor([&] { return folder.dayLog().count(QStringLiteral("初始化设备成功")) == 1; }));
}

TEST_F(VoiceBoxLine, RepeatedLineDropsRunDetectionAgain)
{
    // Off hook with nothing to dial and no handset plugged in: line drops now count (with a
    // handset the service would put the line back on hook at the first drop).
    ASSERT_EQ(sim.command(QStringLiteral("mic out")), QStringLiteral("OK"));
    ASSERT_EQ(sim.command(QStringLiteral("handset up")), QStringLiteral("OK"));
    ASSERT_FALSE(client.frameContaining(QStringLiteral("\"state\":4")).isEmpty());
    // Seven drops are sent one after another. Each command must be accepted by the simulator.
    for (int i = 0; i < 7; ++i)
        ASSERT_EQ(sim.command(QStringLiteral("linedrop")), QStringLiteral("OK"));
    EXPECT_FALSE(client.frameContaining(QStringLiteral("\"state\":7"), 8000).isEmpty());
    // Two CheckDeviceImp lines: one from SetUp's detection and one from the detection the drops
    // started.
    EXPECT_EQ(folder.dayLog().count(QStringLiteral("CheckDeviceImp")), 2);
}

// Two cases: an unknown choice (n 3) with the driver present, and the usual choice (n 2) without
// it. Both must end with state 7 reporting serial 0, type 0 and no success, and with no state 2
// within 500 ms.
TEST(VoiceBoxDetection, UnknownChoiceAndMissingLibraryEndWithNoDevice)
{
    struct Case {
        bool withDriver;
        QByteArray body;
    };
    const Case cases[] = {{true, "{\"n\":3}"}, {false, "{\"n\":2}"}};
    for (const Case& c : cases) {
        // No ORVBOX_LINESIM_PORT is set here, unlike the fixtures.
        ProgramFolder folder(c.withDriver);
        ServiceProcess service(folder);
        ASSERT_TRUE(service.startOnFreePort());
        Client client;
        ASSERT_TRUE(client.connectTo(service.port()));
        client.request(QStringLiteral("checkDevice"), 1, c.body);
        const QString seven = client.frameContaining(QStringLiteral("\"state\":7"), 8000);
        EXPECT_TRUE(seven.contains(QStringLiteral("\"serial\":0, \"type\":0, \"success\":false"))) << seven.toStdString();
        EXPECT_TRUE(client.frameContaining(QStringLiteral("\"state\":2"), 500).isEmpty());
    }
}

TEST_F(VoiceBoxLine, ACallRequestedRightAfterAHangUpIsPlaced)
{
    // The call is connected (state 8) before the hang-up is asked for.
    ASSERT_EQ(sim.command(QStringLiteral("policy answer 100")), QStringLiteral("OK"));
    client.request(QStringLiteral("makeCall"), 2, "{\"to\":\"10086\"}");
    ASSERT_EQ(statesUntil(8, 15000).last(), 8);
    // 3200 ms is longer than the three seconds between calls, so the next call is not refused for
    // being too close.
    waitFor([] { return false; }, 3200); // past the interval between calls
    client.request(QStringLiteral("hangUp"), 3);
    ASSERT_EQ(statesUntil(2).last(), 2);
    // The hang-up is still toggling the hook when the next call comes.
    client.request(QStringLiteral("makeCall"), 4, "{\"to\":\"10010\"}");
    // The simulator must dial the second number within 10 s, and that call must reach state 8.
    EXPECT_TRUE(waitFor([&] { return sim.statusField(QStringLiteral("dialled")) == QStringLiteral("10010"); }, 10000));
    EXPECT_EQ(statesUntil(8, 15000).last(), 8);
}
