// Recording and playback on the voice box, end to end: the files the service has written and
// the events a client gets.
#include "harness/line_sim.h"
#include "harness/service_harness.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QtEndian>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>

using namespace e2e;

namespace {

// Defaults mean invalid and empty. valid becomes true only when a data chunk is found whose
// declared size fits in the file.
struct WavInfo {
    bool valid = false;
    int sampleRate = 0;
    int channels = 0;
    int bits = 0;
    qint64 dataBytes = 0;
};

// Reads the whole file. It needs at least 44 bytes with RIFF and WAVE in place, then walks the
// chunks from offset 12. Each chunk is a 4-byte id, a 4-byte little-endian size and a body padded
// to an even length.
WavInfo readWav(const QString& path)
{
    QFile file(path);
    WavInfo info;
    if (!file.open(QIODevice::ReadOnly))
        return info;
    const QByteArray all = file.readAll();
    if (all.size() < 44 || !all.startsWith("RIFF") || all.mid(8, 4) != "WAVE")
        return info;
    qsizetype pos = 12;
    while (pos + 8 <= all.size()) {
        const QByteArray id = all.mid(pos, 4);
        const quint32 size = qFromLittleEndian<quint32>(all.constData() + pos + 4);
        if (id == "fmt ") {
            // The fmt body starts at pos + 8. Channels sit at body offset 2, the sample rate at 4
            // and bits per sample at 14, as in the standard PCM fmt chunk.
            info.channels = qFromLittleEndian<quint16>(all.constData() + pos + 10);
            info.sampleRate = static_cast<int>(qFromLittleEndian<quint32>(all.constData() + pos + 12));
            info.bits = qFromLittleEndian<quint16>(all.constData() + pos + 22);
        } else if (id == "data") {
            // valid holds only if the declared data size fits in the bytes after the chunk header.
            // A header claiming more samples than were written is invalid. For example, a 44-byte
            // file with data size 0 has pos 36, and 0 <= 44 - 36 - 8 holds.
            info.dataBytes = size;
            info.valid = size <= static_cast<quint32>(all.size() - pos - 8);
            return info;
        }
        // An odd size skips one pad byte: size 17 advances pos by 8 + 17 + 1 = 26.
        pos += 8 + size + (size & 1);
    }
    // With no data chunk the result stays invalid, even if fmt was read.
    return info;
}

// Builds a 44-byte header and silence at 8000 Hz, mono, 16-bit: 16 bytes per millisecond. For
// example, 1500 ms gives 24000 data bytes and a RIFF size of 36 + 24000.
QByteArray silentWav(int milliseconds)
{
    const quint32 data = static_cast<quint32>(milliseconds) * 16;
    QByteArray wav("RIFF");
    auto put32 = [&wav](quint32 v) { char b[4]; qToLittleEndian(v, b); wav.append(b, 4); };
    auto put16 = [&wav](quint16 v) { char b[2]; qToLittleEndian(v, b); wav.append(b, 2); };
    put32(36 + data);
    wav += "WAVEfmt ";
    // fmt size 16, format 1 (PCM), 1 channel, 8000 Hz, byte rate 16000, block align 2, 16 bits.
    put32(16); put16(1); put16(1); put32(8000); put32(16000); put16(2); put16(16);
    wav += "data";
    put32(data);
    wav.append(QByteArray(static_cast<int>(data), '\0'));
    return wav;
}

QString decodeFileReference(const QString& url64)
{
    // url64 holds the reference as Base64 of its UTF-8 bytes.
    return QString::fromUtf8(QByteArray::fromBase64(url64.toLatin1()));
}

nlohmann::json body(const QString& frame)
{
    // nlohmann throws if the frame is not JSON or has no body, which fails the test with an
    // exception.
    return nlohmann::json::parse(frame.toStdString()).at("body");
}

// The decoded "url64" of an event: "file://" and the path.
QString referenceOf(const QString& frame)
{
    return decodeFileReference(QString::fromStdString(body(frame).at("url64")));
}

class VoiceBoxMedia : public ::testing::Test {
protected:
    // The same start as VoiceBoxLine's SetUp, but called by each test, so config.ini can be
    // written first with useRecordFolder.
    void start(const QStringList& args = {})
    {
        service.setEnvironment(QStringLiteral("ORVBOX_LINESIM_PORT"), QString::number(sim.port()));
        ASSERT_TRUE(service.startOnFreePort(args));
        ASSERT_TRUE(client.connectTo(service.port()));
        client.request(QStringLiteral("checkDevice"), 1, "{\"n\":2}");
        ASSERT_FALSE(client.frameContaining(QStringLiteral("\"state\":7"), 8000).isEmpty());
        ASSERT_FALSE(client.frameContaining(QStringLiteral("\"state\":2"), 5000).isEmpty());
        client.drain(200);
    }

