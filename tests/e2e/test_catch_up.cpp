// A client that comes back (a page reloaded, a laptop woken) catches up: the events it missed
// from the journal, the line as it is now, and the microphone muted or not. Clients that did not
// ask for sequence numbers keep receiving exactly the texts they always did.
#include "harness/line_sim.h"
#include "harness/service_harness.h"

#include <QDateTime>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace e2e;

namespace {

// Every event frame a client receives ends with this, and the helpers below strip it before
// comparing or numbering.
const QString kCrLf = QStringLiteral("\r\n");

// Builds the exact text of a call state event as a client that did not ask for numbers gets it,
// without the line end. For example, stateEvent(5, "10086") ends in "state":5, "number":"10086"}}.
// The spaces after the commas are part of the text, and frames are compared byte for byte.
QString stateEvent(int state, const QString& number)
{
    return QStringLiteral("{\"type\":4,\"route\":\"onCallStateChange\", \"code\":200, \"body\":{\"state\":%1, \"number\":\"%2\"}}")
        .arg(state)
        .arg(number);
}

// The sequence number an opted-in client's event carries; -1 when it has none.
qint64 sequenceOf(const QString& frame)
{
    // Only a frame that still ends in \r\n with seq as its last body field matches. A plain frame,
    // or a text from numbered() before kCrLf is added, gives -1.
    const auto m = QRegularExpression(QStringLiteral(",\"seq\":(\\d+)\\}\\}\\r\\n$")).match(frame);
    return m.hasMatch() ? m.captured(1).toLongLong() : -1;
}

// An event as a client that asked for numbers receives it, without its line end.
QString numbered(const QString& event, qint64 sequence)
{
    QString text = event;
    // The line end is optional, so both received frames and bare stateEvent texts can be passed
    // in.
    if (text.endsWith(kCrLf))
        text.chop(2);
    // Drops the two closing braces of body and frame, so seq becomes the last body field; the
    // event must end in }}. For example, ..."number":"10086"}}\r\n with sequence 7 becomes
    // ..."number":"10086","seq":7}}.
    text.chop(2);
    return text + QStringLiteral(",\"seq\":%1}}").arg(sequence);
}

QJsonObject bodyOf(const QString& reply)
{
    // A reply that does not parse, or has no body object, gives an empty object, which callers
    // check with isEmpty.
    return QJsonDocument::fromJson(reply.toUtf8()).object().value(QStringLiteral("body")).toObject();
}

// A service with the voice box detected, the line Ready, and a client connected the way every
// client did before sequence numbers existed: handshake and a plain login.
class CatchUp : public ::testing::Test {
protected:
    // The simulator port must be in the service's environment before it starts, and the observer
    // is logged in before checkDevice so it sees the state events that follow. After state 7 and
    // then state 2 (Ready), the drain keeps those frames out of later searches.
    void SetUp() override
    {
        service.setEnvironment(QStringLiteral("ORVBOX_LINESIM_PORT"), QString::number(sim.port()));
        ASSERT_TRUE(service.startOnFreePort());
        ASSERT_TRUE(observer.connectTo(service.port()));
        ASSERT_NO_FATAL_FAILURE(logIn(observer, "{\"t\":2}"));
        observer.request(QStringLiteral("checkDevice"), 1, "{\"n\":2}");
        ASSERT_FALSE(observer.frameContaining(QStringLiteral("\"state\":7"), 8000).isEmpty());
        ASSERT_FALSE(observer.frameContaining(QStringLiteral("\"state\":2"), 5000).isEmpty());
        observer.drain(300);
    }

    // ASSERTs here only leave this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop
    // the test as well. The handshake answer, the {"type":3} answer to the login and a frame
    // holding the version must arrive in that order.
    void logIn(Client& client, const QByteArray& login)
    {
        client.handshake();
        ASSERT_TRUE(client.nextFrame().startsWith(QStringLiteral("{\"type\":1,")));
        client.sendFramed(login);
        ASSERT_EQ(client.nextFrame(), QStringLiteral("{\"type\":3}"));
        ASSERT_TRUE(client.nextFrame().contains(QStringLiteral("\"version\"")));
    }

