/*
 * Turns one text command line into a call on the VoiceBox and a one-line reply: "OK", "OK ..." or
 * "ERR ...". execute() splits the line, peels off an optional "chan N" prefix, checks the channel,
 * and looks the first word up in a static table. The table's handlers check the arguments before
 * calling the box. Box methods return an error text, and reply() maps an empty text to "OK".
 * start() hands execute() to the line server as its handler.
 */
#include "standins/qnviccub/control_server.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <vector>

#include "standins/qnviccub/voice_box.h"

namespace linesim {
namespace {

// A command line split into its first word, its other words and the raw text after the first
// word (file names and event texts may hold spaces).
struct Words {
    // Lower-cased, so command names match in any case.
    std::string name;
    std::vector<std::string> args;
    // Trimmed, and empty when the line has one word.
    std::string rest;
};

std::string trim(const std::string& text)
{
    const auto begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos)
        return {};
    return text.substr(begin, text.find_last_not_of(" \t\r\n") - begin + 1);
}

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

Words split(const std::string& line)
{
    Words words;
    // "Ring  555 12" gives name "ring", rest "555 12" and args {"555", "12"}. A blank line gives
    // an empty name.
    const std::string text = trim(line);
    const auto space = text.find_first_of(" \t");
    words.name = lower(text.substr(0, space));
    if (space == std::string::npos)
        return words;
    words.rest = trim(text.substr(space));
    size_t pos = 0;
    while (pos < words.rest.size()) {
        const auto start = words.rest.find_first_not_of(" \t", pos);
        if (start == std::string::npos)
            break;
        const auto end = words.rest.find_first_of(" \t", start);
        words.args.push_back(words.rest.substr(start, end - start));
        pos = end == std::string::npos ? words.rest.size() : end;
    }
    return words;
}

bool toInt(const std::string& text, long& value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    // Accepts only text that strtol consumes to the end: "12" passes, while "12ms" and "" fail.
    // Leading blanks and a sign are taken by strtol.
    value = std::strtol(text.c_str(), &end, 10);
    return *end == '\0';
}

// Text after the first n words of `rest`, spaces inside it kept.
std::string after(const std::string& rest, size_t n)
{
    // after("3 2 hello world", 2) skips two words and gives "hello world". If the text ends within
    // the first n words, the result is empty.
    size_t pos = 0;
    for (size_t i = 0; i < n; ++i) {
        pos = rest.find_first_not_of(" \t", pos);
        pos = pos == std::string::npos ? rest.size() : rest.find_first_of(" \t", pos);
        if (pos == std::string::npos)
            return {};
    }
    return trim(rest.substr(pos));
}

std::string reply(const std::string& error)
{
    // Box methods report success as an empty error text.
    return error.empty() ? "OK" : "ERR " + error;
}

using Handler = std::function<std::string(VoiceBox&, int channel, const Words&)>;

struct Command {
    const char* name;
    const char* usage;
    Handler run;
};

std::string onOff(const Words& w, const char* on, const char* off, const std::function<std::string(bool)>& act)
{
    // Matched case-insensitively and with exactly one argument. act receives true for the first
    // word, such as "up" or "in".
    const std::string arg = w.args.empty() ? std::string() : lower(w.args[0]);
    if (w.args.size() != 1 || (arg != on && arg != off))
        return "ERR usage: " + w.name + " " + on + "|" + off;
    return reply(act(arg == on));
}

std::string noArgs(const Words& w, const std::function<std::string()>& act)
{
    return w.args.empty() ? reply(act()) : "ERR " + w.name + " takes no arguments";
}

std::string policy(VoiceBox& box, int ch, const Words& w)
{
    const std::string kind = w.args.empty() ? std::string() : lower(w.args[0]);
    FarPolicy p;
    // "policy answer" takes an optional delay and otherwise uses the box's default. "policy answer
    // 1500" answers after 1500 ms, while a negative or non-numeric delay is refused. The other
    // kinds take no argument.
    if (kind == "answer" && w.args.size() <= 2) {
        long ms = box.defaultAnswerDelayMs();
        if (w.args.size() == 2 && (!toInt(w.args[1], ms) || ms < 0))
            return "ERR answer delay must be milliseconds";
        p.kind = FarPolicy::Kind::Answer;
        p.answerDelayMs = static_cast<int>(ms);
    } else if (kind == "noanswer" && w.args.size() == 1) {
        p.kind = FarPolicy::Kind::NoAnswer;
    } else if (kind == "busy" && w.args.size() == 1) {
        p.kind = FarPolicy::Kind::Busy;
    } else if (kind == "nodialtone" && w.args.size() == 1) {
        p.kind = FarPolicy::Kind::NoDialTone;
    } else {
        return "ERR usage: policy answer [MS]|noanswer|busy|nodialtone";
    }
    return reply(box.setPolicy(ch, p));
}

std::string rawEvent(VoiceBox& box, int ch, const Words& w)
{
    long type = 0;
    long result = 0;
    if (w.args.size() < 2 || !toInt(w.args[0], type) || !toInt(w.args[1], result))
        return "ERR usage: event TYPE RESULT [TEXT]";
    // The text after the two numbers keeps its spaces: "event 5 0 line busy" passes "line busy".
    return reply(box.rawEvent(ch, static_cast<int32_t>(type), static_cast<int32_t>(result), after(w.rest, 2)));
}

// Declared ahead because the table's "help" entry calls it while help() itself walks the table.
std::string help();

const std::vector<Command>& commands()
{
    // Built once on first use. Its order is the order help lists, and names are matched exactly
    // against the lower-cased word.
    static const std::vector<Command> table{
        {"handset", "handset up|down",
         [](VoiceBox& b, int ch, const Words& w) { return onOff(w, "up", "down", [&](bool up) { return b.handset(ch, up); }); }},
        {"ring", "ring [NUMBER]",
         [](VoiceBox& b, int ch, const Words& w) {
             // The number is the raw rest, so ring takes at most one word. An empty rest rings
             // with no number.
             return w.args.size() > 1 ? "ERR usage: ring [NUMBER]" : reply(b.ring(ch, w.rest));
         }},
        {"ringstop", "ringstop", [](VoiceBox& b, int ch, const Words& w) { return noArgs(w, [&] { return b.ringStop(ch); }); }},
        {"answer", "answer", [](VoiceBox& b, int ch, const Words& w) { return noArgs(w, [&] { return b.farAnswer(ch); }); }},
        {"hangup", "hangup", [](VoiceBox& b, int ch, const Words& w) { return noArgs(w, [&] { return b.farHangup(ch); }); }},
        {"dtmf", "dtmf DIGITS",
         [](VoiceBox& b, int ch, const Words& w) {
             // Exactly one word of digits is passed; the box judges which characters it accepts.
             return w.args.size() != 1 ? "ERR usage: dtmf DIGITS" : reply(b.farDtmf(ch, w.args[0]));
         }},
        {"mic", "mic in|out",
         [](VoiceBox& b, int ch, const Words& w) { return onOff(w, "in", "out", [&](bool in) { return b.microphone(ch, in); }); }},
        {"linedrop", "linedrop", [](VoiceBox& b, int ch, const Words& w) { return noArgs(w, [&] { return b.lineDrop(ch); }); }},
        {"unplug", "unplug", [](VoiceBox& b, int ch, const Words& w) { return noArgs(w, [&] { return b.unplug(ch); }); }},
        {"event", "event TYPE RESULT [TEXT]", rawEvent},
        {"policy", "policy answer [MS]|noanswer|busy|nodialtone", policy},
        {"audio", "audio FILE|none", [](VoiceBox& b, int ch, const Words& w) { return reply(b.setFarAudio(ch, w.rest)); }},
        {"status", "status",
         [](VoiceBox& b, int ch, const Words& w) {
             // Succeeds with the box's status text after "OK ".
             return w.args.empty() ? "OK " + b.status(ch) : "ERR status takes no arguments";
         }},
        {"help", "help", [](VoiceBox&, int, const Words&) { return help(); }},
    };
    return table;
}

std::string help()
{
    // Lists the "chan N" prefix first, then each usage in table order, separated by " | ".
    std::string text = "OK [chan N]";
    for (const Command& c : commands())
        text += std::string(" | ") + c.usage;
    return text;
}

}  // namespace