    // The rec folder in the program folder, with a trailing slash so "records/" can be appended.
    QString recordRoot() const { return folder.file(QStringLiteral("rec")) + QLatin1Char('/'); }
    // Recordings go under recordRoot() + "records/".
    void useRecordFolder()
    {
        // recordSavePath names rec without a trailing separator. The first recording test shows
        // files landing under rec/records/.
        folder.write(QStringLiteral("config.ini"), QStringLiteral("recordSavePath=%1\r\n").arg(folder.file(QStringLiteral("rec"))).toUtf8());
    }

    // Places a call that the far party answers at once; returns the onStartRecord event.
    QString placeRecordedCall(const QByteArray& requestBody)
    {
        // An empty string tells the caller the simulator refused, which its ASSERT_FALSE on
        // emptiness catches.
        if (sim.command(QStringLiteral("policy answer 100")) != QLatin1String("OK"))
            return QString();
        client.request(QStringLiteral("makeCall"), 2, requestBody);
        return client.frameContaining(QStringLiteral("onStartRecord"), 15000);
    }

    // An outgoing call that the far party answers at once.
    void callAndConnect(const QString& number)
    {
        ASSERT_EQ(sim.command(QStringLiteral("policy answer 100")), QStringLiteral("OK"));
        client.request(QStringLiteral("makeCall"), 2, QStringLiteral("{\"to\":\"%1\",\"cid\":\"order-9\"}").arg(number).toUtf8());
        // Waits up to 15 s for the call to be connected.
        ASSERT_FALSE(client.frameContaining(QStringLiteral("\"state\":8"), 15000).isEmpty());
    }

    ProgramFolder folder{true};
    LineSim sim{freePort()};
    ServiceProcess service{folder};
    Client client;
};

} // namespace

TEST_F(VoiceBoxMedia, AnOutgoingCallIsRecordedToAValidWavOfItsLength)
{
    useRecordFolder();
    start();
    // The number is given as "100-86". The event must report it as "10086", with from set to
    // eleven zeros.
    const QString started = placeRecordedCall("{\"to\":\"100-86\",\"cid\":\"order-9\"}");
    ASSERT_FALSE(started.isEmpty());
    const auto startBody = body(started);
    EXPECT_EQ(startBody.at("from"), "00000000000");
    EXPECT_EQ(startBody.at("to"), "10086");
    EXPECT_EQ(startBody.at("cid"), "order-9");
    const QString reference = decodeFileReference(QString::fromStdString(startBody.at("url64")));
    ASSERT_TRUE(reference.startsWith(QStringLiteral("file://") + recordRoot() + QStringLiteral("records/"))) << reference.toStdString();
    const QString path = reference.mid(7);
    // The file name is six two- or four-digit date and time fields, then -1-, then the number and
    // .wav.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("/\\d{4}-\\d\\d-\\d\\d-\\d\\d-\\d\\d-\\d\\d-1-10086\\.wav$")).match(path).hasMatch()) << path.toStdString();

    waitFor([] { return false; }, 2500);
    // The file must read as a valid WAV 2.5 s into the call, so its header sizes are kept current
    // while recording runs.
    EXPECT_TRUE(readWav(path).valid) << "the recording is readable while it runs";

    client.request(QStringLiteral("hangUp"), 3);
    const QString recorded = client.frameContaining(QStringLiteral("onRecorded"), 8000);
    ASSERT_FALSE(recorded.isEmpty());
    const auto endBody = body(recorded);
    EXPECT_EQ(endBody.at("url64"), startBody.at("url64"));
    EXPECT_EQ(endBody.at("startTime"), startBody.at("startTime"));
    const qint64 start = endBody.at("startTime").get<qint64>();
    const qint64 stop = endBody.at("endTime").get<qint64>();
    // startTime is whole seconds in milliseconds. The duration is the integer division of the
    // difference, so a start of 10000 and an end of 12700 give 2.
    EXPECT_EQ(start % 1000, 0);
    EXPECT_EQ(endBody.at("duration").get<qint64>(), (stop - start) / 1000);
    EXPECT_GE(endBody.at("duration").get<qint64>(), 2);

    const WavInfo wav = readWav(path);
    ASSERT_TRUE(wav.valid);
    EXPECT_EQ(wav.sampleRate, 8000);
    EXPECT_EQ(wav.channels, 1);
    EXPECT_EQ(wav.bits, 16);
    // Bytes divided by 16000 is seconds at 8000 Hz, 16-bit mono. The recorded length may differ
    // from the reported duration by up to 1.6 s.
    const double seconds = static_cast<double>(wav.dataBytes) / 16000.0;
    EXPECT_NEAR(seconds, static_cast<double>(endBody.at("duration").get<qint64>()), 1.6);
}

