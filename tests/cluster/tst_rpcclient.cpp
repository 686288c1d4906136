// The calling half of the RPC engine: ids, time-outs and responses.

#include "cluster/rpcclient.h"
#include "cluster/rpcmessage.h"
#include "tests/support/catchingtestmain.h"
#include "tests/support/logcapture.h"
#include "tests/support/timerorder.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <functional>
#include <stdexcept>

using RpcEngine::Client::Clock;
using RpcEngine::Client::Manager;
using RpcEngine::Client::MethodResponseHandler;
using namespace std::chrono_literals;

namespace {

// A time-out that never runs out within a test, however slow the machine:
// the test's own waits end first.
constexpr std::chrono::hours kNeverDue{1};

// What one call ended with: "result:<json>" or "error:<code>:<message>".
struct Outcomes
{
    // Maps each call's tag to how it ended; Recorder refuses to write a tag twice, so a call that
    // ends twice fails the test.
    std::map<QString, QString> byTag;
    // Tags in the order their calls ended; its size counts ended calls, and continuations read it
    // while their own call is ending.
    QStringList order;
};

// Handler that writes each ending of one call into the shared Outcomes and then runs an optional
// continuation.
class Recorder : public MethodResponseHandler
{
public:
    // Keeps a reference to the outcomes, which must outlive the handler the client owns.
    Recorder(Outcomes &outcomes, QString tag, std::function<void()> then = {})
        : m_outcomes(outcomes), m_tag(std::move(tag)), m_then(std::move(then))
    {
    }
    void on_result(QJsonValue value) override
    {
        // A bare scalar can't be serialised as a document, so the value is wrapped: 1 gives
        // {"v":1}.
        QJsonObject wrap{{"v", value}};
        // mid(5) drops the five bytes {"v": and chopped(1) the closing brace, so {"v":null}
        // becomes "null" and the outcome reads "result:null".
        record("result:" + QString::fromUtf8(QJsonDocument(wrap).toJson(QJsonDocument::Compact)).mid(5).chopped(1));
    }
    void on_error(qint64 code, QString message) override
    {
        // An empty message keeps the trailing colon: code 12 with no message gives "error:12:".
        record(QString("error:%1:%2").arg(code).arg(message));
    }

private:
    void record(const QString &what)
    {
        // QVERIFY2 returns from this void function on failure, so a second ending is reported and
        // not recorded.
        QVERIFY2(!m_outcomes.byTag.count(m_tag), "a call ended twice");
        m_outcomes.byTag[m_tag] = what;
        m_outcomes.order << m_tag;
        // The continuation runs after the ending is recorded, so it already sees its own call in
        // order and byTag.
        if (m_then)
            m_then();
    }
    Outcomes &m_outcomes;
    QString m_tag;
    std::function<void()> m_then;
};

// A client whose outgoing texts are collected in sent, with helpers to start calls and read how
// they ended.
struct Fixture
{
    Manager client;
    QList<QByteArray> sent;
    Outcomes outcomes;

    Fixture()
    {
        // The lambda keeps this and has no context object; the connection goes when the client
        // member is destroyed with the fixture.
        QObject::connect(&client, &Manager::send_message, [this](const QByteArray &text) { sent << text; });
    }
    // By default a call names method "m", sends a null QJsonValue as params and never times out
    // within the test.
    void call(const QString &tag, std::chrono::milliseconds timeout = kNeverDue, const QString &method = "m",
              std::function<void()> then = {})
    {
        // The client takes ownership of the handler; its continuation runs each time the call
        // ends.
        client.send_method_message(method, QJsonValue(), timeout, std::make_unique<Recorder>(outcomes, tag, then));
    }
    QString outcome(const QString &tag) const
    {
        auto it = outcomes.byTag.find(tag);
        // A tag with no recorded ending reads as "pending".
        return it == outcomes.byTag.end() ? QString("pending") : it->second;
    }
};

} // namespace

