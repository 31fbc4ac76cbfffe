#pragma once
#include "tools/orvbox-cli/cli_options.h"

// Sends commands to the line simulator's control socket and prints each answer line.
// Returns the exit code.
int runLineSimSession(const CliOptions& options);
