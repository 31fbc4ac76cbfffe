/*
 * Drives the engine through routines loaded at run time. loadLibraries resolves them and XfLogin
 * logs in. XfStream then takes each chunk: it opens a session on the first chunk it sends, tracks
 * silence and the engine's end-point and result statuses, and calls finishUtterance when the
 * utterance ends. closing ends this adapter's session and turns each outcome into the 0, 1 or -1
 * the caller expects. The session id, readPos, asring and silenceStart live in the shared
 * RecognitionSession.
 */
#include "recognition/xunfei_adapter.h"

#include "base/clock.h"
#include "base/log.h"
#include "base/process_state.h"
#include "base/startup.h"
#include "base/text_codec.h"
#include "base/waits.h"
#include "base/working_values.h"
#include "recognition/dial_grammar.h"
#include "recognition/recognition_session.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

namespace {

// Audio status flags sent with each write: the first chunk of a session, any later chunk, and the
// closing empty write.
constexpr int kAudioFirst = 1;
constexpr int kAudioContinue = 2;
constexpr int kAudioLast = 4;
// Statuses the engine returns through the write's out-parameters, which decide when an utterance
// ends.
constexpr int kEndpointInSpeech = 1;
constexpr int kEndpointAfterSpeech = 3;
constexpr int kResultReady = 0;
constexpr int kResultComplete = 5;
constexpr int kSessionIdBytes = 50;
constexpr int kResultBytes = 100;
constexpr int kGrammarIdBytes = 32;
// Final polling: the last-audio mark goes again at the 10th poll, polling gives up at the 20th.
constexpr int kRepeatLastAudioPoll = 10;
constexpr int kMaxPolls = 20;
constexpr int kPollIntervalMs = 100;
// A grammar result longer than this is a whole announcement: no need to wait for the end point.
constexpr int kGrammarResultChars = 4;

const char kOnline8k[] = "sub = iat, domain = iat,  language = zh_cn, vad_enable = 0, vad_eos = %eos, accent = mandarin, "
                         "sample_rate = 8000, result_type = plain, asr_denoise = 1, result_encoding = gb2312";
const char kOnline16k[] = "sub = iat, domain = iat, language = zh_cn, vad_enable = 0, vad_eos = %eos, accent = mandarin, "
                          "sample_rate = 16000, result_type = plain, asr_denoise = 1, result_encoding = gb2312";
const char kGrammarSession[] = "sub = asr, domain = asr, asr_denoise = 1, vad_eos = %eos, engine_type = local, "
                               "asr_res_path = fo|res/asr/common.jet, sample_rate = 16000, "
                               "grm_build_path = %build_path, local_grammar = %s, result_type = plain, "
                               "result_encoding = json";
// The grammar recogniser's own end-of-speech time.
const char kGrammarEndOfSpeechMs[] = "300";

} // namespace

XunfeiAdapter::XunfeiAdapter(RecognitionSession& session, const PipelineParameters& parameters)
    : mSession(session)
    , mParameters(parameters)
{
}

int XunfeiAdapter::loadLibraries()
{
    if (mMsc.isLoaded() && mHelper.isLoaded())
        return EngineLibrary::kLoaded;
    // The first library that fails to load ends the attempt with its error.
    for (EngineLibrary* library : {&mMsc, &mHelper}) {
        if (const int error = library->load())
            return error;
    }
    // Routines are resolved into a local set first, so mRoutines changes only once every routine
    // of both libraries is found.
    Routines r;
    bool all = true;
    all &= mMsc.resolve(r.login, "MSPLogin");
    all &= mMsc.resolve(r.logout, "MSPLogout");
    all &= mMsc.resolve(r.audioWrite, "QISRAudioWrite");
    all &= mMsc.resolve(r.sessionEnd, "QISRSessionEnd");
    mMsc.setResolved(all);
    bool helper = true;
    helper &= mHelper.resolve(r.sessionBegin, "XFSessionBegin");
    helper &= mHelper.resolve(r.getResult, "XFGetResult");
    helper &= mHelper.resolve(r.buildGrammar, "BuildGrammer");
    mHelper.setResolved(helper);
    if (!all || !helper)
        return EngineLibrary::kNotLoadable;
    mRoutines = r;
    return EngineLibrary::kLoaded;
}