ControlServer::ControlServer(VoiceBox& box) : box_(box) {}

bool ControlServer::start(int port, std::string& error)
{
    return server_.start(port, [this](const std::string& line) { return execute(line); }, error);
}

void ControlServer::stop()
{
    server_.stop();
}

std::string ControlServer::execute(const std::string& line)
{
    // A blank line gives an empty reply, not an error.
    Words words = split(line);
    if (words.name.empty())
        return {};
    int channel = 0;
    // "chan N COMMAND" aims a command at another channel of a multi-channel box.
    if (words.name == "chan") {
        // Any integer passes here, negatives included; validChannel then decides.
        long n = -1;
        if (words.args.empty() || !toInt(words.args[0], n))
            return "ERR usage: chan N COMMAND";
        channel = static_cast<int>(n);
        // "chan 2 ring 555" gives channel 2, name "ring" and rest "555". A second "chan" is not
        // peeled off and ends as an unknown command.
        words = split(after(words.rest, 1));
        if (words.name.empty())
            return "ERR usage: chan N COMMAND";
    }
    // Checked before the lookup, so an unknown command on a bad channel reports the channel.
    if (!box_.validChannel(channel))
        return "ERR no such channel";
    for (const Command& c : commands()) {
        if (words.name == c.name)
            return c.run(box_, channel, words);
    }
    // The name in this message is the lower-cased one.
    return "ERR unknown command: " + words.name;
}

}  // namespace linesim
