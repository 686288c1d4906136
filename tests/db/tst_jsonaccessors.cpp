/*
 * Checks the JSON accessors of DB::common and their global twins in three forms: a bare value, an
 * entry of an object by key, and a position in an array. Each data row wraps one call in a lambda
 * that turns the result into text through a describe overload. accessors() runs that lambda, turns
 * a std::invalid_argument into "throws: " plus its message, and compares the text with the row's
 * expectation. The fixtures object and array hold one value of each JSON kind the rows read.
 * bothCopiesAreOneImplementation checks that the global names and the DB::common names take the
 * same function addresses.
 */
#include "db/core/jsonaccessors.h"

#include <QJsonDocument>
#include <QtTest>

#include <functional>

namespace {

// Each describe overload turns one accessor result type into the text the rows expect: bool gives
// true or false, and numbers go through QString::number, so 2.5 gives "2.5" and a whole double 7
// gives "7".
QString describe(bool v) { return v ? "true" : "false"; }
QString describe(int v) { return QString::number(v); }
QString describe(double v) { return QString::number(v); }
// A null QString gives <null string> and an empty one gives '', which is how the "string or null"
// rows tell a null result from an empty one.
QString describe(const QString &v) { return v.isNull() ? QString("<null string>") : "'" + v + "'"; }
// Objects and arrays come out as compact JSON with no spaces, e.g. {"a":1}.
QString describe(const QJsonObject &v) { return QString::fromUtf8(QJsonDocument(v).toJson(QJsonDocument::Compact)); }
QString describe(const QJsonArray &v) { return QString::fromUtf8(QJsonDocument(v).toJson(QJsonDocument::Compact)); }
QString describe(const QJsonValue &v)
{
    // Undefined and JSON null each get their own marker, so getValue at position -1 (undefined)
    // and a null entry (<json null>) stay distinct.
    if (v.isUndefined())
        return "<undefined>";
    if (v.isNull())
        return "<json null>";
    // A bare scalar is not a JSON document, so it goes into a one-element array first; the number
    // 5 becomes "[5]", which is why the getValue rows expect brackets.
    return QString::fromUtf8(QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact));
}
template <typename T>
QString describe(const DB::optional<T> &v)
{
    // An empty optional gives <empty>; a filled one gives the text of the value inside it.
    return v ? describe(*v) : QString("<empty>");
}

using Call = std::function<QString()>;

// n is null, t a bool, i the whole number 5, f the fraction 2.5, s the text "5", e empty text, o
// an object and a an array; no key is "x", so the rows use it as the missing entry.
const QJsonObject object{{"n", QJsonValue::Null}, {"t", true}, {"i", 5}, {"f", 2.5}, {"s", "5"},
                         {"e", ""}, {"o", QJsonObject{{"a", 1}}}, {"a", QJsonArray{1, 2}}};
// Positions 0 to 3 hold a bool, the number 7, a text and a null; with four elements, 4 is the
// first position past the end.
const QJsonArray array{true, 7, "x", QJsonValue::Null};

} // namespace

// Call has to be a registered metatype before QTest::addColumn<Call> and QFETCH can carry it.
Q_DECLARE_METATYPE(Call)

class TestJsonAccessors : public QObject
{
    Q_OBJECT

private slots:
    void accessors_data();
    void accessors();
    void bothCopiesAreOneImplementation();
};

// The lambda captures nothing and evaluates expr only when accessors() calls it, so a throwing
// accessor throws inside that try block and not while the data table is built.
#define ROW(label, expr, expected) QTest::newRow(label) << Call([] { return describe(expr); }) << QString(expected)

