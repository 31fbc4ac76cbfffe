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

// The request routes: one row per route, reading its fields and starting its operation.
void Service::registerRoutes()
{
    RequestRouter& r = mRouter;
    CallCore& core = *mCallCore;

    r.addRoute(QStringLiteral("checkDevice"), [&core](Request& req) {
        const int n = req.integer("n", 0);
        core.detection().checkDevice(static_cast<DeviceChoice>(n), req.text("s"));
    });
    r.addRoute(QStringLiteral("makeCall"), [this](Request& req) {
        if (req.has("cid"))
            mCall.mCid = req.text("cid");
        const QString to = req.text("to");
        mDeferred.DeferCall(QStringLiteral("CallTo"),
                            DeferredQueue::entryText(QStringLiteral("CallTo"), {to}), kDeferredDelay);
    });
    r.addRoute(QStringLiteral("getVolumn"), [this, &core](Request& req) {
        const int spk = core.speakerVolume();
        const int mic = core.micVolume();
        req.answered();
        mLink.sendTo(req.connection(), wire_text::volumes(req.idText(), spk, mic));
    });
    r.addRoute(QStringLiteral("setConfig"), [this](Request& req) {
        const auto config = req.body().find("config");
        if (config != req.body().end() && config->is_object()) {
            ConfigPairs pairs;
            for (auto it = config->begin(); it != config->end(); ++it)
                pairs.append({QString::fromStdString(it.key()), jsonToVariant(it.value())});
            mSettings.MergeSettings(pairs);
        }
        applySettings(true, false);
    });
    r.addRoute(QStringLiteral("setSessionConfig"), [](Request&) {});
    r.addRoute(QStringLiteral("setMicVolumn"), [&core](Request& req) {
        if (req.has("volumn"))
            core.setMicVolume(req.integer("volumn", 0));
    });
    r.addRoute(QStringLiteral("setSpkVolumn"), [&core](Request& req) {
        if (req.has("volumn"))
            core.setSpeakerVolume(req.integer("volumn", 0));
    });
    r.addRoute(QStringLiteral("setPlayVolumn"), [&core](Request& req) {
        if (!req.has("volumn"))
            return;
        const int level = req.integer("volumn", 0);
        if (!core.driverFor(SipDevice))
            Trace(QStringLiteral("setPlayVolumn:") + QString::number(level) + QStringLiteral(", no SIP library"));
    });
    r.addRoute(QStringLiteral("sendDTMF"), [&core](Request& req) {
        if (req.has("dtmf"))
            core.driver().sendDtmf(req.text("dtmf"));
    });
    r.addRoute(QStringLiteral("play"), [this](Request& req) {
        const QString file = req.text("file");
        const bool online = req.boolean("online", true);
        const bool overlap = req.boolean("overlap", false);
        const int minWait = req.integer("minWait", 0);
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
    for (const QString& name : {QStringLiteral("pause"), QStringLiteral("resume")}) {
        const QString entry = name == QLatin1String("pause") ? QStringLiteral("DoPausePlay") : QStringLiteral("DoResumePlay");
        r.addRoute(name, [this, entry](Request&) { mDeferred.DeferCall(entry, entry, kDeferredDelay); });
    }
    r.addRoute(QStringLiteral("stopPlay"), [this](Request& req) {
        const QString file = req.text("file");
        const bool noDelay = req.boolean("noDelay", false);
        if (stopPlay)
            stopPlay(file, noDelay);
    });
    r.addRoute(QStringLiteral("sipLogin"), [this](Request& req) {
        const QString sipUrl = req.text("sipUrl");
        const QString userName = req.text("userName");
        notYetAvailable(req.route());
        Trace(QStringLiteral("sipLogin:") + sipUrl + QStringLiteral(", user:") + userName);
        // No account can be logged in for a test without the SIP library: the result is 0.
        const int result = 0;
        mLink.NotifyClient(wire_text::sipLogin(req.idText(), result));
    });
    r.addRoute(QStringLiteral("sipLogout"), [](Request& req) {
        req.integer("accId", 0);
        notYetAvailable(req.route());
    });
    r.addRoute(QStringLiteral("unload"), [this](Request&) { ShutdownService(); });
    r.addRoute(QStringLiteral("unloadClipCall"), [](Request& req) { notYetAvailable(req.route()); });
    r.addRoute(QStringLiteral("loadClipCall"), [](Request& req) { notYetAvailable(req.route()); });
    r.addRoute(QStringLiteral("hangUp"), [&core](Request& req) {
        core.ops().DoHangup(false, req.boolean("soft", false));
    });
    r.addRoute(QStringLiteral("offHook"), [&core](Request&) { core.ops().DoOffHook(); });
    r.addRoute(QStringLiteral("hide"), [this](Request&) { setWindowVisible(false); });
    r.addRoute(QStringLiteral("show"), [this](Request&) { setWindowVisible(true); });
    r.addRoute(QStringLiteral("close"), [this](Request& req) {
        req.answered();
        pumpWait(500);
        unload();
    });
}
