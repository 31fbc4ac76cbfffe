#pragma once
#include <QString>

// Process-wide start-up values: set by the command line before the service core loads, read
// everywhere afterwards and written by nothing then. A value that a setting or an event may change
// later has a run-time copy with its owner, started from the value here: localDataFolder,
// wantedSerial, sipLog and ali20 in the working values, verboseTrace and robotIndex in
// processState().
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
    QString wantedSerial;    // the voice-box channel to take, by serial
    bool sharedOpen = false;
    QString sipAccountOverride;
    bool ali20 = false;
    int codepage = 0;        // 936 asks for GBK on the wire and in the log; 0 is the system charset

    QString programFolder;   // with a trailing separator
    QString dataFolder;      // with a trailing separator
};

const Startup& startup();
// The same values for writing: only while the process starts (the command line in main) and in
// the set-up of tests and fuzzers, which start the way main does.
Startup& startupBeforeStart();

// Folder of the executable with a trailing separator.
QString programFolder();
// Where the service keeps the files it writes and reads for itself (the day log, config.ini, the
// marker files, running.txt, the SIP state file, the providers' error-code files, the instance
// lock), with a trailing separator: the program folder while it can be written, as in a build tree
// or a copied folder; else, as when installed and owned by root, the user's own data folder
// ($XDG_DATA_HOME/orvbox/, by default ~/.local/share/orvbox/), made when missing.
QString dataFolder();
// True when dataFolder() is the user's data folder instead of the program folder.
bool dataFolderIsPerUser();
// The service's own version text, "0.0.0.0" when unknown.
QString GetServiceVersion();
// Revision number shown in the caption and written into every log line.
int revisionNumber();