QString XunfeiAdapter::modeWord() const
{
    return grammarMode() ? QStringLiteral("离线识别") : QString();
}

int XunfeiAdapter::loginOnce(const QString& appId)
{
    const QByteArray params = encodeOutgoing(QStringLiteral("appid = %1, work_dir = .").arg(appId));
    return mRoutines.login("", "", params.constData());
}

int XunfeiAdapter::XfLogin()
{
    if (mLoggedIn)
        return EngineLibrary::kLoaded;
    if (const int error = loadLibraries())
        return error;
    QString appId = mParameters.xfyunAppId.trimmed();
    if (appId.isEmpty())
        appId = kBuiltInRecognizerCredentials.xfyunAppId;
    // A -1 on the first attempt gets one retry: any own session is ended, the adapter logs out and
    // waits 100 ms first. Any other code is final.
    int result = loginOnce(appId);
    if (result == -1) {
        XfEndSession();
        mRoutines.logout();
        pumpWait(100);
        result = loginOnce(appId);
    }
    // A failed login is logged but still reports the libraries as loaded. mLoggedIn stays false,
    // so XfStream ignores chunks until a later login succeeds.
    if (result != 0) {
        LogMessage(QStringLiteral("初始化讯飞语音引擎错误。错误代码:") + QString::number(result));
        return EngineLibrary::kLoaded;
    }
    LogMessage(QStringLiteral("初始化讯飞语音引擎成功, appid=") + appId);
    mLoggedIn = true;
    return EngineLibrary::kLoaded;
}

void XunfeiAdapter::XfLogout()
{
    if (!mLoggedIn)
        return;
    XfEndSession();
    const int result = mRoutines.logout();
    // Only a successful logout clears mLoggedIn, so a failed one is tried again on the next call.
    if (result == 0) {
        LogMessage(QStringLiteral("结束讯飞") + modeWord() + QStringLiteral("语音引擎成功"));
        mLoggedIn = false;
    } else {
        LogMessage(QStringLiteral("结束讯飞") + modeWord() + QStringLiteral("语音引擎失败，错误代码:")
                   + QString::number(result));
    }
}

void XunfeiAdapter::XfEndSession()
{
    // Both adapters share one RecognitionSession, so a session id this adapter did not begin is
    // left alone.
    if (mSession.sessionId.isEmpty() || mSession.sessionId != mOwnSessionId)
        return;
    const int result = mRoutines.sessionEnd(encodeOutgoing(mSession.sessionId).constData(), "");
    // An invalid handle means the engine already dropped the session, so it counts as ended.
    if (result != 0 && result != kInvalidHandle)
        LogMessage(QStringLiteral("结束讯飞") + modeWord() + QStringLiteral("语音识别会话失败，错误代码:")
                   + QString::number(result));
    else
        LogMessage(QStringLiteral("结束讯飞") + modeWord() + QStringLiteral("语音识别会话成功"));
    // The id and asring are cleared whatever the result, so the next chunk opens a new session.
    mSession.sessionId.clear();
    mSession.asring = false;
}

QString XunfeiAdapter::sessionParameters() const
{
    // Grammar mode uses the built grammar's id, its build path and the fixed end-of-speech time.
    // Online mode takes the 8 kHz or 16 kHz template and the configured end-of-speech time.
    if (grammarMode()) {
        QString p = QLatin1String(kGrammarSession);
        p.replace(QStringLiteral("%s"), mGrammarId);
        p.replace(QStringLiteral("%eos"), QLatin1String(kGrammarEndOfSpeechMs));
        p.replace(QStringLiteral("%build_path"), mGrammarBuildPath);
        return p;
    }
    QString p = QLatin1String(mParameters.overSampleTo16k ? kOnline16k : kOnline8k);
    p.replace(QStringLiteral("%eos"), QString::number(mParameters.endOfSpeechMs));
    return p;
}

