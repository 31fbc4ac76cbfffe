#pragma once
#include <QString>

// A message text as it may be written to the log: the values of keys that name a password, a
// secret or a token are replaced by "******".
QString maskSecrets(const QString& text);
