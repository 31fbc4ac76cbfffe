/*
 * Reads the speech recognition keys of a settings set into the recognition part of the working
 * values, and reports each on screen when print is set. applyRecognitionSettings reads the general
 * keys, then calls the dial-result, timeout, noise and engine helpers in that order. It finishes
 * with the fast hang-up key and clamps the engine type. recognitionParametersFromConfig runs the
 * same reading silently on config.ini in the data folder. It copies the result, plus values from
 * the start-up state, into the pipeline's parameters.
 */
#include "host/recognition_settings.h"

#include "base/log.h"
#include "base/startup.h"
#include "host/apply_settings_readers.h"

namespace {

constexpr int kDefaultAliMinWaitMs = 800;

void applyDialResultKeys(const Settings& s, WorkingValues& v, bool print)
{
    // Because the reset comes before the key test, a settings set without enableDAR leaves it
    // true, and the on-screen message appears only when the key is present.
    v.recognition.enableDAR = true; // reset at every call, like the microphone switches
    if (s.contains(QStringLiteral("enableDAR"))) {
        readBool(s, QStringLiteral("enableDAR"), v.recognition.enableDAR);
        showMsg(v.recognition.enableDAR ? QStringLiteral("已开启本地拨号后语音识别")
                            : QStringLiteral("已关闭本地拨号后语音识别"),
                print);
    }
    readBool(s, QStringLiteral("delayDAR"), v.recognition.delayDAR);
    showMsg(v.recognition.delayDAR ? QStringLiteral("延后拨号后录音识别") : QStringLiteral("延后拨号后录音实时识别"),
            print);
}

void applyTimeoutKeys(const Settings& s, WorkingValues& v, bool print)
{
    // The three values are read whether or not timeout checking is on; only the messages depend on
    // the switch.
    readBool(s, QStringLiteral("asrTimeoutEnable"), v.recognition.asrTimeoutEnable);
    readInt(s, QStringLiteral("allASRTimeoutMs"), v.recognition.allASRTimeoutMs);
    readInt(s, QStringLiteral("lastASRTimeoutMs"), v.recognition.lastASRTimeoutMs);
    if (v.recognition.asrTimeoutEnable) {
        showMsg(QStringLiteral("语音识别结果等待超时检测开启"), print);
        showMsg(QStringLiteral("语音识别最大断句超时毫秒数:") + QString::number(v.recognition.allASRTimeoutMs), print);
        showMsg(QStringLiteral("语音识别最近断句超时毫秒数:") + QString::number(v.recognition.lastASRTimeoutMs), print);
    } else {
        showMsg(QStringLiteral("语音识别结果等待超时检测未开启"), print);
    }
}

void applyNoiseKeys(const Settings& s, WorkingValues& v, bool print)
{
    readBool(s, QStringLiteral("removeNoise"), v.recognition.removeNoise);
    if (v.recognition.removeNoise) {
        showMsg(QStringLiteral("是否启用语音流消噪: 开启"), print);
    } else {
        showMsg(QStringLiteral("是否启用语音流消噪: 关闭"), print);
        showMsg(QStringLiteral("注意，消噪功能关闭好，自动过滤静音数据段等各种功能将失效，仅用于测试对比"), print);
    }
    // Pointers to members let the three volume thresholds share one read-and-show loop; each is
    // shown with two decimals, so 0.5 prints as 0.50.
    const struct {
        const char* key;
        float RecognitionSettings::*value;
        QString label;
    } levels[] = {
        {"lowPowerValue", &RecognitionSettings::lowPowerValue, QStringLiteral("消噪低音量阈值:")},
        {"midPowerValue", &RecognitionSettings::midPowerValue, QStringLiteral("消噪中音量阈值:")},
        {"highPowerValue", &RecognitionSettings::highPowerValue, QStringLiteral("消噪高音量阈值:")},
    };
    for (const auto& level : levels) {
        readFloat(s, QLatin1String(level.key), v.recognition.*level.value);
        showMsg(level.label + QString::number(v.recognition.*level.value, 'f', 2), print);
    }
    readBool(s, QStringLiteral("saveFineRecord"), v.recognition.saveFineRecord);
    showMsg(v.recognition.saveFineRecord ? QStringLiteral("是否保存语音消噪或超采样后的录音文件: 保存")
                             : QStringLiteral("是否保存语音消噪或超采样后的录音文件: 不保存"),
            print);

    // Skipping silence needs the gate's silent/voice decision, so it forces the gate on.
    if (s.contains(QStringLiteral("asrSilenceSkip")))
        v.recognition.removeNoise = true;
    readBool(s, QStringLiteral("asrSilenceSkip"), v.recognition.asrSilenceSkip);
    showMsg(v.recognition.asrSilenceSkip
                ? QStringLiteral("调用讯飞识别处理时自动过滤掉用户语音前面的静音，节省调用次数")
                : QStringLiteral("静音数据也传给识别处理，会增加识别接口的数据调用量，仅用于测试对比"),
            print);
    readBool(s, QStringLiteral("saveSplitFineRecord"), v.recognition.saveSplitFineRecord);
    showMsg(v.recognition.saveSplitFineRecord ? QStringLiteral("自动过滤静音数据后分段保存用户语音录音文件")
                                  : QStringLiteral("不分段保存用户语音录音文件"),
            print);
}

void applyEngineKeys(const Settings& s, WorkingValues& v, bool print)
{
    // The id is shown only when readText reports success; an empty id from the settings is
    // replaced by the built-in one.
    if (readText(s, QStringLiteral("xfyunAppId"), v.recognition.xfyunAppId)) {
        if (v.recognition.xfyunAppId.isEmpty())
            v.recognition.xfyunAppId = kBuiltInRecognizerCredentials.xfyunAppId;
        showMsg(QStringLiteral("讯飞识别引擎所使用AppId:") + v.recognition.xfyunAppId, print);
    } else {
        showMsg(QStringLiteral("使用内部测试AppId，注意，若更改此AppId后需要更新相应资源文件"), print);
    }
    readInt(s, QStringLiteral("xfyunEOSTimeoutMs"), v.recognition.xfyunEOSTimeoutMs);
    showMsg(QStringLiteral("讯飞识别引擎尾部静音超时毫秒数:") + QString::number(v.recognition.xfyunEOSTimeoutMs), print);

    // The key id is an identifier and may be logged; the secret never is.
    if (readText(s, QStringLiteral("aliyunKeyID"), v.recognition.aliyunKeyId)) {
        // The secret is read but never passed to showMsg; only its absence is reported.
        const bool hasSecret = readText(s, QStringLiteral("aliyunKeySecret"), v.recognition.aliyunKeySecret);
        showMsg(QStringLiteral("阿里识别引擎所使用AccessKeyID:") + v.recognition.aliyunKeyId, print);
        if (!hasSecret)
            showMsg(QStringLiteral("阿里识别引擎还需要配置和AccessKeyID相应的AccessKeySecret"), print);
    } else {
        showMsg(QStringLiteral("使用内部测试阿里云AccessKeyID，注意可能会超过并发限制而不能使用"), print);
    }

    if (readText(s, QStringLiteral("aliyun20KeyID"), v.recognition.aliyun20KeyId)) {
        readText(s, QStringLiteral("aliyun20KeySecret"), v.recognition.aliyun20KeySecret);
        showMsg(QStringLiteral("阿里识别引擎2.0所使用AccessKeyID:") + v.recognition.aliyun20KeyId, print);
    }
    // Read even when no 2.0 key id was configured.
    readBool(s, QStringLiteral("ali20"), v.recognition.ali20);
    showMsg(v.recognition.ali20 ? QStringLiteral("使用阿里识别引擎2.0版") : QStringLiteral("使用阿里识别引擎1.0版"),
            print);
    readBool(s, QStringLiteral("aliWaitFinish"), v.recognition.aliWaitFinish);
    readInt(s, QStringLiteral("aliMinWaitMs"), v.recognition.aliMinWaitMs);
    // No wait, or a negative one, is not a usable minimum.
    if (v.recognition.aliMinWaitMs < 1)
        v.recognition.aliMinWaitMs = kDefaultAliMinWaitMs;
    showMsg(QStringLiteral("阿里云识别结果等待最短毫秒数: ") + QString::number(v.recognition.aliMinWaitMs), print);
    readBool(s, QStringLiteral("aliyunAutoSession"), v.recognition.aliyunAutoSession);
    showMsg(QStringLiteral("阿里云识别自动重启会话模式: ") + onOffText(v.recognition.aliyunAutoSession), print);
    // Shown as on only when both the auto session and wait-finish switches are on.
    showMsg(QStringLiteral("阿里云识别等待断句结束: ") + onOffText(v.recognition.aliyunAutoSession && v.recognition.aliWaitFinish),
            print);
}

} // namespace

