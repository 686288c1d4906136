// How the RPC engine reads a message of the peer: a text whose object names
// a key twice never reaches Qt's reader, which would leak the first value,
// and neither does one that holds more than a message may.

#include "cluster/rpcmessage.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>

#include <cstdio>
#include <limits>

namespace {

// Every member of every object in the value, nested ones included.
int members(const QJsonValue &value)
{
    int count = 0;
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            count += 1 + members(it.value());
    } else if (value.isArray()) {
        for (const QJsonValue &element : value.toArray())
            count += members(element);
    }
    return count;
}

// The entries of Qt's reader in a value, as the guard counts them: the
// value, each key, and five for a container.
quint64 entries(const QJsonValue &value)
{
    quint64 count = 1;
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        count += 5;
        for (auto it = object.begin(); it != object.end(); ++it)
            count += 1 + entries(it.value());
    } else if (value.isArray()) {
        count += 5;
        for (const QJsonValue &element : value.toArray())
            count += entries(element);
    }
    return count;
}

QJsonValue root(const QJsonDocument &document)
{
    return document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array());
}

// `count` times `unit` and then `zeros` times 0 in an array, the commas
// between included.
QByteArray arrayOf(const QByteArray &unit, qint64 count, qint64 zeros = 0)
{
    QByteArray text;
    text.reserve(int((unit.size() + 1) * count + 2 * zeros + 2));
    text += '[';
    for (qint64 i = 0; i < count + zeros; ++i) {
        if (i)
            text += ',';
        text += i < count ? unit : QByteArray("0");
    }
    return text + ']';
}

// The largest real message: a journal entry of `cards` cards, as the manager
// node sends it.
QByteArray journalEntry(int cards)
{
    QByteArray text = R"({"id":7,"method":"DatabaseSynchronization::sync_journal","params":{"id":1234,"AccessCard":[)";
    for (int i = 1; i <= cards; ++i) {
        if (i > 1)
            text += ',';
        text += R"({"Id":)" + QByteArray::number(100000 + i) + R"(,"Type":4,"UserId":)" + QByteArray::number(20000 + i)
                + R"(,"Number":")" + QByteArray::number(4477322000LL + i)
                + R"(","Pin":null,"CreatedAt":"2026-12-01 08:00:00","UpdatedAt":"2026-12-01 08:00:00"})";
    }
    return text + "]}}";
}

} // namespace

Q_DECLARE_METATYPE(RpcEngine::Refusal)

class TestRpcMessage : public QObject
{
    Q_OBJECT

private slots:
    void repeatedKeys_data();
    void repeatedKeys();
    void readMessage_data();
    void readMessage();
    void entriesAreTheReadersEntries_data();
    void entriesAreTheReadersEntries();
};

