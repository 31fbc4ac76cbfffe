// Received lines through the whole message path: the envelope, the handshake, login and
// heartbeat answers, the route table and the reading of every field a route may ask for, and
// the masking of what is logged.
#include "base/log.h"
#include "base/text_codec.h"
#include "link/frame_codec.h"
#include "link/link_server.h"
#include "link/message_processor.h"
#include "link/request_router.h"
#include "link/secret_mask.h"

#include <QCoreApplication>

#include <cstddef>
#include <cstdint>

namespace {

// Reads every body field in every way a route handler can.
void readEveryField(Request& req)
{
    for (auto it = req.body().begin(); it != req.body().end(); ++it) {
        const std::string key = it.key();
        (void)req.has(key.c_str());
        (void)req.text(key.c_str());
        (void)req.integer(key.c_str(), 0);
        (void)req.boolean(key.c_str(), false);
        (void)jsonToVariant(it.value());
    }
    (void)req.replySuppressed();
    (void)req.idText();
}

struct Harness {
    Harness()
    {
        static int argc = 1;
        static char name[] = "fuzz_envelope";
        static char* argv[] = {name, nullptr};
        app = new QCoreApplication(argc, argv);
        link = new LinkServer;
        router = new RequestRouter(*link);
        for (const char* route : {"makeCall", "setConfig", "sendDTMF", "play"})
            router->addRoute(QString::fromLatin1(route), readEveryField);
        router->addRoute(QStringLiteral("answers"), [](Request& req) {
            readEveryField(req);
            req.answered();
        });
        processor = new MessageProcessor(*link, *router);
    }
    QCoreApplication* app;
    LinkServer* link;
    RequestRouter* router;
    MessageProcessor* processor;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Harness harness;
    const QString text = decodeIncoming(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    for (const QString& line : cutLines(text)) {
        (void)maskSecrets(line);
        if (!harness.processor->processIfImmediate(1, line))
            harness.processor->ProcessMessage(1, line);
    }
    // The screen's history is kept between messages by design; a run starts with none, so that
    // what a run leaves behind is a leak of its own.
    ScreenLog::instance().clear();
    return 0;
}