TEST_F(VoiceBoxMedia, AnIncomingCallIsRecordedUnderTheCallersNumber)
{
    // No useRecordFolder here, so the recording goes to the default folder under home/data in the
    // program folder. Robot index 3 appears in the file name.
    start({QStringLiteral("--i=3")});
    ASSERT_EQ(sim.command(QStringLiteral("ring 13912345678")), QStringLiteral("OK"));
    ASSERT_FALSE(client.frameContaining(QStringLiteral("\"state\":6")).isEmpty());
    ASSERT_EQ(sim.command(QStringLiteral("handset up")), QStringLiteral("OK"));
    const QString started = client.frameContaining(QStringLiteral("onStartRecord"), 8000);
    ASSERT_FALSE(started.isEmpty());
    const QString path = referenceOf(started).mid(7);
    EXPECT_TRUE(path.startsWith(folder.file(QStringLiteral("home/data/Lorvix/Records/")))) << path.toStdString();
    EXPECT_TRUE(path.endsWith(QStringLiteral("_3_-0-13912345678.wav"))) << path.toStdString();
    ASSERT_EQ(sim.command(QStringLiteral("hangup")), QStringLiteral("OK"));
    ASSERT_FALSE(client.frameContaining(QStringLiteral("onRecorded"), 8000).isEmpty());
    EXPECT_TRUE(readWav(path).valid);
}

TEST_F(VoiceBoxMedia, RecordSavePathWithOrWithoutSeparatorGivesTheSameFolder)
{
    // The fixture's own service is not started. Each suffix gets its own folder, simulator and
    // service, and both must log keep/records/ and make that folder.
    for (const QString& suffix : {QString(), QStringLiteral("/")}) {
        ProgramFolder local(true);
        ServiceProcess svc(local);
        LineSim localSim(freePort());
        svc.setEnvironment(QStringLiteral("ORVBOX_LINESIM_PORT"), QString::number(localSim.port()));
        ASSERT_TRUE(svc.startOnFreePort());
        Client c;
        ASSERT_TRUE(c.connectTo(svc.port()));
        c.request(QStringLiteral("setConfig"), 1,
                  QStringLiteral("{\"config\":{\"recordSavePath\":\"%1\"}}").arg(local.file(QStringLiteral("keep")) + suffix).toUtf8());
        ASSERT_FALSE(c.frameContaining(QStringLiteral("\"id\":1")).isEmpty());
        EXPECT_TRUE(waitFor([&] {
            return local.dayLog().contains(QStringLiteral("录音文件保存路径:") + local.file(QStringLiteral("keep/records/")));
        })) << suffix.toStdString();
        EXPECT_TRUE(QDir(local.file(QStringLiteral("keep/records"))).exists());
    }
}

