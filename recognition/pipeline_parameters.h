#pragma once
#include <QString>

// Engine types: which recogniser a session's chunks go to.
inline constexpr int kEngineXunfeiOnline = 0;
inline constexpr int kEngineXunfeiGrammar = -2;
inline constexpr int kEngineAliyun = 1;
inline constexpr int kEngineNone = -1; // chunks are read, cleaned and saved; nothing is recognised

// What the caller of a recognition session sets before it opens one, and the engines' settings.
struct PipelineParameters {
    int engineType = kEngineXunfeiOnline;
    bool removeNoise = false;
    bool overSampleTo16k = false;
    bool record16k = false;
    bool asrSilenceSkip = false;
    bool saveFineRecord = false;
    bool saveSplitFineRecord = false;
    int endOfSpeechMs = 0; // trailing silence that ends an online utterance
    bool dialGrammarReady = false;
    bool useSystemLocalASR = false;
    bool sipInUse = false; // recordings of the SIP driver carry a shorter header

    QString xfyunAppId;
    QString aliyunKeyId;
    QString aliyunKeySecret;
    QString aliyun20KeyId;
    QString aliyun20KeySecret;
    bool ali20 = false;
    bool aliWaitFinish = false;
    int aliMinWaitMs = 800;
    bool aliyunAutoSession = false;
    QString savePath; // empty, or ends with a separator
    int robotIndex = 0;
};