class TestRpcClient : public QObject
{
    Q_OBJECT

private slots:
    void idsCountUpAndSkipPendingOnesAfterTheWrap();
    void requestText();
    void zeroAndNegativeTimeoutsFailAtTheNextPass();
    void equalDeadlinesFailInSendOrderOnePerPass();
    void timerArmsForTheEarliestDeadline();
    void responses_data();
    void responses();
    void lateResponseNamesNoCall();
    void throwingContinuationLeavesTheClientUsable();
    void disconnectedFailsEveryCall_data();
    void disconnectedFailsEveryCall();
    void failedSendLeavesNoPendingCall();
    void destroyedClientCallsNoHandler();
    void debugLinesHideSecrets();
    void badResponsesAreLoggedShortAndRedacted_data();
    void badResponsesAreLoggedShortAndRedacted();

private:
    // Debug engine whose rules debugLinesHideSecrets sets before its calls and clears afterwards.
    TestDebugEngine m_debug;
};

void TestRpcClient::idsCountUpAndSkipPendingOnesAfterTheWrap()
{
    Fixture f;
    f.call("a");
    f.call("b");
    f.call("c");
    QCOMPARE(f.sent.size(), 3);
    // Ids start at 1 and grow by one per call, and the id is the first member of the sent text.
    QVERIFY(f.sent[0].startsWith(R"({"id":1,)"));
    QVERIFY(f.sent[1].startsWith(R"({"id":2,)"));
    QVERIFY(f.sent[2].startsWith(R"({"id":3,)"));
    // Answering 3 frees its id, leaving 1 and 2 pending.
    f.client.recved_message(R"({"id":3,"result":0})");

    // 1 and 2 are still pending when the counter comes round again.
    f.client.set_last_id(0xFFFFFFFEu);
    // From 0xFFFFFFFE the next id is 4294967295, the largest 32-bit value.
    f.call("top");
    // The counter then wraps; ids 1 and 2 are still pending and 0 isn't used, so this call takes
    // the freed 3.
    f.call("wrapped");
    QVERIFY2(f.sent[3].startsWith(R"({"id":4294967295,)"), f.sent[3].constData());
    QVERIFY2(f.sent[4].startsWith(R"({"id":3,)"), f.sent[4].constData());
    f.client.recved_message(R"({"id":4294967295,"result":"top"})");
    f.client.recved_message(R"({"id":3,"result":"wrapped"})");
    QCOMPARE(f.outcome("top"), QString(R"(result:"top")"));
    QCOMPARE(f.outcome("wrapped"), QString(R"(result:"wrapped")"));
    // Calls a and b are the two still pending.
    QCOMPARE(int(f.client.pendingCount()), 2);
}

void TestRpcClient::requestText()
{
    Fixture f;
    f.client.send_method_message("ClusterNetwork.get_serial_code", QJsonValue(QJsonValue::Null), 5000ms,
                                 std::make_unique<Recorder>(f.outcomes, "a"));
    f.client.send_method_message("x", QJsonObject{{"b", 1}, {"a", "t"}}, -20ms,
                                 std::make_unique<Recorder>(f.outcomes, "b"));
    f.client.send_method_message("y", QJsonValue(QJsonValue::Undefined), 0ms,
                                 std::make_unique<Recorder>(f.outcomes, "c"));
    f.client.send_method_message("z", QJsonArray{1}, std::make_unique<Recorder>(f.outcomes, "d"));
    // Members come out in key order, as QJsonObject holds them; a positive time-out writes no
    // timeout member.
    QCOMPARE(f.sent[0], QByteArray(R"({"id":1,"method":"ClusterNetwork.get_serial_code","params":null})"));
    // A negative time-out is written as given, and the params object's keys come out sorted.
    QCOMPARE(f.sent[1], QByteArray(R"({"id":2,"method":"x","params":{"a":"t","b":1},"timeout":-20})"));
    // Undefined params write no params member, and a zero time-out writes no timeout member.
    QCOMPARE(f.sent[2], QByteArray(R"({"id":3,"method":"y"})"));
    // The overload without a time-out writes "timeout":-1.
    QCOMPARE(f.sent[3], QByteArray(R"({"id":4,"method":"z","params":[1],"timeout":-1})"));
}

