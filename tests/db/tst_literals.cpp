/*
 * Tests how DB::TypeTraits and DB::TypeUtils turn QVariant values into SQL literal text and bind
 * values, and how stored date-time text, JSON date-times and JSON keys are read back. Data-driven
 * slots pair a _data function that fills rows with a slot that fetches one row per run. Literal
 * rows wrap each conversion in a lambda, so exceptions are thrown inside literals() and compared
 * there as text. Refused values surface as std::invalid_argument with a fixed message, and unknown
 * variant types as std::runtime_error plus one critical log line. initTestCase registers the
 * metatypes before any row runs, and one test switches the process-wide C locale and restores it
 * before comparing.
 */
#include "db/core/typetraits.h"
#include "db/core/userpk.h"

#include "capture.h"
#include "tests/support/statewait.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>

namespace DB {
// An enumeration valued 1 to 3 used to check enum handling. The metatype declarations below let it
// and its optional travel inside QVariant.
enum class TestKind { First = 1, Second = 2, Third = 3 };
}
Q_DECLARE_METATYPE(DB::TestKind)
Q_DECLARE_METATYPE(DB::optional<DB::TestKind>)

namespace {

using Call = std::function<std::string()>;

// The shared UTC instant 07:08:09. Most expected strings are this instant written with another
// zone, offset or fraction.
const QDateTime utc0708(QDate(2024, 3, 5), QTime(7, 8, 9), Qt::UTC);

template <typename T>
QVariant var(const T &value)
{
    // Wraps any type through fromValue, which also takes user types such as optionals and enums
    // that QVariant has no constructor for.
    return QVariant::fromValue(value);
}

// A read date-time as text, with its zone or offset: "" for null.
QString described(const QDateTime &value)
{
    // A null date-time maps to "", so an empty expected string in a row means "read as null". A
    // non-null but invalid one maps to "invalid".
    if (value.isNull())
        return QString();
    if (!value.isValid())
        return QStringLiteral("invalid");
    // ISO text with milliseconds, so every valid reading shows three fraction digits, such as
    // .000.
    return value.toString(Qt::ISODateWithMs);
}

} // namespace

// Declared as a metatype so a lambda can be stored in a QTest column.
Q_DECLARE_METATYPE(Call)

class TestLiterals : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void literals_data();
    void literals();
    void unknownVariantTypeIsLoggedAndRefused();
    void numbersIgnoreCommaDecimalLocale();
    void dateTimeJson_data();
    void dateTimeJson();
    void bindValues();
    void sqlDateTimeTextRoundTrip();
    void storedDateTimes_data();
    void storedDateTimes();
    void writtenMillisecondsReadBack();
    void numericKeys_data();
    void numericKeys();
    void equalityConditionWithNull();
};

void TestLiterals::initTestCase()
{
    // Must run before any lookup by type name.
    DB::registerMetaTypes();
    // Found by name, also in the spelling with a blank.
    QCOMPARE(QMetaType::type("DB::optional< int>"), qMetaTypeId<DB::optional<int>>());
    // The float optional and the enumeration must also resolve, the latter by its qualified name.
    QCOMPARE(QMetaType::type("DB::optional<float>"), qMetaTypeId<DB::optional<float>>());
    QCOMPARE(QString(QMetaType::typeName(qMetaTypeId<DB::TestKind>())), QString("DB::TestKind"));
}

// The capture-less lambda delays evaluation, so a throwing conversion throws when literals() calls
// it, not while rows are built.
#define ROW(label, expr, expected) QTest::newRow(label) << Call([] { return expr; }) << QString(expected)