bool XunfeiAdapter::beginSession(Utterance& utterance)
{
    utterance.beginWritten = false;
    QByteArray id(kSessionIdBytes, '\0');
    int error = 0;
    mRoutines.sessionBegin("", encodeOutgoing(sessionParameters()).constData(), &error, id.data());
    if (error != 0) {
        mSession.ReportAsrMessage(QStringLiteral("启动讯飞") + modeWord() + QStringLiteral("会话失败，错误代码:")
                                      + QString::number(error) + QStringLiteral("\r\n"),
                                  true);
        return false;
    }
    mSession.sessionId = readBackBuffer(id);
    // Marked as this adapter's own, so XfEndSession will end it.
    mOwnSessionId = mSession.sessionId;
    mSession.ReportAsrMessage(QStringLiteral("启动讯飞") + modeWord() + QStringLiteral("会话成功, 会话id:")
                                  + mSession.sessionId,
                              false);
    mSession.silenceStart = 0;
    return true;
}

int XunfeiAdapter::write(const std::uint8_t* audio, unsigned int length, int audioStatus)
{
    // Each write refreshes mEndpointStatus and mResultStatus, which the callers read right after
    // it.
    return mRoutines.audioWrite(encodeOutgoing(mSession.sessionId).constData(), audio, length, audioStatus,
                                &mEndpointStatus, &mResultStatus);
}

void XunfeiAdapter::reportWriteFailure(int result)
{
    // An invalid handle means the session is gone; clearing the id keeps XfEndSession from ending
    // it.
    if (result == kInvalidHandle)
        mSession.sessionId.clear();
    mSession.ReportAsrMessage(QStringLiteral("讯飞") + modeWord() + QStringLiteral("语音流写入失败，错误代码:")
                                  + QString::number(result),
                              true);
}

// Zero audio ahead of the first voice chunk, so the recogniser hears the utterance's start.
int XunfeiAdapter::prime(unsigned int length)
{
    // The random part rounds to 1 through 4, plus 2, giving three to six blocks. For example, a
    // draw of 0.4 gives qRound(2.2) = 2, so 4 blocks.
    const int blocks = qRound(1.0 + 3.0 * QRandomGenerator::global()->generateDouble()) + 2;
    const std::vector<std::uint8_t> zeros(length, 0);
    for (int i = 0; i < blocks; ++i) {
        const int result = write(zeros.data(), length, i == 0 ? kAudioFirst : kAudioContinue);
        if (result != 0) {
            reportWriteFailure(result);
            return result;
        }
        pumpWait(10);
    }
    return 0;
}

bool XunfeiAdapter::fetchResult(Utterance& utterance, bool logPartial)
{
    QByteArray buffer(kResultBytes, '\0');
    int error = 0;
    // This call also refreshes mResultStatus, which finishUtterance polls until it reports
    // completion.
    mRoutines.getResult(encodeOutgoing(mSession.sessionId).constData(), &mResultStatus, 0, &error, buffer.data());
    if (error != 0) {
        mSession.ReportAsrMessage(QStringLiteral("讯飞") + modeWord() + QStringLiteral("识别结果获取失败，错误代码:")
                                      + QString::number(error),
                                  true);
        return false;
    }
    const QString piece = readBackBuffer(buffer);
    // Empty pieces are skipped; each other piece is appended to the utterance's text.
    if (!piece.isEmpty()) {
        if (logPartial)
            mSession.WriteAsrLog(piece, kAsrLogPartial);
        utterance.collected += piece;
    }
    return true;
}

void XunfeiAdapter::writeBeginOnce(Utterance& utterance)
{
    if (utterance.beginWritten)
        return;
    // beginSession resets the flag, so BEGIN is logged once per session.
    utterance.beginWritten = true;
    mSession.WriteAsrLog(QStringLiteral("BEGIN"), kAsrLogBegin);
}

