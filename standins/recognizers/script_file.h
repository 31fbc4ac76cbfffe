#pragma once
// The small script beside a recogniser stand-in that says what it answers: login and session
// results, failing writes, and the text each session recognises. Plain C++, no Qt.

#include <map>
#include <string>
#include <vector>

namespace standin {

// What a stand-in has answered since its script was read; the script's lists are indexed by it.
struct AnswerCounters {
    int logins = 0;
    int sessionsBegun = 0;
    int writes = 0;
};

class ScriptFile {
public:
    // Reads "<folder of this library>/<name>-script.txt". When its content differs from what was
    // read before, the answer counters start again.
    void reload(const std::string& name);
    AnswerCounters counters;

    // The n-th value (0-based) of a comma-separated list key; the last one repeats, and a
    // missing key gives fallback.
    int listValue(const std::string& key, int n, int fallback) const;
    int intValue(const std::string& key, int fallback) const;
    // "write.N = CODE [text]": the code of the n-th write (1-based), 0 when not scripted.
    int writeCode(int n, std::string* text = nullptr) const;
    // "text.N = ...": what session n (1-based) recognises; empty when not scripted.
    std::string sessionText(int n) const;

    // Folder of the library this code is linked into, with a trailing "/".
    static std::string libraryFolder();

private:
    std::string mContent;
    std::map<std::string, std::string> mValues;
};

// Mean magnitude of little-endian 16-bit samples; what the stand-ins call speech is above
// kSpeechLevel.
double meanMagnitude(const void* audio, unsigned int bytes);
inline constexpr double kSpeechLevel = 300.0;

// Copies text into an output buffer of capacity bytes, NUL-terminated, cut on a UTF-8
// character boundary.
void copyOut(const std::string& text, char* buffer, unsigned int capacity);

// The value of "name = value" in a "a = b, c = d" parameter string; empty when absent.
std::string parameter(const std::string& params, const std::string& name);

// Splits at sep, keeping empty pieces out.
std::vector<std::string> splitPieces(const std::string& text, char sep);

} // namespace standin