void TestLiterals::literals_data()
{
    QTest::addColumn<Call>("call");
    QTest::addColumn<QString>("expected");

    using DB::TypeTraits;
    using DB::TypeUtils::toSqlLiteral;
    // The message every refused int conversion carries.
    const QString convertInt = "invalid: Invalid QVariant, can not convert to 'int'";

    ROW("int -7", TypeTraits<int>::toSqlLiteral(QVariant(-7)), "-7");
    ROW("int from text 12", TypeTraits<int>::toSqlLiteral(QVariant("12")), "12");
    // Text that is not a number, a date-time, an invalid variant and 2^40 all fail with the same
    // message. A whole double and a bool still convert.
    ROW("int from text x", TypeTraits<int>::toSqlLiteral(QVariant("x")), convertInt);
    ROW("int from date-time", TypeTraits<int>::toSqlLiteral(QVariant(utc0708)), convertInt);
    ROW("int from invalid variant", TypeTraits<int>::toSqlLiteral(QVariant()), convertInt);
    ROW("int from long long beyond int", TypeTraits<int>::toSqlLiteral(QVariant(qlonglong(1) << 40)), convertInt);
    ROW("int from double 2.0", TypeTraits<int>::toSqlLiteral(QVariant(2.0)), "2");
    ROW("int from bool", TypeTraits<int>::toSqlLiteral(QVariant(true)), "1");
    // long long keeps 2^40 = 1099511627776 and the minimum value. The qulonglong maximum is
    // refused because it does not fit.
    ROW("long long beyond int", TypeTraits<long long>::toSqlLiteral(QVariant(qlonglong(1) << 40)), "1099511627776");
    ROW("long long minimum", TypeTraits<long long>::toSqlLiteral(QVariant(std::numeric_limits<qlonglong>::min())),
        "-9223372036854775808");
    ROW("long long from text x", TypeTraits<long long>::toSqlLiteral(QVariant("x")),
        "invalid: Invalid QVariant, can not convert to 'long long int'");
    ROW("long long from huge unsigned",
        TypeTraits<long long>::toSqlLiteral(QVariant(std::numeric_limits<qulonglong>::max())),
        "invalid: Invalid QVariant, can not convert to 'long long int'");
    // Floats print with six decimals, as %f would: 2.5 gives 2.500000. NaN is refused.
    ROW("float 2.5", TypeTraits<float>::toSqlLiteral(QVariant(2.5f)), "2.500000");
    ROW("float from double", TypeTraits<float>::toSqlLiteral(QVariant(-0.25)), "-0.250000");
    ROW("float from int", TypeTraits<float>::toSqlLiteral(QVariant(3)), "3.000000");
    ROW("float NaN", TypeTraits<float>::toSqlLiteral(QVariant(std::nanf(""))),
        "invalid: Invalid QVariant, can not convert to 'float'");
    ROW("float from text x", TypeTraits<float>::toSqlLiteral(QVariant("x")),
        "invalid: Invalid QVariant, can not convert to 'float'");
    ROW("bool false", TypeTraits<bool>::toSqlLiteral(QVariant(false)), "0");
    ROW("bool true", TypeTraits<bool>::toSqlLiteral(QVariant(true)), "1");
    ROW("bool from int 0", TypeTraits<bool>::toSqlLiteral(QVariant(0)), "0");
    ROW("bool from date-time", TypeTraits<bool>::toSqlLiteral(QVariant(utc0708)),
        "invalid: Invalid QVariant, can not convert to 'bool'");
    // Text is wrapped in single quotes, with each inner quote doubled: a'b'c becomes 'a''b''c'.
    ROW("text with quotes", TypeTraits<QString>::toSqlLiteral(QVariant("a'b'c")), "'a''b''c'");
    ROW("text non-ASCII", TypeTraits<QString>::toSqlLiteral(QVariant(QString::fromUtf8("ação"))),
        QString::fromUtf8("'ação'"));
    ROW("text empty", TypeTraits<QString>::toSqlLiteral(QVariant(QString(""))), "''");
    // Here a null QString gives '' like an empty one, while the untyped toSqlLiteral turns a null
    // string into NULL.
    ROW("text null", TypeTraits<QString>::toSqlLiteral(QVariant(QString())), "''");
    ROW("text from int", TypeTraits<QString>::toSqlLiteral(QVariant(5)), "'5'");
    // A string containing a NUL character is refused instead of being quoted.
    ROW("text with NUL", TypeTraits<QString>::toSqlLiteral(QVariant(QString::fromUtf8("a\0b", 3))),
        "invalid: Invalid QVariant, can not convert to 'QString'");
    ROW("text overload", TypeTraits<QString>::toSqlLiteral(QString("O'Brien")), "'O''Brien'");
    ROW("text overload null", TypeTraits<QString>::toSqlLiteral(QString()), "''");
    // Doubling each quote keeps the whole input one literal: x' OR '1'='1 becomes 'x'' OR
    // ''1''=''1'.
    ROW("text overload injection", TypeTraits<QString>::toSqlLiteral(QString("x' OR '1'='1")),
        "'x'' OR ''1''=''1'");
    // Date-times are written in UTC with Z. Milliseconds appear only when nonzero, so adding 750
    // ms gives .750Z.
    ROW("date-time UTC", TypeTraits<QDateTime>::toSqlLiteral(QVariant(utc0708)), "'2024-03-05T07:08:09Z'");
    ROW("date-time null", TypeTraits<QDateTime>::toSqlLiteral(QVariant(QDateTime())), "''");
    ROW("date-time with milliseconds",
        TypeTraits<QDateTime>::toSqlLiteral(QVariant(utc0708.addMSecs(750))), "'2024-03-05T07:08:09.750Z'");
    // 08:08:09 at a +3600 s offset is shifted to 07:08:09Z.
    ROW("date-time with offset",
        TypeTraits<QDateTime>::toSqlLiteral(QVariant(QDateTime(QDate(2024, 3, 5), QTime(8, 8, 9), Qt::OffsetFromUTC, 3600))),
        "'2024-03-05T07:08:09Z'");
    // ISO text converts to a date-time, but unreadable text and an int are refused.
    ROW("date-time from ISO text", TypeTraits<QDateTime>::toSqlLiteral(QVariant("2024-03-05T07:08:09Z")),
        "'2024-03-05T07:08:09Z'");
    ROW("date-time from garbage", TypeTraits<QDateTime>::toSqlLiteral(QVariant("garbage")),
        "invalid: Invalid QVariant, can not convert to 'QDateTime'");
    ROW("date-time from int", TypeTraits<QDateTime>::toSqlLiteral(QVariant(5)),
        "invalid: Invalid QVariant, can not convert to 'QDateTime'");
    // An enum is written as its integer. 9 is accepted although no enumerator has that value.
    ROW("enum value", TypeTraits<DB::TestKind>::toSqlLiteral(var(DB::TestKind::Second)), "2");
    ROW("enum from int", TypeTraits<DB::TestKind>::toSqlLiteral(QVariant(3)), "3");
    ROW("enum value outside the list", TypeTraits<DB::TestKind>::toSqlLiteral(QVariant(9)), "9");
    ROW("enum from text x", TypeTraits<DB::TestKind>::toSqlLiteral(QVariant("x")),
        "invalid: Invalid QVariant, can not convert to 'DB::TestKind'");
    ROW("enum from date-time", TypeTraits<DB::TestKind>::toSqlLiteral(QVariant(utc0708)),
        "invalid: Invalid QVariant, can not convert to 'DB::TestKind'");
    // Only the enumeration or an integer: Qt itself would read text and round doubles.
    ROW("enum from text 1", TypeTraits<DB::TestKind>::toSqlLiteral(QVariant("1")),
        "invalid: Invalid QVariant, can not convert to 'DB::TestKind'");
    // Doubles, including a whole 2.0, bools and invalid variants are refused for the enum, unlike
    // the int trait at 285.
    ROW("enum from double 1.7", TypeTraits<DB::TestKind>::toSqlLiteral(QVariant(1.7)),
        "invalid: Invalid QVariant, can not convert to 'DB::TestKind'");
    ROW("enum from double 2.0", TypeTraits<DB::TestKind>::toSqlLiteral(QVariant(2.0)),
        "invalid: Invalid QVariant, can not convert to 'DB::TestKind'");
    ROW("enum from bool", TypeTraits<DB::TestKind>::toSqlLiteral(QVariant(true)),
        "invalid: Invalid QVariant, can not convert to 'DB::TestKind'");
    ROW("enum from invalid variant", TypeTraits<DB::TestKind>::toSqlLiteral(QVariant()),
        "invalid: Invalid QVariant, can not convert to 'DB::TestKind'");
    // long long and unsigned values are accepted while they fit an int, but 2^32 is refused.
    ROW("enum from long long", TypeTraits<DB::TestKind>::toSqlLiteral(QVariant(2LL)), "2");
    ROW("enum from unsigned", TypeTraits<DB::TestKind>::toSqlLiteral(QVariant(3u)), "3");
    ROW("enum from long long beyond int", TypeTraits<DB::TestKind>::toSqlLiteral(QVariant(1LL << 32)),
        "invalid: Invalid QVariant, can not convert to 'DB::TestKind'");
    // Failures of every optional trait report 'optional<T>', not the inner type's name.
    ROW("optional enum from text 1", TypeTraits<DB::optional<DB::TestKind>>::toSqlLiteral(QVariant("1")),
        "invalid: Invalid QVariant, can not convert to 'optional<T>'");
    // An invalid variant, a null int variant and an empty optional all give NULL. A present
    // optional or a bare inner value gives the inner literal.
    ROW("optional int invalid variant", TypeTraits<DB::optional<int>>::toSqlLiteral(QVariant()), "NULL");
    ROW("optional int null int", TypeTraits<DB::optional<int>>::toSqlLiteral(QVariant(QVariant::Int)), "NULL");
    ROW("optional int empty", TypeTraits<DB::optional<int>>::toSqlLiteral(var(DB::optional<int>())), "NULL");
    ROW("optional int present", TypeTraits<DB::optional<int>>::toSqlLiteral(var(DB::optional<int>(5))), "5");
    ROW("optional int from int", TypeTraits<DB::optional<int>>::toSqlLiteral(QVariant(5)), "5");
    ROW("optional int from date-time", TypeTraits<DB::optional<int>>::toSqlLiteral(QVariant(utc0708)),
        "invalid: Invalid QVariant, can not convert to 'optional<T>'");
    ROW("optional int from text x", TypeTraits<DB::optional<int>>::toSqlLiteral(QVariant("x")),
        "invalid: Invalid QVariant, can not convert to 'optional<T>'");
    ROW("optional float present", TypeTraits<DB::optional<float>>::toSqlLiteral(var(DB::optional<float>(2.5f))),
        "2.500000");
    ROW("optional float empty", TypeTraits<DB::optional<float>>::toSqlLiteral(var(DB::optional<float>())), "NULL");
    ROW("optional float from double", TypeTraits<DB::optional<float>>::toSqlLiteral(QVariant(1.5)), "1.500000");
    ROW("optional enum present",
        TypeTraits<DB::optional<DB::TestKind>>::toSqlLiteral(var(DB::optional<DB::TestKind>(DB::TestKind::Third))), "3");
    ROW("optional enum empty",
        TypeTraits<DB::optional<DB::TestKind>>::toSqlLiteral(var(DB::optional<DB::TestKind>())), "NULL");
    ROW("optional enum from enum", TypeTraits<DB::optional<DB::TestKind>>::toSqlLiteral(var(DB::TestKind::First)), "1");
    ROW("optional enum from int", TypeTraits<DB::optional<DB::TestKind>>::toSqlLiteral(QVariant(2)), "2");
    ROW("optional enum from date-time", TypeTraits<DB::optional<DB::TestKind>>::toSqlLiteral(QVariant(utc0708)),
        "invalid: Invalid QVariant, can not convert to 'optional<T>'");

    // The untyped form goes by the variant's own type. Null strings, date-times, byte arrays and
    // ints, and invalid variants, give NULL, while an empty string gives ''.
    ROW("any null string", toSqlLiteral(QVariant(QString())), "NULL");
    ROW("any empty string", toSqlLiteral(QVariant(QString(""))), "''");
    ROW("any invalid variant", toSqlLiteral(QVariant()), "NULL");
    ROW("any null date-time", toSqlLiteral(QVariant(QDateTime())), "NULL");
    ROW("any date-time", toSqlLiteral(QVariant(utc0708)), "'2024-03-05T07:08:09Z'");
    ROW("any text with quote", toSqlLiteral(QVariant("it's")), "'it''s'");
    // Bytes become an X'...' literal in lower-case hex, and empty bytes become X''.
    ROW("any bytes", toSqlLiteral(QVariant(QByteArray("\x01\xab", 2))), "X'01ab'");
    ROW("any empty bytes", toSqlLiteral(QVariant(QByteArray(""))), "X''");
    ROW("any null bytes", toSqlLiteral(QVariant(QByteArray())), "NULL");
    ROW("any double 0.1", toSqlLiteral(QVariant(0.1)), "0.100000");
    // %f writes large doubles in full, with no exponent; infinity is refused.
    ROW("any large double", toSqlLiteral(QVariant(1e20)), "100000000000000000000.000000");
    ROW("any float", toSqlLiteral(QVariant(2.5f)), "2.500000");
    ROW("any infinite double", toSqlLiteral(QVariant(std::numeric_limits<double>::infinity())),
        "invalid: Invalid QVariant, can not convert to 'double'");
    ROW("any bool", toSqlLiteral(QVariant(false)), "0");
    ROW("any int", toSqlLiteral(QVariant(-7)), "-7");
    // Unsigned values print without a sign, up to the qulonglong maximum.
    ROW("any unsigned", toSqlLiteral(QVariant(4000000000u)), "4000000000");
    ROW("any long long", toSqlLiteral(QVariant(-(qlonglong(1) << 40))), "-1099511627776");
    ROW("any unsigned long long", toSqlLiteral(QVariant(std::numeric_limits<qulonglong>::max())),
        "18446744073709551615");
    ROW("any null int", toSqlLiteral(QVariant(QVariant::Int)), "NULL");
}