void TestRpcMessage::repeatedKeys_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("repeats");
    // The keys written; -1: values that Qt's reader would leak, so it is not
    // asked how many members it keeps.
    QTest::addColumn<int>("keys");

    QTest::newRow("distinct") << QByteArray(R"({"a":1,"b":{"a":2},"c":[{"a":1},{"a":2}]})") << false << 6;
    QTest::newRow("case differs") << QByteArray(R"({"a":1,"A":1})") << false << 2;
    QTest::newRow("prefixes") << QByteArray(R"({"ab":1,"a":2,"abc":3,"":4})") << false << 4;
    QTest::newRow("values like keys") << QByteArray(R"({"a":"a","b":"a","c":["a","a"]})") << false << 3;
    QTest::newRow("keys inside strings")
        << QByteArray(R"({"x":"{\"a\":1,\"a\":2}","y":"\",\"x\":1,\"","z":"}"})") << false << 3;
    QTest::newRow("same key in sibling objects") << QByteArray(R"([{"a":{}},{"a":{}}])") << false << 2;
    QTest::newRow("escape that differs") << QByteArray(R"({"\u0061b":1,"a":2,"\u00e9":3,"e":4})") << false << 4;

    QTest::newRow("scalar twice") << QByteArray(R"({"a":1,"a":2})") << true << 2;
    QTest::newRow("objects twice") << QByteArray(R"({"a":{"x":[1]},"a":{}})") << true << -1;
    QTest::newRow("empty key twice") << QByteArray(R"({"":1,"":2})") << true << 2;
    QTest::newRow("after a nested object") << QByteArray(R"({"a":{"b":1,"c":2},"c":2,"a":3})") << true << -1;
    QTest::newRow("deep inside an array") << QByteArray(R"([1,{"x":{"a":[],"b":0,"a":[2]}}])") << true << -1;
    QTest::newRow("far apart") << QByteArray(R"({"id":1,"b":2,"c":3,"d":4,"e":5,"f":6,"id":7})") << true << 7;
    QTest::newRow("escaped letter") << QByteArray(R"({"id":1,"\u0069d":2})") << true << 2;
    QTest::newRow("escaped quote") << QByteArray(R"({"\"":1,"\u0022":2})") << true << 2;
    QTest::newRow("escaped backslash") << QByteArray(R"({"\\":1,"\u005C":2})") << true << 2;
    QTest::newRow("escaped slash") << QByteArray(R"({"/":1,"\/":2})") << true << 2;
    QTest::newRow("escaped line feed") << QByteArray(R"({"\n":1,"\u000a":2})") << true << 2;
    QTest::newRow("escaped two-byte letter") << QByteArray("{\"\\u00e9\":1,\"\xc3\xa9\":2}") << true << 2;
    QTest::newRow("escaped surrogate pair") << QByteArray("{\"\xf0\x9f\x98\x80\":1,\"\\ud83d\\ude00\":2}") << true << 2;
    QTest::newRow("lone surrogate, hex case") << QByteArray(R"({"\ud83d":1,"\uD83D":2})") << true << 2;

    // Qt's reader holds a key with an escape in UTF-16 and one without as
    // its UTF-8 bytes. It compares two UTF-16 keys unit by unit, two UTF-8
    // ones with strncmp, and the two kinds code point by code point with a
    // lone surrogate read as U+FFFD; then sorts and drops neighbours.
    QTest::newRow("lone surrogate escaped, U+FFFD raw") << QByteArray("{\"\\ud800\":1,\"\xEF\xBF\xBD\":2}") << true << 2;
    QTest::newRow("U+FFFD raw, lone low surrogate escaped")
        << QByteArray("{\"\xEF\xBF\xBD\":1,\"\\udfff\":2}") << true << 2;
    QTest::newRow("surrogates the wrong way round, U+FFFD twice raw")
        << QByteArray("{\"\\udc00\\ud800\":1,\"\xEF\xBF\xBD\xEF\xBF\xBD\":2}") << true << 2;
    QTest::newRow("lone surrogate before a letter")
        << QByteArray("{\"\\ud800a\":1,\"\xEF\xBF\xBD" "a\":2}") << true << 2;
    QTest::newRow("two lone surrogates escaped") << QByteArray(R"({"\ud800":1,"\udc00":2})") << false << 2;
    QTest::newRow("lone surrogate and U+FFFD, both escaped") << QByteArray(R"({"\ud800":1,"\ufffd":2})") << false << 2;
    // Both lone surrogates equal the raw key, which comes to sit beside both
    // or one of them.
    QTest::newRow("two lone surrogates, then U+FFFD raw")
        << QByteArray("{\"\\ud800\":1,\"\\udc00\":2,\"\xEF\xBF\xBD\":3}") << true << 3;
    QTest::newRow("U+FFFD raw, then two lone surrogates")
        << QByteArray("{\"\xEF\xBF\xBD\":1,\"\\ud800\":2,\"\\udc00\":3}") << true << 3;
    // Two spellings of one character beyond U+FFFF that U+FFFF sorts apart
    // (before one unit by unit, after the other by code point): the reader
    // keeps both, nothing of either leaks, and the guard lets it be.
    QTest::newRow("U+FFFF between two spellings of one character")
        << QByteArray("{\"\\uffff\":1,\"\\ud83d\\ude00\":2,\"\xF0\x9F\x98\x80\":3}") << false << 3;
    // strncmp stops at a NUL byte; the comparison across kinds does not.
    QTest::newRow("raw, equal up to a NUL byte") << QByteArray("{\"a\0b\":1,\"a\0c\":2}", 17) << true << 2;
    QTest::newRow("raw, a NUL byte and the shorter key") << QByteArray("{\"a\0\":1,\"a\":2}", 14) << false << 2;
    QTest::newRow("NUL byte raw and escaped") << QByteArray("{\"a\0b\":1,\"a\\u0000b\":2}", 22) << true << 2;
    QTest::newRow("NUL byte raw and escaped, then keys differ")
        << QByteArray("{\"a\0b\":1,\"a\\u0000c\":2}", 22) << false << 2;
    // A backslash before a byte above 0x7F: the reader takes the byte as a
    // char, sign-extended where char is signed (two units, the second a lone
    // surrogate), else as the character of that number.
    const bool signedChar = std::numeric_limits<char>::is_signed;
    QTest::newRow("escaped byte 0xC3, U+00C3 raw") << QByteArray("{\"\\\xC3\":1,\"\xC3\x83\":2}") << !signedChar << 2;
    QTest::newRow("escaped byte 0xC3, U+D7BF U+FFFD raw")
        << QByteArray("{\"\\\xC3\":1,\"\xED\x9E\xBF\xEF\xBF\xBD\":2}") << signedChar << 2;
}