    // A client of a page that asks for sequence numbers at its login.
    void connectAgent(Client& agent)
    {
        ASSERT_TRUE(agent.connectTo(service.port()));
        // Passing true for b.seq is the opt-in; OnlyALoginThatAsksForNumbersGetsThem checks which
        // other values also count.
        ASSERT_NO_FATAL_FAILURE(logIn(agent, "{\"t\":2,\"b\":{\"seq\":true}}"));
    }

    QString ask(Client& client, const QString& route, int id, const QByteArray& body = "{}")
    {
        client.request(route, id, body);
        // Replies carry their id right after the type, while events carry a route there, so this
        // prefix finds only the reply. The trailing comma keeps id 1 from matching a reply with id
        // 10.
        return client.frameContaining(QStringLiteral("{\"type\":4,\"id\":%1,").arg(id));
    }

    // Frames the observer receives until one holds the text (that one included).
    QStringList observedUntil(const QString& text, int timeoutMs = 10000)
    {
        QStringList frames;
        // Each pass takes what is pending and drains it, so no frame is counted twice. The wait
        // ends only when the newest frame holds the text. On timeout the frames gathered so far
        // are still returned, so an empty result means nothing arrived at all.
        waitFor([&] {
            frames += observer.pending();
            observer.drain(0);
            return !frames.isEmpty() && frames.last().contains(text);
        }, timeoutMs);
        return frames;
    }

    // A call placed by the agent and answered by the far party; the observer has seen it all.
    void callAnswered(Client& agent, int id)
    {
        // noanswer keeps the simulated far party from picking up, so the call rests at state 5
        // until the answer command moves it to state 8, which getLineState names Conversation.
        ASSERT_EQ(sim.command(QStringLiteral("policy noanswer")), QStringLiteral("OK"));
        agent.request(QStringLiteral("makeCall"), id, "{\"to\":\"10086\",\"cid\":\"c-24\"}");
        ASSERT_FALSE(observedUntil(stateEvent(5, QStringLiteral("10086"))).isEmpty());
        ASSERT_EQ(sim.command(QStringLiteral("answer")), QStringLiteral("OK"));
        ASSERT_FALSE(observedUntil(stateEvent(8, QStringLiteral("10086"))).isEmpty());
        observer.drain(300);
    }

    // Members are built in declaration order, and the service is built from folder, so folder must
    // stay declared above it.
    ProgramFolder folder{true};
    LineSim sim{freePort()};
    ServiceProcess service{folder};
    Client observer;
};

} // namespace

