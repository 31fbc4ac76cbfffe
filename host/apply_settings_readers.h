#pragma once
#include "base/settings.h"

#include <QString>

// Readers shared by the parts of ApplySettings. Each reads one key into a working value and
// reports whether it did; an absent key or a value that does not convert leaves it as it is.

inline bool readInt(const Settings& s, const QString& key, int& out)
{
    if (!s.contains(key))
        return false;
    const auto v = settingToInt(s.value(key));
    if (v)
        out = *v;
    return v.has_value();
}

inline bool readBool(const Settings& s, const QString& key, bool& out)
{
    if (!s.contains(key))
        return false;
    const auto v = settingToBool(s.value(key));
    if (v)
        out = *v;
    return v.has_value();
}

inline bool readFloat(const Settings& s, const QString& key, float& out)
{
    if (!s.contains(key))
        return false;
    const auto v = settingToFloat(s.value(key));
    if (v)
        out = *v;
    return v.has_value();
}

inline bool readText(const Settings& s, const QString& key, QString& out)
{
    if (!s.contains(key))
        return false;
    out = settingToText(s.value(key));
    return true;
}

inline QString onOffText(bool on)
{
    return on ? QStringLiteral("开启") : QStringLiteral("关闭");
}
