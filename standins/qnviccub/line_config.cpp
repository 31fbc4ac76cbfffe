/*
 * Parses the box's settings file line by line into a LineConfig. It starts from the defaults and
 * overrides only keys whose values parse and pass their range checks, then fits the serial list to
 * the channel count. Comment lines (# or ;), section headers ([...]) and lines without '=' are
 * skipped. Keys are matched without regard to case, while values keep their case. controlPort lets
 * the environment variable take precedence over the file's port.
 */
#include "standins/qnviccub/line_config.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace linesim {
namespace {

std::string trim(const std::string& text)
{
    auto begin = std::find_if_not(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c); });
    auto end = std::find_if_not(text.rbegin(), text.rend(), [](unsigned char c) { return std::isspace(c); }).base();
    return begin < end ? std::string(begin, end) : std::string();
}

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

bool parseInt(const std::string& text, long& value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    // Base 0 accepts decimal, 0x-prefixed hex and 0-prefixed octal, so "0x800" and "2048" give the
    // same number and "010" gives 8. Any trailing character rejects the whole value.
    value = std::strtol(text.c_str(), &end, 0);
    return end && *end == '\0';
}

bool parseSwitch(const std::string& text, bool fallback)
{
    // Words outside both lists keep the previous setting instead of switching it off.
    const std::string v = lower(text);
    if (v == "1" || v == "yes" || v == "true" || v == "on")
        return true;
    if (v == "0" || v == "no" || v == "false" || v == "off")
        return false;
    return fallback;
}

// Items that fail to parse are skipped, so "10001, x, 10003" yields two serials and therefore,
// without a channels key, two channels.
std::vector<int32_t> parseSerials(const std::string& text)
{
    std::vector<int32_t> serials;
    std::string item;
    std::istringstream in(text);
    while (std::getline(in, item, ',')) {
        long value = 0;
        if (parseInt(trim(item), value))
            serials.push_back(static_cast<int32_t>(value));
    }
    return serials;
}

bool validPort(long port)
{
    return port > 0 && port < 65536;
}

}  // namespace

LineConfig loadLineConfig(const std::string& path)
{
    LineConfig config;
    std::ifstream in(path);
    if (!in)
        return config;

    long channels = -1;
    std::vector<int32_t> serials;
    std::string line;
    while (std::getline(in, line)) {
        line = trim(line);
        if (line.empty() || line[0] == '#' || line[0] == ';' || line[0] == '[')
            continue;
        const auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = lower(trim(line.substr(0, eq)));
        const std::string value = trim(line.substr(eq + 1));
        long number = 0;
        if (key == "plugged")
            config.plugged = parseSwitch(value, config.plugged);
        else if (key == "channels" && parseInt(value, number))
            channels = number;
        else if (key == "serials")
            serials = parseSerials(value);
        else if (key == "capabilities" && parseInt(value, number))
            config.capabilities = static_cast<int32_t>(number);
        else if (key == "port" && parseInt(value, number) && validPort(number))
            config.port = static_cast<int>(number);
        else if (key == "answer_delay_ms" && parseInt(value, number) && number >= 0)
            config.answerDelayMs = static_cast<int>(number);
    }

    // A box has at least one channel; serials the file does not list continue from the last one.
    if (channels < 1)
        channels = serials.empty() ? 1 : static_cast<long>(serials.size());
    // A file asking for more than 64 channels is capped at 64.
    channels = std::min<long>(channels, 64);
    if (serials.empty())
        serials.push_back(10001);
    // Example: channels = 4 with serials = 20001 gives 20001, 20002, 20003, 20004. When more
    // serials are listed than channels, the resize below drops the extra ones.
    while (static_cast<long>(serials.size()) < channels)
        serials.push_back(serials.back() + 1);
    serials.resize(static_cast<size_t>(channels));
    config.serials = serials;
    return config;
}

int controlPort(const LineConfig& config)
{
    const char* env = std::getenv(kPortVariable);
    // A variable that is set but not a valid port gives 0, meaning no control socket, rather than
    // falling back to the file's port. An empty variable counts as unset.
    if (env && *env) {
        long port = 0;
        if (parseInt(trim(env), port) && validPort(port))
            return static_cast<int>(port);
        return 0;
    }
    return config.port;
}

}  // namespace linesim