TEST_F(CatchUp, AClientThatWasAwayRecoversEveryEventInOrderAndTheLineAsItIs)
{
    Client agent;
    ASSERT_NO_FATAL_FAILURE(connectAgent(agent));
    // noanswer holds the call at state 5, so the agent can leave in the middle of it.
    ASSERT_EQ(sim.command(QStringLiteral("policy noanswer")), QStringLiteral("OK"));
    agent.request(QStringLiteral("makeCall"), 2, "{\"to\":\"10086\",\"cid\":\"c-24\"}");

    // While both are connected, the agent receives the observer's very bytes plus its number.
    QStringList seen;
    QList<int> states;
    ASSERT_TRUE(waitFor([&] {
        seen += agent.pending();
        agent.drain(0);
        // A numbered frame has ,"seq":N where the plain one closes, so the plain text minus its
        // final }} is a prefix of it.
        return !seen.isEmpty() && seen.last().startsWith(stateEvent(5, QStringLiteral("10086")).chopped(2));
    }, 15000)) << seen.join(QLatin1Char('|')).toStdString();
    seen.removeFirst(); // the reply to makeCall
    const QStringList observed = observedUntil(stateEvent(5, QStringLiteral("10086")));
    ASSERT_EQ(observed.size(), seen.size()) << observed.join(QLatin1Char('|')).toStdString();
    qint64 previous = -1;
    // Each pair is checked three ways: the observer's copy has no seq, the agent's numbers rise by
    // exactly one from frame to frame, and inserting that number into the observer's text gives
    // the agent's frame byte for byte.
    for (int i = 0; i < seen.size(); ++i) {
        EXPECT_FALSE(observed[i].contains(QStringLiteral("seq"))) << observed[i].toStdString();
        const qint64 sequence = sequenceOf(seen[i]);
        ASSERT_GT(sequence, 0) << seen[i].toStdString();
        if (previous > 0) {
            EXPECT_EQ(sequence, previous + 1);
        }
        previous = sequence;
        EXPECT_EQ(seen[i], numbered(observed[i], sequence) + kCrLf);
    }
    EXPECT_EQ(observed.last(), stateEvent(5, QStringLiteral("10086")) + kCrLf);
    // This is the last number the agent saw before leaving; catching up starts after it.
    const qint64 lastSeen = previous;

    // The page goes away during the call; the far party answers, presses a key, hangs up.
    agent.socket().abort();
    ASSERT_EQ(sim.command(QStringLiteral("answer")), QStringLiteral("OK"));
    QStringList missed = observedUntil(stateEvent(8, QStringLiteral("10086")));
    ASSERT_EQ(sim.command(QStringLiteral("dtmf 5")), QStringLiteral("OK"));
    missed += observedUntil(QStringLiteral("onDTMF"));
    ASSERT_EQ(sim.command(QStringLiteral("hangup")), QStringLiteral("OK"));
    missed += observedUntil(stateEvent(2, QString()));
    observer.drain(500);
    // Whatever is still pending after the hangup belongs to the missed events too, because the
    // catch-up reply lists every event after lastSeen.
    missed += observer.pending();
    // Today's texts, byte for byte, for the client that did not ask for numbers.
    EXPECT_TRUE(missed.contains(stateEvent(8, QStringLiteral("10086")) + kCrLf));
    EXPECT_TRUE(missed.contains(QStringLiteral("{\"type\":4,\"route\":\"onDTMF\", \"code\":200, \"body\":{\"dtmf\":\"5\"}}\r\n")));
    EXPECT_EQ(missed.last(), stateEvent(2, QString()) + kCrLf);
    // Numbers continue from lastSeen in the order the observer got the events. With lastSeen 12
    // and four missed events they are 13 to 16, and latest is 16.
    QStringList expected;
    for (const QString& event : missed)
        expected << numbered(event, lastSeen + 1 + expected.size());
    const qint64 latest = lastSeen + expected.size();

    Client back;
    ASSERT_NO_FATAL_FAILURE(connectAgent(back));
    // since is the last number already seen, so the reply starts with the event after it and
    // reports complete while the journal still holds all of them.
    const QString events = ask(back, QStringLiteral("getEvents"), 3, QStringLiteral("{\"since\":%1}").arg(lastSeen).toUtf8());
    // run cannot be known in advance, so it is read back from the reply and then checked below to
    // lie near the current time in milliseconds.
    const QString run = QRegularExpression(QStringLiteral("\"run\":(\\d+)")).match(events).captured(1);
    EXPECT_EQ(events,
              QStringLiteral("{\"type\":4,\"id\":3, \"code\":200, \"body\":{\"since\":%1,\"latest\":%2,\"run\":%3,\"complete\":true,\"events\":[%4]}}")
                  .arg(lastSeen)
                  .arg(latest)
                  .arg(run, expected.join(QLatin1Char(','))));
    // The service started this run a moment ago.
    EXPECT_LE(qAbs(run.toLongLong() - QDateTime::currentMSecsSinceEpoch()), 120000) << run.toStdString();

    // now is read before asking, and the 10 s allowance below covers the time since the line went
    // Ready after the hangup.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const QString snapshot = ask(back, QStringLiteral("getLineState"), 4);
    const QString stateTime = QRegularExpression(QStringLiteral("\"stateTime\":(\\d+)")).match(snapshot).captured(1);
    // cid stays c-24 after the call has ended, and seq and run match the getEvents reply above.
    EXPECT_EQ(snapshot, QStringLiteral("{\"type\":4,\"id\":4, \"code\":200, \"body\":{\"state\":2,\"stateName\":\"Ready\",\"number\":\"\","
                                       "\"stateTime\":%1,\"device\":\"voicebox\",\"serial\":\"10001\",\"cid\":\"c-24\","
                                       "\"recording\":null,\"playing\":null,\"muted\":false,\"seq\":%2,\"run\":%3}}")
                            .arg(stateTime)
                            .arg(latest)
                            .arg(run));
    // stateTime is in milliseconds but holds whole seconds, hence the three trailing zeros;
    // dropping them gives seconds to compare with now.
    ASSERT_TRUE(stateTime.endsWith(QStringLiteral("000")));
    EXPECT_LE(qAbs(stateTime.chopped(3).toLongLong() - now), 10);
}