#undef ROW

void TestLiterals::literals()
{
    QFETCH(Call, call);
    QFETCH(QString, expected);
    QString got;
    try {
        // Only std::invalid_argument is turned into "invalid: " plus its message. Any other
        // exception leaves the slot and fails the test.
        got = QString::fromStdString(call());
    } catch (const std::invalid_argument &e) {
        got = "invalid: " + QString::fromUtf8(e.what());
    }
    QCOMPARE(got, expected);
}

void TestLiterals::unknownVariantTypeIsLoggedAndRefused()
{
    // A QDate, a wrapped optional and a wrapped enum are types the untyped toSqlLiteral refuses,
    // though the typed traits above accept the latter two.
    const QVariant values[] = {QVariant(QDate(2024, 3, 5)), QVariant::fromValue(DB::optional<int>(5)),
                               QVariant::fromValue(DB::TestKind::First)};
    for (const QVariant &value : values) {
        // A fresh capture per value, so the count of one line checks only this call.
        MessageCapture capture;
        try {
            DB::TypeUtils::toSqlLiteral(value);
            QFAIL("rendered a type it does not know");
        } catch (const std::runtime_error &e) {
            QCOMPARE(QString(e.what()), QString("Invalid QVariant type"));
        }
        QCOMPARE(capture.lines.size(), size_t(1));
        QCOMPARE(capture.lines[0].type, QtCriticalMsg);
        QVERIFY2(capture.lines[0].text.startsWith("[DB] Invalid QVariant type "), qPrintable(capture.lines[0].text));
        // The logged line ends with the variant's type name.
        QVERIFY(capture.lines[0].text.endsWith(QString::fromLatin1(value.typeName())));
    }
}

