/*
 * Converts values between Qt variants, SQL literal text, bound placeholder values, stored
 * date-time text and JSON. Literal builders check a value's type and range and throw
 * std::invalid_argument through throwCannotConvert, rather than let Qt's conversion turn it into
 * another number. The TypeTraits specialisations take a variant through convertedValue, then a
 * range check, then the shared renderers fixedSix, quoted and dateTimeLiteral. Date-times are
 * written as UTC text by toSqlDateTimeText and read back by fromSqlDateTime, which tries a hand
 * parser for the written forms before Qt's ISO parser.
 */
#include "db/core/typetraits.h"

#include <QDebug>
#include <QTime>

#include <charconv>
#include <climits>
#include <cmath>
#include <limits>

namespace DB {

namespace {

// printf's "%f" without its locale: six decimals, no grouping, no exponent.
std::string fixedSix(double value, const char *typeName)
{
    // std::to_chars would write "inf" or "nan", which is no numeric literal, so such values throw
    // instead.
    if (!std::isfinite(value))
        TypeUtils::throwCannotConvert(typeName);
    // The largest finite double has 309 integer digits; with sign, point and six decimals that is
    // 317 characters, so the buffer always fits.
    char buffer[400];
    // For example, 2.5 gives "2.500000" and -0.0000004 gives "-0.000000".
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::fixed, 6);
    if (result.ec != std::errc())
        TypeUtils::throwCannotConvert(typeName);
    return std::string(buffer, result.ptr);
}

// Builds an SQL string literal from UTF-8 bytes, e.g. it's becomes 'it''s'.
std::string quoted(const QString &text, const char *typeName)
{
    // A NUL would end the statement text early in the driver.
    if (text.contains(QChar(0)))
        TypeUtils::throwCannotConvert(typeName);
    // Every byte of a multi-byte UTF-8 sequence is at least 0x80, so only a real apostrophe can
    // match the doubling test below.
    const QByteArray utf8 = text.toUtf8();
    std::string out;
    // The two extra bytes are the quotes; each doubled apostrophe grows the string past the
    // reservation.
    out.reserve(static_cast<size_t>(utf8.size()) + 2);
    out.push_back('\'');
    for (const char c : utf8) {
        out.push_back(c);
        if (c == '\'')
            out.push_back('\'');
    }
    out.push_back('\'');
    return out;
}

// Bool and text types are not listed, so checkIntegerRange leaves them unchecked.
bool isNumericType(int typeId)
{
    switch (typeId) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

// Qt converts a number into a narrower integer by cutting its bits off (and
// rounds doubles); a value that does not fit must not become another number.
void checkIntegerRange(const QVariant &value, long long lowest, long long highest, const char *typeName)
{
    // Checked by the stored type, because one toLongLong comparison would misread unsigned values
    // above LLONG_MAX (they wrap negative) and round doubles first.
    switch (value.userType()) {
    case QMetaType::ULongLong:
    case QMetaType::ULong:
        // Unsigned values need only the upper bound: a ULongLong 4294967296 against INT_MAX
        // throws.
        if (value.toULongLong() > static_cast<unsigned long long>(highest))
            TypeUtils::throwCannotConvert(typeName);
        return;
    case QMetaType::Double:
    case QMetaType::Float: {
        // The half-unit margin matches Qt's rounding: for int, 2147483647.4 rounds to INT_MAX and
        // passes, while 2147483647.5 would round past it and throws.
        const double d = value.toDouble();
        // Qt rounds to the nearest integer.
        if (!std::isfinite(d) || d < static_cast<double>(lowest) - 0.5 || d >= static_cast<double>(highest) + 0.5)
            TypeUtils::throwCannotConvert(typeName);
        return;
    }
    default:
        // Other types, such as text, are left to Qt's conversion in convertedValue.
        if (!isNumericType(value.userType()))
            return;
        // All remaining numeric types are signed or narrower than long long, so toLongLong reads
        // them exactly.
        if (value.toLongLong() < lowest || value.toLongLong() > highest)
            TypeUtils::throwCannotConvert(typeName);
        return;
    }
}

std::string dateTimeLiteral(const QDateTime &value, const char *typeName)
{
    // Uses the same text as bound values, so a literal compares equal to what was stored through a
    // placeholder; an invalid date-time quotes as ''.
    return quoted(TypeUtils::toSqlDateTimeText(value), typeName);
}

} // namespace

void registerMetaTypes()
{
    // Registered by name so that lookups by the type name find these ids.
    qRegisterMetaType<DB::optional<int>>("DB::optional<int>");
    qRegisterMetaType<DB::optional<float>>("DB::optional<float>");
}

namespace TypeUtils {

void throwCannotConvert(const char *typeName)
{
    throw std::invalid_argument(std::string("Invalid QVariant, can not convert to '") + typeName + "'");
}

// Bool, floating and text variants are refused outright, so 1.7 or "1" never becomes an
// enumeration number.
int enumNumber(const QVariant &value, const char *typeName)
{
    switch (value.userType()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::SChar:
    case QMetaType::UChar:
        break;
    default:
        throwCannotConvert(typeName);
    }
    // A LongLong 3000000000, for example, throws here.
    checkIntegerRange(value, INT_MIN, INT_MAX, typeName);
    // After the range check every accepted width fits, so the narrowing is exact.
    return static_cast<int>(value.toLongLong());
}

QVariant convertedValue(const QVariant &value, int typeId, const char *typeName)
{
    // A variant already of the target type is returned unchanged and skips conversion.
    if (value.userType() == typeId)
        return value;
    if (!value.canConvert(typeId))
        throwCannotConvert(typeName);
    QVariant converted = value;
    // canConvert only judges the type pair; the value can still fail, as text "abc" to Int does,
    // so both results are checked.
    if (!converted.convert(typeId))
        throwCannotConvert(typeName);
    return converted;
}

std::string toSqlLiteral(const QVariant &value)
{
    // Tested first, so a null variant of any type gives NULL rather than 0 or ''.
    if (value.isNull())
        return "NULL";
    switch (value.userType()) {
    case QMetaType::Bool:
        return value.toBool() ? "1" : "0";
    case QMetaType::Int:
        return std::to_string(value.toInt());
    case QMetaType::UInt:
        return std::to_string(value.toUInt());
    case QMetaType::LongLong:
        return std::to_string(value.toLongLong());
    case QMetaType::ULongLong:
        return std::to_string(value.toULongLong());
    case QMetaType::Float:
        // Widened to double before printing; six decimals hide the widening error, so 0.1f gives
        // "0.100000".
        return fixedSix(static_cast<double>(value.value<float>()), "float");
    case QMetaType::Double:
        return fixedSix(value.toDouble(), "double");
    case QMetaType::QString:
        return quoted(value.toString(), "QString");
    case QMetaType::QDateTime:
        return dateTimeLiteral(value.toDateTime(), "QDateTime");
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        // A blob literal in lowercase hex: bytes 0x01 0xAB give X'01ab'.
        return "X'" + bytes.toHex().toStdString() + "'";
    }
    default:
        // Any other type, optionals and enumerations included, throws std::runtime_error, not
        // std::invalid_argument.
        qCritical() << "[DB] Invalid QVariant type" << value.typeName();
        throw std::runtime_error("Invalid QVariant type");
    }
}

QString toSqlDateTimeText(const QDateTime &value)
{
    if (!value.isValid())
        return QString();
    const QDateTime utc = value.toUTC();
    // Milliseconds appear only when non-zero: 12:00:00.250 at +02:00 gives "…T10:00:00.250Z",
    // 12:00:00 at +02:00 gives "…T10:00:00Z".
    if (utc.time().msec() != 0)
        return utc.toString(QStringLiteral("yyyy-MM-ddThh:mm:ss.zzzZ"));
    return utc.toString(QStringLiteral("yyyy-MM-ddThh:mm:ssZ"));
}

namespace {

// The number of two ASCII digits at `at`, or -1.
int twoDigits(const QChar *c, int at)
{
    // Unsigned subtraction wraps any character below '0' to a huge value, so the single "< 10"
    // test rejects both sides.
    const unsigned high = unsigned(c[at].unicode()) - '0';
    const unsigned low = unsigned(c[at + 1].unicode()) - '0';
    return high < 10 && low < 10 ? int(high * 10 + low) : -1;
}

// The forms the program writes, read without Qt's ISO parser (a sixth of a
// login's cost went there): "yyyy-MM-ddThh:mm:ss" or with a blank for the
// "T", an optional ".zzz", then nothing, "Z" or "+hh:mm"/"-hh:mm". Only a
// valid value is taken here; any other text, or a field out of range, is
// left to the parser, so that every text reads as it always did.
bool readWrittenForm(const QString &text, QDateTime &out)
{
    const int size = text.size();
    // 19 is the shortest accepted form, and the length check also makes indices 0 to 18 readable.
    if (size < 19)
        return false;
    const QChar *c = text.constData();
    if (c[4] != QLatin1Char('-') || c[7] != QLatin1Char('-') || (c[10] != QLatin1Char('T') && c[10] != QLatin1Char(' '))
        || c[13] != QLatin1Char(':') || c[16] != QLatin1Char(':'))
        return false;
    // The year is read as two two-digit halves, so only four-digit years pass; year 0 makes an
    // invalid QDate below and goes to the parser.
    const int century = twoDigits(c, 0);
    const int yearInCentury = twoDigits(c, 2);
    const int month = twoDigits(c, 5);
    const int day = twoDigits(c, 8);
    const int hour = twoDigits(c, 11);
    const int minute = twoDigits(c, 14);
    const int second = twoDigits(c, 17);
    if (century < 0 || yearInCentury < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0)
        return false;
    // Qt reads 24:00:00 as the next day's midnight and refuses a leap second.
    if (hour > 23 || minute > 59 || second > 59)
        return false;
    int at = 19;
    int msec = 0;
    if (at < size && c[at] == QLatin1Char('.')) {
        // Qt reads other lengths of fraction by rounding; three digits are exact.
        if (size < at + 4)
            return false;
        const int tenths = twoDigits(c, at + 1);
        const unsigned thousandths = unsigned(c[at + 3].unicode()) - '0';
        if (tenths < 0 || thousandths >= 10)
            return false;
        // For example ".250" gives 25 * 10 + 0 = 250 ms; ".25" fails the length check above.
        msec = tenths * 10 + int(thousandths);
        at += 4;
    }
    bool withOffset = false;
    int offset = 0;
    if (at == size || (at + 1 == size && c[at] == QLatin1Char('Z'))) {
        // No zone is UTC too.
    } else if (at + 6 == size && (c[at] == QLatin1Char('+') || c[at] == QLatin1Char('-'))
               && c[at + 3] == QLatin1Char(':')) {
        const int offsetHours = twoDigits(c, at + 1);
        const int offsetMinutes = twoDigits(c, at + 4);
        // Qt drops an offset of a day or more and reads the rest as UTC.
        if (offsetHours < 0 || offsetHours > 23 || offsetMinutes < 0 || offsetMinutes > 59)
            return false;
        // "+05:30" gives 19800 seconds and "-05:30" gives -19800.
        offset = (offsetHours * 60 + offsetMinutes) * 60;
        if (c[at] == QLatin1Char('-'))
            offset = -offset;
        withOffset = true;
    } else {
        return false;
    }
    const QDate date(century * 100 + yearInCentury, month, day);
    // Catches days past the month's end, such as a 30th of February.
    if (!date.isValid())
        return false;
    const QTime time(hour, minute, second, msec);
    // Built as the parser builds it, so that the result is the same value.
    out = withOffset ? QDateTime(date, time, Qt::OffsetFromUTC, offset).toUTC() : QDateTime(date, time, Qt::UTC);
    return true;
}

} // namespace

QDateTime fromSqlDateTimeText(const QString &stored)
{
    QString text = stored.trimmed();
    // Qt's ISO parser wants the "T", so the blank form the hand parser also takes is rewritten
    // first.
    if (text.size() > 10 && text.at(10) == QLatin1Char(' '))
        text[10] = QLatin1Char('T');
    QDateTime dt = QDateTime::fromString(text, Qt::ISODateWithMs);
    // Only zoneless text parses as LocalTime; text with "Z" or an offset is converted here.
    if (dt.isValid() && dt.timeSpec() != Qt::LocalTime)
        return dt.toUTC();
    // Without a zone the text is UTC; parse it as such so that no local
    // clock change can make it invalid.
    dt = QDateTime::fromString(text + QLatin1Char('Z'), Qt::ISODateWithMs);
    if (dt.isValid())
        return dt.toUTC();
    // Text Qt cannot read even with a "Z" gives a null date-time.
    return QDateTime();
}

QDateTime fromSqlDateTime(const QVariant &value)
{
    // SQL NULL and an empty variant both give a null date-time.
    if (value.isNull() || !value.isValid())
        return QDateTime();
    if (value.userType() == QMetaType::QDateTime) {
        const QDateTime dt = value.toDateTime();
        if (!dt.isValid())
            return QDateTime();
        // A local-time value keeps its digits and is relabelled UTC, not converted: local 10:00
        // becomes 10:00 UTC.
        return dt.timeSpec() == Qt::LocalTime ? QDateTime(dt.date(), dt.time(), Qt::UTC) : dt.toUTC();
    }
    const QString text = value.toString();
    QDateTime read;
    // The hand parser declines anything it is unsure of, and the ISO parser then reads it.
    if (readWrittenForm(text, read))
        return read;
    return fromSqlDateTimeText(text);
}

namespace {

double numericValue(const QJsonValue &value)
{
    // Only JSON numbers are taken; the string "5" throws.
    if (!value.isDouble())
        throw std::invalid_argument("could not decode value as numeric");
    const double d = value.toDouble();
    if (!std::isfinite(d))
        throw std::invalid_argument("could not decode value as numeric");
    // Truncation is toward zero: -2.7 gives -2.
    return std::trunc(d);
}

} // namespace

int numericToInt(const QJsonValue &value)
{
    const double d = numericValue(value);
    // Checked after truncation, so 2147483647.9 becomes INT_MAX and passes.
    if (d < static_cast<double>(INT_MIN) || d > static_cast<double>(INT_MAX))
        throw std::invalid_argument("could not decode value as numeric");
    return static_cast<int>(d);
}

long long numericToLongLong(const QJsonValue &value)
{
    const double d = numericValue(value);
    // 2^63 is exactly representable; anything at or above it does not fit.
    if (d < -9223372036854775808.0 || d >= 9223372036854775808.0)
        throw std::invalid_argument("could not decode value as numeric");
    return static_cast<long long>(d);
}

float numericToFloat(const QJsonValue &value)
{
    if (!value.isDouble())
        throw std::invalid_argument("could not decode value as numeric");
    const double d = value.toDouble();
    // No truncation here; a value beyond float's range would become infinity and is refused.
    if (!std::isfinite(d) || std::fabs(d) > static_cast<double>(std::numeric_limits<float>::max()))
        throw std::invalid_argument("could not decode value as numeric");
    return static_cast<float>(d);
}

std::string equalityCondition(const std::string &column, const std::string &literal, bool negate)
{
    // SQL "= NULL" matches no row, hence IS NULL; a quoted 'NULL' string keeps its quotes and
    // never equals this text.
    if (literal == "NULL")
        return column + (negate ? " IS NOT NULL" : " IS NULL");
    return column + (negate ? " != " : " = ") + literal;
}

QVariant toBindValue(int value) { return QVariant(value); }
QVariant toBindValue(bool value) { return QVariant(value); }
QVariant toBindValue(long long value) { return QVariant(static_cast<qlonglong>(value)); }
QVariant toBindValue(float value) { return QVariant(static_cast<double>(value)); }
QVariant toBindValue(double value) { return QVariant(value); }
QVariant toBindValue(const QString &value) { return QVariant(value); }
QVariant toBindValue(const char *value) { return QVariant(QString::fromUtf8(value)); }
QVariant toBindValue(const QDateTime &value) { return QVariant(toSqlDateTimeText(value)); }
QVariant toBindValue(const QByteArray &value) { return QVariant(value); }

// Routes date-time and float variants to the same forms the typed overloads give, so generic code
// binds them alike.
QVariant toBindValue(const QVariant &value)
{
    switch (value.userType()) {
    case QMetaType::QDateTime:
        return toBindValue(value.toDateTime());
    case QMetaType::Float:
        // A null float stays null, as a null Double.
        return value.isNull() ? QVariant(QVariant::Double) : QVariant(static_cast<double>(value.value<float>()));
    default:
        return value;
    }
}

} // namespace TypeUtils