TEST_F(CatchUp, TheSnapshotOfACallShowsItsNumberRecordingAndPlayback)
{
    Client agent;
    ASSERT_NO_FATAL_FAILURE(connectAgent(agent));
    ASSERT_NO_FATAL_FAILURE(callAnswered(agent, 2));
    // Ten seconds of silence in the service's own format, playing into the call.
    const QString prompt = folder.file(QStringLiteral("prompt.pcm"));
    // Ten seconds of zero bytes keeps playback running while the reloaded client connects and
    // asks.
    folder.write(QStringLiteral("prompt.pcm"), QByteArray(160000, '\0'));
    agent.request(QStringLiteral("play"), 3, QStringLiteral("{\"file\":\"%1\"}").arg(prompt).toUtf8());
    // The observer's onStartPlay event supplies the playback url64 and start time that the
    // snapshot must repeat.
    const QJsonObject play = bodyOf(observer.frameContaining(QStringLiteral("onStartPlay"), 5000));
    ASSERT_FALSE(play.isEmpty());

    Client reloaded;
    ASSERT_NO_FATAL_FAILURE(connectAgent(reloaded));
    // This client connected after the call began, so all it learns comes from the snapshot and the
    // journal.
    const QString snapshot = ask(reloaded, QStringLiteral("getLineState"), 4);
    const QJsonObject body = bodyOf(snapshot);
    const QJsonObject recording = body.value(QStringLiteral("recording")).toObject();
    const QString url64 = recording.value(QStringLiteral("url64")).toString();
    const QString recordPath = QString::fromUtf8(QByteArray::fromBase64(url64.toLatin1())).mid(7);
    EXPECT_TRUE(recordPath.endsWith(QStringLiteral("-1-10086.wav"))) << recordPath.toStdString();
    EXPECT_TRUE(QFileInfo::exists(recordPath)) << recordPath.toStdString();
    // since 0 asks for everything the journal holds, and the onStartRecord event in it must carry
    // the same url64 as the snapshot. If several are held, the last one wins.
    const QString events = ask(reloaded, QStringLiteral("getEvents"), 5, "{\"since\":0}");
    const QJsonArray held = bodyOf(events).value(QStringLiteral("events")).toArray();
    ASSERT_FALSE(held.isEmpty());
    QJsonObject started;
    for (const QJsonValue& event : held) {
        if (event.toObject().value(QStringLiteral("route")).toString() == QLatin1String("onStartRecord"))
            started = event.toObject().value(QStringLiteral("body")).toObject();
    }
    EXPECT_EQ(started.value(QStringLiteral("url64")).toString(), url64);
    const QString stateTime = QRegularExpression(QStringLiteral("\"stateTime\":(\\d+)")).match(snapshot).captured(1);
    // Start times arrive as JSON numbers, which QJsonValue holds as doubles, so they are cast back
    // to integers to print without a fraction; seq and run must match the getEvents reply.
    EXPECT_EQ(snapshot,
              QStringLiteral("{\"type\":4,\"id\":4, \"code\":200, \"body\":{\"state\":8,\"stateName\":\"Conversation\",\"number\":\"10086\","
                             "\"stateTime\":%1,\"device\":\"voicebox\",\"serial\":\"10001\",\"cid\":\"c-24\","
                             "\"recording\":{\"url64\":\"%2\",\"startTime\":%3},\"playing\":{\"url64\":\"%4\",\"startTime\":%5},"
                             "\"muted\":false,\"seq\":%6,\"run\":%7}}")
                  .arg(stateTime, url64)
                  .arg(static_cast<qint64>(started.value(QStringLiteral("startTime")).toDouble()))
                  .arg(play.value(QStringLiteral("url64")).toString())
                  .arg(static_cast<qint64>(play.value(QStringLiteral("startTime")).toDouble()))
                  .arg(bodyOf(events).value(QStringLiteral("latest")).toInteger())
                  .arg(bodyOf(events).value(QStringLiteral("run")).toInteger()));
    EXPECT_EQ(QString::fromUtf8(QByteArray::fromBase64(play.value(QStringLiteral("url64")).toString().toLatin1())),
              QStringLiteral("file://") + prompt);
}

