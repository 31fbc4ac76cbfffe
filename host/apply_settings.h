#pragma once
#include "base/settings.h"
#include "base/working_values.h"
#include "drivers/device_port.h"

#include <QString>
#include <functional>

// What ApplySettings needs from the service. The service owns every object referred to here
// and builds the context for each call. Empty callbacks are skipped.
struct ConfigContext {
    ConfigContext(Settings& settings, WorkingValues& values, DevicePort& device)
        : settings(settings), values(values), device(device)
    {
    }

    Settings& settings;
    WorkingValues& values;
    DevicePort& device;          // the voice box, or a NullDevicePort while none is open
    bool sipActive = false;      // the SIP driver is the chosen driver
    // Restarts the SIP library with the new account values (ReconnectPJSip).
    std::function<void()> reconnectSip;
    // Selects the SIP softphone choice on the window ("sipAsDevice" true). Called on every
    // apply while the setting is true, so choosing must be idempotent or guarded.
    std::function<void()> selectSipDevice;
    // Whether the SIP library object exists (asked after the SIP block may have recreated it).
    std::function<bool()> sipLibraryExists;
    // The main window caption, read and replaced for the SIP-mode marker.
    std::function<QString()> caption;
    std::function<void(const QString&)> setCaption;
};

// The link over WebSocket: read from config.ini once, at start. The allow-list is not a setting
// a client can change over the link, since a page it lets in could then let in others.
struct WebSocketSettings {
    int port = 0;            // "webSocketPort"; 0: no WebSocket port
    QString origins;         // "webSocketOrigins": the allowed origins, comma- or space-separated
    bool servesConsole = false; // "webSocketConsole": serve the console page at "/"
};
WebSocketSettings readWebSocketSettings(const Settings& settings);

// Merges config.ini (when present) into the settings and turns them into working values,
// voice-box parameters and controls, the SIP account and the log lines that record them.
void ApplySettings(ConfigContext& ctx, bool print, bool skipSip);
// The SIP account keys alone; restarts the line only when ctx.reconnectSip is set.
void ApplySipAccount(ConfigContext& ctx);

// One key to voice-box parameter n: a value of 0 or more is set, otherwise a default above 0.
// With a label and print on, the value read back is printed after the label.
void ApplyDeviceParam(ConfigContext& ctx, const QString& key, int n, int defaultValue,
                      const QString& label, bool print);
// The same for voice-box control n; prints label + " 已启用" or " 已禁用".
void ApplyDeviceControl(ConfigContext& ctx, const QString& key, int n, int defaultValue,
                        const QString& label, bool print);

// Writes conversationFolder + "configs.log": one key=value line per setting, CR LF after each,
// secrets masked. Replaces the file; returns false when it cannot be written.
bool WriteConfigLog(const Settings& settings, const QString& conversationFolder);
