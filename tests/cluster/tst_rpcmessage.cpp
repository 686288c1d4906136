// How the RPC engine reads a message of the peer: a text whose object names
// a key twice never reaches Qt's reader, which would leak the first value.

#include "cluster/rpcmessage.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>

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

} // namespace

class TestRpcMessage : public QObject
{
    Q_OBJECT

private slots:
    void repeatedKeys_data();
    void repeatedKeys();
    void readMessage_data();
    void readMessage();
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
    const int kept = members(document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array()));
    QCOMPARE(kept < keys, repeats);
}

void TestRpcMessage::readMessage_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("read");
    QTest::addColumn<bool>("repeatedKey");
    QTest::newRow("object") << QByteArray(R"({"id":1,"result":{"a":[1]}})") << true << false;
    QTest::newRow("array") << QByteArray("[]") << true << false;
    QTest::newRow("no json") << QByteArray(R"({"id":1,)") << false << false;
    QTest::newRow("scalar") << QByteArray("5") << false << false;
    QTest::newRow("key twice") << QByteArray(R"({"id":1,"result":{"a":{}},"result":{"a":[]}})") << false << true;
    // Qt's reader takes 1024 levels and refuses more.
    const auto nested = [](int levels, const QByteArray &inner) {
        return QByteArray("[").repeated(levels - 1) + inner + QByteArray("]").repeated(levels - 1);
    };
    QTest::newRow("key twice, 1024 levels down") << nested(1024, R"({"a":1,"a":2})") << false << true;
    QTest::newRow("1024 levels") << nested(1024, R"({"a":1,"b":2})") << true << false;
    QTest::newRow("1025 levels") << nested(1025, R"({"a":1,"b":2})") << false << false;
}

void TestRpcMessage::readMessage()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, read);
    QFETCH(bool, repeatedKey);
    bool repeated = !repeatedKey;
    const QJsonDocument document = RpcEngine::readMessage(text, &repeated);
    QCOMPARE(!document.isNull(), read);
    QCOMPARE(repeated, repeatedKey);
}

QTEST_GUILESS_MAIN(TestRpcMessage)
#include "tst_rpcmessage.moc"