TEST_F(CatchUp, AClientAwayLongerThanTheJournalHoldsIsToldSo)
{
    Client agent;
    ASSERT_NO_FATAL_FAILURE(connectAgent(agent));
    // Stays connected through the burst, after the observer in the order of sending.
    Client witness;
    ASSERT_NO_FATAL_FAILURE(connectAgent(witness));
    // This is the current number before the burst, so the burst's events are numbered before+1 to
    // before+1005.
    const qint64 before = bodyOf(ask(agent, QStringLiteral("getLineState"), 2)).value(QStringLiteral("seq")).toInteger();
    // abort drops the connection at once, without a close handshake.
    agent.socket().abort();
    // 1,005 events while the page is away: five more than the journal keeps.
    for (int i = 0; i < 1005; ++i)
        ASSERT_EQ(sim.command(QStringLiteral("dtmf %1").arg(i % 10)), QStringLiteral("OK"));
    // Digits cycle 0 to 9 over i = 0..1004, so 0 to 4 are sent 101 times and 5 to 9 100 times. The
    // last command sends 4, so the 101st frame for digit 4 means all 1005 reached the observer.
    ASSERT_TRUE(waitFor([&] {
        return observer.pending().count(QStringLiteral("{\"type\":4,\"route\":\"onDTMF\", \"code\":200, \"body\":{\"dtmf\":\"4\"}}\r\n")) == 101;
    }, 30000)) << observer.pending().size();
    // Each dtmf command adds one event, so the newest number is before + 1005.
    const qint64 latest = before + 1005;
    // Events raised while one is being sent go out after it, to every client alike: numbers
    // arrive in order, and the texts in the order the observer got them.
    ASSERT_TRUE(waitFor([&] { return witness.pending().size() >= 1005; }, 10000)) << witness.pending().size();
    const QStringList observed = observer.pending();
    const QStringList numberedFrames = witness.pending();
    ASSERT_EQ(observed.size(), numberedFrames.size());
    for (int i = 0; i < numberedFrames.size(); ++i) {
        // Frame i of the witness carries number before+1+i, and removing that number gives the
        // observer's frame i.
        ASSERT_EQ(sequenceOf(numberedFrames[i]), before + 1 + i) << i;
        ASSERT_EQ(numberedFrames[i], numbered(observed[i], before + 1 + i) + kCrLf) << i;
    }

    Client back;
    ASSERT_NO_FATAL_FAILURE(connectAgent(back));
    // run is read from the snapshot so the cases can name both this run and an earlier one.
    const qint64 run = bodyOf(ask(back, QStringLiteral("getLineState"), 10)).value(QStringLiteral("run")).toInteger();
    // Each case holds the since and optional run sent, whether the reply must say complete, and
    // how many events it must return.
    struct Case {
        qint64 since;
        QString run; // empty: not sent
        bool complete;
        int events;
        const char* why;
    };
    const QString thisRun = QString::number(run);
    // The journal holds the newest 1000, latest-999 to latest. since before needs before+1 onward,
    // whose first five are gone, so the reply holds the 1000 kept and complete is false;
    // latest-1000 needs exactly those 1000. Another run, a run that is no number, a number past
    // latest or a negative since give complete false and no events.
    const Case cases[] = {
        {before, QString(), false, 1000, "five of the missed events are gone"},
        {latest - 1000, QString(), true, 1000, "exactly the events the journal holds"},
        {latest - 3, QString(), true, 3, "a short absence"},
        {latest - 3, thisRun, true, 3, "a short absence, numbers of this run"},
        {latest - 3, QString::number(run - 1), false, 0, "numbers of an earlier run of the service"},
        {latest - 3, QStringLiteral("\"x\""), false, 0, "a run that is no number"},
        {latest, QString(), true, 0, "nothing missed"},
        {latest + 7, QString(), false, 0, "a number never given out, as after a restart of the service"},
        {-1, QString(), false, 0, "a negative number"},
    };
    // Ids continue after the 10 used for getLineState, so ++id gives 11 and up and each reply is
    // found by its own id.
    int id = 10;
    for (const Case& c : cases) {
        // An empty run leaves the field out; otherwise it is inserted as raw JSON, so "x" goes out
        // as a string: {"since":N,"run":"x"}.
        const QString runField = c.run.isEmpty() ? QString() : QStringLiteral(",\"run\":") + c.run;
        const QJsonObject body = bodyOf(ask(back, QStringLiteral("getEvents"), ++id,
                                            QStringLiteral("{\"since\":%1%2}").arg(c.since).arg(runField).toUtf8()));
        // Every case, answered fully or not, reports this run and the same latest number.
        EXPECT_EQ(body.value(QStringLiteral("run")).toInteger(), run) << c.why;
        EXPECT_EQ(body.value(QStringLiteral("complete")).toBool(), c.complete) << c.why;
        EXPECT_EQ(body.value(QStringLiteral("latest")).toInteger(), latest) << c.why;
        const QJsonArray events = body.value(QStringLiteral("events")).toArray();
        EXPECT_EQ(events.size(), c.events) << c.why;
        // When events are returned, the last one carries latest, so nothing at the newest end is
        // left out.
        if (!events.isEmpty()) {
            EXPECT_EQ(events.last().toObject().value(QStringLiteral("body")).toObject().value(QStringLiteral("seq")).toInteger(), latest)
                << c.why;
        }
    }
    // A since that is not a number is refused with code 500, not answered as incomplete.
    EXPECT_EQ(ask(back, QStringLiteral("getEvents"), 30, "{\"since\":\"lots\"}"),
              QStringLiteral("{\"type\":4,\"id\":30, \"code\":500, \"body\":{\"error\":\"Type mismatch\"}}"));
}