TEST_F(VoiceBoxMedia, AiModeKeepsOneFolderPerConversation)
{
    useRecordFolder();
    // With these options each call gets its own folder under records, holding query files and a
    // configs.log of the settings.
    start({QStringLiteral("--ai=1"), QStringLiteral("--ac=1")});
    const QString started = placeRecordedCall("{\"to\":\"10086\"}");
    ASSERT_FALSE(started.isEmpty());
    const QString query = referenceOf(started).mid(7);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("/records/conversatons/[0-9-]+-1-10086/\\d+-query\\.wav$")).match(query).hasMatch()) << query.toStdString();
    const QString conversation = QFileInfo(query).absolutePath();
    EXPECT_TRUE(QFile::exists(conversation + QStringLiteral("/configs.log")));
    // configs.log records the settings, recordSavePath among them.
    EXPECT_TRUE(QString::fromUtf8(folder.read(conversation + QStringLiteral("/configs.log"))).contains(QStringLiteral("recordSavePath=")));

    client.request(QStringLiteral("hangUp"), 3);
    const QString finished = client.frameContaining(QStringLiteral("onConversationFinish"), 8000);
    ASSERT_FALSE(finished.isEmpty());
    const auto finish = body(finished);
    // The whole-call recording sits directly under records, not in the conversation folder.
    const QString whole = decodeFileReference(QString::fromStdString(finish.at("url64"))).mid(7);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("/records/[0-9-]+-1-10086\\.wav$")).match(whole).hasMatch()) << whole.toStdString();
    EXPECT_EQ(finish.at("ssurl64"), "ZmlsZTovLw==");
    EXPECT_TRUE(readWav(whole).valid);
    // onRecorded still follows within 3 s, after onConversationFinish.
    EXPECT_FALSE(client.frameContaining(QStringLiteral("onRecorded"), 3000).isEmpty());
    EXPECT_TRUE(readWav(query).valid);
}

TEST_F(VoiceBoxMedia, PlaybackStartsPausesResumesAndEndsWithTheFile)
{
    folder.write(QStringLiteral("prompt.wav"), silentWav(1500));
    const QString prompt = folder.file(QStringLiteral("prompt.wav"));
    start();
    callAndConnect(QStringLiteral("10086"));
    // The drain clears the call's frames before playback starts.
    client.drain(200);

    client.request(QStringLiteral("play"), 5, QStringLiteral("{\"file\":\"%1\"}").arg(prompt).toUtf8());
    const QString startedPlay = client.frameContaining(QStringLiteral("onStartPlay"));
    ASSERT_FALSE(startedPlay.isEmpty());
    // onStartPlay names the file exactly as requested.
    EXPECT_EQ(referenceOf(startedPlay), QStringLiteral("file://") + prompt);
    EXPECT_TRUE(sim.statusField(QStringLiteral("play")).contains(QStringLiteral("playing")));

    client.request(QStringLiteral("pause"), 6);
    EXPECT_TRUE(waitFor([&] { return sim.statusField(QStringLiteral("play")).contains(QStringLiteral("paused")); }));
    // Paused, the file does not end.
    EXPECT_TRUE(client.frameContaining(QStringLiteral("onPlayed"), 2000).isEmpty());
    // The same file again (any case) while it plays changes nothing.
    client.request(QStringLiteral("play"), 7, QStringLiteral("{\"file\":\"%1\"}").arg(prompt.toUpper()).toUtf8());
    // The resume follows the repeated play request; the next onPlayed must arrive within 5 s.
    client.request(QStringLiteral("resume"), 8);
    const QString played = client.frameContaining(QStringLiteral("onPlayed"), 5000);
    ASSERT_FALSE(played.isEmpty());
    const auto playedBody = body(played);
    EXPECT_EQ(playedBody.at("startTime"), body(startedPlay).at("startTime"));
    // A duration of at least 2 for a 1.5 s file, with about 2 s spent paused while waiting for
    // onPlayed above.
    EXPECT_GE(playedBody.at("duration").get<qint64>(), 2);
    // No second onStartPlay is pending: the repeated request in upper case did not restart the
    // file.
    EXPECT_FALSE(client.pending().join(QString()).contains(QStringLiteral("onStartPlay")));
}

