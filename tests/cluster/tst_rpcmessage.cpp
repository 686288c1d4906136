// How the RPC engine reads a message of the peer: a text whose object names
// a key twice never reaches Qt's reader, which would leak the first value,
// nor does one with a key the reader compares in ways of its own, nor one
// that holds more than a message may.

#include "cluster/rpcmessage.h"
#include "tests/support/jsonentries.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>

#include <algorithm>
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

// A text that may hold NUL bytes.
template <std::size_t N>
QByteArray withNul(const char (&text)[N])
{
    return QByteArray(text, int(N - 1));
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

// A text of exactly `weight` entries with no long container: arrays of at
// most 1,000 `literal`s, up to 500 of them in an array, those in one array.
QByteArray weighing(qint64 weight, const QByteArray &literal)
{
    const auto literals = [&literal](qint64 n) {
        return n ? literal + (',' + literal).repeated(int(n - 1)) : QByteArray();
    };
    qint64 left = weight - 6;
    QByteArray text = "[";
    while (left > 0) {
        if (text.size() > 1)
            text += ',';
        if (left < 6) {
            text += literals(left);
            break;
        }
        left -= 6;
        text += '[';
        for (int arrays = 0; left >= 6 && arrays < 500; ++arrays) {
            const qint64 n = std::min<qint64>(1000, left - 6);
            left -= 6 + n;
            text += (arrays ? ",[" : "[") + literals(n) + ']';
        }
        text += ']';
    }
    return text + ']';
}

// The text after white space up to `bytes` in all.
QByteArray padded(const QByteArray &text, qint64 bytes)
{
    return QByteArray(int(std::max<qint64>(0, bytes - text.size())), ' ') + text;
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
    void keys_data();
    void keys();
    void readMessage_data();
    void readMessage();
    void entriesAreTheReadersEntries_data();
    void entriesAreTheReadersEntries();
};

void TestRpcMessage::keys_data()
{
    using RpcEngine::Refusal;
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<Refusal>("refusal");

    QTest::newRow("distinct") << QByteArray(R"({"a":1,"b":{"a":2},"c":[{"a":1},{"a":2}]})") << Refusal::None;
    QTest::newRow("case differs") << QByteArray(R"({"a":1,"A":1})") << Refusal::None;
    QTest::newRow("prefixes") << QByteArray(R"({"ab":1,"a":2,"abc":3,"":4})") << Refusal::None;
    QTest::newRow("values like keys") << QByteArray(R"({"a":"a","b":"a","c":["a","a"]})") << Refusal::None;
    QTest::newRow("keys inside strings") << QByteArray(R"({"x":"{\"a\":1,\"a\":2}","y":"\",\"x\":1,\"","z":"}"})")
                                         << Refusal::None;
    QTest::newRow("same key in sibling objects") << QByteArray(R"([{"a":{}},{"a":{}}])") << Refusal::None;
    QTest::newRow("escape that differs") << QByteArray(R"({"\u0061b":1,"a":2,"\u00e9":3,"e":4})") << Refusal::None;
    QTest::newRow("non-ASCII keys written raw")
        << QByteArray("{\"\xc3\xa9\":1,\"e\":2,\"\xc3\xa8\":3,\"\xe2\x82\xac\":4,\"\xf0\x9f\x98\x80\":5,\"\xef\xbf\xbd\":6}")
        << Refusal::None;
    QTest::newRow("non-ASCII keys escaped") << QByteArray(R"({"\u00e9":1,"\u00e8":2,"\ud83d\ude00":3,"\ud83d\ude01":4})")
                                            << Refusal::None;
    QTest::newRow("U+0000 and lone surrogates in values") << QByteArray(R"({"a":"\u0000","b":"\ud800","c":["\udc00"]})")
                                                          << Refusal::None;

    QTest::newRow("scalar twice") << QByteArray(R"({"a":1,"a":2})") << Refusal::RepeatedKey;
    QTest::newRow("objects twice") << QByteArray(R"({"a":{"x":[1]},"a":{}})") << Refusal::RepeatedKey;
    QTest::newRow("empty key twice") << QByteArray(R"({"":1,"":2})") << Refusal::RepeatedKey;
    QTest::newRow("after a nested object") << QByteArray(R"({"a":{"b":1,"c":2},"c":2,"a":3})") << Refusal::RepeatedKey;
    QTest::newRow("deep inside an array") << QByteArray(R"([1,{"x":{"a":[],"b":0,"a":[2]}}])") << Refusal::RepeatedKey;
    QTest::newRow("far apart") << QByteArray(R"({"id":1,"b":2,"c":3,"d":4,"e":5,"f":6,"id":7})") << Refusal::RepeatedKey;
    QTest::newRow("escaped letter") << QByteArray(R"({"id":1,"\u0069d":2})") << Refusal::RepeatedKey;
    QTest::newRow("escaped quote") << QByteArray(R"({"\"":1,"\u0022":2})") << Refusal::RepeatedKey;
    QTest::newRow("escaped backslash") << QByteArray(R"({"\\":1,"\u005C":2})") << Refusal::RepeatedKey;
    QTest::newRow("escaped slash") << QByteArray(R"({"/":1,"\/":2})") << Refusal::RepeatedKey;
    QTest::newRow("escaped line feed") << QByteArray(R"({"\n":1,"\u000a":2})") << Refusal::RepeatedKey;
    // Qt's reader takes an unknown escape for the character after it.
    QTest::newRow("unknown escape") << QByteArray(R"({"\a":1,"a":2})") << Refusal::RepeatedKey;
    QTest::newRow("both escaped, differently") << QByteArray(R"({"\t":{"x":[1]},"\u0009":{}})") << Refusal::RepeatedKey;
    // A character escaped is the same key as the character written raw.
    QTest::newRow("escaped two-byte letter") << QByteArray("{\"\\u00e9\":1,\"\xc3\xa9\":2}") << Refusal::RepeatedKey;
    QTest::newRow("escaped three-byte letter, hex case")
        << QByteArray("{\"\xe2\x82\xac\":{\"x\":[1]},\"\\u20AC\":{}}") << Refusal::RepeatedKey;
    QTest::newRow("escaped surrogate pair") << QByteArray("{\"\xf0\x9f\x98\x80\":1,\"\\ud83d\\ude00\":2}")
                                            << Refusal::RepeatedKey;
    QTest::newRow("mixed spellings in one key") << QByteArray("{\"\\u00e9t\xc3\xa9\":1,\"\xc3\xa9t\\u00e9\":2}")
                                                << Refusal::RepeatedKey;
    // Spellings of one character beyond U+FFFF with U+FFFF between them:
    // Qt's reader sorts them apart and keeps all three.
    QTest::newRow("two spellings of one character, U+FFFF between")
        << QByteArray("{\"\\uffff\":1,\"\\ud83d\\ude00\":2,\"\xf0\x9f\x98\x80\":3}") << Refusal::RepeatedKey;

    // A lone surrogate is U+FFFD, however written.
    QTest::newRow("lone surrogate, hex case") << QByteArray(R"({"\ud83d":1,"\uD83D":2})") << Refusal::RepeatedKey;
    QTest::newRow("lone surrogate escaped, U+FFFD raw") << QByteArray("{\"\\ud800\":{\"x\":[1]},\"\xef\xbf\xbd\":{}}")
                                                        << Refusal::RepeatedKey;
    QTest::newRow("U+FFFD raw, lone low surrogate escaped") << QByteArray("{\"\xef\xbf\xbd\":1,\"\\udfff\":2}")
                                                            << Refusal::RepeatedKey;
    QTest::newRow("two lone surrogates") << QByteArray(R"({"\ud800":1,"\udc00":2})") << Refusal::RepeatedKey;
    QTest::newRow("lone surrogate, U+FFFD escaped") << QByteArray(R"({"\ud800":1,"\ufffd":2})") << Refusal::RepeatedKey;
    QTest::newRow("surrogates the wrong way round, U+FFFD twice")
        << QByteArray("{\"\\udc00\\ud800\":1,\"\xef\xbf\xbd\xef\xbf\xbd\":2}") << Refusal::RepeatedKey;
    QTest::newRow("high surrogate before a raw character")
        << QByteArray("{\"\\ud83d\xf0\x9f\x98\x80\":1,\"\\ufffd\\ud83d\\ude00\":2}") << Refusal::RepeatedKey;
    QTest::newRow("high surrogate before a letter") << QByteArray("{\"\\ud800a\":1,\"\xef\xbf\xbd" "a\":2}")
                                                    << Refusal::RepeatedKey;
    QTest::newRow("high surrogate at the end") << QByteArray(R"({"a\udbff":1,"a\ufffd":2})") << Refusal::RepeatedKey;
    QTest::newRow("high surrogate twice, then a low one")
        << QByteArray(R"({"\ud800\ud83d\ude00":1,"\ufffd\ud83d\ude00":2})") << Refusal::RepeatedKey;
    QTest::newRow("lone surrogates that stay apart") << QByteArray(R"({"\ud800a":1,"\ud800b":2,"\udc00\ud800":3})")
                                                     << Refusal::None;

    // U+0000, raw or escaped: strncmp stops at it in Qt's reader, the other
    // comparisons do not. Raw "a\0z" and "a\0bb" and escaped "a\u0000c"
    // compare in a circle there.
    QTest::newRow("U+0000 raw") << withNul("{\"a\0b\":1,\"a\0c\":2}") << Refusal::UnusualKey;
    QTest::newRow("U+0000 raw, alone") << withNul("{\"\0\":1}") << Refusal::UnusualKey;
    QTest::newRow("U+0000 escaped") << QByteArray(R"({"a\u0000":1,"a":2})") << Refusal::UnusualKey;
    QTest::newRow("U+0000 behind a backslash") << withNul("{\"\\\0\":1}") << Refusal::UnusualKey;
    QTest::newRow("U+0000 in a circle")
        << withNul("{\"a\0z\":{\"x\":[1]},\"a\0bb\":{},\"a\\u0000c\":{}}") << Refusal::UnusualKey;
    // A backslash before a byte above 0x7F: Qt's reader takes the byte as a
    // char, sign-extended where char is signed.
    QTest::newRow("escaped byte above 0x7F") << QByteArray("{\"\\\xc3\xa9\":1}") << Refusal::UnusualKey;
    QTest::newRow("escaped byte after a letter") << QByteArray("{\"x\\\xc3\":1,\"\xc3\x83\":2}") << Refusal::UnusualKey;
    // Bytes that are no UTF-8 (Qt's reader refuses them, and its comparison
    // reads them as U+FFFD).
    QTest::newRow("byte that is no UTF-8") << QByteArray("{\"\xff\":1,\"\xfe\":2}") << Refusal::UnusualKey;
    QTest::newRow("cut short") << QByteArray("{\"a\xc3\":1}") << Refusal::UnusualKey;
    QTest::newRow("cut short before the end") << QByteArray("{\"\xe2\x82x\":1}") << Refusal::UnusualKey;
    QTest::newRow("continuation byte alone") << QByteArray("{\"\x80\":1}") << Refusal::UnusualKey;
    QTest::newRow("overlong U+0000") << QByteArray("{\"a\xc0\x80\":1,\"a\":2}") << Refusal::UnusualKey;
    QTest::newRow("overlong slash") << QByteArray("{\"\xe0\x80\xaf\":1}") << Refusal::UnusualKey;
    QTest::newRow("surrogate written raw") << QByteArray("{\"\xed\xa0\x80\":1,\"\xef\xbf\xbd\":2}") << Refusal::UnusualKey;
    QTest::newRow("past U+10FFFF") << QByteArray("{\"\xf4\x90\x80\x80\":1}") << Refusal::UnusualKey;
    QTest::newRow("no UTF-8 after an escape") << QByteArray("{\"\\n\xff\":1}") << Refusal::UnusualKey;
    QTest::newRow("broken \\u escape") << QByteArray(R"({"\u12g4":1})") << Refusal::UnusualKey;
    QTest::newRow("\\u escape cut short") << QByteArray(R"({"\u12":1})") << Refusal::UnusualKey;
    QTest::newRow("unusual key deep down") << QByteArray("[{\"a\":{\"b\":[{\"c\\u0000\":1}]}}]") << Refusal::UnusualKey;

    // Objects of more keys than are compared pair by pair.
    const auto wide = [](int keys, const QByteArray &last) {
        QByteArray text = "{";
        for (int i = 0; i < keys; ++i)
            text += "\"key " + QByteArray::number(i) + "\":" + QByteArray::number(i) + ',';
        return text + last + ":0}";
    };
    QTest::newRow("17 keys") << wide(16, R"("key 16")") << Refusal::None;
    QTest::newRow("17 keys, the last repeats the first") << wide(16, R"("key 0")") << Refusal::RepeatedKey;
    QTest::newRow("20,000 keys") << wide(19999, R"("key 19999")") << Refusal::None;
    QTest::newRow("20,000 keys, the last escapes one") << wide(19999, R"("key \u0031\u0030000")")
                                                        << Refusal::RepeatedKey;
    QTest::newRow("20,000 keys, the last repeats the first") << wide(19999, R"("key 0")") << Refusal::RepeatedKey;
    QTest::newRow("20,000 keys, the last with U+0000") << wide(19999, R"("key \u0000")") << Refusal::UnusualKey;
    // Each object's keys are compared among themselves only, the inner
    // object's before the outer one has all of its own.
    const QByteArray inner = wide(19, R"("key 19")");
    QTest::newRow("wide object in a wide one, the same keys") << wide(19, R"("inner":)" + inner + R"(,"key 19")")
                                                               << Refusal::None;
    QTest::newRow("wide object in a wide one, the outer repeats one after it")
        << wide(19, R"("inner":)" + inner + R"(,"key 0")") << Refusal::RepeatedKey;
    QTest::newRow("wide object in a wide one, the inner repeats one")
        << wide(19, R"("inner":)" + wide(19, R"("key 7")") + R"(,"key 19")") << Refusal::RepeatedKey;
    // Keys of one length in no order, the two equal ones far apart.
    QByteArray scattered = "{";
    for (int i = 0; i < 1000; ++i)
        scattered += "\"key " + QByteArray::number(1000 + i * 7919 % 1000) + "\":0,";
    QTest::newRow("1,000 keys in no order") << scattered + R"("key 2000":0})" << Refusal::None;
    QTest::newRow("1,000 keys in no order, one twice") << scattered + R"("key \u0031500":0})" << Refusal::RepeatedKey;
    // Long keys that differ only near the end, or in length.
    QByteArray longKeys = "{";
    const QByteArray stem(100, 'k');
    for (int i = 0; i < 40; ++i)
        longKeys += '"' + stem + QByteArray(i, 'x') + "\":1,\"" + stem + QByteArray::number(i) + "\":2,";
    QTest::newRow("long keys") << longKeys + "\"\":0}" << Refusal::None;
    QTest::newRow("long keys, one twice") << longKeys + '"' + stem + "xxx\":0}" << Refusal::RepeatedKey;
}

