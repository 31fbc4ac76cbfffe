/*
 * Drives a dynamically loaded speech recogniser for one RecognitionSession. loadHelper resolves
 * the library's routines, AliLogin logs in once with configured or built-in keys, and AliStream
 * feeds audio chunks, opening a session on the first chunk and marking first, continuing and last
 * blocks. The session id lives in the shared RecognitionSession, while mOwnSessionId holds the id
 * this adapter opened, so ending and logging out touch only that session. When version 1.0 refuses
 * a session, the adapter logs out and uses version 2.0 from then on. With asrSilenceSkip, silence
 * outside an utterance is counted as read but not sent.
 */
#include "recognition/aliyun_adapter.h"

#include "base/clock.h"
#include "base/log.h"
#include "base/startup.h"
#include "base/text_codec.h"
#include "base/waits.h"
#include "base/working_values.h"
#include "recognition/recognition_session.h"

#include <QRandomGenerator>


namespace {

// Audio status flags for the helper's write routine: the first block of an utterance, a following
// block, and the end of audio, which is sent with no data.
constexpr int kAudioFirst = 1;
constexpr int kAudioContinue = 2;
constexpr int kAudioLast = 4;
constexpr int kSessionIdBytes = 20;
constexpr int kErrorTextBytes = 512;
// A second end within this time of the last one is the same end.
constexpr int kSessionEndGuardMs = 200;

QString trueFalse(bool on)
{
    return on ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

AliyunAdapter::AliyunAdapter(RecognitionSession& session, const PipelineParameters& parameters)
    : mSession(session)
    , mParameters(parameters)
    , mAli20(parameters.ali20)
{
}

// A Helper whose library is already loaded returns kLoaded at once. Every routine is resolved even
// after one fails, because &= does not short-circuit. The routines are stored only when all five
// resolve; otherwise kNotLoadable is returned.
int AliyunAdapter::loadHelper(Helper& h)
{
    if (h.library.isLoaded())
        return EngineLibrary::kLoaded;
    if (const int error = h.library.load())
        return error;
    Routines r;
    bool all = true;
    all &= h.library.resolve(r.login, "AliyunLogin");
    all &= h.library.resolve(r.logout, "AliyunLogout");
    all &= h.library.resolve(r.sessionBegin, "ASRSessionBegin");
    all &= h.library.resolve(r.audioWrite, "ASRAudioWrite");
    all &= h.library.resolve(r.sessionEnd, "ASRSessionEnd");
    h.library.setResolved(all);
    if (!all)
        return EngineLibrary::kNotLoadable;
    h.routines = r;
    return EngineLibrary::kLoaded;
}

QString AliyunAdapter::versionWord() const
{
    return mAli20 ? QStringLiteral("2.0") : QStringLiteral("1.0");
}

int AliyunAdapter::AliLogin()
{
    if (mLoggedIn)
        return EngineLibrary::kLoaded;
    // Once switched to version 2.0 the adapter stays there, even when the parameters ask for 1.0.
    mAli20 = mAli20 || mParameters.ali20;
    Helper& h = helper();
    if (const int error = loadHelper(h))
        return error;
    QString keyId = mParameters.aliyunKeyId.trimmed();
    QString keySecret = mParameters.aliyunKeySecret;
    if (keyId.isEmpty()) {
        keyId = kBuiltInRecognizerCredentials.aliyunKeyId;
        keySecret = kBuiltInRecognizerCredentials.aliyunKeySecret;
    }
    // Version 2.0 has keys of its own; without them the keys above serve.
    if (mAli20 && !mParameters.aliyun20KeyId.trimmed().isEmpty()) {
        keyId = mParameters.aliyun20KeyId.trimmed();
        keySecret = mParameters.aliyun20KeySecret;
    }
    // Login parameters joined with '|': wait-for-finish flag, minimum wait in ms, a literal 0, the
    // log file under savePath, and the 16 kHz flag. For example, true, 800 and "/data/" give
    // true|800|0|/data/logs/log-recognizer.log|false.
    const QString params = trueFalse(mParameters.aliWaitFinish) + QLatin1Char('|')
                           + QString::number(mParameters.aliMinWaitMs) + QStringLiteral("|0|") + mParameters.savePath
                           + QStringLiteral("logs/log-recognizer.log|") + trueFalse(mParameters.record16k);
    int result = h.routines.login(encodeOutgoing(keyId).constData(), encodeOutgoing(keySecret).constData(),
                                  encodeOutgoing(params).constData());
    // A result of 3 is treated as success, the same as 0.
    if (result == 3)
        result = 0;
    if (result != 0) {
        LogMessage(QStringLiteral("初始化阿里语音引擎") + versionWord() + QStringLiteral("错误，错误代码:")
                   + QString::number(result));
        // A failed login still returns kLoaded, because the library itself loaded. mLoggedIn stays
        // false, so the next call tries to log in again.
        return EngineLibrary::kLoaded;
    }
    LogMessage(QStringLiteral("初始化阿里语音引擎") + versionWord() + QStringLiteral("成功, appkey:") + keyId);
    mLoggedIn = true;
    return EngineLibrary::kLoaded;
}

void AliyunAdapter::AliLogout()
{
    if (!mLoggedIn)
        return;
    AliEndSession();
    const int result = helper().routines.logout();
    LogMessage(QStringLiteral("结束阿里语音引擎") + versionWord()
               + (result == 0 ? QStringLiteral("成功") : QStringLiteral("失败，错误代码:") + QString::number(result)));
    mLoggedIn = false;
    // The helper drops its sessions at logout; a session still named here would be written to next.
    if (mSession.sessionId == mOwnSessionId) {
        mSession.sessionId.clear();
        mSession.asring = false;
    }
}

void AliyunAdapter::AliEndSession()
{
    // Only a session this adapter opened is ended; an id set by anything else is left alone.
    if (!mLoggedIn || mSession.sessionId.isEmpty() || mSession.sessionId != mOwnSessionId)
        return;
    const qint32 now = tickNow();
    if (mLastSessionEnd && now - *mLastSessionEnd < kSessionEndGuardMs)
        return;
    // The guard time is taken before the helper is called, so even an end that fails starts the
    // guard window. The id below is cleared whatever the result.
    mLastSessionEnd = now;
    const int result = helper().routines.sessionEnd(encodeOutgoing(mSession.sessionId).constData(), "");
    mSession.WriteAsrLog(QStringLiteral("END, 会话id:") + mSession.sessionId, kAsrLogEnd);
    LogMessage(QStringLiteral("结束阿里语音识别") + versionWord()
               + (result == 0 ? QStringLiteral("会话成功") : QStringLiteral("会话失败，错误代码:") + QString::number(result)));
    mSession.sessionId.clear();
}

int AliyunAdapter::beginSession(const QString& parameters)
{
    QByteArray id(kSessionIdBytes, '\0');
    int error = 0;
    const int result = helper().routines.sessionBegin(encodeOutgoing(parameters).constData(), &error, id.data());
    // A nonzero return counts as the error when the helper left error at 0. For example, result 5
    // with error 0 returns 5.
    if (error == 0 && result != 0)
        error = result;
    if (error == 0) {
        mSession.sessionId = readBackBuffer(id);
        mOwnSessionId = mSession.sessionId;
    }
    return error;
}

int AliyunAdapter::write(const std::uint8_t* audio, int length, int audioStatus, QString& errorText)
{
    QByteArray text(kErrorTextBytes, '\0');
    int endpointStatus = 0;
    int resultStatus = 0;
    const int result = helper().routines.audioWrite(encodeOutgoing(mSession.sessionId).constData(), audio, length,
                                                    audioStatus, &endpointStatus, &resultStatus, text.data());
    // The helper's error text is handed back through errorText whatever the result.
    errorText = readBackBuffer(text);
    return result;
}

void AliyunAdapter::reportWriteFailure(int number, const QString& errorText)
{
    mSession.ReportAsrMessage(QStringLiteral("阿里") + versionWord() + QStringLiteral("语音流写入失败，错误号:")
                                  + QString::number(number) + QStringLiteral(", 错误:") + errorText,
                              true);
}

void AliyunAdapter::signalEndOfAudio()
{
    QString errorText;
    // Only asring drops and sessionId stays. AliStream then skips further silence and sends the
    // next voice chunk as a first block of the same session.
    if (write(nullptr, 0, kAudioLast, errorText) != 0)
        reportWriteFailure(0, errorText);
    else
        mSession.asring = false; // the session stays open for its results
}

// Zero audio ahead of the first voice chunk, so the recogniser hears the utterance's start.
bool AliyunAdapter::prime(int length)
{
    // Sends 1 to 3 blocks. A random r = 0.3 gives 1 + 0.6 = 1.6, which rounds to 2 blocks.
    const int blocks = qRound(1.0 + 2.0 * QRandomGenerator::global()->generateDouble());
    const std::vector<std::uint8_t> zeros(static_cast<size_t>(length), 0);
    for (int i = 0; i < blocks; ++i) {
        // The id is checked again before each block and after the last wait, and priming stops
        // once it is empty.
        if (mSession.sessionId.isEmpty())
            return false;
        QString errorText;
        const int result = write(zeros.data(), length, i == 0 ? kAudioFirst : kAudioContinue, errorText);
        if (result != 0) {
            reportWriteFailure(result, errorText);
            return false;
        }
        pumpWait(10);
    }
    return !mSession.sessionId.isEmpty();
}

int AliyunAdapter::AliStream(bool silent, int count, const std::vector<std::uint8_t>& data, QString& text)
{
    // A count of 0 ends the utterance. When a session exists, the end of audio is sent (with
    // aliyunAutoSession), END is logged, and -1 is returned. Without a session, 0 is returned.
    if (count == 0) {
        if (mSession.sessionId.isEmpty())
            return 0;
        if (mParameters.aliyunAutoSession) {
            QString errorText;
            if (write(nullptr, 0, kAudioLast, errorText) != 0)
                reportWriteFailure(0, errorText);
        }
        mSession.WriteAsrLog(QStringLiteral("END"), kAsrLogEnd);
        return -1;
    }
    const int length = static_cast<int>(data.size());
    if (mSession.sessionId.isEmpty()) {
        if (mParameters.asrSilenceSkip && silent) {
            mSession.readPos += count;
            return 0;
        }
        mBeginWritten = false;
        const QString folder = programFolder();
        // The session parameters are the minimum wait, '|', then a config file in the program
        // folder chosen by version and the 16 kHz flag. For example, 800 and "/opt/app/" give
        // 800|/opt/app/config-asr.txt for version 1.0 without record16k.
        QString parameters = QString::number(mParameters.aliMinWaitMs) + QLatin1Char('|') + folder
                             + (mAli20 ? QStringLiteral("config-speechRecognizer.txt")
                                       : mParameters.record16k ? QStringLiteral("config-asr-16k.txt")
                                                               : QStringLiteral("config-asr.txt"));
        // Without a login no session is begun and -1 stands as the error; for version 1.0 that
        // error also triggers the switch to 2.0.
        int error = mLoggedIn ? beginSession(parameters) : -1;
        if (error != 0 && !mAli20) {
            // Version 1.0 refused: version 2.0 from now on.
            AliLogout();
            mAli20 = true;
            AliLogin();
            // The 2.0 parameters carry only the config path, without the minimum wait.
            parameters = folder + QStringLiteral("config-speechRecognizer.txt");
            error = mLoggedIn ? beginSession(parameters) : -1;
        }
        if (error != 0) {
            mSession.ReportAsrMessage(QStringLiteral("启动阿里") + versionWord() + QStringLiteral("会话失败，错误代码:")
                                          + QString::number(error) + QStringLiteral("\r\n"),
                                      true);
            return -1;
        }
        mSession.ReportAsrMessage(QStringLiteral("启动阿里") + versionWord() + QStringLiteral("语音会话成功, minWait=")
                                      + QString::number(mParameters.aliMinWaitMs) + QStringLiteral(" 会话id:")
                                      + mSession.sessionId,
                                  false);
        mSession.silenceStart = 0;
        // asring is set before priming, so the zero blocks open the utterance and this voice chunk
        // goes out below as a continuation.
        if (mParameters.asrSilenceSkip && !silent) {
            mSession.asring = true;
            if (!prime(length))
                return -1;
        }
    } else if (!mSession.asring && silent && mParameters.asrSilenceSkip) {
        // The end of audio has been signalled: silence before the next utterance is not sent.
        mSession.readPos += count;
        return 0;
    }
    // The first chunk after asring was false is marked kAudioFirst. Silence starts a timer that
    // any voice chunk resets.
    int audioStatus = kAudioContinue;
    if (!mSession.asring) {
        mSession.asring = true;
        audioStatus = kAudioFirst;
    } else if (silent) {
        if (mSession.silenceStart == 0)
            mSession.silenceStart = tickNow();
    } else {
        mSession.silenceStart = 0;
    }
    if (mSession.sessionId.isEmpty())
        return -1;
    QString errorText;
    const int result = write(data.data(), length, audioStatus, errorText);
    // readPos advances even when the write fails.
    mSession.readPos += count;
    if (result != 0) {
        reportWriteFailure(result, errorText);
        return -1;
    }
    // Silence lasting longer than aliMinWaitMs ends the utterance. With 800 ms, a chunk written
    // 850 ms after the silence began sends the end of audio.
    if (mSession.silenceStart != 0 && tickNow() - mSession.silenceStart > mParameters.aliMinWaitMs) {
        signalEndOfAudio();
        mSession.silenceStart = 0;
    }
    // BEGIN is logged once per session, after its first successful write; mBeginWritten is reset
    // whenever a session opens.
    if (!mBeginWritten) {
        mBeginWritten = true;
        mSession.WriteAsrLog(QStringLiteral("BEGIN"), kAsrLogBegin);
    }
    return 0;
}
