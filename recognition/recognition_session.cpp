/*
 * Reads a recording in fixed chunks, cleans each one through the noise gate and optional
 * over-sampling, and decides whether it is silence. Besides the audio handed to the engine
 * adapters, it writes a full cleaned copy, a voice-only copy and one split file per utterance, all
 * headed by a WAV header built on the first chunk, plus a timed recognition log. OpenRecordHandle
 * must come first. The adapters advance readPos and set asring, and saveChunk reads asring to
 * start splits. CloseRecordHandle undoes the open and also runs from the destructor.
 */
#include "recognition/recognition_session.h"

#include "audio/chunk_processor.h"
#include "audio/sample_format.h"
#include "base/clock.h"
#include "base/log.h"
#include "base/text_codec.h"

#include <QDir>
#include <QFileInfo>
#include <limits>

using namespace orv::audio;

namespace {

// A closed file or zero size gives false, so writes to files never opened (fine record or silence
// skip off) are skipped.
bool writeAll(QFile& file, const std::uint8_t* bytes, size_t size)
{
    if (!file.isOpen() || size == 0)
        return false;
    return file.write(reinterpret_cast<const char*>(bytes), static_cast<qint64>(size)) == static_cast<qint64>(size);
}

// Any existing file at the path is deleted first. OpenRecordHandle ignores the result.
bool openForWriting(QFile& file, const QString& path)
{
    QFile::remove(path);
    file.setFileName(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate);
}

// Entries the gate's silence rule looks at: the newest chunk and the three before it.
constexpr size_t kGateWindow = 4;

} // namespace

// For example, 1500 ms gives "1.50", then "1.5秒", and 2000 ms gives "2.秒". Only zeros are chopped,
// so the point stays.
QString asrLogSeconds(qint32 elapsedMs)
{
    QString text = QString::number(elapsedMs / 1000.0, 'f', 2);
    while (text.endsWith(QLatin1Char('0')))
        text.chop(1);
    return text + QStringLiteral("秒");
}

RecognitionSession::RecognitionSession(const PipelineParameters& parameters)
    : mParameters(parameters)
{
}

RecognitionSession::~RecognitionSession()
{
    CloseRecordHandle();
}

bool RecognitionSession::OpenRecordHandle()
{
    TraceDebug(QStringLiteral("Enter OpenRecordHandle"));
    mSource.setFileName(sourcePath);
    if (!mSource.open(QIODevice::ReadOnly)) {
        TraceDebug(QStringLiteral("Leave OpenRecordHandle, source not readable"));
        return false;
    }
    mSourceLength = mSource.size();
    const QFileInfo source(sourcePath);
    // The base name, '-' and the current tick: "call.wav" in /rec becomes /rec/call-<tick>, a
    // fresh folder for each open.
    mSessionFolder = source.absolutePath() + QDir::separator() + source.completeBaseName() + QLatin1Char('-')
                     + QString::number(tickNow());
    if (!QDir().mkpath(mSessionFolder)) {
        TraceDebug(QStringLiteral("Leave OpenRecordHandle, no session folder"));
        return false;
    }
    const QString base = mSessionFolder + QDir::separator() + source.completeBaseName();
    // isOpen() reports on this log, so a log that fails to open makes the whole session read as
    // closed.
    openForWriting(mLog, base + QStringLiteral("-asr.log"));
    if (mParameters.saveFineRecord) {
        openForWriting(mFine, base + QStringLiteral("-fine.pcm"));
        if (mParameters.asrSilenceSkip)
            openForWriting(mVoiceOnly, base + QStringLiteral("-fine-ss.pcm"));
    }
    readPos = 0;
    TraceDebug(QStringLiteral("Leave OpenRecordHandle"));
    return true;
}

