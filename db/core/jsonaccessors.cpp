/*
 * Reads typed values out of Qt JSON, throwing std::invalid_argument instead of returning Qt's
 * default value when an entry is absent or has the wrong type. getValue first finds the entry by
 * key or position. A decoder then checks the JSON type and converts the value, and it reports a
 * failure through a Place that records where the value came from. The BK_JSON_ACCESSOR macro
 * stamps out three overloads of each getter, for a bare value, an object entry and an array
 * position. The OrNull getters in DB::common also accept JSON null.
 */
#include "db/core/jsonaccessors.h"

#include <climits>
#include <cmath>
#include <stdexcept>

namespace {

// Where a value came from, for the messages.
class Place
{
public:
    static Place value() { return Place(); }
    static Place entry(const QString &key)
    {
        Place place;
        place.m_text = QStringLiteral("entry '%1' in object").arg(key);
        return place;
    }
    static Place position(int index)
    {
        Place place;
        place.m_text = QStringLiteral("position '%1' in array").arg(index);
        return place;
    }

    // With no recorded place the subject reads "value". So getInt on a bare string throws "could
    // not decode value as int", while on entry "n" the message reads "could not decode entry 'n'
    // in object as int".
    [[noreturn]] void fail(const char *what) const
    {
        const QString subject = m_text.isEmpty() ? QStringLiteral("value") : m_text;
        throw std::invalid_argument(
            QStringLiteral("could not decode %1 as %2").arg(subject, QLatin1String(what)).toUtf8().toStdString());
    }

private:
    QString m_text;
};

bool decodeBool(const QJsonValue &value, const Place &place, const char *what)
{
    if (!value.isBool())
        place.fail(what);
    return value.toBool();
}

int decodeInt(const QJsonValue &value, const Place &place, const char *what)
{
    // isDouble is Qt's type check for every JSON number, so integral and fractional numbers both
    // pass here and the range test below does the refusing.
    if (!value.isDouble())
        place.fail(what);
    // A fraction or a number beyond int is refused rather than read as 0.
    const double d = value.toDouble();
    // For example 3.5 fails because trunc gives 3, and 3e10 fails as above INT_MAX; 42.0 passes
    // and converts to 42.
    if (!std::isfinite(d) || std::trunc(d) != d || d < static_cast<double>(INT_MIN) || d > static_cast<double>(INT_MAX))
        place.fail(what);
    return static_cast<int>(d);
}

double decodeDouble(const QJsonValue &value, const Place &place, const char *what)
{
    if (!value.isDouble())
        place.fail(what);
    return value.toDouble();
}

QString decodeString(const QJsonValue &value, const Place &place, const char *what)
{
    if (!value.isString())
        place.fail(what);
    return value.toString();
}

QJsonObject decodeObject(const QJsonValue &value, const Place &place, const char *what)
{
    if (!value.isObject())
        place.fail(what);
    return value.toObject();
}

QJsonArray decodeArray(const QJsonValue &value, const Place &place, const char *what)
{
    if (!value.isArray())
        place.fail(what);
    return value.toArray();
}

// The optional's element type is deduced from what the decoder returns, so one template serves
// bool, int and double. A JSON null gives an empty optional, and any other value still goes
// through the decoder's type check.
template <typename Decoder>
auto orNull(const QJsonValue &value, const Place &place, const char *what, Decoder decode)
    -> DB::optional<decltype(decode(value, place, what))>
{
    if (value.isNull())
        return std::nullopt;
    return decode(value, place, what);
}

} // namespace

// An absent key throws, while a key that is present with a null value is returned as null, so the
// OrNull getters can tell the two apart.
QJsonValue getValue(const QJsonObject &object, const QString &key)
{
    const auto it = object.constFind(key);
    if (it == object.constEnd())
        throw std::invalid_argument(QStringLiteral("unknown entry '%1' in object").arg(key).toUtf8().toStdString());
    return it.value();
}

QJsonValue getValue(const QJsonArray &array, int index)
{
    // A negative index passes and yields Qt's undefined value.
    if (index >= array.size())
        throw std::invalid_argument(
            QStringLiteral("unknown position '%1' in array").arg(index).toUtf8().toStdString());
    return array.at(index);
}

// The what text appears only in failure messages. getValue throws before the decoder runs, so a
// missing entry reports "unknown entry" rather than a decoding failure.
#define BK_JSON_ACCESSOR(Result, name, decoder, what)                                    \
    Result name(const QJsonValue &value)                                                 \
    {                                                                                    \
        return decoder(value, Place::value(), what);                                     \
    }                                                                                    \
    Result name(const QJsonObject &object, const QString &key)                          \
    {                                                                                    \
        return decoder(getValue(object, key), Place::entry(key), what);                  \
    }                                                                                    \
    Result name(const QJsonArray &array, int index)                                     \
    {                                                                                    \
        return decoder(getValue(array, index), Place::position(index), what);            \
    }

BK_JSON_ACCESSOR(bool, getBool, decodeBool, "boolean")
BK_JSON_ACCESSOR(int, getInt, decodeInt, "int")
BK_JSON_ACCESSOR(double, getDouble, decodeDouble, "double")
BK_JSON_ACCESSOR(QString, getString, decodeString, "string")
BK_JSON_ACCESSOR(QJsonObject, getObject, decodeObject, "object")
BK_JSON_ACCESSOR(QJsonArray, getArray, decodeArray, "array")

namespace DB {
namespace common {

namespace {

// Strings need no optional: JSON null maps to a default-constructed QString, and every other
// non-string value is still refused.
QString decodeStringOrNull(const QJsonValue &value, const Place &place, const char *what)
{
    if (value.isNull())
        return QString();
    return decodeString(value, place, what);
}

DB::optional<bool> decodeBoolOrNull(const QJsonValue &value, const Place &place, const char *what)
{
    return orNull(value, place, what, decodeBool);
}

DB::optional<int> decodeIntOrNull(const QJsonValue &value, const Place &place, const char *what)
{
    return orNull(value, place, what, decodeInt);
}

DB::optional<double> decodeDoubleOrNull(const QJsonValue &value, const Place &place, const char *what)
{
    return orNull(value, place, what, decodeDouble);
}

} // namespace

// These getters name their type with "or null", so a failure reads, for example, "could not decode
// position '2' in array as int or null".
BK_JSON_ACCESSOR(DB::optional<bool>, getBoolOrNull, decodeBoolOrNull, "boolean or null")
BK_JSON_ACCESSOR(DB::optional<int>, getIntOrNull, decodeIntOrNull, "int or null")
BK_JSON_ACCESSOR(DB::optional<double>, getDoubleOrNull, decodeDoubleOrNull, "double or null")
BK_JSON_ACCESSOR(QString, getStringOrNull, decodeStringOrNull, "string or null")

} // namespace common
} // namespace DB

#undef BK_JSON_ACCESSOR
