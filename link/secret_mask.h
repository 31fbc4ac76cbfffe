#pragma once
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

// Keys whose values are secrets wherever they appear: passwords, keys, secrets and tokens.
bool isSecretKey(const QString& key);

// Replaces the value of every secret key, at any depth, by "******"; returns how many it masked.
// The value must come from a depth-limited parse.
int maskSecretValues(nlohmann::ordered_json& value);

// A received message as the log may show it. Secrets are found by key after the text is parsed,
// whatever escaping or spacing the sender used; a message with no secret is returned as it came.
// A message that does not parse is not shown at all (nullopt): a secret cut off from its key by
// a read boundary cannot be recognised.
std::optional<QString> maskSecrets(const QString& text);

// What the log shows of a secret: its length only.
QString maskedLength(const QString& secret);