TEST_F(VoiceBoxMedia, StopPlayAndSequencesAndMissingFiles)
{
    // 20-second files will not end on their own while the test runs.
    folder.write(QStringLiteral("a.wav"), silentWav(20000));
    folder.write(QStringLiteral("b.wav"), silentWav(20000));
    const QString a = folder.file(QStringLiteral("a.wav"));
    const QString b = folder.file(QStringLiteral("b.wav"));
    start();
    callAndConnect(QStringLiteral("10086"));
    client.drain(200);

    // A missing file: no event at all.
    client.request(QStringLiteral("play"), 5, QStringLiteral("{\"file\":\"%1\"}").arg(folder.file(QStringLiteral("none.wav"))).toUtf8());
    // A missing file gives no onStartPlay within 800 ms, only an error line in the day log.
    EXPECT_TRUE(client.frameContaining(QStringLiteral("onStartPlay"), 800).isEmpty());
    EXPECT_TRUE(waitFor([&] { return folder.dayLog().contains(QStringLiteral("play error! file not exists:")); }));

    // One file, stopped by name.
    client.request(QStringLiteral("play"), 6, QStringLiteral("{\"file\":\"%1\"}").arg(a).toUtf8());
    ASSERT_FALSE(client.frameContaining(QStringLiteral("onStartPlay")).isEmpty());
    // noDelay is given with the file name. onPlayed names that file, and the simulator's play
    // field returns to "-".
    client.request(QStringLiteral("stopPlay"), 7, QStringLiteral("{\"file\":\"%1\",\"noDelay\":true}").arg(a).toUtf8());
    const QString played = client.frameContaining(QStringLiteral("onPlayed"));
    ASSERT_FALSE(played.isEmpty());
    EXPECT_EQ(referenceOf(played), QStringLiteral("file://") + a);
    EXPECT_TRUE(waitFor([&] { return sim.statusField(QStringLiteral("play")) == QStringLiteral("-"); }));

    // A sequence: one start for its first file; stopPlay without a file ends it at once.
    client.request(QStringLiteral("play"), 8, QStringLiteral("{\"file\":\"%1,%2\"}").arg(a, b).toUtf8());
    // The sequence is the two paths joined by a comma. Only the first file's start is reported.
    const QString seqStart = client.frameContaining(QStringLiteral("onStartPlay"));
    ASSERT_FALSE(seqStart.isEmpty());
    EXPECT_EQ(referenceOf(seqStart), QStringLiteral("file://") + a);
    client.request(QStringLiteral("stopPlay"), 9);
    const QString seqPlayed = client.frameContaining(QStringLiteral("onPlayed"));
    ASSERT_FALSE(seqPlayed.isEmpty());
    // onPlayed names the first file, so the second never started.
    EXPECT_EQ(referenceOf(seqPlayed), QStringLiteral("file://") + a);

    // Nothing plays: pause, resume and stopPlay change nothing and send nothing.
    client.request(QStringLiteral("pause"), 10);
    client.request(QStringLiteral("resume"), 11);
    client.request(QStringLiteral("stopPlay"), 12);
    // No onPlayed within 800 ms after the three requests.
    EXPECT_TRUE(client.frameContaining(QStringLiteral("onPlayed"), 800).isEmpty());
}

TEST_F(VoiceBoxMedia, ARecordingSurvivesTheServiceBeingKilled)
{
    useRecordFolder();
    start();
    const QString started = placeRecordedCall("{\"to\":\"10086\"}");
    ASSERT_FALSE(started.isEmpty());
    const QString path = referenceOf(started).mid(7);
    QElapsedTimer sinceStart;
    // The timer starts only once onStartRecord has arrived, a little after the recording began.
    sinceStart.start();
    waitFor([] { return false; }, 3000);
    const double killedAfter = static_cast<double>(sinceStart.elapsed()) / 1000.0;
    service.process().kill(); // SIGKILL: nothing in the process gets to finish the file
    ASSERT_TRUE(service.waitForExit(5000));

    const WavInfo wav = readWav(path);
    ASSERT_TRUE(wav.valid);
    const double seconds = static_cast<double>(wav.dataBytes) / 16000.0;
    // The file's samples must cover the time to the kill, within 1.2 s less or 0.2 s more. A kill
    // after 3.05 s allows between 1.85 and 3.25 s of data.
    EXPECT_GT(seconds, killedAfter - 1.2);
    EXPECT_LE(seconds, killedAfter + 0.2);
}

namespace {
// A service manager stops the service with SIGTERM, a terminal with SIGINT (Ctrl+C).
class StoppedBySignal : public VoiceBoxMedia, public ::testing::WithParamInterface<int> {};
} // namespace