namespace {

// Switches the C library to a comma-decimal locale, made on the spot when
// the machine has none. Returns false when no such locale can be had; a
// making that does not end is said at the caller's line.
bool useCommaDecimalLocale(QTemporaryDir &dir, QString &used, const char *file = __builtin_FILE(),
                           int line = __builtin_LINE())
{
    // Tries installed locales in order, and the first one setlocale accepts wins.
    const char *candidates[] = {"pt_PT.UTF-8", "pt_PT.utf8", "de_DE.UTF-8", "fr_FR.UTF-8"};
    for (const char *name : candidates) {
        if (std::setlocale(LC_ALL, name)) {
            used = QString::fromLatin1(name);
            return true;
        }
    }
    // Generating a locale needs the temporary directory to write into.
    if (!dir.isValid())
        return false;
    QProcess localedef;
    // localedef compiles pt_PT with UTF-8 into the directory. A start failure or an abnormal exit
    // counts as no locale.
    localedef.start("localedef", {"-i", "pt_PT", "-f", "UTF-8", dir.filePath("pt_PT.UTF-8")});
    if (!StateWait::forEnd(localedef, file, line) || localedef.error() == QProcess::FailedToStart
        || localedef.exitStatus() != QProcess::NormalExit)
        return false;
    // LOCPATH makes the C library look in the new directory when setlocale retries.
    qputenv("LOCPATH", QFile::encodeName(dir.path()));
    if (std::setlocale(LC_ALL, "pt_PT.UTF-8")) {
        used = "pt_PT.UTF-8 (generated)";
        return true;
    }
    return false;
}

} // namespace

void TestLiterals::numbersIgnoreCommaDecimalLocale()
{
    // Copied into a std::string because the pointer setlocale returns may be overwritten by the
    // next setlocale call.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    const QByteArray previousLocPath = qgetenv("LOCPATH");
    QTemporaryDir dir;
    QString used;
    const bool comma = useCommaDecimalLocale(dir, used);
    if (comma) {
        char buffer[32];
        // Confirms the switch took effect: %f of 2.5 now prints with a comma.
        std::snprintf(buffer, sizeof buffer, "%f", 2.5);
        QCOMPARE(QString(buffer), QString("2,500000"));
        qInfo("comma-decimal locale: %s", qPrintable(used));
    } else {
        qWarning("no comma-decimal locale could be made; checking the current locale only");
    }

    // All conversions run under the comma locale, but comparisons wait until after the restore. A
    // failing QCOMPARE returns from the slot and would otherwise leave the locale switched.
    const std::string f = DB::TypeTraits<float>::toSqlLiteral(QVariant(2.5f));
    const std::string d = DB::TypeUtils::toSqlLiteral(QVariant(0.1));
    const std::string o = DB::TypeTraits<DB::optional<float>>::toSqlLiteral(QVariant::fromValue(DB::optional<float>(-1.25f)));
    const std::string i = DB::TypeUtils::toSqlLiteral(QVariant(1234567));

    std::setlocale(LC_ALL, previous.c_str());
    // LOCPATH is unset if it was absent before, and put back otherwise.
    if (previousLocPath.isNull())
        qunsetenv("LOCPATH");
    else
        qputenv("LOCPATH", previousLocPath);

    QCOMPARE(QString::fromStdString(f), QString("2.500000"));
    QCOMPARE(QString::fromStdString(d), QString("0.100000"));
    QCOMPARE(QString::fromStdString(o), QString("-1.250000"));
    QCOMPARE(QString::fromStdString(i), QString("1234567"));
}

