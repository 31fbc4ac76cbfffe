/*
 * Checks how RecognitionSession reads a source file. Each test sets sourcePath, calls
 * OpenRecordHandle, then calls ReadNextChunk again and again, moving readPos itself by the count
 * each read reports, and ends with CloseRecordHandle. The tests check chunk results and counts
 * against source lengths, show that a waiting read leaves a short tail unread, and check the text
 * asrLogSeconds makes. They also check the cleaned -fine.pcm output and the log after a full read.
 * A path that does not exist must fail to open and leave no folder behind.
 */
#include "recognition/recognition_session.h"

#include "audio/wav_header.h"
#include "recognition_fixture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace recognition_test;

namespace {

// Fills a file of the given size with the repeating pattern (i * 37) % 251, so the bytes run 0,
// 37, 74 and so on, and returns its path; with bytes 0 the file is created empty.
QString writeSource(const QTemporaryDir& dir, const QString& name, qint64 bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    QByteArray content(bytes, '\0');
    for (qint64 i = 0; i < bytes; ++i)
        content[i] = static_cast<char>((i * 37) % 251); // loud enough to be voice
    file.write(content);
    return path;
}

// One source length and the expected ReadNextChunk results in order; counts pairs with results by
// index and may be shorter, and then the later reads' counts go unchecked.
struct ReadCase {
    const char* name;
    qint64 sourceBytes;
    QList<int> results; // ReadNextChunk results in order
    QList<int> counts;
};

// With 80 + 6400 bytes, the reads give 3200, 3200, then kChunkLast with count 0, and one more read
// fails; a source of 80 bytes or fewer fails on the first read.
TEST(RecognitionSession, ChunkReadsFollowTheSourceLength)
{
    // Engine type 0: the reader drops 80 header bytes from the first chunk.
    const ReadCase cases[] = {
        {"shorter than one chunk", 80 + 1000, {kChunkLast}, {1000}},
        {"exactly two chunks", 80 + 6400, {kChunkMore, kChunkMore, kChunkLast, kChunkReadError}, {3200, 3200, 0}},
        {"two chunks and a bit", 80 + 6401, {kChunkMore, kChunkMore, kChunkLast}, {3200, 3200, 1}},
        {"only the header", 80, {kChunkReadError}, {}},
        {"empty", 0, {kChunkReadError}, {}},
    };
    for (const ReadCase& c : cases) {
        QTemporaryDir dir;
        PipelineParameters parameters;
        RecognitionSession session(parameters);
        session.sourcePath = writeSource(dir, QStringLiteral("source.wav"), c.sourceBytes);
        ASSERT_TRUE(session.OpenRecordHandle()) << c.name;
        std::vector<std::uint8_t> data;
        for (int i = 0; i < c.results.size(); ++i) {
            bool silent = false;
            // Starts at -7 so that a read which leaves count unset fails any count check.
            int count = -7;
            const int result = session.ReadNextChunk(silent, count, data, false);
            EXPECT_EQ(result, c.results[i]) << c.name << " read " << i;
            if (i < c.counts.size()) {
                EXPECT_EQ(count, c.counts[i]) << c.name << " read " << i;
            }
            // Only a read that did not fail is held to the first-chunk silence rule.
            if (i == 0 && result != kChunkReadError) {
                EXPECT_TRUE(silent) << c.name << ": the first chunk counts as silence";
            }
            // ReadNextChunk reads from readPos; only a positive count moves it, so a failed read
            // never moves it backwards.
            session.readPos += count > 0 ? count : 0; // as an adapter that takes every chunk
        }
        session.CloseRecordHandle();
    }
}

// With 80 + 3200 + 100 bytes, the first waiting read returns a full 3200-byte chunk. The second
// sees only 100 bytes and returns kChunkLast, and readPos must still hold its value from before
// that read.
TEST(RecognitionSession, WaitingLeavesAnIncompleteChunkForLater)
{
    QTemporaryDir dir;
    PipelineParameters parameters;
    RecognitionSession session(parameters);
    session.sourcePath = writeSource(dir, QStringLiteral("growing.wav"), 80 + 3200 + 100);
    ASSERT_TRUE(session.OpenRecordHandle());
    std::vector<std::uint8_t> data;
    bool silent = false;
    int count = 0;
    EXPECT_EQ(session.ReadNextChunk(silent, count, data, true), kChunkMore);
    session.readPos += count;
    const qint64 before = session.readPos;
    EXPECT_EQ(session.ReadNextChunk(silent, count, data, true), kChunkLast);
    EXPECT_EQ(session.readPos, before);
}

// asrLogSeconds gives seconds with at most two decimals and drops trailing zeros but keeps the
// point: 1500 gives 1.5, 2250 gives 2.25, 2000 gives 2. with the point kept.
TEST(RecognitionSession, LogTimesHaveAtMostTwoDecimalsAndKeepThePoint)
{
    const std::pair<int, const char*> cases[] = {{0, "0.秒"}, {1500, "1.5秒"}, {2250, "2.25秒"}, {2000, "2.秒"},
                                                 {1234, "1.23秒"}, {61010, "61.01秒"}};
    for (const auto& [ms, text] : cases)
        EXPECT_EQ(asrLogSeconds(ms).toStdString(), text) << ms;
}

// Three 3200-byte chunks (9600 bytes) are read to the end. With over-sampling to 16 kHz the
// cleaned file holds twice that, 19200 bytes, after a 58-byte header equal to the start of
// MakeWavHeader(16000, 19200).
TEST(RecognitionSession, CleanedAudioCarriesAHeaderForTheWholeSource)
{
    QTemporaryDir dir;
    PipelineParameters parameters;
    parameters.saveFineRecord = true;
    parameters.overSampleTo16k = true;
    parameters.removeNoise = true;
    RecognitionSession session(parameters);
    session.sourcePath = writeSource(dir, QStringLiteral("call.wav"), 80 + 3 * 3200);
    ASSERT_TRUE(session.OpenRecordHandle());
    std::vector<std::uint8_t> data;
    bool silent = false;
    int count = 0;
    int result = kChunkMore;
    // Reads until the session reports anything but kChunkMore; for exactly three chunks that is a
    // final kChunkLast with count 0.
    while (result == kChunkMore) {
        result = session.ReadNextChunk(silent, count, data, false);
        session.readPos += count;
    }
    session.CloseRecordHandle();
    const QByteArray fine = readFile(sessionFiles(session.sourcePath, QStringLiteral("*-fine.pcm")).value(0));
    const auto header = orv::audio::MakeWavHeader(16000, 2 * 3 * 3200).toBytes();
    ASSERT_EQ(fine.size(), 58 + 2 * 3 * 3200);
    EXPECT_EQ(fine.left(58), QByteArray(reinterpret_cast<const char*>(header.data()), 58));
    // The first log line marks the start at time zero, written as asrLogSeconds writes it.
    EXPECT_EQ(asrLogLines(session.sourcePath).value(0), QStringLiteral("0.秒;0;START"));
}

TEST(RecognitionSession, AMissingSourceDoesNotOpen)
{
    QTemporaryDir dir;
    PipelineParameters parameters;
    RecognitionSession session(parameters);
    // A path inside the temporary folder that is never created.
    session.sourcePath = dir.filePath(QStringLiteral("absent.wav"));
    EXPECT_FALSE(session.OpenRecordHandle());
    // CloseRecordHandle is still called after the failed open; the folder must then hold no
    // subfolder.
    session.CloseRecordHandle();
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
}

} // namespace
