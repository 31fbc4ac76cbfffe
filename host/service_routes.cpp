/*
 * Fills the request router. The call and media units add their own routes first, then the catch-up
 * routes, then the service's own routes for settings, the window, unload and close. Each
 * declaration carries the route's name, the fields it reads, and what it does and answers. The
 * handler beside the declaration reads those fields from the Request. Handlers that answer call
 * req.answered() before sending their own text to the asking connection.
 */
#include "host/service.h"

#include "base/waits.h"
#include "call/call_routes.h"
#include "media/call_media.h"
#include "link/wire_text.h"
#include "media/line_snapshot.h"
#include "media/media_routes.h"

// What a client that comes back (a page reloaded, a laptop woken) asks to catch up: the line as
// it is now and the events it missed. Both are answered even when "m" is set: they are asked
// for their answer.
void Service::registerCatchUpRoutes()
{
    RequestRouter& r = mRouter;
    r.addRoute({QStringLiteral("getLineState"), {},
                QStringLiteral("describes the line now: the state and its number, when the state began, the device, the "
                               "call's `cid`, the recording running and the file playing, whether the microphone is "
                               "muted, and the number of the latest event sent"),
                QStringLiteral("its own text (below, *The line now*)")},
               [this](Request& req) {
                   // Takes no fields. The answer is a snapshot of the call core and call media,
                   // sent with the request's id.
                   req.answered();
                   mLink.sendTo(req.connection(), wire_text::lineState(req.idText(), takeLineSnapshot(*mCallCore, *mCallMedia)));
               });
    r.addRoute({QStringLiteral("getEvents"),
                {integerField(QStringLiteral("since"), QStringLiteral("the sequence number of the last event the client has"), 0),
                 textField(QStringLiteral("run"), QStringLiteral("the `run` of the reply that gave the client its numbers; another "
                                                                 "run's numbers (the service restarted since) mean nothing "
                                                                 "here, and the answer is not complete"))},
                QStringLiteral("the events sent after `since`, from the last 1,000 the service keeps"),
                QStringLiteral("its own text (below, *Events missed*); `\"complete\":false` when some of them are no longer "
                               "kept: take a fresh `getLineState`")},
               [this](Request& req) {
                   // "since" is 0 when absent. If it cannot be read, req.failed() is set and the
                   // handler returns without answering.
                   const int since = req.integer("since");
                   if (req.failed())
                       return;
                   const EventJournal& journal = mLink.journal();
                   EventJournal::Since missed;
                   // A client that sends another run's number gets complete false and no events.
                   // For example, a client holding run 5 after a restart to run 6 is told to take
                   // a fresh getLineState. Without "run", the journal's own answer for "since" is
                   // used.
                   if (req.has("run") && req.text("run") != QString::number(journal.run()))
                       missed.complete = false;
                   else
                       missed = journal.since(since);
                   req.answered();
                   // The answer carries since, the latest number and the run, so the client can
                   // ask again from there.
                   mLink.sendTo(req.connection(), wire_text::eventsSince(req.idText(), since, journal.latest(), journal.run(),
                                                                         missed.complete, missed.events));
               });
}

// The request routes: each unit adds its own, declared with the fields it reads beside the
// handler that reads them; the service adds those of the service itself. The clipboard
// watcher, above the service, adds its routes when it is attached (desktop/). The declarations are
// also the route table of docs/protocol.md (orvbox --list-routes=markdown).
void Service::registerRoutes()
{
    RequestRouter& r = mRouter;
    registerCallRoutes(r, *mCallCore);
    registerMediaRoutes(r, *mCallMedia, *mCallCore);

    registerCatchUpRoutes();

    r.addRoute({QStringLiteral("setConfig"),
                {objectField(QStringLiteral("config"),
                             QStringLiteral("settings as key/value pairs, keys compared without case (for example "
                                            "`{\"recordSavePath\":\"/data/calls\"}`, `{\"speechTimeout\":20}`)"))},
                QStringLiteral("merges the pairs into the settings and applies them at once")},
               [this](Request& req) {
                   const auto config = req.body().find("config");
                   // Pairs are merged only when "config" is an object; the settings are applied in
                   // either case. Keys are passed as given and each value goes through
                   // jsonToVariant.
                   if (config != req.body().end() && config->is_object()) {
                       ConfigPairs pairs;
                       for (auto it = config->begin(); it != config->end(); ++it)
                           pairs.append({QString::fromStdString(it.key()), jsonToVariant(it.value())});
                       mSettings.MergeSettings(pairs);
                   }
                   // print true and skipSip false: everything is applied, including the SIP
                   // account.
                   applySettings(true, false);
               });
    // Accepted and does nothing.
    r.addRoute({QStringLiteral("setSessionConfig"), {}, QStringLiteral("nothing")}, [](Request&) {});
    r.addRoute({QStringLiteral("show"), {}, QStringLiteral("shows the main window")}, [this](Request&) { setWindowVisible(true); });
    r.addRoute({QStringLiteral("hide"), {}, QStringLiteral("hides it")}, [this](Request&) { setWindowVisible(false); });
    RouteDeclaration unloadRoute{QStringLiteral("unload"), {},
                         QStringLiteral("closes the device and every connection, and stops listening; the process keeps running")};
    unloadRoute.reply = QStringLiteral("none reaches the client");
    // Calls ShutdownService without setting quitting, so the process goes on running with nothing
    // open.
    r.addRoute(unloadRoute, [this](Request&) { ShutdownService(); });
    RouteDeclaration closeRoute{QStringLiteral("close"), {},
                        QStringLiteral("ends the service the normal way: line hung up, device closed, exit code 0")};
    closeRoute.reply = QStringLiteral("none");
    closeRoute.events = QStringLiteral("the connection closes");
    // Answers first, then pumps events for 500 ms so the answer can leave before unload ends the
    // process with exit code 0.
    r.addRoute(closeRoute, [this](Request& req) {
        req.answered();
        pumpWait(500);
        unload();
    });
}
