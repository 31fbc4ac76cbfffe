#pragma once
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

// "route key=value ..." as a request message with the given id. Values that read as numbers,
// true or false are sent as such; everything else as text. A value may be written in double
// quotes to keep spaces. Empty: nothing to send.
std::optional<nlohmann::json> parseRequestLine(const QString& line, int id);
