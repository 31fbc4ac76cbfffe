/*
 * Lets a test run in network namespaces of its own. runOwnNetwork re-runs this test program under
 * unshare with only one test selected and a marker variable set, and inside() tells the child that
 * it is that run. In the child, build() makes the hosts and links with ip commands, and on() gives
 * the prefix that runs a program on one host. Every shell command goes through run(), which
 * captures its combined output.
 */
#include "network_lab.h"

#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

namespace siptest::lab {

namespace {

// Set to 1 on the child's command line; inside() only checks that the variable exists.
constexpr const char* kInside = "ORV_NETWORK_LAB";

// What the shell command printed, and whether it succeeded.
bool run(const std::string& command, std::string* output = nullptr)
{
    // Standard error is merged into the pipe, so a failing command's message ends up in output.
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return false;
    std::string out;
    char buffer[4096];
    while (size_t got = fread(buffer, 1, sizeof buffer, pipe))
        out.append(buffer, got);
    const int status = pclose(pipe);
    if (output)
        *output = out;
    // A command killed by a signal or exiting with a nonzero status counts as failed.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// For example, "far" gives "orv-far".
std::string netns(const std::string& host)
{
    return "orv-" + host;
}

} // namespace

bool inside()
{
    return std::getenv(kInside) != nullptr;
}

Run runOwnNetwork(const std::string& test)
{
    Run result;
    // Namespaces need root (or a user namespace the machine may forbid); asked once, harmlessly.
    result.permitted = run("unshare --net --mount true");
    if (!result.permitted)
        return result;
    std::string output;
    // /proc/<pid>/exe is this same binary; the gtest filter runs just the named test, and colour
    // is off so the captured output stays plain text.
    const bool passed = run(std::string(kInside) + "=1 unshare --net --mount /proc/" + std::to_string(getpid())
                                + "/exe --gtest_filter=" + test + " --gtest_color=no",
                            &output);
    // Only pass or fail is kept, so the child's real exit status is reduced to 0 or 1.
    result.exitCode = passed ? 0 : 1;
    result.output = output;
    return result;
}

std::string build()
{
    const std::string servers = netns("servers");
    const std::string far = netns("far");
    // The order matters: each veth pair is made in the current namespace before one end is moved
    // away. orv-f goes to far and orv-sf to servers, and the addresses come before the default
    // routes that use them.
    const std::vector<std::string> steps = {
        "ip link set lo up",
        // The hosts' names live in this mount namespace only, not in the machine's /run/netns.
        "mkdir -p /run/netns", "mount -t tmpfs orv-lab /run/netns",
        "ip netns add " + servers, "ip netns add " + far,
        "ip link add orv-a type veth peer name orv-sa", "ip link set orv-sa netns " + servers,
        "ip link add orv-f type veth peer name orv-sf", "ip link set orv-f netns " + far,
        "ip link set orv-sf netns " + servers,
        std::string("ip addr add ") + kServiceAddress + "/24 dev orv-a", "ip link set orv-a up",
        std::string("ip route add default via ") + kServersAddress,
        "ip -n " + servers + " link set lo up",
        "ip -n " + servers + " addr add " + kServersAddress + "/24 dev orv-sa",
        "ip -n " + servers + " addr add 10.99.2.3/24 dev orv-sf",
        "ip -n " + servers + " link set orv-sa up", "ip -n " + servers + " link set orv-sf up",
        // A host that forwarded would be a direct path; a new namespace starts without, said anyway.
        "ip netns exec " + servers + " sh -c 'echo 0 > /proc/sys/net/ipv4/ip_forward'",
        "ip -n " + far + " link set lo up",
        "ip -n " + far + " addr add " + kFarAddress + "/24 dev orv-f", "ip -n " + far + " link set orv-f up",
        "ip -n " + far + " route add default via 10.99.2.3"};
    // Stops at the first failing step and returns it with its output, so later steps never run; an
    // empty text means every step passed.
    for (const std::string& step : steps) {
        std::string output;
        if (!run(step, &output))
            return step + ": " + output;
    }
    return {};
}

// An argv prefix: the program and its arguments are appended after the namespace name.
std::vector<std::string> on(const std::string& host)
{
    return {"ip", "netns", "exec", netns(host)};
}

} // namespace siptest::lab
