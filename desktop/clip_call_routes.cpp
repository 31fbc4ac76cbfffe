// The routes of select-to-dial: the clipboard watcher on and off.
#include "desktop/clip_call.h"

#include "host/service.h"
#include "link/request_router.h"

// Both routes ignore the request. Calling either one twice is harmless, since loading returns at
// once while a watcher exists and unloading returns at once while none does.
void ClipCall::registerRoutes()
{
    RequestRouter& r = mService.router();
    r.addRoute({QStringLiteral("loadClipCall"), {},
                QStringLiteral("switches the clipboard watcher on (it is on from the start): a copied phone number "
                               "of 7 to 14 digits opens a menu whose choices go to the web application")},
               [this](Request&) { LoadClipBoard(); });
    // Unloading also closes any open menu and drops a queued one.
    r.addRoute({QStringLiteral("unloadClipCall"), {},
                QStringLiteral("switches it off; the web application is told `{clipboard:false}`")},
               [this](Request&) { UnloadClipBoard(); });
}