void TestLiterals::dateTimeJson_data()
{
    QTest::addColumn<QJsonValue>("json");
    QTest::addColumn<QDateTime>("expected");
    QTest::addColumn<QString>("error");

    // "yyyy-MM-dd hh:mm:ss" is read as UTC, and minutes, seconds or the whole time may be left
    // off. JSON null reads as a null date-time.
    QTest::newRow("seconds") << QJsonValue("2024-03-05 07:08:09") << utc0708 << "";
    QTest::newRow("minutes") << QJsonValue("2024-03-05 07:08") << QDateTime(QDate(2024, 3, 5), QTime(7, 8), Qt::UTC) << "";
    QTest::newRow("hours") << QJsonValue("2024-03-05 07") << QDateTime(QDate(2024, 3, 5), QTime(7, 0), Qt::UTC) << "";
    QTest::newRow("date") << QJsonValue("2024-03-05") << QDateTime(QDate(2024, 3, 5), QTime(0, 0), Qt::UTC) << "";
    QTest::newRow("null") << QJsonValue(QJsonValue::Null) << QDateTime() << "";
    // Any other layout or trailing text gives one error, and a non-string gives another.
    QTest::newRow("other form") << QJsonValue("05.03.2024") << QDateTime() << "could not decode string as datetime";
    QTest::newRow("trailing text") << QJsonValue("2024-03-05 07:08:09 x") << QDateTime()
                                   << "could not decode string as datetime";
    QTest::newRow("number") << QJsonValue(5) << QDateTime() << "could not decode value as string";
    // Inside a European spring-forward gap in local time; read as UTC it exists.
    QTest::newRow("local gap") << QJsonValue("2024-03-31 02:30:00")
                               << QDateTime(QDate(2024, 3, 31), QTime(2, 30), Qt::UTC) << "";
}

void TestLiterals::dateTimeJson()
{
    QFETCH(QJsonValue, json);
    QFETCH(QDateTime, expected);
    QFETCH(QString, error);
    try {
        const QDateTime got = DB::TypeTraits<QDateTime>::fromJson(json);
        // Reached only if no exception was thrown, so an error row that decodes fails here.
        QVERIFY2(error.isEmpty(), "decoded a value that must be refused");
        QCOMPARE(got, expected);
        if (!expected.isNull()) {
            QCOMPARE(got.timeSpec(), Qt::UTC);
            // A value read from a shorter form is written back in the full seconds form: "... 07"
            // reads as 07:00 and writes "... 07:00:00".
            QCOMPARE(DB::TypeTraits<QDateTime>::toJson(got),
                     QJsonValue(expected.toString("yyyy-MM-dd hh:mm:ss")));
        } else {
            QVERIFY(got.isNull());
        }
    } catch (const std::invalid_argument &e) {
        QCOMPARE(QString(e.what()), error);
    }
    // Run for every row: the instant writes as seconds text, and a null date-time as JSON null.
    QCOMPARE(DB::TypeTraits<QDateTime>::toJson(utc0708), QJsonValue("2024-03-05 07:08:09"));
    QCOMPARE(DB::TypeTraits<QDateTime>::toJson(QDateTime()), QJsonValue(QJsonValue::Null));
}

void TestLiterals::bindValues()
{
    using DB::TypeUtils::toBindValue;
    // A float is bound as a Double.
    QCOMPARE(toBindValue(2.5f).userType(), int(QMetaType::Double));
    QCOMPARE(toBindValue(2.5f).toDouble(), 2.5);
    const QVariant emptyFloat = toBindValue(DB::optional<float>());
    QVERIFY(emptyFloat.isNull());
    // Empty optionals bind as null variants that keep a type: Double for float, Int for int and
    // for the enum.
    QCOMPARE(emptyFloat.userType(), int(QMetaType::Double));
    const QVariant emptyInt = toBindValue(DB::optional<int>());
    QVERIFY(emptyInt.isNull());
    QCOMPARE(emptyInt.userType(), int(QMetaType::Int));
    QCOMPARE(toBindValue(DB::optional<int>(4)), QVariant(4));
    // An enum binds as its integer value.
    QCOMPARE(toBindValue(DB::TestKind::Third), QVariant(3));
    const QVariant emptyEnum = toBindValue(DB::optional<DB::TestKind>());
    QVERIFY(emptyEnum.isNull());
    QCOMPARE(emptyEnum.userType(), int(QMetaType::Int));
    QCOMPARE(toBindValue("theme.name"), QVariant(QString("theme.name")));
    QCOMPARE(toBindValue(QString()).isNull(), true);
    // Date-times bind as UTC ISO text, with milliseconds only when nonzero: 09:08:09.005 at +7200
    // s becomes 07:08:09.005Z.
    QCOMPARE(toBindValue(utc0708), QVariant(QString("2024-03-05T07:08:09Z")));
    QCOMPARE(toBindValue(QDateTime(QDate(2024, 3, 5), QTime(9, 8, 9, 5), Qt::OffsetFromUTC, 7200)),
             QVariant(QString("2024-03-05T07:08:09.005Z")));
    QVERIFY(toBindValue(QDateTime()).isNull());
    QCOMPARE(toBindValue(QVariant(utc0708)), QVariant(QString("2024-03-05T07:08:09Z")));
    // 2^40 stays a LongLong and is not narrowed.
    QCOMPARE(toBindValue(qlonglong(1) << 40).userType(), int(QMetaType::LongLong));
}

