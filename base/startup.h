#pragma once
#include <QString>

// Process-wide start-up values: set by the command line before the service core loads,
// read everywhere afterwards.
struct Startup {
    bool developmentBuild = false;
    QString showArg;
    int webAppPort = 0;
    int listenPort = 0;
    int webSocketPort = 0;   // 0: the "webSocketPort" setting decides
    int robotIndex = 0;
    QString deviceMac;
    bool aiMode = false;
    bool aiWholeCall = false;
    bool verboseTrace = false;
    bool sipLog = true;
    bool asrTest = false;
    QString asrTestFile;
    QString savePath;        // ends with a separator when not empty
    QString localDataFolder; // ends with a separator
    QString wantedSerial;
    bool sharedOpen = false;
    QString sipAccountOverride;
    bool ali20 = false;
    int codepage = 0;        // 936 asks for GBK on the wire and in the log; 0 is the system charset
    bool hangupNoDelay = true;
    bool record16k = false;
    bool quitting = false;
    bool mainWindowLoaded = false;

    QString programFolder;   // with a trailing separator
};

Startup& startup();

// Folder of the executable with a trailing separator.
QString programFolder();
// The service's own version text, "0.0.0.0" when unknown.
QString GetServiceVersion();
// Revision number shown in the caption and written into every log line.
int revisionNumber();
