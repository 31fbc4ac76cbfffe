#include "host/service.h"

#include "base/log.h"
#include "base/waits.h"
#include "call/call_core.h"
#include "call/call_operations.h"
#include "call/device_detection.h"
#include "link/wire_text.h"

namespace {

// Deferred operations run 1 ms later, after the reply has gone out.
constexpr int kDeferredDelay = 1;

void notYetAvailable(const QString& route)
{
    Trace(QStringLiteral("route ") + route + QStringLiteral(": this build carries no handler for it"));
}

} // namespace

// The request routes: each declared with the fields it reads, beside the handler that reads them.
// The declarations are also the route table of docs/protocol.md (orvbox --list-routes=markdown).
void Service::registerRoutes()
{
    RequestRouter& r = mRouter;
    CallCore& core = *mCallCore;

    r.addRoute({QStringLiteral("checkDevice"),
                {integerField(QStringLiteral("n"), QStringLiteral("the device to open, 2 the voice box, 4 the SIP softphone"), 0),
                 textField(QStringLiteral("s"), QStringLiteral("serial number of the voice box to open (kept for later detections)"), QString())},
                QStringLiteral("closes any open device, reads `config.ini`, opens the chosen device and returns the line to "
                               "Ready. Any other `n`, or a device that cannot be opened, ends with no device"),
                QStringLiteral("success"),
                QStringLiteral("`onMessage` (`micIn`), `onCallStateChange` 7 (`success` says whether the device came up), "
                               "0, then 2")},
               [&core](Request& req) { core.detection().checkDevice(static_cast<DeviceChoice>(req.integer("n")), req.text("s")); });
    r.addRoute({QStringLiteral("makeCall"),
                {textField(QStringLiteral("to"),
                           QStringLiteral("the number to dial, **without it nothing is dialled** (separators are left out: "
                                          "`138-0013-8000` dials `13800138000`)"),
                           QString()),
                 textField(QStringLiteral("cid"), QStringLiteral("your reference for the call, kept until a later `makeCall` "
                                                                 "brings another, reported in the recording events"))},
                QStringLiteral("*deferred*: places the call. A call within 3 s of the previous one is dropped (logged as "
                               "\"call interval is too close\")"),
                QStringLiteral("success"),
                QStringLiteral("`onCallStateChange` 3 and 4 (in either order), 5 after dialling, 8 when the far party "
                               "answers, with `onStartRecord`; a busy number returns the line to 2; an unanswered call "
                               "rings until `hangUp`")},
               [this](Request& req) {
                   if (req.has("cid"))
                       mCall.mCid = req.text("cid");
                   mDeferred.DeferCall(QStringLiteral("CallTo"),
                                       DeferredQueue::entryText(QStringLiteral("CallTo"), {req.text("to")}), kDeferredDelay);
               });
    r.addRoute({QStringLiteral("hangUp"),
                {booleanField(QStringLiteral("soft"), QStringLiteral("also close and reopen the voice box"), false)},
                QStringLiteral("hangs up the call; the line returns to Ready"),
                QStringLiteral("success, once the line is on hook"),
                QStringLiteral("`onRecorded` (when a call was recorded), `onPlayed` (when a file was playing), "
                               "`onCallStateChange` 2; with `soft`, also 7, 0 and 2 of the reopening")},
               [&core](Request& req) { core.ops().DoHangup(false, req.boolean("soft")); });
    r.addRoute({QStringLiteral("offHook"), {}, QStringLiteral("takes the line off hook; answers a ringing call"),
                QStringLiteral("success"),
                QStringLiteral("for a ringing call `onStartRecord`, `onCallStateChange` 4, then 8")},
               [&core](Request&) { core.ops().DoOffHook(); });
    r.addRoute({QStringLiteral("sendDTMF"),
                {textField(QStringLiteral("dtmf"), QStringLiteral("the digits to send into the call (absent: nothing is sent)"))},
                QStringLiteral("sends the digits on the line")},
               [&core](Request& req) {
                   if (req.has("dtmf"))
                       core.driver().sendDtmf(req.text("dtmf"));
               });
    r.addRoute({QStringLiteral("play"),
                {textField(QStringLiteral("file"), QStringLiteral("full path of a WAV file, or raw 16-bit mono PCM at 8000 Hz "
                                                                  "(`.pcm`) (absent: nothing is played)")),
                 booleanField(QStringLiteral("online"), QString(), true),
                 booleanField(QStringLiteral("overlap"), QStringLiteral("let a playing file go on"), false),
                 integerField(QStringLiteral("minWait"), QStringLiteral("in ms, above 1 the recogniser's minimum wait"), 0)},
                QStringLiteral("*deferred*: plays the file into the line"),
                QStringLiteral("success"),
                QStringLiteral("`onStartPlay`; `onPlayed` when the file has ended or is stopped")},
               [this](Request& req) {
                   const QString file = req.text("file");
                   const bool online = req.boolean("online");
                   const bool overlap = req.boolean("overlap");
                   const int minWait = req.integer("minWait");
                   if (minWait > 1)
                       mValues.recognition.aliMinWaitMs = minWait;
                   TraceDebug(QStringLiteral("Request Play, file:") + file + QStringLiteral(", minWait:") + QString::number(minWait));
                   if (file.isEmpty())
                       return;
                   mDeferred.DeferCall(QStringLiteral("DoPlay"),
                                       DeferredQueue::entryText(QStringLiteral("DoPlay"),
                                                                {file, DeferredQueue::boolArg(online), DeferredQueue::boolArg(overlap)}),
                                       kDeferredDelay);
               });
    const QList<std::pair<QString, QString>> playbackSteps = {
        {QStringLiteral("pause"), QStringLiteral("*deferred*: pauses the playing file")},
        {QStringLiteral("resume"), QStringLiteral("*deferred*: resumes it")}};
    for (const auto& [name, does] : playbackSteps) {
        const QString entry = name == QLatin1String("pause") ? QStringLiteral("DoPausePlay") : QStringLiteral("DoResumePlay");
        r.addRoute({name, {}, does}, [this, entry](Request&) { mDeferred.DeferCall(entry, entry, kDeferredDelay); });
    }
    r.addRoute({QStringLiteral("stopPlay"),
                {textField(QStringLiteral("file"), QStringLiteral("stop this file only"), QString()),
                 booleanField(QStringLiteral("noDelay"), QString(), false)},
                QStringLiteral("stops playback"), QStringLiteral("success"), QStringLiteral("`onPlayed`")},
               [this](Request& req) {
                   const QString file = req.text("file");
                   const bool noDelay = req.boolean("noDelay");
                   if (stopPlay)
                       stopPlay(file, noDelay);
               });
    r.addRoute({QStringLiteral("setConfig"),
                {objectField(QStringLiteral("config"),
                             QStringLiteral("settings as key/value pairs, keys compared without case (for example "
                                            "`{\"recordSavePath\":\"/data/calls\"}`, `{\"speechTimeout\":20}`)"))},
                QStringLiteral("merges the pairs into the settings and applies them at once")},
               [this](Request& req) {
                   const auto config = req.body().find("config");
                   if (config != req.body().end() && config->is_object()) {
                       ConfigPairs pairs;
                       for (auto it = config->begin(); it != config->end(); ++it)
                           pairs.append({QString::fromStdString(it.key()), jsonToVariant(it.value())});
                       mSettings.MergeSettings(pairs);
                   }
                   applySettings(true, false);
               });
    r.addRoute({QStringLiteral("setSessionConfig"), {}, QStringLiteral("nothing")}, [](Request&) {});
    r.addRoute({QStringLiteral("getVolumn"), {},
                QStringLiteral("reads the voice box's earphone and microphone volumes (0 when no box is open)"),
                QStringLiteral("its own text, sent even when `m` is set: `{\"type\":4,\"id\":7, \"code\":200, "
                               "\"body\":{\"spkVolumn\":7,\"micVolumn\":5}}`")},
               [this, &core](Request& req) {
                   const int spk = core.speakerVolume();
                   const int mic = core.micVolume();
                   req.answered();
                   mLink.sendTo(req.connection(), wire_text::volumes(req.idText(), spk, mic));
               });
    const FieldSpec volume = integerField(QStringLiteral("volumn"), QStringLiteral("the level (absent: nothing changes)"));
    r.addRoute({QStringLiteral("setSpkVolumn"), {volume}, QStringLiteral("sets the earphone volume")}, [&core](Request& req) {
        if (req.has("volumn"))
            core.setSpeakerVolume(req.integer("volumn"));
    });
    r.addRoute({QStringLiteral("setMicVolumn"), {volume}, QStringLiteral("sets the microphone volume")}, [&core](Request& req) {
        if (req.has("volumn"))
            core.setMicVolume(req.integer("volumn"));
    });
    r.addRoute({QStringLiteral("setPlayVolumn"), {volume},
                QStringLiteral("sets the SIP softphone's playback level; nothing without it")},
               [&core](Request& req) {
                   if (!req.has("volumn"))
                       return;
                   const int level = req.integer("volumn");
                   if (!core.driverFor(SipDevice))
                       Trace(QStringLiteral("setPlayVolumn:") + QString::number(level) + QStringLiteral(", no SIP library"));
               });
    r.addRoute({QStringLiteral("sipLogin"),
                {textField(QStringLiteral("sipUrl"), QStringLiteral("the registrar")),
                 textField(QStringLiteral("userName"), QString()), textField(QStringLiteral("password"), QString())},
                QStringLiteral("logs a SIP account in. This build carries no SIP library: the result is 0"),
                QStringLiteral("a broadcast `{\"type\":4, \"id\":7, \"code\":200, \"body\":0}` to every connection, then success")},
               [this](Request& req) {
                   const QString sipUrl = req.text("sipUrl");
                   const QString userName = req.text("userName");
                   notYetAvailable(req.route());
                   Trace(QStringLiteral("sipLogin:") + sipUrl + QStringLiteral(", user:") + userName);
                   // No account can be logged in for a test without the SIP library: the result is 0.
                   const int result = 0;
                   mLink.NotifyClient(wire_text::sipLogin(req.idText(), result));
               });
    r.addRoute({QStringLiteral("sipLogout"), {integerField(QStringLiteral("accId"), QStringLiteral("the account"), 0)},
                QStringLiteral("logs a SIP account out (nothing in this build)")},
               [](Request& req) {
                   req.integer("accId");
                   notYetAvailable(req.route());
               });
    r.addRoute({QStringLiteral("loadClipCall"), {}, QStringLiteral("starts the clipboard watcher (not in this build)")},
               [](Request& req) { notYetAvailable(req.route()); });
    r.addRoute({QStringLiteral("unloadClipCall"), {}, QStringLiteral("stops it (not in this build)")},
               [](Request& req) { notYetAvailable(req.route()); });
    r.addRoute({QStringLiteral("show"), {}, QStringLiteral("shows the main window")}, [this](Request&) { setWindowVisible(true); });
    r.addRoute({QStringLiteral("hide"), {}, QStringLiteral("hides it")}, [this](Request&) { setWindowVisible(false); });
    RouteSpec unloadSpec{QStringLiteral("unload"), {},
                         QStringLiteral("closes the device and every connection, and stops listening; the process keeps running")};
    unloadSpec.reply = QStringLiteral("none reaches the client");
    r.addRoute(unloadSpec, [this](Request&) { ShutdownService(); });
    RouteSpec closeSpec{QStringLiteral("close"), {},
                        QStringLiteral("ends the service the normal way: line hung up, device closed, exit code 0")};
    closeSpec.reply = QStringLiteral("none");
    closeSpec.events = QStringLiteral("the connection closes");
    r.addRoute(closeSpec, [this](Request& req) {
        req.answered();
        pumpWait(500);
        unload();
    });
}