int XunfeiAdapter::XfStream(bool silent, int count, const std::vector<std::uint8_t>& data, QString& text)
{
    // While logged out, each chunk is ignored and left unread.
    if (!mLoggedIn)
        return 0;
    Utterance& utterance = grammarMode() ? mGrammar : mOnline;
    const auto length = static_cast<unsigned int>(data.size());
    // A count of zero carries no audio and asks for the current utterance to be finished.
    bool endOfUtterance = count == 0;
    if (!endOfUtterance) {
        int audioStatus = kAudioContinue;
        if (mSession.sessionId.isEmpty()) {
            // With silence skipping on, silent chunks before any session are consumed without
            // opening one.
            if (mParameters.asrSilenceSkip && silent) {
                mSession.readPos += count; // silence before speech is never sent
                return 0;
            }
            if (!beginSession(utterance))
                return closing(utterance, false, 0, {});
            // The zero blocks go out with the first-audio flag, so asring is set here and the
            // voiced chunk follows as continuation audio.
            if (mParameters.asrSilenceSkip && !silent) {
                mSession.asring = true;
                if (const int error = prime(length))
                    return closing(utterance, false, error, {});
            }
        }
        if (!mSession.asring) {
            mSession.asring = true;
            audioStatus = kAudioFirst;
        } else if (silent) {
            // Online mode keeps the start of the current silence and resets it on voice. Grammar
            // mode restamps every silent chunk.
            if (grammarMode() || mSession.silenceStart == 0)
                mSession.silenceStart = tickNow();
        } else if (!grammarMode()) {
            mSession.silenceStart = 0;
        }
        // A session whose id was cleared takes no audio: the chunk stays unread and the utterance
        // closes as failed.
        if (mSession.sessionId.isEmpty())
            return closing(utterance, false, 0, {});
        const int result = write(data.data(), length, audioStatus);
        mSession.readPos += count;
        if (result != 0) {
            reportWriteFailure(result);
            return closing(utterance, false, result, {});
        }
        if (!grammarMode()) {
            // Online mode ends on its own silence timing. For example, 700 ms of silence against a
            // 500 ms setting ends the utterance; shorter silence only fetches a ready partial
            // result.
            if (mSession.silenceStart != 0) {
                if (tickNow() - mSession.silenceStart > mParameters.endOfSpeechMs) {
                    endOfUtterance = true;
                } else if (mResultStatus == kResultReady && !fetchResult(utterance, true)) {
                    return closing(utterance, false, 0, {});
                }
            }
            // The engine's first report of speech in the utterance, whenever it comes.
            if (mEndpointStatus == kEndpointInSpeech)
                writeBeginOnce(utterance);
        } else {
            // Grammar mode ends on the after-speech end point, or at once when a result of five or
            // more characters arrives.
            if (mResultStatus == kResultReady) {
                if (!fetchResult(utterance, true))
                    return closing(utterance, false, 0, {});
                if (utterance.collected.size() > kGrammarResultChars)
                    endOfUtterance = true;
            }
            if (mEndpointStatus == kEndpointAfterSpeech)
                endOfUtterance = true;
            else if (mEndpointStatus == kEndpointInSpeech)
                writeBeginOnce(utterance);
        }
        if (!endOfUtterance)
            return 0;
    }
    // Without a session there is nothing to finish, so a zero-count chunk just continues.
    if (mSession.sessionId.isEmpty())
        return 0;
    return finishUtterance(utterance, text);
}

