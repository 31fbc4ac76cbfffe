#pragma once
#include "audio/noise_gate.h"
#include "audio/wav_header.h"
#include "recognition/pipeline_parameters.h"

#include <QFile>
#include <QString>
#include <cstdint>
#include <vector>

// Recognition-log codes.
enum AsrLogCode {
    kAsrLogStart = 0,
    kAsrLogBegin = 1,
    kAsrLogPartial = 2,
    kAsrLogEnd = 3,
    kAsrLogFinish = 4,
    kAsrLogText = 5,
    kAsrLogSplit = 6,
    kAsrLogInfo = -1,
    kAsrLogError = -9,
};

// ReadNextChunk results.
inline constexpr int kChunkMore = 0;
inline constexpr int kChunkLast = 1;
inline constexpr int kChunkReadError = -1;

// One recognition session over a recording: reads it in 200 ms chunks, cleans them (noise gate,
// over-sampling), keeps the cleaned audio and one split file per utterance, and writes the
// session's recognition log. The engine adapters share the streaming state below with it.
class RecognitionSession {
public:
    explicit RecognitionSession(const PipelineParameters& parameters);
    ~RecognitionSession();
    RecognitionSession(const RecognitionSession&) = delete;
    RecognitionSession& operator=(const RecognitionSession&) = delete;

    // The file to recognise; set before OpenRecordHandle.
    QString sourcePath;

    // Opens the source, makes the session folder and the session's files. False when the
    // source cannot be read or the folder not made; the caller then closes the session.
    bool OpenRecordHandle();
    // Closes the source, the log and the audio files, and the split of an utterance in hand.
    void CloseRecordHandle();
    bool isOpen() const { return mLog.isOpen(); }

    // Reads, cleans and saves the next chunk: count source bytes, data the processed audio.
    // kChunkMore, kChunkLast (the end of the source; the last, shorter chunk is still given),
    // or kChunkReadError. With wait, a chunk not yet complete is left for later (kChunkLast).
    int ReadNextChunk(bool& silent, int& count, std::vector<std::uint8_t>& data, bool wait);

    void WriteAsrLog(const QString& text, int code);
    // To the recognition log (code -9 or -1) and to the service log.
    void ReportAsrMessage(const QString& text, bool isError);

    // The split file of the current utterance, empty when none is open.
    QString splitPath() const { return mSplit.isOpen() ? mSplit.fileName() : QString(); }
    // Ends the utterance's split file and writes its text beside it: the split path without
    // its extension, then textSuffix (".txt" and the like).
    void finishSplit(const QString& textSuffix, const QString& text);
    void closeSplit();
    QString sessionFolder() const { return mSessionFolder; }
    QString recognitionLogPath() const { return mLog.fileName(); }

    // Streaming state shared with the engine adapters.
    qint64 readPos = 0;        // next byte of the source; 0: no chunk read yet
    bool asring = false;       // an engine session is receiving audio
    qint32 silenceStart = 0;   // tick at which trailing silence began; 0: none
    QString sessionId;         // the engine's session; empty: none
    qint32 utteranceStart = 0;

private:
    void saveChunk(bool first, bool silent, const std::vector<std::uint8_t>& data, qint64 headerSkip);
    void traceSilence(bool silent);

    const PipelineParameters& mParameters;
    orv::audio::NoiseGate mGate;
    QFile mSource;
    qint64 mSourceLength = 0;   // looked at again only when a read would pass it
    QByteArray mReadBuffer;     // reused from chunk to chunk
    QFile mLog;
    QFile mFine;
    QFile mVoiceOnly;
    QFile mSplit;
    QString mSessionFolder;
    std::array<std::uint8_t, orv::audio::WavHeader58::kSize> mChunkHeader{};
    qint32 mLogClock = 0;
    int mTracedPair = -1; // silent * 2 + asring of the last trace line
};

// Seconds in the recognition log: at most two decimals, trailing zeros dropped, the point kept.
QString asrLogSeconds(qint32 elapsedMs);
