/*
 * Reads config.ini into ordered key/value pairs and keeps the settings dictionary that those pairs
 * and request fields are merged into. parseConfigText keeps the first line for each exact key.
 * Settings then folds keys to lower case for lookup, while mKeys remembers the order and the first
 * spelling. The settingTo functions turn a stored QVariant into a typed value, or into an empty
 * optional when it does not convert.
 */
#include "base/settings.h"

#include "base/text_codec.h"
#include "base/text_lines.h"

#include <QFile>
#include <QSet>
#include <cmath>

ConfigPairs parseConfigText(const QString& text)
{
    ConfigPairs pairs;
    QSet<QString> seen;
    const QStringList lines = splitTextLines(text);
    for (const QString& line : lines) {
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        // The split is made at every "=", so "a=b=c" gives the value "b" and drops the rest, and
        // "a=" gives an empty value.
        const QStringList parts = line.split(QLatin1Char('='));
        if (parts.size() < 2)
            continue;
        const QString& key = parts[0];
        if (seen.contains(key))
            continue;
        seen.insert(key);
        pairs.append({key, QVariant(parts[1])});
    }
    return pairs;
}

ConfigPairs LoadConfig(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return parseConfigText(decodeIncoming(file.readAll()));
}

void Settings::set(const QString& key, const QVariant& value)
{
    const QString folded = key.toLower();
    // mKeys gains a key only when its lower-case form is new, so setting "Port" after "port"
    // changes the value but keeps the spelling "port".
    if (!mValues.contains(folded))
        mKeys.append(key);
    mValues.insert(folded, value);
}

bool Settings::contains(const QString& key) const
{
    return mValues.contains(key.toLower());
}

QVariant Settings::value(const QString& key) const
{
    return mValues.value(key.toLower());
}

ConfigPairs Settings::pairs() const
{
    ConfigPairs out;
    out.reserve(mKeys.size());
    for (const QString& key : mKeys)
        out.append({key, mValues.value(key.toLower())});
    return out;
}

void Settings::MergeSettings(const ConfigPairs& pairs)
{
    for (const auto& [key, value] : pairs)
        set(key, value);
}

namespace {

// A fraction rounds to the nearest whole number; one that rounds outside int is no int.
std::optional<int> roundedInt(double d)
{
    // The bounds stop lround from overflowing: -2147483648.4 still rounds to INT32_MIN, but
    // -2147483648.5 is rejected.
    if (!std::isfinite(d) || d <= INT32_MIN - 0.5 || d >= INT32_MAX + 0.5)
        return std::nullopt;
    return static_cast<int>(std::lround(d));
}

} // namespace

std::optional<int> settingToInt(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::Bool:
        // true becomes -1, not 1.
        return v.toBool() ? -1 : 0;
    case QMetaType::UInt:
    case QMetaType::ULongLong: {
        const qulonglong n = v.toULongLong();
        if (n > static_cast<qulonglong>(INT32_MAX))
            return std::nullopt;
        return static_cast<int>(n);
    }
    case QMetaType::Int:
    case QMetaType::LongLong: {
        const qlonglong n = v.toLongLong();
        if (n < INT32_MIN || n > INT32_MAX)
            return std::nullopt;
        return static_cast<int>(n);
    }
    case QMetaType::Double:
        return roundedInt(v.toDouble());
    default:
        break;
    }
    const QString text = v.toString().trimmed();
    bool ok = false;
    const int n = text.toInt(&ok);
    if (ok)
        return n;
    // Text such as "2.6" fails toInt and is rounded as a number instead, giving 3; lround rounds
    // halves away from zero.
    const double d = text.toDouble(&ok);
    if (!ok)
        return std::nullopt;
    return roundedInt(d);
}

std::optional<bool> settingToBool(const QVariant& v)
{
    if (v.typeId() == QMetaType::Bool)
        return v.toBool();
    const QString text = v.toString().trimmed();
    if (text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
        return true;
    if (text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
        return false;
    bool ok = false;
    const double d = text.toDouble(&ok);
    // Any number other than zero counts as true, so "0.0" is false and "2" is true.
    if (ok)
        return d != 0.0;
    return std::nullopt;
}

std::optional<float> settingToFloat(const QVariant& v)
{
    bool ok = false;
    // Conversion goes through text, so a Bool variant, whose text is "true" or "false", gives no
    // float.
    const double d = v.toString().trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(d))
        return std::nullopt;
    return static_cast<float>(d);
}

QString settingToText(const QVariant& v)
{
    if (v.typeId() == QMetaType::Bool)
        return v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    return v.toString();
}
