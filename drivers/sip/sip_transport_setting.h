#pragma once
#include <QString>

struct PjsipStartOptions;
struct SipAccountSettings;

// The account's signalling transport (the sipTransport setting, UDP when it is not set) and TLS
// checks, as the SIP library is to be started with. A ";transport=" in the account's address
// does not choose it: config.ini cuts a value at its second "=", so it could not be relied on.
void chooseSignalling(const SipAccountSettings& account, PjsipStartOptions& options);
// One day-log line for TCP and TLS saying how the server is trusted; a warning when it is not
// checked at all. Nothing for UDP.
void logSignalling(const PjsipStartOptions& options);
