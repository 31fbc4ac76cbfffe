/*
 * Builds a Markdown reference table from route declarations. routeReferenceTable writes a fixed
 * five-column header and then one row per route. The fields cell comes from fieldsCell, which
 * describes each field with typeName and defaultText. Every cell except the route name goes
 * through cell, so each row keeps its five columns.
 */
#include "link/route_reference.h"

#include <QStringList>

namespace {

// Maps a field type to the word the table shows; a value matching no case gives an empty string.
QString typeName(FieldDeclaration::Type type)
{
    switch (type) {
    case FieldDeclaration::Type::Text:
        return QStringLiteral("text");
    case FieldDeclaration::Type::Integer:
        return QStringLiteral("integer");
    case FieldDeclaration::Type::Boolean:
        return QStringLiteral("Boolean");
    case FieldDeclaration::Type::Object:
        return QStringLiteral("object");
    }
    return QString();
}

// Gives the default as the table shows it, or empty when there is nothing to show: an invalid
// fallback or an Object field. A Text fallback abc gives "abc" with its quotes, an empty one gives
// the word empty, and an Integer 5 gives 5.
QString defaultText(const FieldDeclaration& field)
{
    if (!field.fallback.isValid())
        return QString();
    switch (field.type) {
    case FieldDeclaration::Type::Text: {
        const QString text = field.fallback.toString();
        return text.isEmpty() ? QStringLiteral("empty") : QLatin1Char('"') + text + QLatin1Char('"');
    }
    case FieldDeclaration::Type::Integer:
        return QString::number(field.fallback.toInt());
    case FieldDeclaration::Type::Boolean:
        return field.fallback.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case FieldDeclaration::Type::Object:
        break;
    }
    return QString();
}

// A table cell holds no line break and no bare column bar.
QString cell(QString text)
{
    // A meaning such as "a|b" becomes "a\|b", so a bar in the text does not open a new column.
    return text.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('|'), QStringLiteral("\\|"));
}

// Writes one entry per field, joined by "; ", and a dash for a route with no fields. For example,
// an Integer field id with fallback 0 and meaning "Request id" reads "`id` integer, 0: Request
// id".
QString fieldsCell(const QList<FieldDeclaration>& fields)
{
    if (fields.isEmpty())
        return QStringLiteral("—");
    QStringList described;
    for (const FieldDeclaration& field : fields) {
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

QString routeReferenceTable(const QList<RouteDeclaration>& routes)
{
    // These five header columns must match the five cells each row writes.
    QString table = QStringLiteral("| Route | Fields (type, default) | What it does | Reply | Events that follow |\n"
                                   "|---|---|---|---|---|\n");
    for (const RouteDeclaration& route : routes) {
        table += QStringLiteral("| `") + route.name + QStringLiteral("` | ") + cell(fieldsCell(route.fields))
                 + QStringLiteral(" | ") + cell(route.does) + QStringLiteral(" | ") + cell(route.reply)
                 + QStringLiteral(" | ") + cell(route.events) + QStringLiteral(" |\n");
    }
    return table;
}
