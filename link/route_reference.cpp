#include "link/route_reference.h"

#include <QStringList>

namespace {

QString typeName(FieldSpec::Type type)
{
    switch (type) {
    case FieldSpec::Type::Text:
        return QStringLiteral("text");
    case FieldSpec::Type::Integer:
        return QStringLiteral("integer");
    case FieldSpec::Type::Boolean:
        return QStringLiteral("Boolean");
    case FieldSpec::Type::Object:
        return QStringLiteral("object");
    }
    return QString();
}

QString defaultText(const FieldSpec& field)
{
    if (!field.fallback.isValid())
        return QString();
    switch (field.type) {
    case FieldSpec::Type::Text: {
        const QString text = field.fallback.toString();
        return text.isEmpty() ? QStringLiteral("empty") : QLatin1Char('"') + text + QLatin1Char('"');
    }
    case FieldSpec::Type::Integer:
        return QString::number(field.fallback.toInt());
    case FieldSpec::Type::Boolean:
        return field.fallback.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case FieldSpec::Type::Object:
        break;
    }
    return QString();
}

// A table cell holds no line break and no bare column bar.
QString cell(QString text)
{
    return text.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('|'), QStringLiteral("\\|"));
}

QString fieldsCell(const QList<FieldSpec>& fields)
{
    if (fields.isEmpty())
        return QStringLiteral("—");
    QStringList described;
    for (const FieldSpec& field : fields) {
        QString text = QLatin1Char('`') + field.name + QStringLiteral("` ") + typeName(field.type);
        if (const QString fallback = defaultText(field); !fallback.isEmpty())
            text += QStringLiteral(", ") + fallback;
        if (!field.meaning.isEmpty())
            text += QStringLiteral(": ") + field.meaning;
        described.append(text);
    }
    return described.join(QStringLiteral("; "));
}

} // namespace

QString routeReferenceTable(const QList<RouteSpec>& routes)
{
    QString table = QStringLiteral("| Route | Fields (type, default) | What it does | Reply | Events that follow |\n"
                                   "|---|---|---|---|---|\n");
    for (const RouteSpec& route : routes) {
        table += QStringLiteral("| `") + route.name + QStringLiteral("` | ") + cell(fieldsCell(route.fields))
                 + QStringLiteral(" | ") + cell(route.does) + QStringLiteral(" | ") + cell(route.reply)
                 + QStringLiteral(" | ") + cell(route.events) + QStringLiteral(" |\n");
    }
    return table;
}
