// The service's own client-link server (LinkServer from orvcore) in a small program, for the
// client link benchmark. The service has no request that broadcasts on demand, so this program
// gives the broadcast code a trigger:
//   {"t":3}           -> sendTo {"type":3}            (as the service answers a heartbeat)
//   broadcast N       -> NotifyClient(event) N times  (exactly the service's broadcast call)
//   replies N         -> broadcastReply(event) N times (the same sending, without the journal:
//                        the broadcast as it was before events were numbered and kept)
//   {"t":2,...}       -> the service's own login handling (MessageProcessor), so a client can
//                        ask for numbered events with {"t":2,"b":{"seq":true}}
// Like the service it runs a QGuiApplication on the offscreen platform (same event dispatcher,
// which LinkServer's sends pump between connections) and keeps a day log open, so every
// NotifyClient writes its "NotifyClient:" trace line to a file as it does in the service.
//
// Arguments: --l=PORT (required), --logs=FOLDER (day log folder; none when absent).

#include "base/log.h"
#include "link/link_server.h"
#include "link/message_processor.h"
#include "link/request_router.h"
#include "link/wire_text.h"

#include <QGuiApplication>
#include <cstdio>

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    int port = 0;
    QString logs;
    for (const QString& arg : QCoreApplication::arguments()) {
        if (arg.startsWith(QLatin1String("--l=")))
            port = arg.mid(4).toInt();
        else if (arg.startsWith(QLatin1String("--logs=")))
            logs = arg.mid(7);
    }
    if (!logs.isEmpty())
        DayLog::instance().open(logs);

    LinkServer link;
    RequestRouter router(link);
    MessageProcessor processor(link, router);
    const QString event = wire_text::stateWithNumber(5, QStringLiteral("13800138000"));
    link.setMessageHandler([&link, &processor, &event](int connection, const QString& text) {
        if (text == QLatin1String("{\"t\":3}")) {
            link.sendTo(connection, QStringLiteral("{\"type\":3}"));
        } else if (text.startsWith(QLatin1String("{\"t\":2"))) {
            processor.ProcessMessage(connection, text);
        } else if (text.startsWith(QLatin1String("broadcast "))) {
            const int count = text.mid(10).trimmed().toInt();
            for (int i = 0; i < count; ++i)
                link.NotifyClient(event);
        } else if (text.startsWith(QLatin1String("replies "))) {
            const int count = text.mid(8).trimmed().toInt();
            for (int i = 0; i < count; ++i)
                link.broadcastReply(event);
        }
    });
    if (port <= 0 || !link.TryListen(port, false)) {
        std::fprintf(stderr, "bench_link_server: cannot listen on 127.0.0.1:%d\n", port);
        return 1;
    }
    return QGuiApplication::exec();
}