// Against Qt's own reader where asking it leaks nothing: it keeps one
// member for each key the guard finds repeated.
void TestRpcMessage::repeatedKeys()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, repeats);
    QFETCH(int, keys);
    QCOMPARE(RpcEngine::repeatsAKey(text), repeats);
    if (keys < 0)
        return;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    const int kept = members(root(document));
    QCOMPARE(kept < keys, repeats);
}

void TestRpcMessage::readMessage_data()
{
    using RpcEngine::Refusal;
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("read");
    QTest::addColumn<Refusal>("refusal");
    QTest::newRow("object") << QByteArray(R"({"id":1,"result":{"a":[1]}})") << true << Refusal::None;
    QTest::newRow("array") << QByteArray("[]") << true << Refusal::None;
    QTest::newRow("no json") << QByteArray(R"({"id":1,)") << false << Refusal::None;
    QTest::newRow("scalar") << QByteArray("5") << false << Refusal::None;
    QTest::newRow("key twice") << QByteArray(R"({"id":1,"result":{"a":{}},"result":{"a":[]}})") << false
                               << Refusal::RepeatedKey;
    QTest::newRow("key twice, lone surrogate") << QByteArray("{\"\\udbff\":{\"a\":[1]},\"\xEF\xBF\xBD\":{}}") << false
                                               << Refusal::RepeatedKey;
    // Qt's reader takes 1024 levels and refuses more.
    const auto nested = [](int levels, const QByteArray &inner) {
        return QByteArray("[").repeated(levels - 1) + inner + QByteArray("]").repeated(levels - 1);
    };
    QTest::newRow("key twice, 1024 levels down") << nested(1024, R"({"a":1,"a":2})") << false << Refusal::RepeatedKey;
    QTest::newRow("1024 levels") << nested(1024, R"({"a":1,"b":2})") << true << Refusal::None;
    QTest::newRow("1025 levels") << nested(1025, R"({"a":1,"b":2})") << false << Refusal::None;

    // The entry bound: an array and its scalars, strings, empty containers
    // (each 6), small objects (6 and 2 a member), members of one object.
    // (Qt's reader allocates for each number it reads, which under the
    // sanitizer takes long: the texts it reads hold none.)
    const qint64 bound = qint64(RpcEngine::kMaxEntries);
    QTest::newRow("literals at the bound") << arrayOf("null", bound - 6) << true << Refusal::None;
    QTest::newRow("numbers past the bound") << arrayOf("0", bound - 5) << false << Refusal::TooManyEntries;
    QTest::newRow("strings past the bound") << arrayOf(R"("")", bound - 5) << false << Refusal::TooManyEntries;
    QTest::newRow("containers at the bound") << arrayOf("{}", (bound - 6) / 6).replace("{}]", "{},true,false]")
                                             << true << Refusal::None;
    QTest::newRow("containers past the bound") << arrayOf("[]", (bound - 6) / 6, (bound - 6) % 6 + 1) << false
                                               << Refusal::TooManyEntries;
    QTest::newRow("small objects past the bound") << arrayOf(R"({"a":1,"b":true})", bound / 10) << false
                                                  << Refusal::TooManyEntries;
    QByteArray members = "{";
    members.reserve(int(bound) * 6);
    char key[32];
    for (qint64 i = 0; i < (bound - 6) / 2 + 1; ++i)
        members.append(key, std::snprintf(key, sizeof key, i ? ",\"%llx\":0" : "\"%llx\":0", (unsigned long long)i));
    QTest::newRow("members past the bound") << members + "}" << false << Refusal::TooManyEntries;
}