// Whatever the guard passes, Qt's reader reads without dropping a member.
void TestRpcMessage::keys()
{
    QFETCH(QByteArray, text);
    QFETCH(RpcEngine::Refusal, refusal);
    QCOMPARE(RpcEngine::keyRefusal(text), refusal);
    if (refusal != RpcEngine::Refusal::None)
        return;
    int named = 0;
    RpcEngine::scanText(text, std::numeric_limits<quint64>::max(),
                        [&named](const RpcEngine::ObjectKeys &object) { named += object.named; });
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    QCOMPARE(members(root(document)), named);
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
    QTest::newRow("key with U+0000") << QByteArray(R"({"id":1,"result":{"\u0000":{"a":[1]}}})") << false
                                     << Refusal::UnusualKey;
    // Qt's reader takes 1024 levels and refuses more.
    const auto nested = [](int levels, const QByteArray &inner) {
        return QByteArray("[").repeated(levels - 1) + inner + QByteArray("]").repeated(levels - 1);
    };
    QTest::newRow("key twice, 1024 levels down") << nested(1024, R"({"a":1,"a":2})") << false << Refusal::RepeatedKey;
    QTest::newRow("1024 levels") << nested(1024, R"({"a":1,"b":2})") << true << Refusal::None;
    QTest::newRow("1025 levels") << nested(1025, R"({"a":1,"b":2})") << false << Refusal::None;

    // The entry bound: one entry for every five bytes of the text, at least
    // 500,000 and at most 2,000,000. (Qt's reader allocates for each number it
    // reads, which under the sanitizer takes long: the texts it reads hold
    // none.)
    using RpcEngine::kMaxEntries;
    using RpcEngine::kMinEntries;
    QTest::newRow("dense, at the least bound") << weighing(kMinEntries, "null") << true << Refusal::None;
    QTest::newRow("dense, past the least bound") << weighing(kMinEntries + 1, "0") << false << Refusal::TooManyEntries;
    QTest::newRow("at the bound for its size") << padded(weighing(700000, "null"), 3500000) << true << Refusal::None;
    QTest::newRow("a byte short of the bound for its size")
        << padded(weighing(700000, "null"), 3499999) << false << Refusal::TooManyEntries;
    // A journal entry deleting 40,000 rows: as dense as real messages come.
    QByteArray deletions = R"({"id":7,"method":"DatabaseSynchronization::sync_journal","params":{"id":1234,"AccessCard":[)";
    for (int i = 1; i <= 40000; ++i)
        deletions += (i > 1 ? "," : "") + QByteArray(R"({"_deleted":true,"Id":)") + QByteArray::number(100000 + i) + '}';
    QTest::newRow("journal entry deleting 40,000 rows") << deletions + "]}}" << true << Refusal::None;
    QTest::newRow("at the most bound") << padded(weighing(kMaxEntries, "null"), 12000000) << true << Refusal::None;
    QTest::newRow("past the most bound") << padded(weighing(kMaxEntries + 1, "null"), 40000000) << false
                                         << Refusal::TooManyEntries;
    // Dense shapes that took Qt's reader 15 to 50 times their size.
    QTest::newRow("small objects") << arrayOf(R"({"a":1,"b":true})", 200000) << false << Refusal::TooManyEntries;
    QTest::newRow("small arrays") << arrayOf("[0]", 200000) << false << Refusal::TooManyEntries;
    QTest::newRow("short strings") << arrayOf(R"("")", 500000) << false << Refusal::TooManyEntries;
    QTest::newRow("numbers") << arrayOf("0", 500000) << false << Refusal::TooManyEntries;
    QTest::newRow("nested arrays") << arrayOf("[[[[[[[[[[0]]]]]]]]]]", 20000) << false << Refusal::TooManyEntries;
    QByteArray members = "{";
    members.reserve(6000000);
    char key[32];
    for (qint64 i = 0; i < 500000; ++i)
        members.append(key, std::snprintf(key, sizeof key, i ? ",\"%llx\":0" : "\"%llx\":0", (unsigned long long)i));
    QTest::newRow("members of one object") << members + "}" << false << Refusal::TooManyEntries;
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
    if (refusal == Refusal::RepeatedKey)
        QCOMPARE(RpcEngine::refusalForLog(found, text.size()), QByteArray("(an object names a key twice)"));
    if (refusal == Refusal::UnusualKey)
        QCOMPARE(RpcEngine::refusalForLog(found, text.size()),
                 QByteArray(R"((a key holds U+0000, bytes that are no UTF-8, a broken \u escape or a backslash before )"
                            "a byte above 0x7F)"));
    // Entries as the reader holds them: the bound is the document's.
    if (read)
        QCOMPARE(readerEntries(root(document)), RpcEngine::scanText(text).entries);
    // The refusal comes from the bound for the text's size.
    if (refusal == Refusal::TooManyEntries) {
        const quint64 bound = RpcEngine::entryBound(text.size());
        QVERIFY(RpcEngine::scanText(text, bound + 1000000).weight > bound);
        const QByteArray line = RpcEngine::refusalForLog(found, text.size());
        QVERIFY2(line.startsWith("(more than " + QByteArray::number(bound) + " values and keys for "
                                 + QByteArray::number(text.size()) + " bytes; "),
                 line.constData());
    }
}

