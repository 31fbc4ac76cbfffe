#include "host/service.h"

#include "host/log.h"
#include "host/waits.h"

// The request routes: one row per route, reading its fields and starting its operation.
void Service::registerRoutes()
{
    RequestRouter& r = mRouter;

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
    r.addRoute(QStringLiteral("hide"), [this](Request&) { setWindowVisible(false); });
    r.addRoute(QStringLiteral("show"), [this](Request&) { setWindowVisible(true); });
    r.addRoute(QStringLiteral("close"), [this](Request& req) {
        req.answered();
        pumpWait(500);
        unload();
    });
    r.addRoute(QStringLiteral("unload"), [this](Request&) { ShutdownService(); });
}