// The range is checked on the original variant because the converted one may already be cut or
// rounded: a Double 3e9 throws.
std::string TypeTraits<int>::toSqlLiteral(const QVariant &value)
{
    const QVariant taken = TypeUtils::convertedValue(value, QMetaType::Int, name());
    if (value.userType() != QMetaType::Int)
        checkIntegerRange(value, INT_MIN, INT_MAX, name());
    return std::to_string(taken.toInt());
}

std::string TypeTraits<long long>::toSqlLiteral(const QVariant &value)
{
    const QVariant taken = TypeUtils::convertedValue(value, QMetaType::LongLong, name());
    if (value.userType() != QMetaType::LongLong)
        checkIntegerRange(value, LLONG_MIN, LLONG_MAX, name());
    return std::to_string(taken.toLongLong());
}

std::string TypeTraits<float>::toSqlLiteral(const QVariant &value)
{
    // No range check here; fixedSix refuses a non-finite result.
    const QVariant taken = TypeUtils::convertedValue(value, QMetaType::Float, name());
    return fixedSix(static_cast<double>(taken.value<float>()), name());
}

std::string TypeTraits<bool>::toSqlLiteral(const QVariant &value)
{
    const QVariant taken = TypeUtils::convertedValue(value, QMetaType::Bool, name());
    return taken.toBool() ? "1" : "0";
}