void TestRpcClient::zeroAndNegativeTimeoutsFailAtTheNextPass()
{
    Fixture f;
    f.call("zero", 0ms);
    f.call("negative", -5ms);
    f.call("answered", 0ms);
    f.call("long", kNeverDue);
    // Nothing fails inside the call.
    QCOMPARE(int(f.outcomes.order.size()), 0);
    // The answer is handled within this call, before any time-out pass, so "answered" ends with
    // its result although its time-out is zero.
    f.client.recved_message(R"({"id":3,"result":1})");
    // QTRY_COMPARE spins the event loop until the pass that fails the two expired calls.
    QTRY_COMPARE(int(f.outcomes.order.size()), 3);
    QCOMPARE(f.outcome("zero"), QString("error:-1:Timeout happened"));
    QCOMPARE(f.outcome("negative"), QString("error:-1:Timeout happened"));
    QCOMPARE(f.outcome("answered"), QString("result:1"));
    QCOMPARE(f.outcome("long"), QString("pending"));
    // Only "long" is left.
    QCOMPARE(int(f.client.pendingCount()), 1);
}

void TestRpcClient::equalDeadlinesFailInSendOrderOnePerPass()
{
    Fixture f;
    Clock::time_point now = Clock::now();
    // The lambda reads now by reference, so advancing now moves the client's time with no real
    // wait.
    f.client.set_clock([&] { return now; });
    // Sent at one instant with one time-out: equal deadlines.
    for (const char *tag : {"first", "second", "third"}) {
        const QString name = tag;
        // name is captured by value because the loop's tag changes; f by reference to read the
        // client.
        f.call(name, 10ms, "m", [&f, name] {
            // One call per pass: when a call fails the later ones are still pending.
            const int ended = f.outcomes.order.size();
            // The ending call is gone before its handler runs: when "first" ends, ended is 1 and 2
            // calls remain pending.
            QCOMPARE(int(f.client.pendingCount()), 3 - ended);
        });
    }
    // The client looks again and again; on the test's clock nothing is due.
    QVERIFY(TimerOrder::waitPast(10ms));
    QCOMPARE(int(f.outcomes.order.size()), 0);
    // All three deadlines fall due together; they still end one per pass, in send order.
    now += 10ms;
    QTRY_COMPARE(int(f.outcomes.order.size()), 3);
    QCOMPARE(f.outcomes.order, QStringList({"first", "second", "third"}));
}

void TestRpcClient::timerArmsForTheEarliestDeadline()
{
    Fixture f;
    QElapsedTimer elapsed;
    elapsed.start();
    f.call("late", kNeverDue);
    // Sent after a call with a far deadline, so the timer has to be re-armed for this one.
    f.call("early", 60ms);
    QTRY_COMPARE(int(f.outcomes.order.size()), 1);
    QCOMPARE(f.outcomes.order.front(), QString("early"));
    // At least 60ms passed: the time-out didn't fire early.
    QVERIFY(elapsed.elapsed() >= 60);
    QCOMPARE(f.outcome("late"), QString("pending"));
}

