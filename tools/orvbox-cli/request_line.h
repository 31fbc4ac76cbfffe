#pragma once
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>
#include <optional>

// "route key=value ..." as a request message with the given id. Values that read as numbers,
// true or false are sent as such, a JSON object or array as JSON; everything else as text. A value may be written in double
// quotes to keep spaces. Empty: nothing to send.
std::optional<nlohmann::json> parseRequestLine(const QString& line, int id);
// The same from words already split (command-line arguments).
std::optional<nlohmann::json> parseRequestWords(const QStringList& words, int id);
