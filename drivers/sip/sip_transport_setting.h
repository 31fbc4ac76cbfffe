#pragma once
#include <QString>

struct PjsipStartOptions;
struct SipAccountSettings;

// The account's signalling transport and TLS checks, as the SIP library is to be started with.
// The transport is the sipTransport setting, else the ";transport=" of the account's address,
// else UDP.
void chooseSignalling(const SipAccountSettings& account, PjsipStartOptions& options);
// One day-log line for TCP and TLS saying how the server is trusted; a warning when it is not
// checked at all. Nothing for UDP.
void logSignalling(const PjsipStartOptions& options);