void TestRpcMessage::readMessage()
{
    using RpcEngine::Refusal;
    QFETCH(QByteArray, text);
    QFETCH(bool, read);
    QFETCH(Refusal, refusal);
    Refusal found = refusal == Refusal::None ? Refusal::RepeatedKey : Refusal::None;
    const QJsonDocument document = RpcEngine::readMessage(text, &found);
    QCOMPARE(!document.isNull(), read);
    QCOMPARE(found, refusal);
    // Entries as the reader holds them: the bound is the document's.
    if (read)
        QCOMPARE(entries(root(document)), RpcEngine::scanText(text).entries);
}

void TestRpcMessage::entriesAreTheReadersEntries_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<quint64>("entries");
    QTest::newRow("scalars") << QByteArray(R"([1,-2.5e3,true,false,null,"x",""])") << quint64(6 + 7);
    QTest::newRow("empty containers") << QByteArray("[[],{},[{}]]") << quint64(6 * 5);
    QTest::newRow("members") << QByteArray(R"({"a":1,"b":{"c":[1,2]},"d":"e"})")
                             << quint64(6 + 3 + 1 + (6 + 1 + 6 + 2) + 1);
    QTest::newRow("white space") << QByteArray(" { \"a\" : [ 1 , 2 ] ,\n\t\"b\"\r: null } ") << quint64(6 + 2 + 8 + 1);
    QTest::newRow("structure in strings") << QByteArray(R"(["[{,:}]","\"]\\",{"{":"}"}])") << quint64(6 + 2 + 6 + 2);
    // The largest real message: 20 a card (the object, seven keys and their
    // values), about 400,000 in all, a fifth of the bound.
    QTest::newRow("journal entry of 20,000 cards")
        << journalEntry(20000) << quint64(6 + 3 + 1 + 1 + 6 + 2 + 1 + 6 + 20000 * (6 + 7 + 7));
}

// The guard counts what Qt's reader builds, and the largest real message is
// far within the bound.
void TestRpcMessage::entriesAreTheReadersEntries()
{
    QFETCH(QByteArray, text);
    QFETCH(quint64, entries);
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    QCOMPARE(::entries(root(document)), entries);
    const RpcEngine::TextScan scan = RpcEngine::scanText(text);
    QCOMPARE(scan.refusal, RpcEngine::Refusal::None);
    QCOMPARE(scan.entries, entries);
    QVERIFY(entries * 4 < RpcEngine::kMaxEntries);
}

QTEST_GUILESS_MAIN(TestRpcMessage)
#include "tst_rpcmessage.moc"
