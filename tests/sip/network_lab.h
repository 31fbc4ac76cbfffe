#pragma once
// A test's own network, in network namespaces of its own: three hosts on private addresses that
// reach nothing outside the machine, so a call can be made to cross NATs for real.
//
//   this process (the service)  10.99.1.1 --- 10.99.1.3  "servers"  10.99.2.3 --- 10.99.2.1  "far"
//
// The servers host (registrar, TURN server) answers both sides but forwards nothing, so the
// service and the far party cannot reach each other directly; only what the servers relay passes.
#include <string>
#include <vector>

namespace siptest::lab {

constexpr const char* kServiceAddress = "10.99.1.1";
constexpr const char* kServersAddress = "10.99.1.3";
constexpr const char* kFarAddress = "10.99.2.1";

// True in the run of a test that runOwnNetwork() started.
bool inside();

struct Run {
    bool permitted = false; // this machine lets a process have a network of its own
    int exitCode = -1;
    std::string output;
};
// Runs this program again with only the test named (Suite.Name), in a network and a mount
// namespace of its own, and waits for it to end.
Run runOwnNetwork(const std::string& test);

// Inside: makes the hosts; an empty text when they are up, else what failed.
std::string build();
// The command that runs a program on one of the hosts ("servers", "far").
std::vector<std::string> on(const std::string& host);

} // namespace siptest::lab
