// Stand-in for the iFlytek recogniser library: login, sessions, audio writes with endpoint and
// result statuses, results and the grammar compiler. What it recognises comes from
// msc-script.txt beside it (see README.md).
#include "listening_session.h"
#include "script_file.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#define MSC_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr int kOk = 0;
constexpr int kInvalidHandle = 10108;
constexpr int kNotLoggedIn = 10132;
constexpr int kInvalidParameter = 10106;
constexpr int kGrammarUnknown = 23108;

// State shared by every export, each of which takes lock first; sessions are keyed by the id
// string handed to the caller.
struct Engine {
    std::mutex lock;
    standin::ScriptFile script;
    bool loggedIn = false;
    std::set<std::string> grammars;
    std::map<std::string, std::unique_ptr<standin::ListeningSession>> sessions;
    std::string lastResult; // kept until the next fetch, as the vendor's buffer is
    std::string lastSessionId;
};

Engine& engine()
{
    static Engine* e = new Engine; // the library is never unloaded under its callers
    return *e;
}

// An empty or non-numeric text, or one out of int range, gives fallback; a leading number is kept,
// so "12abc" gives 12.
int toInt(const std::string& text, int fallback)
{
    try {
        return text.empty() ? fallback : std::stoi(text);
    } catch (...) {
        return fallback;
    }
}

} // namespace

MSC_EXPORT int MSPLogin(const char* user, const char* password, const char* params)
{
    Engine& e = engine();
    std::lock_guard<std::mutex> guard(e.lock);
    // Rereads the script on each login; the counters start again only when its content has
    // changed.
    e.script.reload("msc");
    // The n-th login takes the n-th entry of the login list: with "login = 10132, 0" the first
    // login fails and every later one succeeds.
    const int result = e.script.listValue("login", e.script.counters.logins++, kOk);
    if (result == kOk)
        e.loggedIn = true;
    return result;
}

MSC_EXPORT int MSPLogout()
{
    Engine& e = engine();
    std::lock_guard<std::mutex> guard(e.lock);
    if (!e.loggedIn)
        return kNotLoggedIn;
    const int result = e.script.intValue("logout", kOk);
    // A scripted logout error leaves the login and its sessions in place.
    if (result == kOk) {
        e.loggedIn = false;
        e.sessions.clear();
    }
    return result;
}

MSC_EXPORT const char* QISRSessionBegin(const char* grammarList, const char* params, int* errorCode)
{
    Engine& e = engine();
    std::lock_guard<std::mutex> guard(e.lock);
    int error = kOk;
    const std::string p = params ? params : "";
    const std::string grammar = standin::parameter(p, "local_grammar");
    // Checks in order: login, params present, a named local_grammar built earlier by
    // QISRBuildGrammar, then the scripted begin list. That list is read at the count of sessions
    // begun so far, which a failure does not advance, so a retry reads the same entry.
    if (!e.loggedIn)
        error = kNotLoggedIn;
    else if (!params)
        error = kInvalidParameter;
    else if (!grammar.empty() && !e.grammars.count(grammar))
        error = kGrammarUnknown;
    else
        error = e.script.listValue("begin", e.script.counters.sessionsBegun, kOk);
    if (errorCode)
        *errorCode = error;
    if (error != kOk)
        return nullptr;
    // Session numbers start at 1: the first session gets id xfsession-1 and the script's text.1.
    const int index = ++e.script.counters.sessionsBegun;
    e.lastSessionId = "xfsession-" + std::to_string(index);
    // An absent or non-numeric sample_rate gives 16000; an absent vad_eos gives 0, so only the
    // last-audio mark ends speech.
    e.sessions[e.lastSessionId] = std::make_unique<standin::ListeningSession>(
        e.script.sessionText(index), toInt(standin::parameter(p, "sample_rate"), 16000),
        toInt(standin::parameter(p, "vad_eos"), 0));
    // The pointer stays valid until the next successful begin replaces lastSessionId.
    return e.lastSessionId.c_str();
}

MSC_EXPORT int QISRAudioWrite(const char* sessionId, const void* audio, unsigned int length, int audioStatus,
                              int* endpointStatus, int* resultStatus)
{
    Engine& e = engine();
    std::lock_guard<std::mutex> guard(e.lock);
    const auto found = sessionId ? e.sessions.find(sessionId) : e.sessions.end();
    if (found == e.sessions.end())
        return kInvalidHandle;
    // Write numbers run across all sessions; a scripted failure still uses up its number and keeps
    // the audio from the session.
    const int scripted = e.script.writeCode(++e.script.counters.writes);
    if (scripted != kOk)
        return scripted;
    standin::ListeningSession& session = *found->second;
    // Audio status 4 marks the last audio; a null buffer counts as no bytes.
    session.write(audio, audio ? length : 0, audioStatus == 4);
    if (endpointStatus)
        *endpointStatus = session.endpointStatus();
    if (resultStatus)
        *resultStatus = session.resultStatus();
    return kOk;
}

MSC_EXPORT const char* QISRGetResult(const char* sessionId, int* resultStatus, int waitTime, int* errorCode)
{
    Engine& e = engine();
    std::lock_guard<std::mutex> guard(e.lock);
    const auto found = sessionId ? e.sessions.find(sessionId) : e.sessions.end();
    if (found == e.sessions.end()) {
        if (errorCode)
            *errorCode = kInvalidHandle;
        return nullptr;
    }
    const int error = e.script.intValue("fetch", kOk);
    if (errorCode)
        *errorCode = error;
    if (error != kOk)
        return nullptr;
    // takePiece gives empty text until speech has ended, and empty text goes out as a null
    // pointer; once the last piece is taken the status reads complete.
    e.lastResult = found->second->takePiece();
    if (resultStatus)
        *resultStatus = found->second->resultStatus();
    return e.lastResult.empty() ? nullptr : e.lastResult.c_str();
}

MSC_EXPORT int QISRSessionEnd(const char* sessionId, const char* hints)
{
    Engine& e = engine();
    std::lock_guard<std::mutex> guard(e.lock);
    // The session is dropped before the scripted end code is read, so it is gone even when that
    // code is an error.
    if (!sessionId || e.sessions.erase(sessionId) == 0)
        return kInvalidHandle;
    return e.script.intValue("end", kOk);
}

// The grammar compiler: accepts a BNF grammar that names itself ("!grammar name;") and returns
// that name as the grammar id.
MSC_EXPORT int QISRBuildGrammar(const char* grammar, unsigned int length, const char* buildPath, char* grammarId,
                                unsigned int grammarIdBytes)
{
    Engine& e = engine();
    std::lock_guard<std::mutex> guard(e.lock);
    if (!e.loggedIn)
        return kNotLoggedIn;
    const std::string text = grammar ? std::string(grammar, strnlen(grammar, length)) : std::string();
    const auto start = text.find("!grammar ");
    const auto end = start == std::string::npos ? start : text.find(';', start);
    // The text, cut at length or at its first NUL, must start with the BNF header and hold
    // "!grammar " with a later ';', and a build path must be given.
    if (text.rfind("#BNF+IAT 1.0;", 0) != 0 || end == std::string::npos || !buildPath || !*buildPath)
        return kInvalidParameter;
    const int result = e.script.intValue("grammar", kOk);
    if (result != kOk)
        return result;
    // Skips the 9 characters of "!grammar ": "!grammar call;" gives the id "call", which later
    // session begins may name as local_grammar.
    const std::string id = text.substr(start + 9, end - start - 9);
    e.grammars.insert(id);
    standin::copyOut(id, grammarId, grammarIdBytes);
    return kOk;
}