TEST_F(CatchUp, OnlyALoginThatAsksForNumbersGetsThem)
{
    struct Case {
        QByteArray login;
        bool numbered;
    };
    // true, the text "TRUE" and 1 opt in; false, "on", an empty object and a missing seq or b do
    // not.
    const Case cases[] = {
        {"{\"t\":2,\"b\":{\"seq\":true}}", true},   {"{\"t\":2,\"b\":{\"seq\":\"TRUE\"}}", true},
        {"{\"t\":2,\"b\":{\"seq\":1}}", true},      {"{\"t\":2,\"b\":{\"seq\":false}}", false},
        {"{\"t\":2,\"b\":{\"seq\":\"on\"}}", false}, {"{\"t\":2,\"b\":{\"seq\":{}}}", false},
        {"{\"t\":2,\"b\":{}}", false},              {"{\"t\":2}", false},
    };
    // unique_ptr keeps each Client at one address while the vector grows.
    std::vector<std::unique_ptr<Client>> clients;
    for (const Case& c : cases) {
        clients.push_back(std::make_unique<Client>());
        ASSERT_TRUE(clients.back()->connectTo(service.port()));
        ASSERT_NO_FATAL_FAILURE(logIn(*clients.back(), c.login));
    }
    // mic out raises one onMessage event that every client receives, and the observer's copy is
    // the plain text the others are compared to.
    ASSERT_EQ(sim.command(QStringLiteral("mic out")), QStringLiteral("OK"));
    const QString micOut = QStringLiteral("{\"type\":4,\"route\":\"onMessage\", \"code\":200, \"body\":{\"micIn\":false}}\r\n");
    const QString plain = observer.frameContaining(QStringLiteral("micIn"));
    ASSERT_EQ(plain, micOut);
    for (size_t i = 0; i < clients.size(); ++i) {
        const QString frame = clients[i]->frameContaining(QStringLiteral("micIn"));
        // A numbered frame is checked against its own seq, since the number depends on how many
        // events came before; only its place and the rest of the text are fixed.
        if (cases[i].numbered)
            EXPECT_EQ(frame, numbered(micOut, sequenceOf(frame)) + kCrLf) << cases[i].login.toStdString();
        else
            EXPECT_EQ(frame, micOut) << cases[i].login.toStdString();
    }
    // A later login decides again.
    clients.front()->sendFramed("{\"t\":2}");
    // Only the first answer to the new login is checked, and the drain clears the queue so the
    // micIn search below finds the new event.
    ASSERT_EQ(clients.front()->nextFrame(), QStringLiteral("{\"type\":3}"));
    clients.front()->drain(300);
    ASSERT_EQ(sim.command(QStringLiteral("mic in")), QStringLiteral("OK"));
    // After a second login without seq, the same connection gets the plain text again.
    EXPECT_EQ(clients.front()->frameContaining(QStringLiteral("micIn")),
              QStringLiteral("{\"type\":4,\"route\":\"onMessage\", \"code\":200, \"body\":{\"micIn\":true}}\r\n"));
}

