#include "link/secret_mask.h"

#include <QRegularExpression>

QString maskSecrets(const QString& text)
{
    static const QRegularExpression secretValue(
        QStringLiteral("(\"[^\"]*(?:password|passwd|secret|token)[^\"]*\"\\s*:\\s*)(\"(?:[^\"\\\\]|\\\\.)*\"|[^,}\\s]+)"),
        QRegularExpression::CaseInsensitiveOption);
    if (!text.contains(QLatin1String("pass"), Qt::CaseInsensitive)
        && !text.contains(QLatin1String("secret"), Qt::CaseInsensitive)
        && !text.contains(QLatin1String("token"), Qt::CaseInsensitive))
        return text;
    QString masked = text;
    masked.replace(secretValue, QStringLiteral("\\1\"******\""));
    return masked;
}