void RecognitionSession::CloseRecordHandle()
{
    TraceDebug(QStringLiteral("Enter CloseRecordHandle"));
    mSource.close();
    mLog.close();
    mFine.close();
    // The name is cleared because saveChunk takes a non-empty fine-record name as the sign that
    // split files may be made.
    mFine.setFileName(QString());
    mVoiceOnly.close();
    // Nothing writes to the utterance's split after the session: left open, its audio would stay
    // in the buffer until the next utterance of a later session.
    closeSplit();
    readPos = 0;
    TraceDebug(QStringLiteral("Leave CloseRecordHandle"));
}

void RecognitionSession::WriteAsrLog(const QString& text, int code)
{
    if (!mLog.isOpen())
        return;
    if (code == kAsrLogStart)
        mLogClock = tickNow();
    const QString line = asrLogSeconds(tickNow() - mLogClock) + QLatin1Char(';') + QString::number(code)
                         + QLatin1Char(';') + escapeForLog(text) + QStringLiteral("\r\n");
    mLog.write(encodeOutgoing(line));
    mLog.flush();
}

void RecognitionSession::ReportAsrMessage(const QString& text, bool isError)
{
    // Some messages end in a line break of their own; a log line carries none.
    const QString message = text.trimmed();
    WriteAsrLog(message, isError ? kAsrLogError : kAsrLogInfo);
    LogMessage(message);
}

int RecognitionSession::ReadNextChunk(bool& silent, int& count, std::vector<std::uint8_t>& data, bool wait)
{
    // Picked on every call, so a change to dialGrammarReady or sipInUse takes effect at the next
    // chunk.
    mGate.SelectGateThresholds(mParameters.dialGrammarReady, mParameters.sipInUse);
    const qint64 skip = headerSkipBytes(mParameters.sipInUse ? kDeviceKindSip : 0, mParameters.engineType);
    const bool first = readPos == 0;
    qint64 requested = static_cast<qint64>(kChunkBytes);
    // With a header of H bytes, the first read asks for kChunkBytes + H and drops the first H.
    if (first) {
        WriteAsrLog(QStringLiteral("START"), kAsrLogStart);
        requested += skip;
    }
    // The size is looked at again only when the request would pass the known length.
    if (mSource.isOpen() && mSourceLength - readPos < requested)
        mSourceLength = mSource.size(); // a recording still being written may have grown
    const qint64 remaining = mSource.isOpen() ? mSourceLength - readPos : 0;
    // This fails on a closed source, on a first read with nothing past the header, or on a failed
    // seek. The seek is needed because the adapters move readPos, not the file position.
    if (!mSource.isOpen() || (first && remaining <= skip) || (mSource.pos() != readPos && !mSource.seek(readPos))) {
        const int error = mSource.isOpen() ? static_cast<int>(QFileDevice::ReadError)
                                           : static_cast<int>(QFileDevice::OpenError);
        Trace(QStringLiteral("录音文件流读取出错:") + QString::number(error) + QStringLiteral(", total_buf_len:")
              + QString::number(readPos));
        return kChunkReadError;
    }
    if (wait && remaining < requested)
        return kChunkLast;
    mReadBuffer.resize(requested);
    // The read is capped at what remains, and never less than zero bytes are asked for.
    const qint64 got = mSource.read(mReadBuffer.data(), qMin(requested, qMax<qint64>(remaining, 0)));
    mReadBuffer.resize(qMax<qint64>(got, 0));
    const QByteArray& bytes = mReadBuffer;
    const bool end = bytes.size() < requested;
    // After an empty read the source is closed, so the next call reports kChunkReadError.
    if (bytes.isEmpty())
        mSource.close();

    const qint64 dropped = first ? skip : 0;
    // Only the header is consumed here; moving readPos past audio is left to the adapters.
    if (first)
        readPos = skip;
    count = static_cast<int>(bytes.size() - dropped);
    const std::span<const std::uint8_t> chunk(reinterpret_cast<const std::uint8_t*>(bytes.constData()) + dropped,
                                              static_cast<size_t>(count));
    const std::int32_t processed = ProcessChunk(mGate, chunk, first, mParameters.removeNoise,
                                                mParameters.overSampleTo16k, data);
    // The first chunk primes the gate and counts as silence, as does an empty chunk at the end of
    // the source. The gate carries voice over 800 ms of quiet, which takes a history; in its
    // first chunks it has none, so a quiet chunk there is silence too, and a recording that is
    // quiet throughout never opens an engine session.
    const std::vector<ChunkStats>& history = mGate.history();
    // Quiet counts as silence only with noise removal and while the gate's history is shorter than
    // its four-entry window.
    const bool quietBeforeHistory = mParameters.removeNoise && !first && !history.empty()
                                    && history.size() < kGateWindow && IsQuiet(history.back());
    silent = first || count == 0 || processed == kChunkSilent || quietBeforeHistory;
    if (mParameters.saveFineRecord)
        saveChunk(first, silent, data, skip);
    return end ? kChunkLast : kChunkMore;
}

