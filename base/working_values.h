#pragma once
#include <QString>

// Recogniser credentials. None ship with the service: a deployment supplies its own through
// the settings "xfyunAppId", "aliyunKeyID" and "aliyunKeySecret".
struct RecognizerCredentials {
    QString xfyunAppId;
    QString aliyunKeyId;
    QString aliyunKeySecret;
};
extern const RecognizerCredentials kBuiltInRecognizerCredentials;

// The recording folder used until a setting or --savepath= moves it: the user's local data
// folder + "Lorvix/Records/", native separators, trailing separator.
QString defaultRecordFolder();
// Empty, except in a development build: program folder + "client/qestions.json".
QString defaultUserWordsFile();

// Working values produced by ApplySettings, one group per owner. Each keeps its last applied
// value until the next call. The process-wide values the settings also touch (localDataFolder,
// robotIndex, sipLog, verboseTrace, record16k, hangupNoDelay, ali20) stay in startup() so there
// is one copy of each.

// The line as call control and media use it, whatever the device.
struct LineSettings {
    int filePlayVolumn = 100;
    int fileRecordVolumn = 100;
    int checkVoiceMs = 100;
    int checkSilcenceMs = 100;
    int speechTimeout = 10;     // seconds
    QString recordFolder = defaultRecordFolder();
    bool mediaStateConnect = false;
    bool playOnLoudspeaker = false;
    int idleToneDelay = 0;      // ms; below 1 is off
    int failToneDelay = 0;      // ms; below 1 is off
    bool playDigits = false;
    bool ignoreIncomingCall = false;
};

// The voice box's own handling of rings and of the microphone around a dial.
struct VoiceBoxSettings {
    bool mIgnoreRing = false;
    bool closeMicBeforeDial = false;
    bool closeMicAfterDial = false;
};

// Recognition: read and logged only; the service runs no recogniser of its own.
struct RecognitionSettings {
    bool forceMinWait = false;
    QString userWordsFile = defaultUserWordsFile();
    int asrEngineType = 0;
    bool useSystemLocalASR = false;
    bool enableDAR = true;
    bool delayDAR = true;
    bool asrTimeoutEnable = false;
    int allASRTimeoutMs = 0;
    int lastASRTimeoutMs = 0;
    bool removeNoise = false;
    float lowPowerValue = 0.1f;
    float midPowerValue = 0.3f;
    float highPowerValue = 0.9f;
    bool saveFineRecord = false;
    bool asrSilenceSkip = false;
    bool saveSplitFineRecord = false;
    QString xfyunAppId = kBuiltInRecognizerCredentials.xfyunAppId;
    int xfyunEOSTimeoutMs = 0;
    QString aliyunKeyId = kBuiltInRecognizerCredentials.aliyunKeyId;
    QString aliyunKeySecret = kBuiltInRecognizerCredentials.aliyunKeySecret;
    bool aliWaitFinish = false;
    int aliMinWaitMs = 800;
    bool aliyunAutoSession = false;
    bool fastHangoffBaseOnDAR = false;
};

// The SIP account and how the softphone reaches it; the account is applied only while the
// softphone is the active driver.
struct SipAccountSettings {
    bool useICE = false;
    bool useTurn = false;
    bool sipAsDevice = false;
    bool localSipMode = true;
    bool roundRobin = false;
    QString apiConfigKey;
    QString softPhoneSipUrl;
    QString softPhoneUserName;
    QString softPhonePassword;
    bool localDataInAppPath = false;
    int rtpPort = 0;
};

struct WorkingValues {
    LineSettings line;
    VoiceBoxSettings voiceBox;
    RecognitionSettings recognition;
    SipAccountSettings sip;
};