int XunfeiAdapter::finishUtterance(Utterance& utterance, QString& text)
{
    // An empty write with the last-audio flag tells the engine that no more audio follows.
    const int result = write(nullptr, 0, kAudioLast);
    if (result != 0) {
        // The session stays open: the caller goes on streaming into it.
        mSession.ReportAsrMessage(QStringLiteral("讯飞") + modeWord() + QStringLiteral("语音流写入失败，错误代码:")
                                      + QString::number(result),
                                  true);
        return 0;
    }
    mSession.WriteAsrLog(QStringLiteral("END"), kAsrLogEnd);
    // Both variants give up after kMaxPolls: a recogniser that never completes must not hold
    // the window.
    int polls = 0;
    // Each poll fetches what the engine has so far. Online mode resends the last-audio mark at
    // poll 10; at poll 20, a failed fetch or a quit, the loop stops.
    while (mResultStatus != kResultComplete && !processState().quitting) {
        letPendingRun();
        ++polls;
        if (!grammarMode() && polls == kRepeatLastAudioPoll)
            write(nullptr, 0, kAudioLast);
        if (polls >= kMaxPolls) {
            if (utterance.collected.contains(QStringLiteral("[{")))
                utterance.collected.clear();
            break;
        }
        if (!fetchResult(utterance, false))
            break;
        if (mResultStatus != kResultComplete)
            pumpWait(kPollIntervalMs);
    }
    // Grammar mode maps the raw result through GrammarLookup. The log counts polls in 100 ms
    // steps, e.g. FINISH_3x100 after three polls.
    text = grammarMode() ? GrammarLookup(utterance.collected) : utterance.collected;
    mSession.WriteAsrLog(QStringLiteral("FINISH_") + QString::number(polls) + QStringLiteral("x100"), kAsrLogFinish);
    return closing(utterance, true, 0, text);
}

int XunfeiAdapter::closing(Utterance& utterance, bool finished, int writeError, const QString& text)
{
    mSession.asring = false;
    XfEndSession();
    // An expired login is renewed and the caller is told to continue, with nothing reported as
    // finished.
    if (writeError == kLoginExpired) {
        XfLogout();
        XfLogin();
        return 0;
    }
    if (!finished)
        return -1;
    // The raw collected text is logged, not the looked-up one. The split file, when saved, gets
    // the returned text.
    mSession.WriteAsrLog(utterance.collected, kAsrLogText);
    utterance.collected.clear();
    if (mParameters.asrSilenceSkip && mParameters.saveSplitFineRecord) {
        mSession.WriteAsrLog(QStringLiteral("reco:") + mSession.splitPath(), kAsrLogSplit);
        mSession.finishSplit(QStringLiteral(".txt"), text);
    }
    return 1;
}

QString XunfeiAdapter::GrammarBuildPath()
{
    if (mGrammarBuildPath.isEmpty()) {
        // Made once: robotIndex 2 gives "res/asr/GrmBuilld_2", whose folder is created under the
        // program folder's msc/res/asr.
        const QString folder = QStringLiteral("GrmBuilld_") + QString::number(mParameters.robotIndex);
        mGrammarBuildPath = QStringLiteral("res/asr/") + folder;
        QDir().mkpath(programFolder() + QStringLiteral("msc/res/asr/") + folder);
    }
    return mGrammarBuildPath;
}

bool XunfeiAdapter::BuildGrammar(const QString& grammarText)
{
    if (loadLibraries() != EngineLibrary::kLoaded)
        return false;
    // Thirty-two spaces plus a terminator to receive the grammar id, which is read back even when
    // the build fails.
    QByteArray id(kGrammarIdBytes, ' ');
    id.append('\0');
    const QByteArray grammar = encodeOutgoing(grammarText);
    const QByteArray path = encodeOutgoing(GrammarBuildPath());
    // The lengths are those of the text as passed, in bytes.
    const int result = mRoutines.buildGrammar(grammar.constData(), int(grammar.size()), path.constData(),
                                              int(path.size()), id.data(), 0);
    mGrammarId = readBackBuffer(id);
    if (result != 0)
        LogMessage(QStringLiteral("讯飞离线语法构建失败，错误代码:") + QString::number(result));
    return result == 0;
}

void XunfeiAdapter::ClearEngineLogs()
{
    const QDir folder(programFolder() + QStringLiteral("msc"));
    for (const QString& name : folder.entryList({QStringLiteral("*.log")}, QDir::Files)) {
        const QString path = folder.filePath(name);
        Trace(QStringLiteral("Delete msc log file:") + path);
        QFile::remove(path);
    }
}
