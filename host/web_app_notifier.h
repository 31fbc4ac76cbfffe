#pragma once
#include <QString>

class QNetworkAccessManager;

// Notices to the CRM's local web application: HTTP POSTs of a form body with the fields "act"
// and "data" to http://127.0.0.1:<port>/. Free functions, to be called on the main thread only.
// Every wait here lets other events run, so callers must re-read their own state afterwards.
namespace orv::webapp {

// Outcome of one POST.
struct PostResult {
    bool sent = false;   // false: the request could not be sent at all (sendError says why)
    int sendError = 0;   // QNetworkReply::NetworkError value when not sent
    int status = 0;      // HTTP status; 0 when no reply came (see error)
    QString error;       // why no status came: refused, timed out, ...
};

// The shared HTTP client, created on first use and owned by the application object;
// nullptr when there is no application object to run it.
QNetworkAccessManager* CreateHttpRequest();

// One POST of an already encoded form body, with "Content-Length" and
// "CONTENT-TYPE: application/x-www-form-urlencoded". Waits up to timeoutMs for the reply with
// the pumping wait, and aborts the request when it has not finished by then.
PostResult postForm(QNetworkAccessManager* http, int port, const QString& body,
                    int timeoutMs = 2000);

// Characters below 128 as they are (the bodies rely on "&", "=", ":", braces and quotes
// passing through); every other character as its UTF-8 bytes, "%XX" in upper-case hex.
QString FormEncode(const QString& text);

// Tells the web application on webPort which port the service listens on: up to three
// attempts, stopping at the first HTTP 200; failed attempt n is traced and followed by a
// pumping wait of 1000 + 2n ms. A call made while a notice is already running (from an event
// handled during its waits) is dropped: the running notice carries the same information.
void NotifyWebAppPort(int webPort, int servicePort);

// One "act=call" notice with an action text to startup().webAppPort; no retry, the status is
// not examined. Nothing is sent while no web application port was given.
void PostToWebApp(const QString& text);

} // namespace orv::webapp
