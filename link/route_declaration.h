#pragma once
#include <QList>
#include <QString>
#include <QVariant>

// One field a route reads from the request's body. The declaration is the only place its type
// and default are written: requests are read with it and the protocol reference is made from it.
struct FieldDeclaration {
    enum class Type { Text, Integer, Boolean, Object };

    QString name;
    Type type = Type::Text;
    // What the handler reads when the field is absent or empty. Invalid: the field has no
    // default, and its meaning says what its absence does.
    QVariant fallback;
    QString meaning;
};

// A route as clients see it: its name, the fields it reads, and what the reference tells of it.
struct RouteDeclaration {
    QString name;
    QList<FieldDeclaration> fields;
    QString does;
    QString reply = QStringLiteral("success");
    QString events = QStringLiteral("—");

    const FieldDeclaration* field(const QString& fieldName) const
    {
        for (const FieldDeclaration& f : fields) {
            if (f.name == fieldName)
                return &f;
        }
        return nullptr;
    }
};

// Builders that keep the declarations short and the defaults typed.
inline FieldDeclaration textField(const QString& name, const QString& meaning, QVariant fallback = QVariant())
{
    return {name, FieldDeclaration::Type::Text, std::move(fallback), meaning};
}
inline FieldDeclaration integerField(const QString& name, const QString& meaning, QVariant fallback = QVariant())
{
    return {name, FieldDeclaration::Type::Integer, std::move(fallback), meaning};
}
inline FieldDeclaration booleanField(const QString& name, const QString& meaning, QVariant fallback = QVariant())
{
    return {name, FieldDeclaration::Type::Boolean, std::move(fallback), meaning};
}
inline FieldDeclaration objectField(const QString& name, const QString& meaning)
{
    return {name, FieldDeclaration::Type::Object, QVariant(), meaning};
}
