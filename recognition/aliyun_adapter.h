#pragma once
#include "recognition/engine_library.h"
#include "recognition/pipeline_parameters.h"

#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

class RecognitionSession;

// Drives the Aliyun recogniser through its helper library (librivAzidav.so, version 1.0, or
// librivAzidav20.so, 2.0). The helper delivers results to a window, and none is given, so this
// adapter streams audio and ends utterances but never returns text.
class AliyunAdapter {
public:
    AliyunAdapter(RecognitionSession& session, const PipelineParameters& parameters);

    // EngineLibrary::kLoaded once the helper is there (a refused login is logged and leaves the
    // adapter logged out), else why it could not load.
    int AliLogin();
    void AliLogout();
    void AliEndSession();
    bool loggedIn() const { return mLoggedIn; }
    bool usesVersion20() const { return mAli20; }

    // One chunk of the session: 0 continue, -1 stop feeding.
    int AliStream(bool silent, int count, const std::vector<std::uint8_t>& data, QString& text);

private:
    struct Routines {
        int (*login)(const char*, const char*, const char*) = nullptr;
        int (*logout)() = nullptr;
        int (*sessionBegin)(const char*, int*, char*) = nullptr;
        int (*audioWrite)(const char*, const void*, int, int, int*, int*, char*) = nullptr;
        int (*sessionEnd)(const char*, const char*) = nullptr;
    };
    struct Helper {
        explicit Helper(const QString& fileName) : library(fileName) {}
        EngineLibrary library;
        Routines routines;
    };

    Helper& helper() { return mAli20 ? mHelper20 : mHelper10; }
    int loadHelper(Helper& helper);
    QString versionWord() const;
    // 0, or the error of the session begin.
    int beginSession(const QString& parameters);
    int write(const std::uint8_t* audio, int length, int audioStatus, QString& errorText);
    bool prime(int length);
    void reportWriteFailure(int number, const QString& errorText);
    void signalEndOfAudio();

    RecognitionSession& mSession;
    const PipelineParameters& mParameters;
    Helper mHelper10{QStringLiteral("librivAzidav.so")};
    Helper mHelper20{QStringLiteral("librivAzidav20.so")};
    bool mAli20 = false;
    bool mLoggedIn = false;
    bool mBeginWritten = false;
    std::optional<qint32> mLastSessionEnd;
    QString mOwnSessionId; // the session this adapter began: it never ends another adapter's
};
