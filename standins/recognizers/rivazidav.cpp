// Stand-in for the Aliyun recogniser helper libraries (built as version 1.0 and 2.0): login,
// sessions and audio writes. The real helpers post their results to a window; with no window
// given, this one appends them to the recogniser log named at login, which is where a person
// or a test reads them. Answers come from <name>-script.txt beside it (see README.md).
#include "listening_session.h"
#include "script_file.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#define ALI_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr int kOk = 0;
constexpr int kNotLoggedIn = 40000001;
constexpr int kNoSession = 40000002;
constexpr unsigned int kSessionIdBytes = 20;
constexpr unsigned int kErrorTextBytes = 512;

// Shared by every export under lock; reported records which session ids have had their result
// logged, so each is logged at most once.
struct Helper {
    std::mutex lock;
    standin::ScriptFile script;
    bool loggedIn = false;
    int minWaitMs = 800;
    std::string logPath;
    std::map<std::string, std::unique_ptr<standin::ListeningSession>> sessions;
    std::map<std::string, bool> reported;
};

Helper& helper()
{
    static Helper* h = new Helper;
    return *h;
}

// Opens the log in append mode for each line; with no log named at login nothing is written.
void logLine(const Helper& h, const std::string& line)
{
    if (h.logPath.empty())
        return;
    std::ofstream out(h.logPath, std::ios::app | std::ios::binary);
    out << line << "\n";
}

// Where the results of a finished utterance go: one line per session that heard speech.
void reportResult(Helper& h, const std::string& id)
{
    const auto found = h.sessions.find(id);
    // Skips unknown sessions, ones already reported and ones that heard no speech. The line holds
    // all pieces joined, whether or not any were fetched.
    if (found == h.sessions.end() || h.reported[id] || !found->second->heardSpeech())
        return;
    h.reported[id] = true;
    logLine(h, "result " + id + " " + found->second->wholeText());
}

// Splits at '|' and, unlike splitPieces, keeps empty and untrimmed fields so positions stay fixed:
// "1|500||log.txt" gives four fields.
std::vector<std::string> fields(const std::string& text)
{
    std::vector<std::string> out;
    size_t from = 0;
    for (;;) {
        const auto bar = text.find('|', from);
        out.push_back(text.substr(from, bar == std::string::npos ? std::string::npos : bar - from));
        if (bar == std::string::npos)
            return out;
        from = bar + 1;
    }
}

} // namespace

ALI_EXPORT int AliyunLogin(const char* keyId, const char* keySecret, const char* params)
{
    Helper& h = helper();
    std::lock_guard<std::mutex> guard(h.lock);
    h.script.reload(ORV_HELPER_NAME);
    // wait-finish | minimum wait | window | recogniser log | 16 kHz
    const std::vector<std::string> p = fields(params ? params : "");
    if (p.size() > 1 && !p[1].empty())
        h.minWaitMs = std::atoi(p[1].c_str());
    if (p.size() > 3 && !p[3].empty())
        h.logPath = p[3][0] == '/' ? p[3] : standin::ScriptFile::libraryFolder() + p[3];
    const int result = h.script.listValue("login", h.script.counters.logins++, kOk);
    logLine(h, "login " + std::string(keyId ? keyId : "") + " result " + std::to_string(result));
    // Code 3 counts as a login as well as 0, and is still returned to the caller.
    if (result == kOk || result == 3)
        h.loggedIn = true;
    return result;
}

ALI_EXPORT int AliyunLogout()
{
    Helper& h = helper();
    std::lock_guard<std::mutex> guard(h.lock);
    // Logs the result of every session that heard speech before dropping them all; the logout
    // holds whatever the scripted code.
    for (const auto& session : h.sessions)
        reportResult(h, session.first);
    h.sessions.clear();
    h.loggedIn = false;
    logLine(h, "logout");
    return h.script.intValue("logout", kOk);
}

ALI_EXPORT int ASRSessionBegin(const char* params, int* errorCode, char* sessionId)
{
    Helper& h = helper();
    std::lock_guard<std::mutex> guard(h.lock);
    // The begin list is read at the count of sessions begun so far, which a failure does not
    // advance.
    int error = h.loggedIn ? h.script.listValue("begin", h.script.counters.sessionsBegun, kOk) : kNotLoggedIn;
    if (errorCode)
        *errorCode = error;
    if (error != kOk) {
        standin::copyOut("", sessionId, kSessionIdBytes);
        return error;
    }
    const int index = ++h.script.counters.sessionsBegun;
    const std::string id = "ali-" + std::to_string(index);
    // The minimum wait from login becomes the session's end-of-speech time; the rate is always
    // 16000.
    h.sessions[id] = std::make_unique<standin::ListeningSession>(h.script.sessionText(index), 16000, h.minWaitMs);
    standin::copyOut(id, sessionId, kSessionIdBytes);
    logLine(h, "begin " + id + " " + std::string(params ? params : ""));
    return kOk;
}

ALI_EXPORT int ASRAudioWrite(const char* sessionId, const void* audio, int length, int audioStatus,
                             int* endpointStatus, int* resultStatus, char* errorText)
{
    Helper& h = helper();
    std::lock_guard<std::mutex> guard(h.lock);
    // Cleared first so a successful call leaves no earlier error text behind.
    standin::copyOut("", errorText, kErrorTextBytes);
    const auto found = sessionId ? h.sessions.find(sessionId) : h.sessions.end();
    if (found == h.sessions.end()) {
        standin::copyOut("no such session", errorText, kErrorTextBytes);
        return kNoSession;
    }
    std::string text;
    // "write.3 = 40000010 network down" fails the third write with that code and "network down" as
    // the error text; the number is used up even then.
    const int scripted = h.script.writeCode(++h.script.counters.writes, &text);
    if (scripted != kOk) {
        standin::copyOut(text, errorText, kErrorTextBytes);
        return scripted;
    }
    // A null buffer or a length of 0 or less counts as no bytes.
    found->second->write(audio, audio && length > 0 ? static_cast<unsigned int>(length) : 0, audioStatus == 4);
    if (endpointStatus)
        *endpointStatus = found->second->endpointStatus();
    if (resultStatus)
        *resultStatus = found->second->resultStatus();
    // The last audio logs the result at once, so a later session end does not log it again.
    if (audioStatus == 4)
        reportResult(h, found->first);
    return kOk;
}

ALI_EXPORT int ASRSessionEnd(const char* sessionId, const char* hints)
{
    Helper& h = helper();
    std::lock_guard<std::mutex> guard(h.lock);
    if (!sessionId || !h.sessions.count(sessionId))
        return kNoSession;
    // Reported before erasing, since reportResult looks the session up.
    reportResult(h, sessionId);
    h.sessions.erase(sessionId);
    logLine(h, "end " + std::string(sessionId));
    return h.script.intValue("end", kOk);
}