void applyRecognitionSettings(const Settings& s, WorkingValues& v, bool print)
{
    readText(s, QStringLiteral("userWordsFile"), v.recognition.userWordsFile);
    showMsg(QStringLiteral("用户词典文件路径:") + v.recognition.userWordsFile, print);
    readInt(s, QStringLiteral("asrEngineType"), v.recognition.asrEngineType);
    readBool(s, QStringLiteral("useSystemLocalASR"), v.recognition.useSystemLocalASR);
    applyDialResultKeys(s, v, print);
    applyTimeoutKeys(s, v, print);
    applyNoiseKeys(s, v, print);
    applyEngineKeys(s, v, print);

    // Without the key the previous value stays and nothing is shown.
    if (s.contains(QStringLiteral("fastHangoffBaseOnDAR"))) {
        readBool(s, QStringLiteral("fastHangoffBaseOnDAR"), v.recognition.fastHangoffBaseOnDAR);
        showMsg(v.recognition.fastHangoffBaseOnDAR
                    ? QStringLiteral("已开启本地拨号后语音识别到空号、占线、挂断、关机后主动快速挂断")
                    : QStringLiteral("已关闭本地拨号后语音后主动快速挂断"),
                print);
    }
    // Negative engine types name test-only engines; the service falls back to the default one.
    if (v.recognition.asrEngineType < 0)
        v.recognition.asrEngineType = 0;
}

