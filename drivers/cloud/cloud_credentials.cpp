/*
 * Lists an account's secrets for logging, maps the known account codes to their provider, and
 * splits a configured credential setting into a row.
 */
#include "drivers/cloud/cloud_credentials.h"

#include "call/cloud_line.h"

#include <QStringList>

QStringList CloudCredentials::secrets() const
{
    QStringList values;
    // Empty fields are left out, so that replacing secrets in a logged address never replaces an
    // empty string.
    for (const QString* value : {&accountSid, &accountToken, &sid, &token, &appId}) {
        if (!value->isEmpty())
            values.append(*value);
    }
    return values;
}

namespace cloud {

// provider is written only when the code is found.
bool providerOfCode(const QString& code, int* provider)
{
    static const QHash<QString, int> kCodes{
        {QStringLiteral("8.8.8.8"), CloudLine::Mihua},    {QStringLiteral("2.2.2.2"), CloudLine::Mihua},
        {QStringLiteral("2.2.2.3"), CloudLine::Mihua},    {QStringLiteral("2.2.2.4"), CloudLine::Mihua},
        {QStringLiteral("2.2.2.5"), CloudLine::Mihua},    {QStringLiteral("1.1.1.1"), CloudLine::Rongying},
        {QStringLiteral("1.1.1.2"), CloudLine::Rongying}, {QStringLiteral("1.1.1.3"), CloudLine::Rongying},
        {QStringLiteral("1.1.1.4"), CloudLine::Rongying},
    };
    const auto found = kCodes.constFind(code);
    if (found == kCodes.constEnd())
        return false;
    *provider = found.value();
    return true;
}

CloudCredentials credentialRow(int provider, const QString& configured)
{
    // Example for Rongying: " S1, A1 ,T1" gives sid "S1", appId "A1" and token "T1". Values past
    // the count are ignored, and an empty setting leaves every field empty.
    QStringList values = configured.split(QLatin1Char(','));
    for (QString& value : values)
        value = value.trimmed();
    CloudCredentials row;
    row.provider = provider;
    if (provider == CloudLine::Mihua) {
        row.accountSid = values.value(0);
        row.accountToken = values.value(1);
        row.sid = values.value(2);
        row.token = values.value(3);
        row.appId = values.value(4);
    } else {
        row.sid = values.value(0);
        row.appId = values.value(1);
        row.token = values.value(2);
    }
    return row;
}

} // namespace cloud
