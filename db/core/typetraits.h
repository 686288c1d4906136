#pragma once

#include "db/core/types.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonValue>
#include <QMetaType>
#include <QString>
#include <QVariant>

#include <stdexcept>
#include <string>
#include <type_traits>

namespace DB {

namespace TypeUtils {

// The literal of any bound value, chosen by the variant's own type.
std::string toSqlLiteral(const QVariant &value);

// The one text form of a date-time in SQL, for bound values and literals
// alike: UTC, "yyyy-MM-ddThh:mm:ssZ", with ".zzz" before the "Z" only when
// the value carries milliseconds. A null or invalid date-time gives a null string.
QString toSqlDateTimeText(const QDateTime &value);

// Reads a stored date-time (with or without milliseconds, with or without a
// zone) as UTC. SQL NULL or unreadable text gives a null date-time.
QDateTime fromSqlDateTime(const QVariant &value);

// fromSqlDateTime of a text through Qt's ISO parser, which takes more forms
// than the program writes: what it gives for any text not in those forms.
QDateTime fromSqlDateTimeText(const QString &text);

// Decodes a JSON number into an integer, truncating toward zero; anything
// else, or a number outside the target's range, throws std::invalid_argument
// "could not decode value as numeric".
int numericToInt(const QJsonValue &value);
long long numericToLongLong(const QJsonValue &value);
float numericToFloat(const QJsonValue &value);

// Comparison text for a condition on `column`: "= literal" or "!= literal",
// and "IS NULL" or "IS NOT NULL" when the literal is NULL.
std::string equalityCondition(const std::string &column, const std::string &literal, bool negate);

// Values as they are bound to placeholders. Floats travel as doubles (the
// driver would store them as text), date-times as their SQL text form,
// enumerations as their integer, an empty optional as a null of its type.
QVariant toBindValue(int value);
QVariant toBindValue(bool value);
QVariant toBindValue(long long value);
QVariant toBindValue(float value);
QVariant toBindValue(double value);
QVariant toBindValue(const QString &value);
QVariant toBindValue(const char *value);
QVariant toBindValue(const QDateTime &value);
QVariant toBindValue(const QByteArray &value);
QVariant toBindValue(const QVariant &value);

template <typename Enum, typename = std::enable_if_t<std::is_enum<Enum>::value>>
QVariant toBindValue(Enum value)
{
    return QVariant(static_cast<int>(value));
}

template <typename T>
QVariant toBindValue(const optional<T> &value)
{
    if (value)
        return toBindValue(*value);
    // The Type constructor makes a null value of that type (binds SQL NULL).
    const QVariant typed = toBindValue(T{});
    return QVariant(static_cast<QVariant::Type>(typed.userType()));
}

[[noreturn]] void throwCannotConvert(const char *typeName);

// The number of an enumeration given as an integer variant of any width; any
// other variant, or a number outside int, throws "Invalid QVariant, can not
// convert to '<name>'".
int enumNumber(const QVariant &value, const char *typeName);

// Takes a value of meta-type `typeId` out of a variant: the value itself when
// the variant holds that type, else the variant's own conversion. A variant
// that cannot be converted throws "Invalid QVariant, can not convert to '<name>'".
QVariant convertedValue(const QVariant &value, int typeId, const char *typeName);

} // namespace TypeUtils

// Per column type: its SQL literal, from a variant.
template <typename T, typename Enable = void>
struct TypeTraits;

template <>
struct TypeTraits<int>
{
    static const char *name() { return "int"; }
    static std::string toSqlLiteral(const QVariant &value);
};

template <>
struct TypeTraits<long long>
{
    static const char *name() { return "long long int"; }
    static std::string toSqlLiteral(const QVariant &value);
};

template <>
struct TypeTraits<float>
{
    static const char *name() { return "float"; }
    static std::string toSqlLiteral(const QVariant &value);
};

template <>
struct TypeTraits<bool>
{
    static const char *name() { return "bool"; }
    static std::string toSqlLiteral(const QVariant &value);
};

template <>
struct TypeTraits<QString>
{
    static const char *name() { return "QString"; }
    static std::string toSqlLiteral(const QVariant &value);
    // Quoted text: apostrophes doubled; a null or empty string gives ''.
    static std::string toSqlLiteral(const QString &value);
};

template <>
struct TypeTraits<QDateTime>
{
    static const char *name() { return "QDateTime"; }
    static std::string toSqlLiteral(const QVariant &value);
    // "yyyy-MM-dd hh:mm:ss" in the value's own time zone; null gives JSON null.
    static QJsonValue toJson(const QDateTime &value);
    // Reads "yyyy-MM-dd hh:mm:ss", "yyyy-MM-dd hh:mm", "yyyy-MM-dd hh" or
    // "yyyy-MM-dd" as UTC; JSON null gives a null date-time.
    static QDateTime fromJson(const QJsonValue &value);
};

// DB enumerations render as their integer value; the value is not checked
// against the enumeration's list. Only the enumeration itself or an integer
// is taken: Qt would also turn the text "1" into 1 and round 1.7 to 2.
template <typename Enum>
struct TypeTraits<Enum, std::enable_if_t<std::is_enum<Enum>::value>>
{
    static const char *name() { return QMetaType::typeName(qMetaTypeId<Enum>()); }
    static std::string toSqlLiteral(const QVariant &value)
    {
        if (value.userType() == qMetaTypeId<Enum>())
            return std::to_string(static_cast<int>(value.value<Enum>()));
        return std::to_string(TypeUtils::enumNumber(value, name()));
    }
};

template <typename T>
struct TypeTraits<optional<T>>
{
    static const char *name() { return "optional<T>"; }
    static std::string toSqlLiteral(const QVariant &value)
    {
        if (value.isNull())
            return "NULL";
        const int optionalId = qMetaTypeId<optional<T>>();
        if (value.userType() == optionalId || value.canConvert(optionalId)) {
            const QVariant taken = TypeUtils::convertedValue(value, optionalId, name());
            const optional<T> held = taken.value<optional<T>>();
            if (!held)
                return "NULL";
            return TypeTraits<T>::toSqlLiteral(QVariant::fromValue(*held));
        }
        if (value.canConvert(innerTypeId())) {
            try {
                return TypeTraits<T>::toSqlLiteral(value);
            } catch (const std::invalid_argument &) {
                TypeUtils::throwCannotConvert(name());
            }
        }
        TypeUtils::throwCannotConvert(name());
    }

private:
    static int innerTypeId() { return qMetaTypeId<T>(); }
};

} // namespace DB