void TestRpcClient::responses_data()
{
    QTest::addColumn<QByteArray>("response");
    QTest::addColumn<QString>("outcome"); // of call 3; calls 1, 2 and 4 stay pending
    QTest::addColumn<QString>("warning");

    QTest::newRow("result") << QByteArray(R"({"id":3,"result":{"a":[1]}})") << R"(result:{"a":[1]})" << QString();
    QTest::newRow("null result") << QByteArray(R"({"id":3,"result":null})") << "result:null" << QString();
    QTest::newRow("error") << QByteArray(R"({"error":{"code":-32601,"message":"Method 'm' not found"},"id":3})")
                           << "error:-32601:Method 'm' not found" << QString();
    QTest::newRow("error wins over result") << QByteArray(R"({"error":{"code":5,"message":"no"},"id":3,"result":1})")
                                            << "error:5:no" << QString();
    QTest::newRow("error without message") << QByteArray(R"({"error":{"code":12},"id":3})") << "error:12:"
                                           << QString();
    QTest::newRow("large error code") << QByteArray(R"({"error":{"code":8589934592,"message":"m"},"id":3})")
                                      << "error:8589934592:m" << QString();
    QTest::newRow("string code") << QByteArray(R"({"error":{"code":"5","message":"no"},"id":3})")
                                 << "error:-1:Invalid response"
                                 << "[RpcEngine::Client::Manager::recved_message] Response[ id => 3 ] Invalid 'error' object";
    QTest::newRow("error not an object") << QByteArray(R"({"error":"bad","id":3})") << "error:-1:Invalid response"
                                         << "[RpcEngine::Client::Manager::recved_message] Response[ id => 3 ] 'error' field isn't an object";
    QTest::newRow("neither member") << QByteArray(R"({"id":3})") << "error:-1:Invalid response"
                                    << "[RpcEngine::Client::Manager::recved_message] Response[ id => 3 ] lacks 'error' or 'result' fields";
    // A fractional id is taken by its integer part: 3.9 names call 3.
    QTest::newRow("id 3.9") << QByteArray(R"({"id":3.9,"result":2})") << "result:2" << QString();
    QTest::newRow("id as text") << QByteArray(R"({"id":"3","result":2})") << "pending"
                                << R"([RpcEngine::Client::Manager::recved_message] Message 'id' field isn't integer: a string of 3 bytes)";
    // The log names id 0 for -1, and no call is pending under 0.
    QTest::newRow("id -1") << QByteArray(R"({"id":-1,"result":2})") << "pending"
                           << "[RpcEngine::Client::Manager::recved_message] Handler[ id => 0 ] does not exist";
    // Ids above 32 bits are looked up as they stand, not cut down to a call's id.
    QTest::newRow("id 2^40") << QByteArray(R"({"id":1099511627776,"result":2})") << "pending"
                             << "[RpcEngine::Client::Manager::recved_message] Handler[ id => 1099511627776 ] does not exist";
    // Truncated to 32 bits this would name call 3.
    QTest::newRow("id 2^32+3") << QByteArray(R"({"id":4294967299,"result":2})") << "pending"
                               << "[RpcEngine::Client::Manager::recved_message] Handler[ id => 4294967299 ] does not exist";
    // The double form of the id appears in the warning.
    QTest::newRow("id 1e300") << QByteArray(R"({"id":1e300,"result":2})") << "pending"
                              << "[RpcEngine::Client::Manager::recved_message] Handler[ id => 1.0000000000000001e+300 ] does not exist";
    QTest::newRow("no id") << QByteArray(R"({"result":2})") << "pending"
                           << "[RpcEngine::Client::Manager::recved_message] Message without 'id' field";
    QTest::newRow("not an object") << QByteArray(R"([{"id":3,"result":2}])") << "pending"
                                   << "[RpcEngine::Client::Manager::recved_message] Invalid Request";
    // Values are masked with * in the logged excerpt, and the quotes are escaped: the 8 bytes
    // {"id":3, appear as {\"id\":*,.
    QTest::newRow("not json") << QByteArray(R"({"id":3,)") << "pending"
                              << R"([RpcEngine::Client::Manager::recved_message] Parse error, doc: QJsonDocument() data: 8 bytes "{\"id\":*,")";
    // Qt's reader would leak the first value of the repeated key.
    QTest::newRow("key twice") << QByteArray(R"({"id":3,"result":{"a":{}},"result":{"a":[]}})") << "pending"
                               << R"([RpcEngine::Client::Manager::recved_message] Parse error, doc: QJsonDocument() data: 44 bytes "{\"id\":*,\"result\":{\"*\":{}},\"result\":{\"*\":[]}}" (an object names a key twice))";
    QTest::newRow("key twice, once escaped") << QByteArray(R"({"id":3,"result":1,"\u0069d":3})") << "pending"
                                             << R"([RpcEngine::Client::Manager::recved_message] Parse error, doc: QJsonDocument() data: 31 bytes "{\"id\":*,\"result\":*,\"*******\":*}" (an object names a key twice))";
    // More than a message may hold: an answer of two million numbers.
    QByteArray numbers = R"({"id":3,"result":[0)" + QByteArray(",0").repeated(1999990) + "]}";
    QTest::newRow("more than a message may hold")
        << numbers << "pending"
        << "[RpcEngine::Client::Manager::recved_message] Parse error, doc: QJsonDocument() data: "
               + QString::number(numbers.size()) + R"( bytes "{\"id\":*,\"result\":[)"
               + QString("*,").repeated(91) + R"(..." (more than )" + QString::number(RpcEngine::entryBound(numbers.size()))
               + " values and keys for " + QString::number(numbers.size())
               + " bytes; a container counts 6, and a value or key past the 1024th of its container 2 more;"
                 " a journal entry this large must be split)";
}

void TestRpcClient::responses()
{
    QFETCH(QByteArray, response);
    QFETCH(QString, outcome);
    QFETCH(QString, warning);
    Fixture f;
    // Four pending calls put the answered id 3 between others that must stay untouched.
    for (const char *tag : {"1", "2", "3", "4"})
        f.call(tag);
    // Logs are captured only around the response, so the warnings compared are its own.
    LogCapture log;
    f.client.recved_message(response);
    QCOMPARE(f.outcome("3"), outcome);
    QCOMPARE(int(f.outcomes.order.size()), outcome == "pending" ? 0 : 1);
    // A response that ends call 3 leaves the other three pending; one that ends nothing leaves all
    // four.
    QCOMPARE(int(f.client.pendingCount()), outcome == "pending" ? 4 : 3);
    if (warning.isEmpty())
        QVERIFY2(log.lines(QtWarningMsg).isEmpty(), qPrintable(log.text()));
    else
        QCOMPARE(log.lines(QtWarningMsg), QStringList{warning});
    // An ended call stays ended: its next response names no call.
    if (outcome != "pending") {
        // A second answer for id 3 must not reach the handler, whose second ending would fail its
        // QVERIFY2.
        f.client.recved_message(R"({"id":3,"result":0})");
        QCOMPARE(int(f.outcomes.order.size()), 1);
    }
}

void TestRpcClient::lateResponseNamesNoCall()
{
    Fixture f;
    // A zero time-out ends the call at the next pass, freeing id 1 before the answer comes.
    f.call("a", 0ms);
    QTRY_COMPARE(f.outcome("a"), QString("error:-1:Timeout happened"));
    LogCapture log;
    f.client.recved_message(R"({"id":1,"result":1})");
    QCOMPARE(log.lines(QtWarningMsg),
             QStringList{"[RpcEngine::Client::Manager::recved_message] Handler[ id => 1 ] does not exist"});
    // The late answer changes nothing already recorded.
    QCOMPARE(f.outcome("a"), QString("error:-1:Timeout happened"));
}

void TestRpcClient::throwingContinuationLeavesTheClientUsable()
{
    Fixture f;
    LogCapture log;
    // This continuation throws while its call ends by a response.
    f.call("throws", kNeverDue, "m", [] { throw std::runtime_error("continuation failed"); });
    // This one throws while its call ends by a time-out.
    f.call("times out", 0ms, "m", [] { throw std::logic_error("timed out badly"); });
    f.call("other");
    // Queued, so the response is handled from the event loop, as the time-out is; the checks
    // expect an "EXCEPTION Oops:" line in the log for each throw.
    QMetaObject::invokeMethod(&f.client, [&] { f.client.recved_message(R"({"id":1,"result":1})"); },
                              Qt::QueuedConnection);
    // Both endings were recorded before their continuations threw.
    QTRY_COMPARE(int(f.outcomes.order.size()), 2);
    QTRY_COMPARE(log.matching("EXCEPTION Oops:").size(), 2);
    QVERIFY(log.contains("EXCEPTION Oops: std::runtime_error ( continuation failed )"));
    QVERIFY(log.contains("EXCEPTION Oops: std::logic_error ( timed out badly )"));
    // "other" is still pending after both throws.
    QCOMPARE(int(f.client.pendingCount()), 1);

    // Further time-outs and responses still work after the throws.
    f.call("next", 0ms);
    f.client.recved_message(R"({"id":3,"result":"other"})");
    QCOMPARE(f.outcome("other"), QString(R"(result:"other")"));
    QTRY_COMPARE(f.outcome("next"), QString("error:-1:Timeout happened"));
    QCOMPARE(int(f.client.pendingCount()), 0);
}

void TestRpcClient::disconnectedFailsEveryCall_data()
{
    QTest::addColumn<bool>("callsAgain");
    QTest::newRow("calls pending") << false;
    // The first call's continuation calls again: the new call is not one of
    // those the drop ended, and waits for its own answer.
    QTest::newRow("a continuation calls again") << true;
}

void TestRpcClient::disconnectedFailsEveryCall()
{
    QFETCH(bool, callsAgain);
    Fixture f;
    // Each call's end makes the next, a hundred at most: a client that ended
    // the new calls too would run through all of them at once.
    int retries = 0;
    // retry captures itself by reference, so each call it makes can make the next; retries caps
    // the chain at 100.
    std::function<void()> retry = [&] {
        if (retries < 100) {
            ++retries;
            f.call(QString("retry %1").arg(retries), kNeverDue, "m", retry);
        }
    };
    // "a" gets a copy of retry only in the row where a continuation calls again.
    f.call("a", kNeverDue, "m", callsAgain ? retry : std::function<void()>());
    f.call("b", 1ms);
    // The drop ends every pending call at once, with "Disconnected", each handler running within
    // this call.
    f.client.disconnected();
    QCOMPARE(f.outcome("a"), QString("error:-1:Disconnected"));
    QCOMPARE(f.outcome("b"), QString("error:-1:Disconnected"));
    // One retry only: the call made during the drop was not ended with the others.
    QCOMPARE(retries, callsAgain ? 1 : 0);
    // Only that new call remains pending.
    QCOMPARE(int(f.client.pendingCount()), retries);
    // "b" had a 1ms time-out; after the drop it doesn't end a second time.
    QVERIFY(TimerOrder::waitPast(1ms));
    QCOMPARE(int(f.outcomes.order.size()), 2);
    if (!callsAgain)
        return;
    QCOMPARE(f.outcome("retry 1"), QString("pending"));
    // "a" and "b" took ids 1 and 2, so the new call took 3.
    f.client.recved_message(R"({"id":3,"result":1})");
    QCOMPARE(f.outcome("retry 1"), QString("result:1"));
}

// What the sending throws is the caller's: the call is not pending, and no
// time-out reaches its handler.
void TestRpcClient::failedSendLeavesNoPendingCall()
{
    Fixture f;
    // With the client as context in one thread the connection is direct, so the throw leaves
    // send_method_message for the caller.
    QObject::connect(&f.client, &Manager::send_message, &f.client, [](const QByteArray &text) {
        if (text.contains("\"refused\""))
            throw std::runtime_error("no buffer space");
    });
    // Only the text naming method "refused" throws.
    QVERIFY_EXCEPTION_THROWN(f.call("refused", 0ms, "refused"), std::runtime_error);
    // The refused call isn't left pending.
    QCOMPARE(int(f.client.pendingCount()), 0);
    f.call("after", 0ms);
    QTRY_COMPARE(f.outcome("after"), QString("error:-1:Timeout happened"));
    // The refused call's handler got no time-out: only "after" ended.
    QCOMPARE(f.outcomes.order, QStringList{"after"});
    QCOMPARE(int(f.client.pendingCount()), 0);
}

void TestRpcClient::destroyedClientCallsNoHandler()
{
    Outcomes outcomes;
    // Counts its live instances, so the test sees when the client destroys the handler.
    struct Watched : Recorder
    {
        Watched(Outcomes &o, int &alive) : Recorder(o, "w"), m_alive(alive) { ++m_alive; }
        ~Watched() override { --m_alive; }
        int &m_alive;
    };
    int alive = 0;
    {
        Manager client;
        // A zero time-out would end the call at the next pass if the client still lived.
        client.send_method_message("m", QJsonValue(), 0ms, std::make_unique<Watched>(outcomes, alive));
        // The handler lives while the client holds it.
        QCOMPARE(alive, 1);
    }
    // Destroying the client destroyed the handler.
    QCOMPARE(alive, 0);
    QVERIFY(TimerOrder::waitPast(0ms));
    // No time-out reached a handler after the client was gone.
    QVERIFY(outcomes.order.isEmpty());
}

void TestRpcClient::debugLinesHideSecrets()
{
    // Debug lines are switched on before the calls and off after the response, so the lines
    // checked are these calls' own.
    m_debug.setRules("*\n");
    Fixture f;
    LogCapture log;
    f.client.send_method_message("DatabaseSynchronization::create_access_card",
                                 QJsonObject{{"Id", 3}, {"Number", "04999988887777"}, {"Pin", "SECRETPIN"}}, 1000ms,
                                 std::make_unique<Recorder>(f.outcomes, "a"));
    f.client.send_method_message("DatabaseSynchronization::sync_journal", QJsonValue(), 1000ms,
                                 std::make_unique<Recorder>(f.outcomes, "b"));
    f.client.recved_message(R"({"id":2,"result":{"AccessPin":[{"Id":1,"Value":"SECRETHASH"}]}})");
    m_debug.setRules(QByteArray());
    // The request itself is sent as given.
    QVERIFY(f.sent[0].contains("SECRETPIN"));
    const QString text = log.text();
    // Each request logs a call line and the answered one a result line.
    QCOMPARE(log.matching("[RpcEngine::MethodCall]").size(), 2);
    QCOMPARE(log.matching("[RpcEngine::MethodResult]").size(), 1);
    QVERIFY2(!text.contains("SECRET") && !text.contains("04999988887777"), qPrintable(text));
    // Neither secret nor the card number reaches the log, and exactly three values are replaced by
    // <redacted>.
    QVERIFY2(text.count("<redacted>") == 3, qPrintable(text));
}

void TestRpcClient::badResponsesAreLoggedShortAndRedacted_data()
{
    QTest::addColumn<QByteArray>("response");
    QTest::addColumn<QString>("start"); // of the one warning
    QTest::addColumn<QString>("shown"); // what it shows of the text, at its end

    const QByteArray card = R"({"id":3,"result":{"AccessCard":[{"Id":1,"Number":"04111122223333"}]},)";
    // Five MiB after the JSON makes the text unparseable and far longer than any logged line.
    const QByteArray flood(5 << 20, 'x');
    const QString parse = "[RpcEngine::Client::Manager::recved_message] Parse error, doc: QJsonDocument() data: ";
    // Keys and values are masked, structure kept, for the first 200 bytes; the x bytes after the
    // card fill the rest as stars before "...".
    QTest::newRow("broken and long") << card + flood << parse + QString::number(card.size() + flood.size()) + " bytes"
                                     << QString(R"({\"id\":*,\"result\":{\"**********\":[{\"**\":*,\"******\":\"**************\"}]},)")
                                            + QString(200 - card.size(), '*') + "...\"";
    // A text shorter than the excerpt is shown whole, with no "...".
    QTest::newRow("broken and short") << QByteArray(R"({"id":3,"result":{"Pin":"1234"},"Value":5)")
                                      << parse + "41 bytes"
                                      << R"({\"id\":*,\"result\":{\"***\":\"****\"},\"*****\":*")";
    // The excerpt ends inside the number.
    const QByteArray padded = R"({"id":3,"pad":")" + QByteArray(170, 'p') + R"(","Number":"04111122223333"})";
    QTest::newRow("cut inside a secret") << padded + flood << parse + QString::number(padded.size() + flood.size()) + " bytes"
                                         << QString(R"(\"******\":\"***...")");
    const QByteArray twice = R"({"id":3,"result":{"AccessCard":[{"Id":1,"Number":"04111122223333"}]},"result":{"a":[1]}})";
    // The text parses but is refused, so the whole masked text is shown with the reason after it.
    QTest::newRow("key twice") << twice << parse + QString::number(twice.size()) + " bytes"
                               << R"({\"id\":*,\"result\":{\"**********\":[{\"**\":*,\"******\":\"**************\"}]},)"
                                  R"(\"result\":{\"*\":[*]}}" (an object names a key twice))";
    // For an id that is a long string the log gives only its size: the x's and their two quotes.
    QTest::newRow("long id") << R"({"id":")" + flood + R"(","result":1})"
                             << "[RpcEngine::Client::Manager::recved_message] Message 'id' field isn't integer: "
                             << "a string of " + QString::number(flood.size() + 2) + " bytes";
}

// A broken peer's answer reaches the log as its size and a short,
// redacted start, whatever its length.
void TestRpcClient::badResponsesAreLoggedShortAndRedacted()
{
    QFETCH(QByteArray, response);
    QFETCH(QString, start);
    QFETCH(QString, shown);
    Fixture f;
    f.call("3");
    LogCapture log;
    f.client.recved_message(response);
    const QStringList warnings = log.lines(QtWarningMsg);
    QCOMPARE(warnings.size(), 1);
    const QString &line = warnings[0];
    // The warning starts with the reason and the text's size in bytes.
    QVERIFY2(line.startsWith(start), qPrintable(line));
    QVERIFY2(line.endsWith(shown), qPrintable(line));
    // Whatever the input length, the line stays under 400 characters.
    QVERIFY2(line.size() < 400, qPrintable(line));
    // Neither the pin nor any part of the card number shows in the warning.
    QVERIFY2(!line.contains("1234") && !line.contains("0411"), qPrintable(line));
    // A response that is refused ends no call.
    QCOMPARE(f.outcome("3"), QString("pending"));
}

BK_CATCHING_TEST_MAIN(TestRpcClient)
#include "tst_rpcclient.moc"
