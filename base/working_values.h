#pragma once
#include "base/startup.h"

#include <QHash>
#include <QString>

// Recogniser credentials. None ship with the service: a deployment supplies its own through
// the settings "xfyunAppId", "aliyunKeyID" and "aliyunKeySecret" (and "aliyun20KeyID",
// "aliyun20KeySecret" for the second version of the Aliyun helper).
struct RecognizerCredentials {
    QString xfyunAppId;
    QString aliyunKeyId;
    QString aliyunKeySecret;
    QString aliyun20KeyId;
    QString aliyun20KeySecret;
};
extern const RecognizerCredentials kBuiltInRecognizerCredentials;

// The recording folder used until a setting or --savepath= moves it: the user's local data
// folder + "Lorvix/Records/", native separators, trailing separator.
QString defaultRecordFolder();
// Empty, except in a development build: program folder + "client/qestions.json".
QString defaultUserWordsFile();

// Working values produced by ApplySettings, one group per owner. Each keeps its last applied
// value until the next call. A value that the command line gives first starts from startup()
// here, so the start-up value itself never changes; the two that the log and the link read
// as well (verboseTrace, robotIndex) are process-wide and live in processState().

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
    bool hangupNoDelay = true;
    // Ends with a separator: the program folder or --savepath= at start, then "recordSavePath".
    QString localDataFolder = startup().localDataFolder;
};

// The voice box's own handling of rings and of the microphone around a dial.
struct VoiceBoxSettings {
    bool mIgnoreRing = false;
    bool closeMicBeforeDial = false;
    bool closeMicAfterDial = false;
    // The channel to take by its serial: --sn= at start, then the last serial "checkDevice" named;
    // kept for every later detection.
    QString wantedSerial = startup().wantedSerial;
};

// Recognition: read and logged by the service, which runs no recogniser of its own; the
// recognition test window uses them.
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
    QString aliyun20KeyId = kBuiltInRecognizerCredentials.aliyun20KeyId;
    QString aliyun20KeySecret = kBuiltInRecognizerCredentials.aliyun20KeySecret;
    bool aliWaitFinish = false;
    int aliMinWaitMs = 800;
    bool aliyunAutoSession = false;
    bool fastHangoffBaseOnDAR = false;
    bool ali20 = startup().ali20;
};

// The SIP account and how the softphone reaches it; the account is applied only while the
// softphone is the active driver.
struct SipAccountSettings {
    bool useICE = false;
    bool useTurn = false;
    // The servers that carry a call's media past NATs ("host:port"): with TURN on, the TURN
    // server relays them with the user and password it asks for, and answers STUN as well.
    QString stunServer;
    QString turnServer;
    QString turnUser;
    QString turnPassword;
    bool sipAsDevice = false;
    bool localSipMode = true;
    bool roundRobin = false;
    QString apiConfigKey;
    QString softPhoneSipUrl;
    QString softPhoneUserName;
    QString softPhonePassword;
    bool localDataInAppPath = false;
    int rtpPort = 0;
    bool record16k = false;
    // The calls' audio: through files only (a server with no sound card), or through the
    // devices named (empty: the desktop's default), with or without echo cancellation.
    bool sipFilesOnly = false;
    QString sipCaptureDevice;
    QString sipPlaybackDevice;
    bool sipEchoCancellation = true;
    // Sources besides the registrar that may call the line in (a LAN gateway, a second proxy):
    // hosts or addresses, comma-separated; every other caller is refused.
    QString sipTrustedSources;
    // Seconds a registration is asked to last (refreshed before it ends); 0: the library's 600.
    int sipRegisterExpires = 0;
    // How the calls' audio is protected: "none", "offered" (SRTP when the far party takes it),
    // "required" (SRTP or no call) or "dtls" (DTLS-SRTP or no call).
    QString sipMediaEncryption;
    // How signalling travels: "udp" (also when empty), "tcp" or "tls"; for TLS, a PEM file of the CAs trusted (empty: the system's), the
    // server certificates' SHA-256 fingerprints to pin, and whether certificates are checked.
    QString sipTransport;
    QString sipTlsCaFile;
    QString sipTlsPin;
    bool sipTlsVerify = true;
    // Deployment values with built-in defaults: the salts of derived passwords, the password of
    // an account configured without one, and the phone box's address on the local network.
    QString passwordSalt = QStringLiteral("Kx7#pQ2m!");
    QString passwordSecondSalt = QStringLiteral("r9$Lw4");
    QString defaultPassword = QStringLiteral("807080");
    QString phoneBoxAddress = QStringLiteral("192.168.1.250");
    // The SIP library's own log: --logsip= at start, on with debug.txt or "sipAsDevice".
    bool sipLog = startup().sipLog;
};

// Where the cloud call-back services are reached and with which accounts. Every value is a
// deployment's own: the endpoints, the status service's Authorization value, the provider's
// desktop program, and one credential row per account code ("sid,token,...", see drivers/cloud).
struct CloudSettings {
    QString mihuaEndpoint;
    QString rongyingEndpoint;
    QString statusService;
    QString recordUrlService;
    QString statusAuthorization = QStringLiteral("XXXXXX");
    QString providerProgram = QStringLiteral("C:\\Program Files (x86)\\EmicNet\\EmicallCenter\\EmicallCenter.exe");
    // Account code to its credential row as configured; codes without a setting have empty rows.
    QHash<QString, QString> credentialRows;
};

struct WorkingValues {
    LineSettings line;
    CloudSettings cloud;
    VoiceBoxSettings voiceBox;
    RecognitionSettings recognition;
    SipAccountSettings sip;
};