void TestLiterals::sqlDateTimeTextRoundTrip()
{
    using DB::TypeUtils::fromSqlDateTime;
    QCOMPARE(fromSqlDateTime(QVariant("2024-03-05T07:08:09Z")), utc0708);
    QCOMPARE(fromSqlDateTime(QVariant("2024-03-05T07:08:09.000Z")), utc0708);
    QCOMPARE(fromSqlDateTime(QVariant("2024-03-05T07:08:09.750Z")), utc0708.addMSecs(750));
    // Text without a zone is read as UTC, and a blank may replace the T.
    QCOMPARE(fromSqlDateTime(QVariant("2024-03-05T07:08:09")), utc0708);
    QCOMPARE(fromSqlDateTime(QVariant("2024-03-05 07:08:09")), utc0708);
    // An offset is folded into UTC: 08:08:09+01:00 reads as 07:08:09.
    QCOMPARE(fromSqlDateTime(QVariant("2024-03-05T08:08:09+01:00")), utc0708);
    QCOMPARE(fromSqlDateTime(QVariant("2024-03-05T07:08:09Z")).timeSpec(), Qt::UTC);
    // A null string variant and unreadable text both give a null date-time.
    QVERIFY(fromSqlDateTime(QVariant(QVariant::String)).isNull());
    QVERIFY(fromSqlDateTime(QVariant("garbage")).isNull());
    const QDateTime withMs = utc0708.addMSecs(123);
    // Writing with toSqlDateTimeText and reading back keeps the milliseconds.
    QCOMPARE(fromSqlDateTime(QVariant(DB::TypeUtils::toSqlDateTimeText(withMs))), withMs);
}

