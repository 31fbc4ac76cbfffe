// The head of a request to the WebSocket port as it arrives in pieces, and the Origin and Host
// it names checked against an allow-list, as the port does before anything else looks at it.
#include "link/http_request_head.h"
#include "link/origin_allow_list.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static OriginAllowList allowed = [] {
        OriginAllowList list;
        list.set(QStringLiteral("http://127.0.0.1:8080, https://crm.example:443 null"));
        return list;
    }();
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    // Every prefix the head could have been read at: the reader must stay consistent while it
    // grows, and never read beyond what it was given.
    for (qsizetype length = 0; length <= bytes.size(); length += 1 + length / 4) {
        HttpRequestHead head;
        if (readRequestHead(bytes.left(length), head) != HeadRead::Complete)
            continue;
        (void)head.asksForWebSocket();
        (void)allowed.allows(QString::fromUtf8(head.field("origin")));
        (void)head.field("host");
    }
    OriginAllowList fromOutside;
    (void)fromOutside.set(QString::fromUtf8(bytes));
    return 0;
}