TEST_F(CatchUp, MuteCutsTheMicrophoneOffTheLineForThisCallOnly)
{
    Client agent;
    ASSERT_NO_FATAL_FAILURE(connectAgent(agent));
    // Without a call, both routes fail with code 500 and an error that names the missing call.
    EXPECT_EQ(ask(agent, QStringLiteral("mute"), 2),
              QStringLiteral("{\"type\":4,\"id\":2, \"code\":500, \"body\":{\"error\":\"no call to mute\"}}"));
    EXPECT_EQ(ask(agent, QStringLiteral("unmute"), 3),
              QStringLiteral("{\"type\":4,\"id\":3, \"code\":500, \"body\":{\"error\":\"no call to unmute\"}}"));

    ASSERT_NO_FATAL_FAILURE(callAnswered(agent, 4));
    // The simulator's mic field shows where the microphone goes: line while the call is open, off
    // while muted.
    ASSERT_EQ(sim.statusField(QStringLiteral("mic")), QStringLiteral("line"));
    EXPECT_EQ(ask(agent, QStringLiteral("mute"), 5), QStringLiteral("{\"type\":4,\"id\":5, \"code\":200, \"body\":{}}"));
    EXPECT_EQ(sim.statusField(QStringLiteral("mic")), QStringLiteral("off"));
    EXPECT_TRUE(bodyOf(ask(agent, QStringLiteral("getLineState"), 6)).value(QStringLiteral("muted")).toBool());
    // The far party's keys switch nothing back on.
    ASSERT_EQ(sim.command(QStringLiteral("dtmf 7")), QStringLiteral("OK"));
    // Waiting for the onDTMF event makes sure the key was handled before the microphone is checked
    // again.
    ASSERT_FALSE(agent.frameContaining(QStringLiteral("onDTMF")).isEmpty());
    EXPECT_EQ(sim.statusField(QStringLiteral("mic")), QStringLiteral("off"));
    EXPECT_EQ(ask(agent, QStringLiteral("unmute"), 7), QStringLiteral("{\"type\":4,\"id\":7, \"code\":200, \"body\":{}}"));
    EXPECT_EQ(sim.statusField(QStringLiteral("mic")), QStringLiteral("line"));
    EXPECT_FALSE(bodyOf(ask(agent, QStringLiteral("getLineState"), 8)).value(QStringLiteral("muted")).toBool());

    // Muted when the call ends: the next call starts with the microphone on.
    ASSERT_EQ(ask(agent, QStringLiteral("mute"), 9), QStringLiteral("{\"type\":4,\"id\":9, \"code\":200, \"body\":{}}"));
    // The call ends while the microphone is still muted.
    ASSERT_EQ(sim.command(QStringLiteral("hangup")), QStringLiteral("OK"));
    ASSERT_FALSE(observedUntil(stateEvent(2, QString())).isEmpty());
    // Ending the call clears muted at once, before any new call starts.
    EXPECT_FALSE(bodyOf(ask(agent, QStringLiteral("getLineState"), 10)).value(QStringLiteral("muted")).toBool());
    // A predicate that never holds makes waitFor use its full 3.1 s as a pause.
    waitFor([] { return false; }, 3100); // calls closer than 3 s are dropped
    ASSERT_NO_FATAL_FAILURE(callAnswered(agent, 11));
    EXPECT_EQ(sim.statusField(QStringLiteral("mic")), QStringLiteral("line"));
    EXPECT_FALSE(bodyOf(ask(agent, QStringLiteral("getLineState"), 12)).value(QStringLiteral("muted")).toBool());
    // Mute was asked twice (ids 5 and 9), and the call ended muted once; the explicit unmute at id
    // 7 does not write the call-over line.
    const QString log = folder.dayLog();
    EXPECT_EQ(log.count(QStringLiteral("microphone muted, the far party no longer hears the agent")), 2);
    EXPECT_EQ(log.count(QStringLiteral("call over, microphone unmuted for the next call")), 1);
}
