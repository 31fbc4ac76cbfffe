#include "script_file.h"

#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace standin {

namespace {

std::string trimmed(const std::string& s)
{
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    const auto last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

// Accepts a number followed by nothing or by a space, so "40000010 network down" gives 40000010,
// while "12x" is rejected and value is left as it was.
bool toInt(const std::string& text, int* value)
{
    const std::string t = trimmed(text);
    if (t.empty())
        return false;
    char* end = nullptr;
    const long v = std::strtol(t.c_str(), &end, 10);
    if (*end != '\0' && *end != ' ')
        return false;
    *value = static_cast<int>(v);
    return true;
}

} // namespace

std::string ScriptFile::libraryFolder()
{
    Dl_info info{};
    // dladdr on one of its own functions gives the path of the library holding it: "lib/libmsc.so"
    // gives "lib/". Without a path, it falls back to the current folder.
    if (dladdr(reinterpret_cast<void*>(&ScriptFile::libraryFolder), &info) == 0 || !info.dli_fname)
        return "./";
    const std::string path = info.dli_fname;
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

void ScriptFile::reload(const std::string& name)
{
    std::ifstream in(libraryFolder() + name + "-script.txt", std::ios::binary);
    std::stringstream all;
    if (in)
        all << in.rdbuf();
    std::string content = all.str();
    // An unchanged script keeps its counters. The empty key marks that parsing happened, so a
    // missing or empty file is parsed once too.
    if (content == mContent && !mValues.empty())
        return;
    counters = AnswerCounters{};
    mContent = std::move(content);
    mValues.clear();
    std::istringstream lines(mContent);
    std::string line;
    while (std::getline(lines, line)) {
        const std::string t = trimmed(line);
        if (t.empty() || t[0] == '#')
            continue;
        const auto eq = t.find('=');
        if (eq == std::string::npos)
            continue;
        // emplace keeps the first of duplicate keys.
        mValues.emplace(trimmed(t.substr(0, eq)), trimmed(t.substr(eq + 1)));
    }
    mValues.emplace("", ""); // marks the script as read, even an empty one
}

int ScriptFile::listValue(const std::string& key, int n, int fallback) const
{
    const auto found = mValues.find(key);
    if (found == mValues.end())
        return fallback;
    const std::vector<std::string> items = splitPieces(found->second, ',');
    if (items.empty())
        return fallback;
    int value = fallback;
    // An index past the end takes the last entry: with "0, 23108", n 0 gives 0 and every later n
    // gives 23108. An entry that is not a number gives fallback.
    toInt(items[static_cast<size_t>(n) < items.size() ? static_cast<size_t>(n) : items.size() - 1], &value);
    return value;
}

int ScriptFile::intValue(const std::string& key, int fallback) const
{
    return listValue(key, 0, fallback);
}

int ScriptFile::writeCode(int n, std::string* text) const
{
    const auto found = mValues.find("write." + std::to_string(n));
    if (found == mValues.end())
        return 0;
    int code = 0;
    toInt(found->second, &code);
    if (text) {
        // The text is whatever follows the first space after the code, trimmed.
        const auto blank = found->second.find(' ');
        *text = blank == std::string::npos ? std::string() : trimmed(found->second.substr(blank + 1));
    }
    return code;
}

std::string ScriptFile::sessionText(int n) const
{
    const auto found = mValues.find("text." + std::to_string(n));
    return found == mValues.end() ? std::string() : found->second;
}

double meanMagnitude(const void* audio, unsigned int bytes)
{
    const unsigned int samples = bytes / 2;
    if (!audio || samples == 0)
        return 0.0;
    // Little-endian samples, as on every host we build for; whole numbers in a plain loop, so
    // the compiler sums many samples at a time.
    const auto* p = static_cast<const int16_t*>(audio);
    std::int64_t sum = 0;
    for (unsigned int i = 0; i < samples; ++i) {
        // Widened to 32 bits so the magnitude of -32768 fits; an odd trailing byte is left out.
        const std::int32_t s = p[i];
        sum += s < 0 ? -s : s;
    }
    return static_cast<double>(sum) / samples;
}

void copyOut(const std::string& text, char* buffer, unsigned int capacity)
{
    if (!buffer || capacity == 0)
        return;
    size_t n = text.size() < capacity - 1 ? text.size() : capacity - 1;
    // If the cut lands on a continuation byte, it steps back to before that character's lead byte:
    // a two-byte character in a 2-byte buffer comes out empty.
    while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n; // never end inside a UTF-8 character
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

std::string parameter(const std::string& params, const std::string& name)
{
    for (const std::string& part : splitPieces(params, ',')) {
        const auto eq = part.find('=');
        // The first part with the name wins.
        if (eq != std::string::npos && trimmed(part.substr(0, eq)) == name)
            return trimmed(part.substr(eq + 1));
    }
    return {};
}

std::vector<std::string> splitPieces(const std::string& text, char sep)
{
    std::vector<std::string> pieces;
    std::string piece;
    std::istringstream in(text);
    while (std::getline(in, piece, sep)) {
        piece = trimmed(piece);
        if (!piece.empty())
            pieces.push_back(piece);
    }
    return pieces;
}

} // namespace standin
