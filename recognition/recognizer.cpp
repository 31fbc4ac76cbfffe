/*
 * Logs the engine adapters in and out, and routes each audio chunk to the adapter that the
 * configured engine type picks.
 */
#include "recognition/recognizer.h"

#include "base/log.h"

void Recognizer::InitEngines()
{
    if (const int error = mAliyun.AliLogin())
        LogMessage(QStringLiteral("阿里组件初始化失败！err:") + QString::number(error));
    if (const int error = mXunfei.XfLogin())
        LogMessage(QStringLiteral("讯飞组件初始化失败！err:") + QString::number(error));
}

void Recognizer::ShutdownEngines()
{
    mXunfei.XfLogout();
    mAliyun.AliLogout();
}

int Recognizer::RecognizeChunk(bool silent, int count, const std::vector<std::uint8_t>& data, QString& text)
{
    // Both Xunfei types go to one adapter, which picks online or grammar mode from the same engine
    // type. An unknown type consumes nothing and continues.
    switch (mParameters.engineType) {
    case kEngineXunfeiOnline:
    case kEngineXunfeiGrammar:
        return mXunfei.XfStream(silent, count, data, text);
    case kEngineAliyun:
        return mAliyun.AliStream(silent, count, data, text);
    case kEngineNone:
        // Nothing to hand it to: the chunk is done once it is cleaned and saved.
        mSession.readPos += count;
        return 0;
    default:
        return 0;
    }
}
