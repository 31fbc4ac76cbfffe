#pragma once
#include <nlohmann/json.hpp>
#include <string_view>

// Everything a client may send is shallow: the envelope, a body, a settings object inside it.
// Deeper text is refused before anything recursive (copying, serialising, masking) sees it.
constexpr int kMaxJsonDepth = 32;

// True when no array or object in the text is nested deeper than maxDepth. Scans the text once,
// without recursion, and stops at the first level too deep; strings are skipped as strings.
bool withinJsonDepth(std::string_view text, int maxDepth = kMaxJsonDepth);

// Parses text from outside; invalid or too deep text gives a discarded value.
nlohmann::json parseOutsideJson(std::string_view text);
nlohmann::ordered_json parseOutsideOrderedJson(std::string_view text);
