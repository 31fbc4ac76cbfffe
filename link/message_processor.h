#pragma once
#include <QString>

class LinkServer;
class RequestRouter;

// Reads one received line as the JSON envelope and answers handshakes, logins and heartbeats;
// requests go to the route table.
class MessageProcessor {
public:
    MessageProcessor(LinkServer& link, RequestRouter& router)
        : mLink(link)
        , mRouter(router)
    {
    }

    void ProcessMessage(int connection, const QString& text);

private:
    LinkServer& mLink;
    RequestRouter& mRouter;
};
