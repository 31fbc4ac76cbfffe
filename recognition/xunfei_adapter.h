#pragma once
#include "recognition/engine_library.h"
#include "recognition/pipeline_parameters.h"

#include <QString>
#include <cstdint>
#include <vector>

class RecognitionSession;

// Drives the iFlytek recogniser (libmsc.so with its helper libvoVuvidi.so) for the pipeline:
// online dictation, where the pipeline's silence timing ends each utterance, and offline grammar
// recognition of the dial-result announcements.
class XunfeiAdapter {
public:
    static constexpr int kInvalidHandle = 10108;
    static constexpr int kLoginExpired = 10212;

    XunfeiAdapter(RecognitionSession& session, const PipelineParameters& parameters);

    // EngineLibrary::kLoaded once the libraries are there (the login itself may still have
    // failed: that is logged and leaves the adapter logged out), else why they could not load.
    int XfLogin();
    void XfLogout();
    void XfEndSession();
    bool loggedIn() const { return mLoggedIn; }

    // One chunk of the session: 0 continue, 1 an utterance finished (text holds it), -1 failed.
    int XfStream(bool silent, int count, const std::vector<std::uint8_t>& data, QString& text);

    QString GrammarBuildPath();
    // Compiles a grammar; on success grammarId() names it.
    bool BuildGrammar(const QString& grammarText);
    QString grammarId() const { return mGrammarId; }
    // Deletes the recogniser's own log files under the program folder's "msc" folder.
    void ClearEngineLogs();

private:
    struct Utterance {
        QString collected;
        bool beginWritten = false;
    };
    struct Routines {
        int (*login)(const char*, const char*, const char*) = nullptr;
        int (*logout)() = nullptr;
        int (*audioWrite)(const char*, const void*, unsigned int, int, int*, int*) = nullptr;
        int (*sessionEnd)(const char*, const char*) = nullptr;
        int (*sessionBegin)(const char*, const char*, int*, char*) = nullptr;
        int (*getResult)(const char*, int*, int, int*, char*) = nullptr;
        int (*buildGrammar)(const char*, int, const char*, int, char*, int) = nullptr;
    };

    int loadLibraries();
    int loginOnce(const QString& appId);
    bool grammarMode() const { return mParameters.engineType == kEngineXunfeiGrammar; }
    QString modeWord() const;
    QString sessionParameters() const;
    bool beginSession(Utterance& utterance);
    int write(const std::uint8_t* audio, unsigned int length, int audioStatus);
    int prime(unsigned int length);
    bool fetchResult(Utterance& utterance, bool logPartial);
    void writeBeginOnce(Utterance& utterance);
    void reportWriteFailure(int result);
    int finishUtterance(Utterance& utterance, QString& text);
    int closing(Utterance& utterance, bool finished, int writeError, const QString& text);

    RecognitionSession& mSession;
    const PipelineParameters& mParameters;
    EngineLibrary mMsc{QStringLiteral("libmsc.so")};
    EngineLibrary mHelper{QStringLiteral("libvoVuvidi.so")};
    Routines mRoutines;
    bool mLoggedIn = false;
    Utterance mOnline;
    Utterance mGrammar;
    int mEndpointStatus = 0;
    int mResultStatus = 0;
    QString mOwnSessionId; // the session this adapter began: it never ends another adapter's
    QString mGrammarBuildPath;
    QString mGrammarId;
};
