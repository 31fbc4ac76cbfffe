#pragma once
#include <QString>

// True for a line that an HTTP client sends: a request line ("POST / HTTP/1.1") or a header line
// ("Host: 127.0.0.1"). A web page can make the browser send such a request to the link's port
// without the user knowing; the companion never sends either.
bool looksLikeHttp(const QString& line);
