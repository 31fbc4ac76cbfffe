// The routes of playback: play a file into the call, pause, resume and stop it.
#include "media/media_routes.h"

#include "base/log.h"
#include "base/working_values.h"
#include "call/call_core.h"
#include "link/deferred_queue.h"
#include "link/request_router.h"
#include "media/call_media.h"

#include <utility>

// Each route declares its fields, then its handler reads them by name. Play and pause/resume do no
// work themselves: they queue a named entry to run after the reply is sent, and the entries
// registered by CallMedia run it. stopPlay instead acts at once, inside the request.
void registerMediaRoutes(RequestRouter& router, CallMedia& media, CallCore& core)
{
    router.addRoute({QStringLiteral("play"),
                     {textField(QStringLiteral("file"), QStringLiteral("full path of a WAV file, or raw 16-bit mono PCM at 8000 Hz "
                                                                       "(`.pcm`) (absent: nothing is played)")),
                      booleanField(QStringLiteral("online"), QString(), true),
                      booleanField(QStringLiteral("overlap"), QStringLiteral("let a playing file go on"), false),
                      integerField(QStringLiteral("minWait"), QStringLiteral("in ms, above 1 the recogniser's minimum wait"), 0)},
                     QStringLiteral("*deferred*: plays the file into the line"),
                     QStringLiteral("success"),
                     QStringLiteral("`onStartPlay`; `onPlayed` when the file has ended or is stopped")},
                    [&core](Request& req) {
                        const QString file = req.text("file");
                        const bool online = req.boolean("online");
                        const bool overlap = req.boolean("overlap");
                        const int minWait = req.integer("minWait");
                        // A minWait of 0 or 1 leaves the recogniser's wait as it is. A larger
                        // value overwrites the working value and stays in force for later
                        // requests.
                        if (minWait > 1)
                            core.values().recognition.aliMinWaitMs = minWait;
                        TraceDebug(QStringLiteral("Request Play, file:") + file + QStringLiteral(", minWait:") + QString::number(minWait));
                        // An absent or empty file gets a success reply and queues nothing. So this
                        // request never stops the current playback, although a direct DoPlay with
                        // an empty file would.
                        if (file.isEmpty())
                            return;
                        // The entry text carries file, online and overlap as text arguments. The
                        // DoPlay entry decodes them in that same order.
                        core.deferred().DeferCall(QStringLiteral("DoPlay"),
                                            DeferredQueue::entryText(QStringLiteral("DoPlay"),
                                                                     {file, DeferredQueue::boolArg(online), DeferredQueue::boolArg(overlap)}),
                                            DeferredQueue::kAfterReply);
                    });
    const QList<std::pair<QString, QString>> playbackSteps = {
        {QStringLiteral("pause"), QStringLiteral("*deferred*: pauses the playing file")},
        {QStringLiteral("resume"), QStringLiteral("*deferred*: resumes it")}};
    for (const auto& [name, does] : playbackSteps) {
        // The entry's name is chosen from the route name. Pause and resume queue an entry whose
        // text is just that name, with no arguments.
        const QString entry = name == QLatin1String("pause") ? QStringLiteral("DoPausePlay") : QStringLiteral("DoResumePlay");
        router.addRoute({name, {}, does}, [&core, entry](Request&) { core.deferred().DeferCall(entry, entry, DeferredQueue::kAfterReply); });
    }
    router.addRoute({QStringLiteral("stopPlay"),
                     {textField(QStringLiteral("file"), QStringLiteral("stop this file only"), QString()),
                      booleanField(QStringLiteral("noDelay"), QString(), false)},
                     QStringLiteral("stops playback"), QStringLiteral("success"), QStringLiteral("`onPlayed`")},
                    [&media](Request& req) {
                        const QString file = req.text("file");
                        const bool noDelay = req.boolean("noDelay");
                        media.player().stopPlayRequest(file, noDelay);
                    });
}