void TestRpcMessage::entriesAreTheReadersEntries_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<quint64>("entries");
    // Two more for each value or key past the 1,024th of its container.
    QTest::addColumn<quint64>("weight");
    QTest::newRow("scalars") << QByteArray(R"([1,-2.5e3,true,false,null,"x",""])") << quint64(6 + 7) << quint64(6 + 7);
    QTest::newRow("empty containers") << QByteArray("[[],{},[{}]]") << quint64(6 * 5) << quint64(6 * 5);
    QTest::newRow("members") << QByteArray(R"({"a":1,"b":{"c":[1,2]},"d":"e"})")
                             << quint64(6 + 3 + 1 + (6 + 1 + 6 + 2) + 1) << quint64(6 + 3 + 1 + (6 + 1 + 6 + 2) + 1);
    QTest::newRow("white space") << QByteArray(" { \"a\" : [ 1 , 2 ] ,\n\t\"b\"\r: null } ") << quint64(6 + 2 + 8 + 1) << quint64(6 + 2 + 8 + 1);
    QTest::newRow("structure in strings") << QByteArray(R"(["[{,:}]","\"]\\",{"{":"}"}])") << quint64(6 + 2 + 6 + 2) << quint64(6 + 2 + 6 + 2);
    QTest::newRow("1,024 values") << arrayOf("null", 1024) << quint64(6 + 1024) << quint64(6 + 1024);
    QTest::newRow("1,025 values") << arrayOf("null", 1025) << quint64(6 + 1025) << quint64(6 + 1025 + 2);
    QTest::newRow("1,025 containers") << arrayOf("[]", 1025) << quint64(6 + 6 * 1025) << quint64(6 + 6 * 1025 + 2);
    // An object's keys and values are its elements: 1,026 of them.
    QByteArray members = "{";
    for (int i = 0; i < 513; ++i)
        members += (i ? ",\"" : "\"") + QByteArray::number(i) + "\":null";
    QTest::newRow("513 members") << members + "}" << quint64(6 + 2 * 513) << quint64(6 + 2 * 513 + 2 * 2);
    QTest::newRow("long array within objects")
        << "{\"a\":" + arrayOf("null", 1030) + "}" << quint64(6 + 1 + 6 + 1030) << quint64(6 + 1 + 6 + 1030 + 2 * 6);
    // The largest real message: 20 a card (the object, seven keys and their
    // values), about 400,000 in all; the cards past the 1,024th weigh 2 more.
    const quint64 journal = 6 + 3 + 1 + 1 + 6 + 2 + 1 + 6 + 20000 * (6 + 7 + 7);
    QTest::newRow("journal entry of 20,000 cards") << journalEntry(20000) << journal << journal + 2 * (20000 - 1024);
}

// The guard counts what Qt's reader builds, and the largest real message is
// well within the bound.
void TestRpcMessage::entriesAreTheReadersEntries()
{
    QFETCH(QByteArray, text);
    QFETCH(quint64, entries);
    QFETCH(quint64, weight);
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    QCOMPARE(::readerEntries(root(document)), entries);
    const RpcEngine::TextScan scan = RpcEngine::scanText(text);
    QCOMPARE(scan.refusal, RpcEngine::Refusal::None);
    QCOMPARE(scan.entries, entries);
    QCOMPARE(scan.weight, weight);
    QVERIFY(weight * 5 / 4 < RpcEngine::entryBound(text.size()));
}

QTEST_GUILESS_MAIN(TestRpcMessage)
#include "tst_rpcmessage.moc"
