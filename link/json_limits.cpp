/*
 * Checks JSON from clients with a depth scan before nlohmann parses it, so that both too-deep text
 * and malformed text come back as a discarded value instead of an exception.
 */
#include "link/json_limits.h"

bool withinJsonDepth(std::string_view text, int maxDepth)
{
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            break;
        case '[':
        case '{':
            // With maxDepth 32, the 33rd unclosed bracket returns false at once and the rest of
            // the text is not read.
            if (++depth > maxDepth)
                return false;
            break;
        case ']':
        case '}':
            // Stray closers never push depth below zero, so they cannot buy extra depth later.
            if (depth > 0)
                --depth;
            break;
        default:
            break;
        }
    }
    return true;
}

nlohmann::json parseOutsideJson(std::string_view text)
{
    if (!withinJsonDepth(text))
        return nlohmann::json(nlohmann::json::value_t::discarded);
    return nlohmann::json::parse(text, nullptr, false);
}

nlohmann::ordered_json parseOutsideOrderedJson(std::string_view text)
{
    if (!withinJsonDepth(text))
        return nlohmann::ordered_json(nlohmann::ordered_json::value_t::discarded);
    return nlohmann::ordered_json::parse(text, nullptr, false);
}