void RecognitionSession::saveChunk(bool first, bool silent, const std::vector<std::uint8_t>& data, qint64 headerSkip)
{
    if (first) {
        // The length announced is the whole source less its header, doubled when over-sampling to
        // 16 kHz: 16000 audio bytes are announced as 32000. It is capped at the int32 maximum.
        const qint64 audio = qMax<qint64>(0, mSourceLength - headerSkip);
        const qint64 announced = mParameters.overSampleTo16k ? 2 * audio : audio;
        mChunkHeader = MakeWavHeader(mParameters.overSampleTo16k ? kSampleRate16k : kSampleRate8k,
                                     static_cast<std::int32_t>(qMin<qint64>(announced, std::numeric_limits<std::int32_t>::max())))
                           .toBytes();
        // The first chunk goes to both copies whether silent or not. The header is kept for later
        // split files.
        for (QFile* file : {&mFine, &mVoiceOnly}) {
            writeAll(*file, mChunkHeader.data(), mChunkHeader.size());
            writeAll(*file, data.data(), data.size());
        }
        return;
    }
    writeAll(mFine, data.data(), data.size());
    if (!mParameters.asrSilenceSkip)
        return;
    traceSilence(silent);
    // A voice chunk while no engine session is receiving audio starts an utterance, and its split
    // is named by the tick of that moment.
    if (!asring && !silent) {
        utteranceStart = tickNow();
        if (!mFine.fileName().isEmpty()) {
            closeSplit();
            openForWriting(mSplit, mSessionFolder + QDir::separator() + QString::number(utteranceStart)
                                       + QStringLiteral("-ss.pcm"));
            writeAll(mSplit, mChunkHeader.data(), mChunkHeader.size());
        }
    }
    // Voice goes to the voice-only copy and the split only with saveSplitFineRecord; silent chunks
    // reach only the full copy.
    if (!silent && mParameters.saveSplitFineRecord) {
        writeAll(mVoiceOnly, data.data(), data.size());
        writeAll(mSplit, data.data(), data.size());
    }
}

void RecognitionSession::traceSilence(bool silent)
{
    // Silent with an engine receiving gives 3, and silent without one gives 2; a trace line is
    // written only when the pair changes.
    const int pair = (silent ? 2 : 0) + (asring ? 1 : 0);
    if (pair == mTracedPair)
        return;
    mTracedPair = pair;
    Trace(QStringList{QStringLiteral("silence"), QString::number(silent ? 1 : 0), QStringLiteral("asring"),
                      QString::number(asring ? 1 : 0)});
}

void RecognitionSession::closeSplit()
{
    mSplit.close();
}

void RecognitionSession::finishSplit(const QString& textSuffix, const QString& text)
{
    // Taken before closing, because splitPath is empty once the split is closed.
    const QString path = splitPath();
    mSplit.close();
    if (path.isEmpty())
        return;
    // A split ".../123-ss.pcm" with ".txt" gives ".../123-ss.txt".
    QFile textFile(path.left(path.size() - int(QStringLiteral(".pcm").size())) + textSuffix);
    if (textFile.open(QIODevice::WriteOnly | QIODevice::Truncate))
        textFile.write(encodeOutgoing(text));
}
