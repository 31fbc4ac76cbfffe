// Recordings through the pipeline and the engine adapters, into the recogniser stand-ins loaded
// by name from the program folder; what the stand-ins recognise is scripted per test.
#include "recognition/recognition_run.h"

#include "recognition_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace recognition_test;

namespace {

// One run's result: the lines emitted through lineAppended in order, and the session's recognition
// log read afterwards.
struct RunOutcome {
    QStringList lines;   // what the window's result box would show
    QStringList asrLog;
};

// The log is read as soon as run.run returns, so these tests depend on the whole run finishing
// inside that call.
RunOutcome runRecording(Recognizer& recognizer, const QString& recording, int engineType)
{
    RecognitionRun run(recognizer);
    RunOutcome outcome;
    QObject::connect(&run, &RecognitionRun::lineAppended, [&outcome](const QString& line) { outcome.lines << line; });
    run.run(recording, engineType);
    outcome.asrLog = asrLogLines(recording);
    return outcome;
}

bool hasLine(const QStringList& lines, const QString& part)
{
    for (const QString& line : lines) {
        if (line.contains(part))
            return true;
    }
    return false;
}

// Used where a message must appear an exact number of times, not just once.
int countLines(const QStringList& lines, const QString& part)
{
    int n = 0;
    for (const QString& line : lines)
        n += line.contains(part) ? 1 : 0;
    return n;
}

TEST(RecognitionRun, OnlineDictationReturnsEachUtteranceAndKeepsItsSplit)
{
    // text.N scripts the N-th session's result as slash-separated pieces. The result line shows
    // them joined, as the expected lines below show.
    writeScript(QStringLiteral("msc"), QStringLiteral("text.1 = 您好/世界\ntext.2 = 再见\n"));
    QTemporaryDir dir;
    // Two utterances separated by 5 s of silence; the run is expected to open two sessions,
    // xfsession-1 and xfsession-2.
    const QString recording = makeRecording(dir.path(), QStringLiteral("two.wav"),
                                            {silence(1), speech(), silence(5), speech(QStringLiteral("good bye")), silence(5)});
    Recognizer recognizer;
    const RunOutcome out = runRecording(recognizer, recording, kEngineXunfeiOnline);

    EXPECT_EQ(out.lines, (QStringList{QStringLiteral("开始识别:") + recording, QStringLiteral("讯飞识别结果:您好世界"),
                                      QStringLiteral("讯飞识别结果:再见"), QStringLiteral("结束识别:") + recording}));
    // Log fields are separated by semicolons: a time, a stage code and a message. The codes
    // checked here run from 0 START to 6 reco, and 6 comes once per utterance.
    EXPECT_EQ(out.asrLog.value(0), QStringLiteral("0.秒;0;START"));
    for (const char* part : {";1;BEGIN", ";2;您好", ";2;世界", ";3;END", ";4;FINISH_", ";5;您好世界", ";5;再见",
                             "会话成功, 会话id:xfsession-1", "会话成功, 会话id:xfsession-2"})
        EXPECT_TRUE(hasLine(out.asrLog, QString::fromUtf8(part))) << part;
    EXPECT_EQ(countLines(out.asrLog, QStringLiteral(";6;reco:")), 2);

    // One split per utterance, each with its text beside it and the session's header in front.
    const QStringList splits = sessionFiles(recording, QStringLiteral("*[0-9]-ss.pcm"));
    // Only names with a digit just before -ss.pcm count as splits.
    ASSERT_EQ(splits.size(), 2);
    const QByteArray fine = readFile(sessionFiles(recording, QStringLiteral("*-fine.pcm")).value(0));
    const QStringList texts{QStringLiteral("您好世界"), QStringLiteral("再见")};
    for (int i = 0; i < 2; ++i) {
        const QByteArray split = readFile(splits[i]);
        EXPECT_GT(split.size(), 58);
        // The first 58 bytes are the session's header, the same in each split as in the cleaned
        // file.
        EXPECT_EQ(split.left(58), fine.left(58));
        QString textPath = splits[i];
        // Each split's text is in a file of the same name ending .txt.
        textPath.replace(QStringLiteral(".pcm"), QStringLiteral(".txt"));
        EXPECT_EQ(readText(textPath), texts[i]);
    }
    // Over-sampled to 16 kHz: the cleaned audio is twice the source's audio.
    const qint64 sourceAudio = QFileInfo(recording).size() - 80;
    // For example, a 160080-byte recording would give 58 + 2 × 160000 = 320058 bytes.
    EXPECT_EQ(fine.size(), 58 + 2 * sourceAudio);
}

TEST(RecognitionRun, OnlineFinalPollingGivesUpAfterTwentyPolls)
{
    // More pieces than the streaming and twenty polls can fetch, the first a broken document.
    QStringList pieces{QStringLiteral("[{")};
    for (int i = 0; i < 80; ++i)
        pieces << QStringLiteral("字");
    writeScript(QStringLiteral("msc"), QStringLiteral("text.1 = ") + pieces.join(QLatin1Char('/')) + QLatin1Char('\n'));
    QTemporaryDir dir;
    const QString recording = makeRecording(dir.path(), QStringLiteral("endless.wav"), {speech(QStringLiteral("hello")), silence(5)});
    Recognizer recognizer;
    const RunOutcome out = runRecording(recognizer, recording, kEngineXunfeiOnline);
    // The finish entry records that polling stopped at its limit. The run still ends normally with
    // three lines: start, one result line with no text, and end.
    EXPECT_TRUE(hasLine(out.asrLog, QStringLiteral(";4;FINISH_20x100")));
    ASSERT_EQ(out.lines.size(), 3) << out.lines.join('\n').toStdString();
    EXPECT_EQ(out.lines[1], QStringLiteral("讯飞识别结果:"));
}

TEST(RecognitionRun, AFailedResultFetchEndsTheRun)
{
    // fetch = 10118 makes fetching a result fail with that code, so the text scripted for the
    // first session is never shown.
    writeScript(QStringLiteral("msc"), QStringLiteral("fetch = 10118\ntext.1 = 不会到达\n"));
    QTemporaryDir dir;
    const QString recording = makeRecording(dir.path(), QStringLiteral("fetch.wav"),
                                            {speech(QStringLiteral("hello")), silence(5), speech(QStringLiteral("hello"))});
    Recognizer recognizer;
    const RunOutcome out = runRecording(recognizer, recording, kEngineXunfeiOnline);
    EXPECT_TRUE(hasLine(out.asrLog, QStringLiteral(";-9;讯飞识别结果获取失败，错误代码:10118")));
    // Start and end lines only: no result line is emitted, and no second session starts for the
    // later speech.
    EXPECT_EQ(out.lines.size(), 2);
    EXPECT_FALSE(hasLine(out.asrLog, QStringLiteral("xfsession-2")));
}

TEST(RecognitionRun, SilenceAndNoiseOpenNoEngineSession)
{
    writeScript(QStringLiteral("msc"), QStringLiteral("text.1 = 不应出现\n"));
    QTemporaryDir dir;
    for (const QString& recording : {makeRecording(dir.path(), QStringLiteral("quiet.wav"), {silence(4)}),
                                     makeRecording(dir.path(), QStringLiteral("hiss.wav"), {noise(4)})}) {
        // A new Recognizer per recording, so nothing from the first run carries into the second.
        Recognizer recognizer;
        const RunOutcome out = runRecording(recognizer, recording, kEngineXunfeiOnline);
        // Start and end lines only. No session start is logged and no split file is written.
        EXPECT_EQ(out.lines.size(), 2) << recording.toStdString();
        EXPECT_FALSE(hasLine(out.asrLog, QStringLiteral("启动讯飞"))) << recording.toStdString();
        EXPECT_TRUE(sessionFiles(recording, QStringLiteral("*[0-9]-ss.pcm")).isEmpty()) << recording.toStdString();
    }
}

struct GrammarCase {
    const char* scripted;
    const char* line;
};

TEST(RecognitionRun, LocalRecognitionReportsDialResultCodes)
{
    // The local grammar's result goes through the dial-code lookup. 60 maps to da:empty, 5 shows
    // nothing, and a shutdown wording absent from the grammar still maps.
    const GrammarCase cases[] = {
        {"confidence=60 grammar=call3 input=您拨打的号码是空号", "本地识别结果:da:empty"},
        {"confidence=5 grammar=call3 input=您拨打的号码是空号", "本地识别结果:"},
        {"confidence=70 grammar=call3 input=您拨打的用户已关机", "本地识别结果:da:shutdown"},
    };
    QTemporaryDir dir;
    const QString recording = makeRecording(dir.path(), QStringLiteral("announcement.wav"),
                                            {speech(QStringLiteral("hello")), silence(2)});
    // The same recording is run once per script, each time with a new Recognizer.
    for (const GrammarCase& c : cases) {
        writeScript(QStringLiteral("msc"), QStringLiteral("text.1 = ") + QString::fromUtf8(c.scripted) + QLatin1Char('\n'));
        Recognizer recognizer;
        const RunOutcome out = runRecording(recognizer, recording, kEngineXunfeiGrammar);
        // The gate carries voice on for a moment after the announcement; that tail may open a
        // session of its own, which hears nothing.
        ASSERT_GE(out.lines.size(), 3) << c.scripted << "\n" << out.lines.join('\n').toStdString();
        EXPECT_EQ(out.lines[1].toStdString(), c.line);
        // Exactly one line may carry a dial code when one is expected, and none otherwise, so a
        // tail session must not add a second code.
        EXPECT_EQ(countLines(out.lines, QStringLiteral("da:")), QString::fromUtf8(c.line).contains(QStringLiteral("da:")) ? 1 : 0);
        EXPECT_TRUE(hasLine(out.asrLog, QStringLiteral("启动讯飞离线识别会话成功")));
        EXPECT_FALSE(recognizer.parameters().dialGrammarReady) << "cleared at the end of the run";
        EXPECT_EQ(recognizer.xunfei().grammarId(), QStringLiteral("call3"));
    }
    // Checked after all three runs, so at least one run must have logged the grammar build.
    EXPECT_TRUE(dayLog().contains(QStringLiteral("讯飞离线语法构建成功！语法ID:call3")));
}

TEST(RecognitionRun, ExpiredLoginLogsInAgainAndGoesOn)
{
    // The 8th write of the login (inside the first utterance) reports the login expired.
    writeScript(QStringLiteral("msc"), QStringLiteral("write.8 = 10212\ntext.2 = 第二段\ntext.3 = 第三段\n"));
    QTemporaryDir dir;
    const QString recording = makeRecording(dir.path(), QStringLiteral("expired.wav"),
                                            {silence(1), speech(), silence(5), speech(), silence(5)});
    Recognizer recognizer;
    // The day log's length before the run, so only this run's lines are counted below.
    const qsizetype logBefore = dayLog().size();
    const RunOutcome out = runRecording(recognizer, recording, kEngineXunfeiOnline);
    // write.8 = 10212 makes the eighth write fail with that code. The run then logs in again, so
    // initialisation succeeds twice, and it goes on to the later utterances.
    EXPECT_TRUE(hasLine(out.asrLog, QStringLiteral(";-9;讯飞语音流写入失败，错误代码:10212")));
    // The log line itself (a tab before the message), not its copy for the screen.
    EXPECT_EQ(countLines(dayLog().mid(logBefore).split('\n'), QStringLiteral("\t初始化讯飞语音引擎成功")), 2);
    EXPECT_EQ(out.lines.last(), QStringLiteral("结束识别:") + recording);
    // Both later scripted texts begin with the same character, so a result from either session
    // passes.
    EXPECT_TRUE(hasLine(out.lines, QStringLiteral("讯飞识别结果:第")));
}

TEST(RecognitionRun, ARefusedSessionIsReportedOnOneLineAndEndsTheRun)
{
    // begin = 10114 makes opening a session fail with that code.
    writeScript(QStringLiteral("msc"), QStringLiteral("begin = 10114\n"));
    QTemporaryDir dir;
    const QString recording = makeRecording(dir.path(), QStringLiteral("refused.wav"), {speech(QStringLiteral("hello"))});
    Recognizer recognizer;
    const RunOutcome out = runRecording(recognizer, recording, kEngineXunfeiOnline);
    EXPECT_EQ(out.lines.size(), 2);
    // section(';', 1) drops the leading time field, leaving the stage code -9 and the message.
    EXPECT_EQ(out.asrLog.last().section(QLatin1Char(';'), 1), QStringLiteral("-9;启动讯飞会话失败，错误代码:10114"));
}

TEST(RecognitionRun, AnEngineThatTakesNoChunkStopsTheRun)
{
    // login = 10001 makes engine initialisation fail. No audio is then accepted, and the run stops
    // with a -9 entry.
    writeScript(QStringLiteral("msc"), QStringLiteral("login = 10001\n"));
    QTemporaryDir dir;
    const QString recording = makeRecording(dir.path(), QStringLiteral("refused.wav"), {speech(), silence(2)});
    Recognizer recognizer;
    const RunOutcome out = runRecording(recognizer, recording, kEngineXunfeiOnline);
    EXPECT_TRUE(dayLog().contains(QStringLiteral("初始化讯飞语音引擎错误。错误代码:10001")));
    EXPECT_TRUE(hasLine(out.asrLog, QStringLiteral(";-9;识别引擎未接收语音数据，已停止识别")));
    EXPECT_EQ(out.lines.size(), 2);
}

TEST(RecognitionRun, WithoutAnEngineTheRecordingIsCleanedOnceAndEveryVoiceChunkSplits)
{
    QTemporaryDir dir;
    const QString recording = makeRecording(dir.path(), QStringLiteral("plain.wav"), {speech(), silence(1)});
    Recognizer recognizer;
    recognizer.parameters().useSystemLocalASR = true; // the local engine is then no engine at all
    // With kEngineNone no session opens, and the run only cleans and splits the recording.
    const RunOutcome out = runRecording(recognizer, recording, kEngineNone);
    EXPECT_EQ(out.lines.size(), 2);
    // No gate and no over-sampling: the cleaned file is the source after its 58 header bytes.
    const QByteArray source = readFile(recording);
    const QByteArray fine = readFile(sessionFiles(recording, QStringLiteral("*-fine.pcm")).value(0));
    // Compared from byte 58 on, past the header each file starts with.
    EXPECT_EQ(fine.mid(58), source.mid(58));
    const QStringList splits = sessionFiles(recording, QStringLiteral("*[0-9]-ss.pcm"));
    // Each split holds one 3200-byte chunk after its header. At 8 kHz with 2-byte samples that is
    // 1600 samples, or 0.2 s of audio.
    EXPECT_GE(splits.size(), 2);
    // One chunk each; the recording's last chunk is the shorter rest.
    for (const QString& split : splits.mid(0, splits.size() - 1))
        EXPECT_EQ(readFile(split).size(), 58 + 3200) << split.toStdString();
    EXPECT_LE(readFile(splits.last()).size(), 58 + 3200);
}

TEST(RecognitionRun, AliyunStreamsEachUtteranceButReturnsNoText)
{
    writeScript(QStringLiteral("rivAzidav"), QStringLiteral("text.1 = 阿里你好\n"));
    QTemporaryDir dir;
    const QString recording = makeRecording(dir.path(), QStringLiteral("ali.wav"), {silence(1), speech(), silence(5)});
    Recognizer recognizer;
    recognizer.parameters().aliyunKeyId = QStringLiteral("KEY10");
    // Set only so the checks below can show it is never written to either log.
    recognizer.parameters().aliyunKeySecret = QStringLiteral("never-logged");
    const RunOutcome out = runRecording(recognizer, recording, kEngineAliyun);
    // Start and end lines only. The session logs BEGIN and END, but its text appears only in the
    // helper's own log.
    EXPECT_EQ(out.lines.size(), 2);
    EXPECT_TRUE(hasLine(out.asrLog, QStringLiteral("启动阿里1.0语音会话成功, minWait=800 会话id:ali-1")));
    EXPECT_TRUE(hasLine(out.asrLog, QStringLiteral(";1;BEGIN")));
    EXPECT_TRUE(hasLine(out.asrLog, QStringLiteral(";3;END")));
    EXPECT_TRUE(dayLog().contains(QStringLiteral("结束阿里语音识别1.0会话成功")));
    // The helper's log in the program folder's logs folder records the key id and the result,
    // never the secret.
    const QString helperLog = readText(programDir() + QStringLiteral("logs/log-recognizer.log"));
    EXPECT_TRUE(helperLog.contains(QStringLiteral("login KEY10 result 0")));
    EXPECT_TRUE(helperLog.contains(QStringLiteral("result ali-1 阿里你好")));
    EXPECT_FALSE(helperLog.contains(QStringLiteral("never-logged")));
    EXPECT_FALSE(dayLog().contains(QStringLiteral("never-logged")));
}

TEST(RecognitionRun, AliyunFallsBackToVersion20WithItsKeys)
{
    // begin = 10 makes the version 1.0 session fail, so the run falls back to 2.0 and logs in with
    // aliyun20KeyId.
    writeScript(QStringLiteral("rivAzidav"), QStringLiteral("begin = 10\n"));
    writeScript(QStringLiteral("rivAzidav20"), QStringLiteral("text.1 = 二代\n"));
    QTemporaryDir dir;
    const QString recording = makeRecording(dir.path(), QStringLiteral("ali20.wav"), {silence(1), speech(), silence(2)});
    Recognizer recognizer;
    recognizer.parameters().aliyunKeyId = QStringLiteral("KEY10");
    recognizer.parameters().aliyun20KeyId = QStringLiteral("KEY20");
    const RunOutcome out = runRecording(recognizer, recording, kEngineAliyun);
    EXPECT_TRUE(recognizer.aliyun().usesVersion20());
    EXPECT_TRUE(hasLine(out.asrLog, QStringLiteral("启动阿里2.0语音会话成功")));
    EXPECT_TRUE(dayLog().contains(QStringLiteral("初始化阿里语音引擎2.0成功, appkey:KEY20")));
    EXPECT_TRUE(readText(programDir() + QStringLiteral("logs/log-recognizer.log")).contains(QStringLiteral("login KEY20")));
}

TEST(RecognitionRun, MissingEngineLibrariesAreLoggedAndTheRunEnds)
{
    // Moves two libraries out of the program folder for this test only. Every check before the
    // rename back is an EXPECT, so it always runs and later tests find the libraries again.
    const QString aside = programDir() + QStringLiteral("aside");
    QDir().mkpath(aside);
    for (const char* lib : {"libmsc.so", "librivAzidav.so"})
        QFile::rename(programDir() + QLatin1String(lib), aside + QLatin1Char('/') + QLatin1String(lib));
    QTemporaryDir dir;
    const QString recording = makeRecording(dir.path(), QStringLiteral("nolib.wav"), {speech()});
    Recognizer recognizer;
    const RunOutcome out = runRecording(recognizer, recording, kEngineXunfeiOnline);
    const QString log = dayLog();
    // err:2 is logged for each library that cannot be loaded, and the run still emits its end
    // line.
    EXPECT_TRUE(log.contains(QStringLiteral("阿里组件初始化失败！err:2")));
    EXPECT_TRUE(log.contains(QStringLiteral("讯飞组件初始化失败！err:2")));
    EXPECT_EQ(out.lines.last(), QStringLiteral("结束识别:") + recording);
    for (const char* lib : {"libmsc.so", "librivAzidav.so"})
        QFile::rename(aside + QLatin1Char('/') + QLatin1String(lib), programDir() + QLatin1String(lib));
}

} // namespace
