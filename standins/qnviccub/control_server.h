#pragma once
// The simulator's control socket: one text command per line, answered by one line, "OK" (with
// the requested text for "status" and "help") or "ERR " and the reason.
#include <string>

#include "standins/qnviccub/posix_platform.h"

namespace linesim {

class VoiceBox;

class ControlServer {
public:
    explicit ControlServer(VoiceBox& box);

    bool start(int port, std::string& error);
    void stop();

    // Runs one command line; an empty line gives an empty answer (nothing is sent).
    std::string execute(const std::string& line);

private:
    VoiceBox& box_;
    LineServer server_;
};

}  // namespace linesim