void TestJsonAccessors::accessors_data()
{
    QTest::addColumn<Call>("call");
    QTest::addColumn<QString>("expected");

    using namespace DB::common;
    // Value form.
    ROW("bool true", getBool(QJsonValue(true)), "true");
    // No coercion happens: the number 1 is not read as true.
    ROW("bool of number", getBool(QJsonValue(1)), "throws: could not decode value as boolean");
    ROW("int 5", getInt(QJsonValue(5)), "5");
    ROW("int -7", getInt(QJsonValue(-7)), "-7");
    // A fraction is refused, not truncated to 2.
    ROW("int of 2.5 refused", getInt(QJsonValue(2.5)), "throws: could not decode value as int");
    // 3e9 is above the int maximum of 2147483647.
    ROW("int beyond range", getInt(QJsonValue(3e9)), "throws: could not decode value as int");
    ROW("int of text", getInt(QJsonValue("5")), "throws: could not decode value as int");
    ROW("int of bool", getInt(QJsonValue(true)), "throws: could not decode value as int");
    ROW("double 2.5", getDouble(QJsonValue(2.5)), "2.5");
    ROW("double of text", getDouble(QJsonValue("2.5")), "throws: could not decode value as double");
    ROW("string", getString(QJsonValue("abc")), "'abc'");
    ROW("string of null", getString(QJsonValue()), "throws: could not decode value as string");
    ROW("object", getObject(QJsonValue(QJsonObject{{"a", 1}})), "{\"a\":1}");
    ROW("object of array", getObject(QJsonValue(QJsonArray{})), "throws: could not decode value as object");
    ROW("array", getArray(QJsonValue(QJsonArray{1})), "[1]");
    ROW("array of object", getArray(QJsonValue(QJsonObject{})), "throws: could not decode value as array");
    // The or-null forms map JSON null to an empty optional and still refuse other kinds, as the
    // text row below expects.
    ROW("bool or null of null", getBoolOrNull(QJsonValue()), "<empty>");
    ROW("bool or null of false", getBoolOrNull(QJsonValue(false)), "false");
    ROW("bool or null of text", getBoolOrNull(QJsonValue("x")), "throws: could not decode value as boolean or null");
    ROW("int or null of 3", getIntOrNull(QJsonValue(3)), "3");
    ROW("int or null of 0.5", getIntOrNull(QJsonValue(0.5)), "throws: could not decode value as int or null");
    ROW("double or null of null", getDoubleOrNull(QJsonValue()), "<empty>");
    ROW("double or null of bool", getDoubleOrNull(QJsonValue(true)), "throws: could not decode value as double or null");
    // The string form gives a null QString for JSON null and not an optional, so "" in the next
    // row stays distinct from null.
    ROW("string or null of null", getStringOrNull(QJsonValue()), "<null string>");
    ROW("string or null of empty", getStringOrNull(QJsonValue("")), "''");
    ROW("string or null of number", getStringOrNull(QJsonValue(1)), "throws: could not decode value as string or null");

    // Entry form.
    ROW("value of entry", getValue(object, "i"), "[5]");
    // getValue hands back a null entry as it is; only a key that is absent throws.
    ROW("value of null entry", getValue(object, "n"), "<json null>");
    ROW("value of missing entry", getValue(object, "x"), "throws: unknown entry 'x' in object");
    ROW("bool entry", getBool(object, "t"), "true");
    ROW("bool missing entry", getBool(object, "x"), "throws: unknown entry 'x' in object");
    // The plain typed form refuses a null entry, and its message names the key.
    ROW("bool null entry", getBool(object, "n"), "throws: could not decode entry 'n' in object as boolean");
    ROW("bool number entry", getBool(object, "i"), "throws: could not decode entry 'i' in object as boolean");
    ROW("int entry", getInt(object, "i"), "5");
    ROW("int fraction entry", getInt(object, "f"), "throws: could not decode entry 'f' in object as int");
    ROW("double entry", getDouble(object, "f"), "2.5");
    ROW("string entry", getString(object, "s"), "'5'");
    ROW("object entry", getObject(object, "o"), "{\"a\":1}");
    ROW("array entry", getArray(object, "a"), "[1,2]");
    ROW("array entry of object", getArray(object, "o"), "throws: could not decode entry 'o' in object as array");
    // Or-null still needs the key to exist: the next row, with the missing key x, throws.
    ROW("int or null null entry", getIntOrNull(object, "n"), "<empty>");
    ROW("int or null missing entry", getIntOrNull(object, "x"), "throws: unknown entry 'x' in object");
    ROW("int or null bool entry", getIntOrNull(object, "t"), "throws: could not decode entry 't' in object as int or null");
    ROW("string or null null entry", getStringOrNull(object, "n"), "<null string>");
    ROW("string or null empty entry", getStringOrNull(object, "e"), "''");
    ROW("bool or null entry", getBoolOrNull(object, "t"), "true");
    ROW("double or null entry", getDoubleOrNull(object, "s"), "throws: could not decode entry 's' in object as double or null");

    // Position form.
    ROW("value of position", getValue(array, 1), "[7]");
    // The message names the position in quotes, like a key.
    ROW("value past the end", getValue(array, 4), "throws: unknown position '4' in array");
    // In these expectations -1 gets past the position check and comes back undefined, while the
    // typed form at -1 throws a decode error.
    ROW("value at -1", getValue(array, -1), "<undefined>");
    ROW("bool position", getBool(array, 0), "true");
    ROW("int position", getInt(array, 1), "7");
    ROW("int position of text", getInt(array, 2), "throws: could not decode position '2' in array as int");
    ROW("string position", getString(array, 2), "'x'");
    ROW("string at -1", getString(array, -1), "throws: could not decode position '-1' in array as string");
    ROW("object position", getObject(array, 0), "throws: could not decode position '0' in array as object");
    ROW("array position", getArray(array, 3), "throws: could not decode position '3' in array as array");
    // A whole number in the array reads as a double too.
    ROW("double position", getDouble(array, 1), "7");
    ROW("bool or null position", getBoolOrNull(array, 3), "<empty>");
    ROW("int or null past the end", getIntOrNull(array, 9), "throws: unknown position '9' in array");
    ROW("double or null position", getDoubleOrNull(array, 1), "7");
    ROW("string or null position", getStringOrNull(array, 3), "<null string>");
    ROW("string or null position of bool", getStringOrNull(array, 0),
        "throws: could not decode position '0' in array as string or null");

    // The free functions answer the same.
    ROW("global int", ::getInt(QJsonValue(2.5)), "throws: could not decode value as int");
    ROW("global entry", ::getString(object, "i"), "throws: could not decode entry 'i' in object as string");
    ROW("global position", ::getValue(array, 3), "<json null>");
    // The key "%1" must appear in the message as it is and not be taken as a placeholder.
    ROW("global key with percent", ::getBool(QJsonObject{{"%1", 1}}, "%1"),
        "throws: could not decode entry '%1' in object as boolean");
}

#undef ROW

void TestJsonAccessors::accessors()
{
    QFETCH(Call, call);
    QFETCH(QString, expected);
    QString got;
    try {
        got = call();
    } catch (const std::invalid_argument &e) {
        got = "throws: " + QString::fromUtf8(e.what());
    }
    QCOMPARE(got, expected);
}

void TestJsonAccessors::bothCopiesAreOneImplementation()
{
    // Each name is overloaded, so the cast picks one signature; equal pointers mean the global
    // name and the DB::common name are one function.
    QVERIFY(static_cast<bool (*)(const QJsonValue &)>(&DB::common::getBool)
            == static_cast<bool (*)(const QJsonValue &)>(&::getBool));
    QVERIFY(static_cast<int (*)(const QJsonObject &, const QString &)>(&DB::common::getInt)
            == static_cast<int (*)(const QJsonObject &, const QString &)>(&::getInt));
    QVERIFY(static_cast<QJsonValue (*)(const QJsonArray &, int)>(&DB::common::getValue)
            == static_cast<QJsonValue (*)(const QJsonArray &, int)>(&::getValue));
}

// Uses QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestJsonAccessors)
#include "tst_jsonaccessors.moc"
