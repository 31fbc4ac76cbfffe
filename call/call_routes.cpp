// The routes of call control: detecting and opening the line, placing, answering and ending
// calls, DTMF, volumes and the SIP account.
#include "call/call_routes.h"

#include "base/log.h"
#include "call/call_core.h"
#include "call/call_operations.h"
#include "call/device_detection.h"
#include "call/softphone_calls.h"
#include "link/deferred_queue.h"
#include "link/link_server.h"
#include "link/request_router.h"
#include "link/wire_text.h"

// Each route pairs a declaration (its name, the fields it reads with their descriptions and
// defaults, what it does, its reply and the events it causes) with a handler that reads the
// request only through those fields. Every handler captures core by reference, so core has to
// outlive the router's use of these routes.
void registerCallRoutes(RequestRouter& router, CallCore& core)
{
    // n is cast to DeviceChoice with no range check; checkDevice keeps a number outside the enum,
    // and detection then tries no device. A non-empty s is stored as the wanted serial before
    // detection runs, while an empty one leaves the stored serial as it was.
    router.addRoute({QStringLiteral("checkDevice"),
                     {integerField(QStringLiteral("n"), QStringLiteral("the device to open, 2 the voice box, 4 the SIP softphone"), 0),
                      textField(QStringLiteral("s"), QStringLiteral("serial number of the voice box to open (kept for later detections)"), QString())},
                     QStringLiteral("closes any open device, reads `config.ini`, opens the chosen device and returns the line to "
                                    "Ready. Any other `n`, or a device that cannot be opened, ends with no device"),
                     QStringLiteral("success"),
                     QStringLiteral("`onMessage` (`micIn`), `onCallStateChange` 7 (`success` says whether the device came up), "
                                    "0, then 2")},
                    [&core](Request& req) { core.detection().checkDevice(static_cast<DeviceChoice>(req.integer("n")), req.text("s")); });
    router.addRoute({QStringLiteral("makeCall"),
                     {textField(QStringLiteral("to"),
                                QStringLiteral("the number to dial, **without it nothing is dialled** (separators are left out: "
                                               "`138-0013-8000` dials `13800138000`)"),
                                QString()),
                      textField(QStringLiteral("cid"), QStringLiteral("your reference for the call, kept until a later accepted `makeCall` "
                                                                      "brings another, reported in the recording events"))},
                     QStringLiteral("*deferred*: places the call. A call within 3 s of the last accepted call or of the "
                                    "end of the last dialling is dropped, with no event"),
                     QStringLiteral("success; for a dropped call `{\"error\":\"call interval is too close\"}` with code 500"),
                     QStringLiteral("`onCallStateChange` 3 and 4 (in either order), 5 after dialling, 8 when the far party "
                                    "answers, with `onStartRecord`; a busy number returns the line to 2; an unanswered call "
                                    "rings until `hangUp`")},
                    [&core](Request& req) {
                        // Decided now, so the reply tells the truth; the deferred CallTo still
                        // runs its drop, with its trace line. A dropped call leaves the running
                        // call's reference alone.
                        const bool refused = core.ops().callIntervalTooClose();
                        // A refused call still queues CallTo with refused set, so the drop and its
                        // trace happen in one place. An accepted request without cid keeps the
                        // reference of the earlier call.
                        if (refused)
                            req.fail(QStringLiteral("call interval is too close"));
                        else if (req.has("cid"))
                            core.m().mCid = req.text("cid");
                        // The queued entry names CallTo with two text arguments, the number and
                        // the refused flag. kAfterReply lets the reply go out before any dialling
                        // starts. For example, to "138-0013-8000" accepted queues CallTo with that
                        // number and false.
                        core.deferred().DeferCall(QStringLiteral("CallTo"),
                                                  DeferredQueue::entryText(QStringLiteral("CallTo"),
                                                                           {req.text("to"), DeferredQueue::boolArg(refused)}),
                                                  DeferredQueue::kAfterReply);
                    });
    // Unlike makeCall, the hang-up runs inside the request, so the success reply waits until
    // DoHangup returns. keepNumbers is always false on this route.
    router.addRoute({QStringLiteral("hangUp"),
                     {booleanField(QStringLiteral("soft"), QStringLiteral("also close and reopen the voice box"), false)},
                     QStringLiteral("hangs up the call; the line returns to Ready"),
                     QStringLiteral("success, once the line is on hook"),
                     QStringLiteral("`onRecorded` (when a call was recorded), `onPlayed` (when a file was playing), "
                                    "`onCallStateChange` 2; with `soft`, also 7, 0 and 2 of the reopening")},
                    [&core](Request& req) { core.ops().DoHangup(false, req.boolean("soft")); });
    // offHook also runs directly rather than through the deferred queue.
    router.addRoute({QStringLiteral("offHook"), {}, QStringLiteral("takes the line off hook; answers a ringing call"),
                     QStringLiteral("success"),
                     QStringLiteral("for a ringing call `onStartRecord`, `onCallStateChange` 4, then 8")},
                    [&core](Request&) { core.ops().DoOffHook(); });
    // One loop registers both routes. The lambda captures muted by value, so the mute route keeps
    // true and the unmute route keeps false after the loop ends.
    for (const bool muted : {true, false}) {
        router.addRoute({muted ? QStringLiteral("mute") : QStringLiteral("unmute"), {},
                         muted ? QStringLiteral("cuts the agent's microphone off from the far party for the call under way "
                                                "(voice box and SIP line); the agent still hears the far party. Every "
                                                "call starts unmuted; `getLineState` tells which it is")
                               : QStringLiteral("gives the far party the agent's microphone again"),
                         QStringLiteral("success; code 500 with the reason when there is no call, no open line, or "
                                        "the line cannot (the cloud call-back line: its audio is on the agent's phone)")},
                        [&core, muted](Request& req) {
                            // setMicMuted gives an empty text on success and the reason otherwise;
                            // only a non-empty reason turns into the request's failure.
                            const QString error = core.setMicMuted(muted);
                            if (!error.isEmpty())
                                req.fail(error);
                        });
    }
    router.addRoute({QStringLiteral("sendDTMF"),
                     {textField(QStringLiteral("dtmf"), QStringLiteral("the digits to send into the call (absent: nothing is sent)"))},
                     QStringLiteral("sends the digits on the line")},
                    [&core](Request& req) {
                        // With no dtmf field nothing is sent, and the request still succeeds.
                        if (req.has("dtmf"))
                            core.driver().sendDtmf(req.text("dtmf"));
                    });
    router.addRoute({QStringLiteral("getVolumn"), {},
                     QStringLiteral("reads the voice box's earphone and microphone volumes (0 when no box is open)"),
                     QStringLiteral("its own text, sent even when `m` is set: `{\"type\":4,\"id\":7, \"code\":200, "
                                    "\"body\":{\"spkVolumn\":7,\"micVolumn\":5}}`")},
                    [&core](Request& req) {
                        // Both volumes are read before the request is marked answered; they are 0
                        // when no voice box is open.
                        const int spk = core.speakerVolume();
                        const int mic = core.micVolume();
                        // The request is marked answered, and the volume text then goes only to
                        // the connection that asked, with this request's id.
                        req.answered();
                        core.host().link.sendTo(req.connection(), wire_text::volumes(req.idText(), spk, mic));
                    });
    // This one field declaration, which has no default, is shared by the three volume routes, so
    // has() tells whether a level was actually given.
    const FieldDeclaration volume = integerField(QStringLiteral("volumn"), QStringLiteral("the level (absent: nothing changes)"));
    router.addRoute({QStringLiteral("setSpkVolumn"), {volume}, QStringLiteral("sets the earphone volume")}, [&core](Request& req) {
        if (req.has("volumn"))
            core.setSpeakerVolume(req.integer("volumn"));
    });
    router.addRoute({QStringLiteral("setMicVolumn"), {volume}, QStringLiteral("sets the microphone volume")}, [&core](Request& req) {
        if (req.has("volumn"))
            core.setMicVolume(req.integer("volumn"));
    });
    router.addRoute({QStringLiteral("setPlayVolumn"), {volume},
                     QStringLiteral("sets the SIP softphone's playback level; nothing without it")},
                    [&core](Request& req) {
                        if (!req.has("volumn"))
                            return;
                        // The playback level goes to the SIP driver whatever device is in use, and
                        // only when that driver exists and is open; otherwise the request does
                        // nothing and still succeeds.
                        LineDriver* sip = core.driverFor(SipDevice);
                        if (sip && sip->isOpen())
                            sip->setPlaybackVolume(0, req.integer("volumn"));
                    });
    router.addRoute({QStringLiteral("sipLogin"),
                     {textField(QStringLiteral("sipUrl"), QStringLiteral("the registrar, `host` or `host:port`")),
                      textField(QStringLiteral("userName"), QString()), textField(QStringLiteral("password"), QString())},
                     QStringLiteral("registers a second SIP account beside the line's, to test a login; the result arrives as "
                                    "`onSipLoginResult`. The line itself is not touched"),
                     QStringLiteral("a broadcast `{\"type\":4, \"id\":7, \"code\":200, \"body\":3}` to every connection "
                                    "(the body is the account id, 0 when the login could not be sent), then success")},
                    [&core](Request& req) {
                        // DoSipLogin returns the test account's id, or 0 when the login could not
                        // be sent. The id is broadcast to every connection before the handler
                        // returns, and the success reply follows.
                        const int result = core.softphone().DoSipLogin(req.text("sipUrl"), req.text("userName"), req.text("password"));
                        core.host().link.broadcastReply(wire_text::sipLogin(req.idText(), result));
                    });
    // Without accId the account 0 is logged out.
    router.addRoute({QStringLiteral("sipLogout"), {integerField(QStringLiteral("accId"), QStringLiteral("the account"), 0)},
                     QStringLiteral("logs a test account of `sipLogin` out")},
                    [&core](Request& req) { core.softphone().DoSipLogout(req.integer("accId")); });
}