void TestLiterals::storedDateTimes_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    // The expected column is described() output, so valid results always show three fraction
    // digits.
    const QString at0708 = "2024-03-05T07:08:09.000Z";
    QTest::newRow("Z") << "2024-03-05T07:08:09Z" << at0708;
    QTest::newRow("Z with .000") << "2024-03-05T07:08:09.000Z" << at0708;
    QTest::newRow("Z with .750") << "2024-03-05T07:08:09.750Z" << "2024-03-05T07:08:09.750Z";
    QTest::newRow("no zone") << "2024-03-05T07:08:09" << at0708;
    QTest::newRow("no zone with .750") << "2024-03-05T07:08:09.750" << "2024-03-05T07:08:09.750Z";
    QTest::newRow("blank") << "2024-03-05 07:08:09" << at0708;
    QTest::newRow("blank with .750 and Z") << "2024-03-05 07:08:09.750Z" << "2024-03-05T07:08:09.750Z";
    QTest::newRow("+01:00") << "2024-03-05T08:08:09+01:00" << at0708;
    QTest::newRow("+01:00 with .750") << "2024-03-05T08:08:09.750+01:00" << "2024-03-05T07:08:09.750Z";
    QTest::newRow("-05:30") << "2024-03-05T01:38:09-05:30" << at0708;
    QTest::newRow("+00:00") << "2024-03-05T07:08:09+00:00" << at0708;
    QTest::newRow("-00:00") << "2024-03-05T07:08:09-00:00" << at0708;
    // Offsets are subtracted and may cross the day: 00:30 at +14:00 is 10:30 the day before, and
    // 07:08:09 at +23:59 is 07:09:09 the day before.
    QTest::newRow("+14:00 back a day") << "2024-03-05T00:30:00+14:00" << "2024-03-04T10:30:00.000Z";
    QTest::newRow("+23:59") << "2024-03-05T07:08:09+23:59" << "2024-03-04T07:09:09.000Z";
    // An offset Qt refuses is dropped by the second reading, as text after the seconds.
    QTest::newRow("+24:00") << "2024-03-05T07:08:09+24:00" << at0708;
    QTest::newRow("+99:00") << "2024-03-05T07:08:09+99:00" << at0708;
    QTest::newRow("+01:60") << "2024-03-05T07:08:09+01:60" << at0708;
    // +0100, +01 and +1:00 all read as one hour ahead, so 07:08:09 becomes 06:08:09Z. +01.00 is
    // dropped.
    QTest::newRow("+0100") << "2024-03-05T07:08:09+0100" << "2024-03-05T06:08:09.000Z";
    QTest::newRow("+01") << "2024-03-05T07:08:09+01" << "2024-03-05T06:08:09.000Z";
    QTest::newRow("+1:00") << "2024-03-05T07:08:09+1:00" << "2024-03-05T06:08:09.000Z";
    QTest::newRow("+01.00") << "2024-03-05T07:08:09+01.00" << at0708;

    // The first and last instants of the four-digit range read. Year 0 and impossible calendar
    // dates give null, and the leap-day rows follow the Gregorian rules.
    QTest::newRow("first day") << "0001-01-01T00:00:00Z" << "0001-01-01T00:00:00.000Z";
    QTest::newRow("last instant") << "9999-12-31T23:59:59.999Z" << "9999-12-31T23:59:59.999Z";
    QTest::newRow("year 0") << "0000-01-01T00:00:00Z" << "";
    QTest::newRow("29 February 2024") << "2024-02-29T12:00:00Z" << "2024-02-29T12:00:00.000Z";
    QTest::newRow("29 February 2000") << "2000-02-29T12:00:00Z" << "2000-02-29T12:00:00.000Z";
    QTest::newRow("29 February 2023") << "2023-02-29T12:00:00Z" << "";
    QTest::newRow("29 February 1900") << "1900-02-29T12:00:00Z" << "";
    QTest::newRow("30 February") << "2024-02-30T12:00:00Z" << "";
    QTest::newRow("31 April") << "2024-04-31T12:00:00Z" << "";
    QTest::newRow("month 13") << "2024-13-01T12:00:00Z" << "";
    QTest::newRow("month 0") << "2024-00-10T12:00:00Z" << "";
    QTest::newRow("day 0") << "2024-03-00T12:00:00Z" << "";

    // Qt reads 24:00:00 as midnight of the next day.
    QTest::newRow("24:00:00 Z") << "2024-03-05T24:00:00Z" << "2024-03-06T00:00:00.000Z";
    QTest::newRow("24:00:00 no zone") << "2024-03-05T24:00:00" << "2024-03-06T00:00:00.000Z";
    // 24:00 at +01:00 on a year's last day is the next midnight local, which is 23:00Z on the same
    // day.
    QTest::newRow("24:00:00 +01:00 at the year's end") << "2024-12-31T24:00:00+01:00" << "2024-12-31T23:00:00.000Z";
    // Only exactly 24:00:00 is accepted. Any later time, a leap second and out-of-range fields all
    // give null.
    QTest::newRow("24:00:01") << "2024-03-05T24:00:01Z" << "";
    QTest::newRow("24:00:00.001") << "2024-03-05T24:00:00.001Z" << "";
    QTest::newRow("leap second") << "2024-03-05T23:59:60Z" << "";
    QTest::newRow("hour 25") << "2024-03-05T25:00:00Z" << "";
    QTest::newRow("minute 60") << "2024-03-05T23:60:00Z" << "";
    QTest::newRow("all 99") << "2024-03-05T99:99:99Z" << "";
    // A non-ASCII digit is refused.
    QTest::newRow("non-ASCII digit") << QString::fromUtf8("2024-03-05T07:08:0٩Z") << "";

    // Fractions are rounded to the nearest millisecond but never up into the next second: .7501
    // gives .750, .0005 gives .001, and .9995 stays .999.
    QTest::newRow("fraction .7") << "2024-03-05T07:08:09.7Z" << "2024-03-05T07:08:09.700Z";
    QTest::newRow("fraction .75") << "2024-03-05T07:08:09.75Z" << "2024-03-05T07:08:09.750Z";
    QTest::newRow("fraction .7501") << "2024-03-05T07:08:09.7501Z" << "2024-03-05T07:08:09.750Z";
    QTest::newRow("fraction of 8 digits") << "2024-03-05T07:08:09.12345678Z" << "2024-03-05T07:08:09.123Z";
    QTest::newRow("fraction .9995 kept below the second") << "2024-03-05T07:08:09.9995Z" << "2024-03-05T07:08:09.999Z";
    QTest::newRow("fraction .0005 rounded up") << "2024-03-05T07:08:09.0005Z" << "2024-03-05T07:08:09.001Z";
    QTest::newRow("fraction .7 at the end") << "2024-03-05T07:08:09.7" << "2024-03-05T07:08:09.700Z";
    // An empty fraction is ignored, and a comma may replace the dot. A letter inside the fraction
    // gives null.
    QTest::newRow("fraction empty") << "2024-03-05T07:08:09.Z" << at0708;
    QTest::newRow("fraction empty at the end") << "2024-03-05T07:08:09." << at0708;
    QTest::newRow("fraction after a comma") << "2024-03-05T07:08:09,750Z" << "2024-03-05T07:08:09.750Z";
    QTest::newRow("fraction with a letter") << "2024-03-05T07:08:09.75xZ" << "";

    // The T and Z separators may be lower case.
    QTest::newRow("lower-case t") << "2024-03-05t07:08:09Z" << at0708;
    QTest::newRow("lower-case z") << "2024-03-05T07:08:09z" << at0708;
    QTest::newRow("lower-case t and z") << "2024-03-05t07:08:09z" << at0708;

    // Qt 5 ignores text after the seconds.
    QTest::newRow("x after Z") << "2024-03-05T07:08:09Zx" << at0708;
    QTest::newRow("ZZ") << "2024-03-05T07:08:09ZZ" << at0708;
    QTest::newRow("x after the seconds") << "2024-03-05T07:08:09x" << at0708;
    QTest::newRow("word after the seconds") << "2024-03-05T07:08:09 x" << at0708;
    QTest::newRow("offset then z") << "2024-03-05T07:08:09+01:00z" << at0708;
    // Trailing text after a fraction and Z gives null, unlike the rows above without a fraction,
    // and so does a Z after an offset.
    QTest::newRow("x after a fraction and Z") << "2024-03-05T07:08:09.750Zx" << "";
    QTest::newRow("Z after an offset") << "2024-03-05T07:08:09.750+01:00Z" << "";
    // One blank before or after is tolerated, but two blanks between date and time are not.
    QTest::newRow("leading blank") << " 2024-03-05T07:08:09Z" << at0708;
    QTest::newRow("trailing blank") << "2024-03-05T07:08:09Z " << at0708;
    QTest::newRow("two blanks") << "2024-03-05  07:08:09" << "";

    // Slashes and a signed month are accepted, but one-digit months and hours are not. A signed
    // year reads +024 as 0024.
    QTest::newRow("slashes") << "2024/03/05 07:08:09" << at0708;
    QTest::newRow("one-digit month") << "2024-3-05T07:08:09Z" << "";
    QTest::newRow("signed month") << "2024-+3-05T07:08:09Z" << at0708;
    QTest::newRow("signed year") << "+024-03-05T07:08:09Z" << "0024-03-05T07:08:09.000Z";
    QTest::newRow("one-digit hour") << "2024-03-05T7:08:09Z" << "";
    // A time given to the minute gets zero seconds, and a date without a time gives null.
    QTest::newRow("minutes Z") << "2024-03-05T07:08Z" << "2024-03-05T07:08:00.000Z";
    QTest::newRow("minutes") << "2024-03-05T07:08" << "2024-03-05T07:08:00.000Z";
    QTest::newRow("date only") << "2024-03-05" << "";
    QTest::newRow("date and T") << "2024-03-05T" << "";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("garbage") << "garbage" << "";
}

