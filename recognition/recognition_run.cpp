/*
 * Drives one recording through the Recognizer for the test window. run sets the pipeline
 * parameters, opens the session and hands off to loop, which reads chunks and passes each to
 * recognize. run then closes the session and shuts the engines down. Recognised text and the start
 * and end markers leave through lineAppended and the trace. stop() only sets a flag that loop
 * checks once per chunk.
 */
#include "recognition/recognition_run.h"

#include "base/log.h"
#include "base/waits.h"

namespace {
// Trailing silence that ends an online utterance in a test run.
constexpr int kRunEndOfSpeechMs = 800;
} // namespace

RecognitionRun::RecognitionRun(Recognizer& recognizer)
    : mRecognizer(recognizer)
{
}

void RecognitionRun::appendLine(const QString& line)
{
    Trace(QStringLiteral("recognition test: ") + line);
    emit lineAppended(line);
}

void RecognitionRun::setParameters(int engineType)
{
    PipelineParameters& p = mRecognizer.parameters();
    p.engineType = engineType;
    p.saveFineRecord = true;
    // Noise is removed only when some engine listens, and audio is over-sampled only for the
    // online Xunfei engine.
    p.removeNoise = engineType != kEngineNone;
    p.overSampleTo16k = engineType == kEngineXunfeiOnline;
    p.endOfSpeechMs = kRunEndOfSpeechMs;
    p.asrSilenceSkip = true;
    p.saveSplitFineRecord = true;
}

void RecognitionRun::run(const QString& sourcePath, int engineType)
{
    if (mRunning)
        return; // one session at a time: a second start while one runs is ignored
    mRunning = true;
    mStop = false;
    setParameters(engineType);
    RecognitionSession& session = mRecognizer.session();
    session.sourcePath = sourcePath;
    mRecognizer.InitEngines();
    const bool opened = session.OpenRecordHandle();
    // Negative engine types get the dial-result setup once the source is open; that setup may turn
    // the engine type into none.
    if (opened && engineType < 0)
        mRecognizer.PrepareDialResultRecognition();
    if (opened) {
        appendLine(QStringLiteral("开始识别:") + sourcePath);
        loop();
        appendLine(QStringLiteral("结束识别:") + sourcePath);
    } else {
        Trace(QStringLiteral("recognition test: cannot open ") + sourcePath);
    }
    // The engine type is read again here because PrepareDialResultRecognition may have changed it.
    PipelineParameters& p = mRecognizer.parameters();
    if (p.engineType < 0)
        p.dialGrammarReady = false;
    session.CloseRecordHandle();
    mRecognizer.ShutdownEngines();
    mRunning = false;
}

bool RecognitionRun::recognize(bool silent, int count, const std::vector<std::uint8_t>& data)
{
    QString text;
    const int result = mRecognizer.RecognizeChunk(silent, count, data, text);
    // A negative result stops feeding, a positive one means text is ready, and zero keeps feeding
    // without a line.
    if (result < 0)
        return false;
    if (result > 0) {
        const int type = mRecognizer.parameters().engineType;
        const QString label = type < 0 ? QStringLiteral("本地识别结果:")
                              : type == kEngineXunfeiOnline ? QStringLiteral("讯飞识别结果:")
                                                            : QStringLiteral("阿里识别结果:");
        appendLine(label + text);
    }
    return true;
}

void RecognitionRun::loop()
{
    RecognitionSession& session = mRecognizer.session();
    std::vector<std::uint8_t> data;
    int readsWithoutProgress = 0;
    while (!mStop) {
        bool silent = false;
        int count = 0;
        // Without wait, an incomplete final chunk is read as it is rather than left for later.
        const int read = session.ReadNextChunk(silent, count, data, false);
        if (read == kChunkReadError)
            break;
        // Taken after the read: ReadNextChunk moves readPos only on the first chunk, so any move
        // after this point is the engine consuming the chunk.
        const qint64 before = session.readPos;
        if (count > 0 && !recognize(silent, count, data))
            break;
        if (read == kChunkLast) {
            // The end of the recording ends the utterance in hand, so its text is not lost.
            recognize(true, 0, {});
            break;
        }
        // At 50 ms between reads, 25 reads in a row without progress means at least 1.25 s of
        // waiting before the run gives up.
        if (session.readPos == before && ++readsWithoutProgress >= kMaxReadsWithoutProgress) {
            session.ReportAsrMessage(QStringLiteral("识别引擎未接收语音数据，已停止识别"), true);
            break;
        }
        if (session.readPos != before)
            readsWithoutProgress = 0;
        pumpWait(kChunkIntervalMs);
    }
}
