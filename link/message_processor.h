#pragma once
#include <QString>
#include <nlohmann/json.hpp>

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
    // Handshakes, logins, heartbeats and broken messages never wait: they are handled here and
    // true is returned. Requests may wait and are left for ProcessMessage (false).
    bool processIfImmediate(int connection, const QString& text);

private:
    void process(int connection, const QString& text, const nlohmann::json& message);

    LinkServer& mLink;
    RequestRouter& mRouter;
};