TEST_P(StoppedBySignal, HangsUpFinishesTheRecordingAndClosesNormally)
{
    useRecordFolder();
    start();
    const QString started = placeRecordedCall("{\"to\":\"10086\"}");
    ASSERT_FALSE(started.isEmpty());
    const QString path = referenceOf(started).mid(7);
    // The parameter is SIGTERM or SIGINT, sent straight to the service's pid.
    ASSERT_EQ(::kill(static_cast<pid_t>(service.pid()), GetParam()), 0);

    // The service hangs up first: onRecorded names the same file as onStartRecord.
    const QString recorded = client.frameContaining(QStringLiteral("onRecorded"), 8000);
    ASSERT_FALSE(recorded.isEmpty());
    EXPECT_EQ(referenceOf(recorded), referenceOf(started));
    ASSERT_TRUE(service.waitForExit(8000));
    // A normal exit with code 0, not a death by the signal.
    EXPECT_EQ(service.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(service.exitCode(), 0);
    const WavInfo wav = readWav(path);
    EXPECT_TRUE(wav.valid);
    // The header is exactly 44 bytes, and its data size counts every byte that follows.
    EXPECT_EQ(wav.dataBytes + 44, QFileInfo(path).size()) << "the header counts every sample written";
    const QString log = folder.dayLog();
    // The log names the signal received.
    EXPECT_TRUE(log.contains(QStringLiteral("%1 received, closing").arg(QLatin1String(GetParam() == SIGINT ? "SIGINT" : "SIGTERM"))));
    EXPECT_TRUE(log.contains(QStringLiteral("正在挂断当前电话, 去电号码:10086")));
    EXPECT_TRUE(log.contains(QStringLiteral("Leave CloseDevice")));
    // Nothing is logged after the closing line, and log lines end with CRLF.
    EXPECT_TRUE(log.endsWith(QStringLiteral("start exit process\r\n")));
}

INSTANTIATE_TEST_SUITE_P(TermAndInterrupt, StoppedBySignal, ::testing::Values(SIGTERM, SIGINT));

namespace {

// A hang-up clears the call's numbers before it stops the recordings; the events that report
// them must still name the far party the recording was made with.
struct HangUpCase {
    const char* name;
    QStringList args;
    // Each route is waited for in this order.
    QStringList events; // in the order they arrive
};

// gtest prints a case by its name rather than by the bytes of the struct.
void PrintTo(const HangUpCase& c, std::ostream* os)
{
    *os << c.name;
}

class RecordingEventsAfterHangUp : public VoiceBoxMedia, public ::testing::WithParamInterface<HangUpCase> {};

} // namespace

TEST_P(RecordingEventsAfterHangUp, NameTheFarPartyOfTheRecordedCall)
{
    start(GetParam().args);
    // The number is given with dashes, so the dash-free "to" in every later event must come from
    // the recorded call.
    const QString started = placeRecordedCall("{\"to\":\"100-86\",\"cid\":\"order-9\"}");
    ASSERT_FALSE(started.isEmpty());
    EXPECT_EQ(body(started).at("to"), "10086");
    client.request(QStringLiteral("hangUp"), 3);
    for (const QString& route : GetParam().events) {
        SCOPED_TRACE(route.toStdString());
        // The route is matched with its quotes, so that one route name inside another does not
        // match.
        const QString frame = client.frameContaining(QLatin1Char('"') + route + QLatin1Char('"'), 8000);
        ASSERT_FALSE(frame.isEmpty());
        const auto fields = body(frame);
        EXPECT_EQ(fields.at("from"), "00000000000");
        EXPECT_EQ(fields.at("to"), "10086");
        EXPECT_EQ(fields.at("cid"), "order-9");
    }
}

// Plain expects only onRecorded; AiWholeCall expects onConversationFinish and then onRecorded. The
// name generator uses each name as the test suffix, so names must be unique and valid in test
// names.
INSTANTIATE_TEST_SUITE_P(
    Modes, RecordingEventsAfterHangUp,
    ::testing::Values(HangUpCase{"Plain", {}, {QStringLiteral("onRecorded")}},
                      HangUpCase{"AiWholeCall",
                                 {QStringLiteral("--ai=1"), QStringLiteral("--ac=1")},
                                 {QStringLiteral("onConversationFinish"), QStringLiteral("onRecorded")}}),
    [](const ::testing::TestParamInfo<HangUpCase>& info) { return std::string(info.param.name); });