PipelineParameters recognitionParametersFromConfig()
{
    Settings settings;
    // A fresh Settings holding only config.ini, so values set elsewhere in the running service do
    // not count here.
    settings.MergeSettings(LoadConfig(dataFolder() + QStringLiteral("config.ini")));
    WorkingValues values;
    applyRecognitionSettings(settings, values, false);
    // Without the key record16k keeps the default of a fresh WorkingValues.
    if (settings.contains(QStringLiteral("record16k")))
        readBool(settings, QStringLiteral("record16k"), values.sip.record16k);
    const RecognitionSettings& r = values.recognition;
    PipelineParameters p;
    p.engineType = r.asrEngineType;
    p.useSystemLocalASR = r.useSystemLocalASR;
    p.record16k = values.sip.record16k;
    p.xfyunAppId = r.xfyunAppId;
    p.aliyunKeyId = r.aliyunKeyId;
    p.aliyunKeySecret = r.aliyunKeySecret;
    p.aliyun20KeyId = r.aliyun20KeyId;
    p.aliyun20KeySecret = r.aliyun20KeySecret;
    p.ali20 = r.ali20;
    p.aliWaitFinish = r.aliWaitFinish;
    p.aliMinWaitMs = r.aliMinWaitMs;
    p.aliyunAutoSession = r.aliyunAutoSession;
    // Save path and robot index come from the start-up values, not from config.ini.
    p.savePath = startup().savePath;
    p.robotIndex = startup().robotIndex;
    return p;
}