std::string TypeTraits<QString>::toSqlLiteral(const QVariant &value)
{
    const QVariant taken = TypeUtils::convertedValue(value, QMetaType::QString, name());
    return quoted(taken.toString(), name());
}

std::string TypeTraits<QString>::toSqlLiteral(const QString &value)
{
    return quoted(value, name());
}

std::string TypeTraits<QDateTime>::toSqlLiteral(const QVariant &value)
{
    const QVariant taken = TypeUtils::convertedValue(value, QMetaType::QDateTime, name());
    const QDateTime dt = taken.toDateTime();
    // Text that reads as no date-time at all is not a null date-time.
    if (!dt.isValid() && value.userType() != QMetaType::QDateTime)
        TypeUtils::throwCannotConvert(name());
    return dateTimeLiteral(dt, name());
}

QJsonValue TypeTraits<QDateTime>::toJson(const QDateTime &value)
{
    if (value.isNull())
        return QJsonValue(QJsonValue::Null);
    // The value is written in its own zone, not converted to UTC first, while fromJson reads text
    // as UTC.
    return QJsonValue(value.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));
}

QDateTime TypeTraits<QDateTime>::fromJson(const QJsonValue &value)
{
    if (value.isNull())
        return QDateTime();
    if (!value.isString())
        throw std::invalid_argument("could not decode value as string");
    const QString text = value.toString();
    // Tried longest first, so "10:30:15" matches "hh:mm:ss" and "10" matches "hh".
    static const char *const timePatterns[] = {"hh:mm:ss", "hh:mm", "hh"};
    // The first blank splits the date from the time.
    const int blank = text.indexOf(QLatin1Char(' '));
    if (blank >= 0) {
        const QDate date = QDate::fromString(text.left(blank), QStringLiteral("yyyy-MM-dd"));
        if (date.isValid()) {
            const QString timeText = text.mid(blank + 1);
            for (const char *pattern : timePatterns) {
                const QTime time = QTime::fromString(timeText, QLatin1String(pattern));
                if (time.isValid())
                    return QDateTime(date, time, Qt::UTC);
            }
        }
    }
    // A text with no blank reads as midnight UTC; a text with a blank whose time failed also fails
    // here, since the whole text is no date, and throws.
    const QDate date = QDate::fromString(text, QStringLiteral("yyyy-MM-dd"));
    if (date.isValid())
        return QDateTime(date, QTime(0, 0), Qt::UTC);
    throw std::invalid_argument("could not decode string as datetime");
}

} // namespace DB
