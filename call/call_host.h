#pragma once
#include <QString>
#include <functional>

struct CallMembers;
class DeferredQueue;
class LinkServer;
class Settings;
struct WorkingValues;

// What call control needs from the service that hosts it. The service owns every object
// referred to here and outlives call control.
struct CallHost {
    CallMembers& members;
    DeferredQueue& deferred;
    LinkServer& link;
    Settings& settings;
    WorkingValues& values;
    // Whether the SIP softphone carries the audio.
    bool& sipActive;
    // Settings file and dictionary into working values, device parameters and the SIP account.
    std::function<void(bool print, bool skipSip)> applySettings;
    // Reads the SIP account's settings (file and dictionary) without restarting the line.
    std::function<void()> readSipAccount;
    // Writes the settings beside a conversation's recordings.
    std::function<void(const QString& conversationFolder)> writeConfigLog;
};
