#pragma once
#include "tools/orvbox-cli/cli_options.h"

// Connects to the service, handshakes, sends the requests and prints every reply and event.
// Returns the exit code.
int runServiceSession(const CliOptions& options);
