#pragma once
#include "recognition/aliyun_adapter.h"
#include "recognition/dial_grammar.h"
#include "recognition/pipeline_parameters.h"
#include "recognition/recognition_session.h"
#include "recognition/xunfei_adapter.h"

#include <cstdint>
#include <vector>

// The recognition pipeline with its engines: one session at a time, the adapter the engine type
// selects, and the dial-result grammar.
class Recognizer {
public:
    Recognizer() = default;
    Recognizer(const Recognizer&) = delete;
    Recognizer& operator=(const Recognizer&) = delete;

    PipelineParameters& parameters() { return mParameters; }
    RecognitionSession& session() { return mSession; }
    XunfeiAdapter& xunfei() { return mXunfei; }
    AliyunAdapter& aliyun() { return mAliyun; }
    DialGrammar& dialGrammar() { return mDialGrammar; }

    // Logs both engines in; a library that cannot be loaded is logged and the other still tried.
    void InitEngines();
    void ShutdownEngines();
    // Hands a chunk to the engine type's adapter: 0 continue, 1 an utterance finished (text),
    // -1 stop feeding. Without an engine the chunk is consumed here and nothing recognised.
    int RecognizeChunk(bool silent, int count, const std::vector<std::uint8_t>& data, QString& text);
    bool PrepareDialResultRecognition() { return mDialGrammar.PrepareDialResultRecognition(mParameters); }

private:
    PipelineParameters mParameters;
    RecognitionSession mSession{mParameters};
    XunfeiAdapter mXunfei{mSession, mParameters};
    AliyunAdapter mAliyun{mSession, mParameters};
    DialGrammar mDialGrammar{mXunfei};
};
