/*
 * Drives RecognitionTestWindow over recordings made by the fixture and checks the lines it writes
 * to resultText. Form_Load with a path runs recognition of that file and returns once the run
 * ends, so each test reads the result lines right after it. With an empty path no result line
 * appears. Engine option buttons start a new run on the same file, and .ogg files are first
 * converted to a .pcm beside them. The folder shown is kept from one window to the next after
 * close.
 */
#include "ui/recognition_test_window.h"

#include "recognition_fixture.h"

#include <QFileInfo>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

using namespace recognition_test;

namespace {

// The result lines in order, with blank lines dropped.
QStringList resultLines(const RecognitionTestWindow& window)
{
    return window.resultText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The list item whose text equals name exactly (the first if several match), or nullptr.
QListWidgetItem* listed(QListWidget* list, const QString& name)
{
    const QList<QListWidgetItem*> items = list->findItems(name, Qt::MatchExactly);
    return items.isEmpty() ? nullptr : items.first();
}

TEST(RecognitionTestWindow, StopButtonEndsTheRunAfterTheChunkInHand)
{
    QTemporaryDir dir;
    const QString recording = makeRecording(dir.path(), QStringLiteral("long.wav"),
                                            {speech(), silence(20), speech(), silence(20)});
    Recognizer recognizer;
    RecognitionTestWindow window(recognizer);
    window.Form_Load(QString()); // nothing to run yet
    // The single-shot timer can only fire while the second Form_Load is running, so the click
    // lands mid-run, about 600 ms in.
    QTimer::singleShot(600, window.stopButton(), &QPushButton::click);
    window.Form_Load(recording);

    const QStringList lines = resultLines(window);
    // Stopping mid-run leaves just the start and end lines, with no result line between them.
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines.last(), QStringLiteral("结束识别:") + recording);
    EXPECT_FALSE(window.recognitionRun().running());
    // Once the run has ended the file list is enabled again for the next choice.
    EXPECT_TRUE(window.fileList()->isEnabled());
    // Stopped early: the cleaned audio holds only part of the 43 s recording.
    const qint64 fine = QFileInfo(sessionFiles(recording, QStringLiteral("*-fine.pcm")).value(0)).size();
    EXPECT_LT(fine, QFileInfo(recording).size());
}

TEST(RecognitionTestWindow, AliyunRunsShowOnlyTheirStartAndEndLines)
{
    // The script named as it stands would give a result text, yet with this engine none of it is
    // shown.
    writeScript(QStringLiteral("rivAzidav"), QStringLiteral("text.1 = 看不到\n"));
    QTemporaryDir dir;
    const QString recording = makeRecording(dir.path(), QStringLiteral("ali.wav"), {speech(QStringLiteral("hello")), silence(2)});
    Recognizer recognizer;
    // Set before the window is built, and the window then shows that engine's option checked.
    recognizer.parameters().engineType = kEngineAliyun;
    RecognitionTestWindow window(recognizer);
    window.Form_Load(recording);
    EXPECT_TRUE(window.aliyunOption()->isChecked());
    EXPECT_EQ(resultLines(window), (QStringList{QStringLiteral("开始识别:") + recording, QStringLiteral("结束识别:") + recording}));
}

TEST(RecognitionTestWindow, EngineButtonsStartRunsWithTheirEngine)
{
    // Two result texts: the first run shows the first, and the run started by the local option
    // shows a result built from the second.
    writeScript(QStringLiteral("msc"),
                QStringLiteral("text.1 = 你好\ntext.2 = confidence=60 grammar=call3 input=正在通话中\n"));
    QTemporaryDir dir;
    const QString recording = makeRecording(dir.path(), QStringLiteral("busy.wav"), {speech(QStringLiteral("hello")), silence(2)});
    Recognizer recognizer;
    RecognitionTestWindow window(recognizer);
    window.Form_Load(recording); // the engine of the settings: online dictation
    EXPECT_TRUE(window.xunfeiOption()->isChecked());
    // The click starts a second run on the same recording, and that run has ended by the time
    // click returns.
    window.localOption()->click();
    // The gate carries voice on for a moment after the announcement; that tail may open a session
    // of its own, which hears nothing.
    const QStringList lines = resultLines(window);
    // At least six lines: two runs, each with start, result and end, plus any lines from the tail
    // session; only the first five and the last are checked.
    ASSERT_GE(lines.size(), 6) << lines.join('\n').toStdString();
    EXPECT_EQ(lines.mid(0, 4), (QStringList{QStringLiteral("开始识别:") + recording, QStringLiteral("讯飞识别结果:你好"),
                                            QStringLiteral("结束识别:") + recording, QStringLiteral("开始识别:") + recording}));
    EXPECT_EQ(lines[4], QStringLiteral("本地识别结果:da:busy"));
    EXPECT_EQ(lines.last(), QStringLiteral("结束识别:") + recording);
}

TEST(RecognitionTestWindow, OggFilesAreConvertedBesideThemAndRecognised)
{
    QTemporaryDir dir;
    const QString wav = makeRecording(dir.path(), QStringLiteral("voice.wav"), {speech(), silence(1)});
    const QString ogg = dir.filePath(QStringLiteral("voice.ogg"));
    // ffmpeg turns the fixture's wav into an ogg beside it; the wav is then removed, so only the
    // ogg can be found.
    ASSERT_EQ(QProcess::execute(QStringLiteral("ffmpeg"), {QStringLiteral("-nostdin"), QStringLiteral("-loglevel"),
                                                          QStringLiteral("error"), QStringLiteral("-i"), wav, ogg}),
              0);
    QFile::remove(wav);
    Recognizer recognizer;
    RecognitionTestWindow window(recognizer);
    window.Form_Load(ogg);
    const QString pcm = dir.filePath(QStringLiteral("voice.pcm"));
    // Form_Load writes the converted voice.pcm into the ogg's folder and runs that file, not the
    // ogg.
    ASSERT_TRUE(QFileInfo(pcm).isFile());
    // Raw 8 kHz 16-bit mono: about two bytes per sample of the 2.x s recording.
    EXPECT_GT(QFileInfo(pcm).size(), 8000 * 2 * 2);
    EXPECT_EQ(resultLines(window).value(0), QStringLiteral("开始识别:") + pcm);
    EXPECT_NE(listed(window.fileList(), QStringLiteral("voice.pcm")), nullptr);

    // Choosing the .ogg in the list converts it again and runs the .pcm.
    QListWidgetItem* item = listed(window.fileList(), QStringLiteral("voice.ogg"));
    ASSERT_NE(item, nullptr);
    emit window.fileList()->itemActivated(item);
    // Activating the ogg item runs the pcm again, which gives a second start line with the pcm
    // path.
    EXPECT_EQ(resultLines(window).count(QStringLiteral("开始识别:") + pcm), 2);
}

TEST(RecognitionTestWindow, ClosingRemembersTheFolderForTheNextStart)
{
    QTemporaryDir dir;
    const QString recording = makeRecording(dir.path(), QStringLiteral("short.wav"), {speech()});
    {
        // The first window is closed and destroyed at the end of this block, before the second one
        // is built.
        Recognizer recognizer;
        RecognitionTestWindow window(recognizer);
        window.Form_Load(recording);
        window.close();
    }
    Recognizer recognizer;
    RecognitionTestWindow window(recognizer);
    // An empty path runs nothing, yet the window shows the folder stored when the first window
    // closed, with its files listed.
    window.Form_Load(QString());
    EXPECT_EQ(window.shownFolder(), QFileInfo(recording).absolutePath());
    EXPECT_NE(listed(window.fileList(), QStringLiteral("short.wav")), nullptr);
    EXPECT_TRUE(resultLines(window).isEmpty());
}

} // namespace