// Every text reads as Qt's ISO parser reads it, the forms the program
// writes included, which take a shorter way.
void TestLiterals::storedDateTimes()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    const QString read = described(DB::TypeUtils::fromSqlDateTime(QVariant(text)));
    QCOMPARE(read, expected);
    // Three paths must agree for each row: a QVariant holding the text, fromSqlDateTimeText on the
    // text directly, and a QVariant holding the UTF-8 bytes.
    QCOMPARE(read, described(DB::TypeUtils::fromSqlDateTimeText(text)));
    QCOMPARE(described(DB::TypeUtils::fromSqlDateTime(QVariant(text.toUtf8()))), expected);
}

void TestLiterals::writtenMillisecondsReadBack()
{
    // Every millisecond from 0 to 999, in four forms. The first form is the program's own output;
    // the others are explicit Z, no zone and +01:30.
    for (int ms = 0; ms < 1000; ++ms) {
        const QDateTime written = utc0708.addMSecs(ms);
        const QString fraction = QString::asprintf("2024-03-05T07:08:09.%03d", ms);
        const QString forms[] = {DB::TypeUtils::toSqlDateTimeText(written), fraction + "Z", fraction,
                                 fraction + "+01:30"};
        for (const QString &text : forms) {
            const QDateTime read = DB::TypeUtils::fromSqlDateTime(QVariant(text));
            QCOMPARE(read.timeSpec(), Qt::UTC);
            // Each form reads as UTC. The +01:30 form reads 5400 seconds earlier than the written
            // value.
            QCOMPARE(read, text.endsWith("+01:30") ? written.addSecs(-5400) : written);
            QCOMPARE(described(read), described(DB::TypeUtils::fromSqlDateTimeText(text)));
        }
    }
}

void TestLiterals::numericKeys_data()
{
    QTest::addColumn<QJsonValue>("json");
    QTest::addColumn<int>("expected");
    QTest::addColumn<QString>("error");
    // JSON numbers are truncated toward zero: 2.9 gives 2 and -2.9 gives -2. 3e9 is beyond int,
    // and text and null are refused with one message.
    QTest::newRow("whole") << QJsonValue(7) << 7 << "";
    QTest::newRow("fraction truncated") << QJsonValue(2.9) << 2 << "";
    QTest::newRow("negative truncated") << QJsonValue(-2.9) << -2 << "";
    QTest::newRow("beyond int") << QJsonValue(3e9) << 0 << "could not decode value as numeric";
    QTest::newRow("text") << QJsonValue("2") << 0 << "could not decode value as numeric";
    QTest::newRow("null") << QJsonValue() << 0 << "could not decode value as numeric";
}

void TestLiterals::numericKeys()
{
    QFETCH(QJsonValue, json);
    QFETCH(int, expected);
    QFETCH(QString, error);
    try {
        QCOMPARE(DB::TypeUtils::numericToInt(json), expected);
        QVERIFY(error.isEmpty());
        // Accepted numbers must also decode inside a UserPk key object and come back from asJson
        // as the same integer.
        const DB::UserPk key = DB::UserPk::fromJson(QJsonObject{{"Id", json}});
        QCOMPARE(key.Id, expected);
        QCOMPARE(key.asJson(), (QJsonObject{{"Id", expected}}));
    } catch (const std::invalid_argument &e) {
        QCOMPARE(QString(e.what()), error);
    }
    // A key without "Id" keeps the class's default.
    QCOMPARE(DB::UserPk::fromJson(QJsonObject{}).Id, 0);
    try {
        // A JSON value that is not an object is refused with its own message.
        DB::UserPk::fromJson(QJsonValue(5));
        QFAIL("a number decoded as a key");
    } catch (const std::invalid_argument &e) {
        QCOMPARE(QString(e.what()), QString("could not decode value as object"));
    }
}

void TestLiterals::equalityConditionWithNull()
{
    using DB::TypeUtils::equalityCondition;
    const std::string column = "`Door`.`ExternalDoorId`";
    // The literal an empty optional renders to, used as the null case.
    const std::string empty = DB::TypeTraits<DB::optional<int>>::toSqlLiteral(QVariant::fromValue(DB::optional<int>()));
    // equalityCondition takes the column, a rendered literal and a negate flag. A NULL literal
    // yields IS NULL or IS NOT NULL, and any other literal yields = or !=.
    QCOMPARE(QString::fromStdString(equalityCondition(column, empty, false)), QString("`Door`.`ExternalDoorId` IS NULL"));
    QCOMPARE(QString::fromStdString(equalityCondition(column, empty, true)),
             QString("`Door`.`ExternalDoorId` IS NOT NULL"));
    QCOMPARE(QString::fromStdString(equalityCondition(column, "5", false)), QString("`Door`.`ExternalDoorId` = 5"));
    QCOMPARE(QString::fromStdString(equalityCondition(column, "5", true)), QString("`Door`.`ExternalDoorId` != 5"));
    // A quoted text that reads NULL is a value, not the null.
    QCOMPARE(QString::fromStdString(equalityCondition("`T`.`C`", "'NULL'", false)), QString("`T`.`C` = 'NULL'"));
}

// Runs without a GUI. The .moc include is needed because the Q_OBJECT class is declared in this
// .cpp file.
QTEST_GUILESS_MAIN(TestLiterals)
#include "tst_literals.moc"
