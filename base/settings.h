#pragma once
#include <QHash>
#include <QList>
#include <QString>
#include <QVariant>
#include <optional>
#include <utility>

// Key/value pairs as read from config.ini: keys compare with case, first line of a key wins.
using ConfigPairs = QList<std::pair<QString, QVariant>>;

// Reads config.ini: split at "=", key before the first, value up to the second,
// "#" lines are comments, nothing is trimmed. A missing file gives no pairs.
ConfigPairs LoadConfig(const QString& path);
// The same rules over text already in memory.
ConfigPairs parseConfigText(const QString& text);

// The settings dictionary: keys compare without regard to case, insertion order is kept,
// values stay as given (text from the file, JSON values from a request) until applied.
class Settings {
public:
    void set(const QString& key, const QVariant& value);
    bool contains(const QString& key) const;
    QVariant value(const QString& key) const;
    // Pairs in the order their keys were first added, with the spelling first used.
    ConfigPairs pairs() const;
    int size() const { return static_cast<int>(mKeys.size()); }

    void MergeSettings(const ConfigPairs& pairs);

private:
    QList<QString> mKeys;
    QHash<QString, QVariant> mValues; // by lower-case key
};

// Conversions used when settings and request fields are applied. Empty optional: the value
// does not convert (the working value is then left as it is).
std::optional<int> settingToInt(const QVariant& v);
std::optional<bool> settingToBool(const QVariant& v);
std::optional<float> settingToFloat(const QVariant& v);
QString settingToText(const QVariant& v);
