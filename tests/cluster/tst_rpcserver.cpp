// The serving half of the RPC engine: request texts in, exact answer texts out.

#include "cluster/rpcmessage.h"
#include "cluster/rpcserver.h"
#include "tests/support/catchingtestmain.h"
#include "tests/support/logcapture.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <stdexcept>

using RpcEngine::Server::Manager;
using RpcEngine::Server::RequestHandler;

namespace {

struct Sent
{
    void *socket;
    QByteArray text;
};

// A server with a few methods and a record of everything it sends.
struct Fixture
{
    Manager server;
    std::vector<Sent> sent;
    std::vector<std::shared_ptr<RequestHandler>> held;

    Fixture()
    {
        QObject::connect(&server, &Manager::send_message,
                         [this](void *socket, const QByteArray &text) { sent.push_back({socket, text}); });
        // Answers with what it was given.
        server.register_method("echo", [](std::shared_ptr<RequestHandler> request) {
            QJsonObject result;
            result.insert("params", request->get_params());
            result.insert("timeout", qint64(request->get_timeout().count()));
            request->send_result(result);
        });
        server.register_method("fail", [](std::shared_ptr<RequestHandler>) { throw std::runtime_error("no disk"); });
        server.register_method("failOddly", [](std::shared_ptr<RequestHandler>) { throw 42; });
        server.register_method("empty", Manager::Handler());
        server.register_method("undefined", [](std::shared_ptr<RequestHandler> request) {
            request->send_result(QJsonValue(QJsonValue::Undefined));
        });
        server.register_method("refuse", [](std::shared_ptr<RequestHandler> request) {
            request->send_error(7, "not now");
        });
        server.register_method("hold", [this](std::shared_ptr<RequestHandler> request) { held.push_back(request); });
        server.register_method("answerThenThrow", [](std::shared_ptr<RequestHandler> request) {
            request->send_result(1);
            throw std::runtime_error("after the answer");
        });
    }
};

} // namespace

class TestRpcServer : public QObject
{
    Q_OBJECT

private slots:
    void answers_data();
    void answers();
    void refusalsSayWhy_data();
    void refusalsSayWhy();
    void firstRegistrationWins();
    void lateAnswerCarriesItsIdAndSocket();
    void secondAnswerIsDropped();
    void labelIsPushedWhileTheHandlerRuns();
    void answersAfterTheServerWentAreDropped();
    void debugLinesHideSecrets();

private:
    TestDebugEngine m_debug;
};

void TestRpcServer::answers_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("answer");

    // Rows whose text cannot be read as a JSON object get a parse error with no "id", because no
    // id could be taken from them. Answers are compared byte for byte, so key order matters:
    // "error" comes before "id" and "id" before "result".
    QTest::newRow("not json") << QByteArray(R"({"id":1,)") << QByteArray(R"({"error":{"code":-32700,"message":"Parse error"}})");
    // A lone number is valid JSON but not an object. It still counts as a parse error, whereas the
    // array row below is read and then refused as an invalid request (-32600).
    QTest::newRow("top-level scalar") << QByteArray("5") << QByteArray(R"({"error":{"code":-32700,"message":"Parse error"}})");
    QTest::newRow("empty text") << QByteArray("") << QByteArray(R"({"error":{"code":-32700,"message":"Parse error"}})");
    // Qt's reader would leak the first value of the repeated key.
    QTest::newRow("key twice") << QByteArray(R"({"id":1,"method":"echo","params":{"a":{"b":1},"a":[1]}})")
                               << QByteArray(R"({"error":{"code":-32700,"message":"Parse error"}})");
    // Per the row name, the escaped key and the plain "id" name the same key. The text is
    // therefore a duplicate-key refusal, not a request with two ids.
    QTest::newRow("id twice, once escaped") << QByteArray(R"({"\u0069d":{"x":[1]},"id":1,"method":"echo"})")
                                            << QByteArray(R"({"error":{"code":-32700,"message":"Parse error"}})");
    QTest::newRow("array") << QByteArray(R"([{"id":1,"method":"echo"}])")
                           << QByteArray(R"({"error":{"code":-32600,"message":"Invalid request"}})");
    // Once the object is readable its id is copied into the refusal, as here with 4 and below with
    // "a". With no id, as in the next row, the answer has none.
    QTest::newRow("no method, id") << QByteArray(R"({"id":4})")
                                   << QByteArray(R"({"error":{"code":-32600,"message":"Invalid request"},"id":4})");
    QTest::newRow("no method, no id") << QByteArray(R"({"params":1})")
                                      << QByteArray(R"({"error":{"code":-32600,"message":"Invalid request"}})");
    QTest::newRow("method not a string") << QByteArray(R"({"id":"a","method":5})")
                                         << QByteArray(R"({"error":{"code":-32600,"message":"Invalid request"},"id":"a"})");
    QTest::newRow("unknown method") << QByteArray(R"({"id":3,"method":"nope"})")
                                    << QByteArray(R"({"error":{"code":-32601,"message":"Method 'nope' not found"},"id":3})");
    // Method names are matched exactly. "Echo" does not find the "echo" handler, and the unknown
    // name is quoted back in the message.
    QTest::newRow("case differs") << QByteArray(R"({"id":3,"method":"Echo"})")
                                  << QByteArray(R"({"error":{"code":-32601,"message":"Method 'Echo' not found"},"id":3})");
    // An explicit null id is kept as null in the answer, while an absent id (row "id absent")
    // leaves "id" out yet still gets an answer. With no params the handler reads null, and with no
    // timeout it reads -1.
    QTest::newRow("id null") << QByteArray(R"({"id":null,"method":"echo"})")
                             << QByteArray(R"({"id":null,"result":{"params":null,"timeout":-1}})");
    QTest::newRow("id string") << QByteArray(R"({"id":"a","method":"echo","params":[1,"x"]})")
                               << QByteArray(R"({"id":"a","result":{"params":[1,"x"],"timeout":-1}})");
    // A fractional id is echoed unchanged as 3.9; it is not rounded the way the timeout is.
    QTest::newRow("id 3.9") << QByteArray(R"({"id":3.9,"method":"echo","params":{"b":1}})")
                            << QByteArray(R"({"id":3.9,"result":{"params":{"b":1},"timeout":-1}})");
    QTest::newRow("id absent") << QByteArray(R"({"method":"echo","params":true})")
                               << QByteArray(R"({"result":{"params":true,"timeout":-1}})");
    // A timeout that is not a number is ignored, so the handler sees -1 just as when it is absent.
    QTest::newRow("timeout as text") << QByteArray(R"({"id":1,"method":"echo","timeout":"5"})")
                                     << QByteArray(R"({"id":1,"result":{"params":null,"timeout":-1}})");
    QTest::newRow("timeout 2500") << QByteArray(R"({"id":1,"method":"echo","timeout":2500})")
                                  << QByteArray(R"({"id":1,"result":{"params":null,"timeout":2500}})");
    // A numeric timeout is cut to whole units: 2.9 arrives as 2, not 3.
    QTest::newRow("timeout fraction") << QByteArray(R"({"id":1,"method":"echo","timeout":2.9})")
                                      << QByteArray(R"({"id":1,"result":{"params":null,"timeout":2}})");
    // A code and message given by the handler through send_error pass through unchanged.
    QTest::newRow("handler error") << QByteArray(R"({"id":8,"method":"refuse"})")
                                   << QByteArray(R"({"error":{"code":7,"message":"not now"},"id":8})");
    // The thrown text stays out of the answer, which only says "Unknown Server Error". The text
    // goes to the log, as answers() checks.
    QTest::newRow("handler throws") << QByteArray(R"({"id":9,"method":"fail"})")
                                    << QByteArray(R"({"error":{"code":-32000,"message":"Unknown Server Error"},"id":9})");
    QTest::newRow("handler throws no std::exception")
        << QByteArray(R"({"id":12,"method":"failOddly"})")
        << QByteArray(R"({"error":{"code":-32000,"message":"Unknown Server Error"},"id":12})");
    // A handler with no callable target is treated like one that throws: code -32000 and one log
    // line.
    QTest::newRow("empty handler") << QByteArray(R"({"id":10,"method":"empty"})")
                                   << QByteArray(R"({"error":{"code":-32000,"message":"Unknown Server Error"},"id":10})");
    // Every success carries "result".
    QTest::newRow("undefined result") << QByteArray(R"({"id":11,"method":"undefined"})")
                                      << QByteArray(R"({"id":11,"result":null})");
}

void TestRpcServer::answers()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, answer);
    Fixture f;
    LogCapture log;
    int socket = 0;
    // The socket pointer is opaque to the server and is only handed back with send_message. The
    // fixture's connection is direct, so the answer is already recorded when this call returns.
    f.server.received_message(&socket, request);
    QCOMPARE(int(f.sent.size()), 1);
    QCOMPARE(f.sent[0].text, answer);
    QCOMPARE(f.sent[0].socket, static_cast<void *>(&socket));
    // An answered request must not stay counted as pending, whichever path produced the answer.
    QCOMPARE(int(f.server.pendingCount()), 0);
    // A std::exception adds its what() text to the log line. Any other thrown value, such as the
    // int in "failOddly", logs "unknown exception" instead.
    if (request.contains("\"fail\""))
        QVERIFY2(log.contains("[RPC] Unknown Server Error: no disk"), qPrintable(log.text()));
    if (request.contains("\"failOddly\""))
        QVERIFY2(log.contains("[RPC] Unknown Server Error: unknown exception"), qPrintable(log.text()));
    // The empty handler must produce exactly one error line, not one per failed step.
    if (request.contains("\"empty\""))
        QCOMPARE(log.matching("[RPC] Unknown Server Error:").size(), 1);
}

void TestRpcServer::refusalsSayWhy_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QString>("why"); // the end of the line; empty: no line
    QTest::newRow("not json") << QByteArray(R"({"id":1,)") << QString();
    QTest::newRow("key twice") << QByteArray(R"({"id":1,"method":"echo","params":{"a":{"b":1},"a":[1]}})")
                               << "(an object names a key twice)";
    QTest::newRow("lone surrogate against U+FFFD")
        << QByteArray("{\"id\":1,\"method\":\"echo\",\"params\":{\"\\ud800\":{\"b\":1},\"\xEF\xBF\xBD\":[1]}}")
        << "(an object names a key twice)";
    // One array holding {} followed by 250000 copies of {"a":1}, 2000038 bytes in all. It is far
    // more entries than entryBound allows for that size, so it must be refused before any handler
    // runs.
    const QByteArray dense = R"({"id":1,"method":"echo","params":[{})" + QByteArray(R"(,{"a":1})").repeated(250000) + "]}";
    QTest::newRow("more than a message may hold")
        << dense
        << "(more than " + QString::number(RpcEngine::entryBound(dense.size())) + " values and keys for "
               + QString::number(dense.size())
               + " bytes; a container counts 6, and a value or key past the 1024th of its container 2 more;"
                 " a journal entry this large must be split)";
}

// What the guard refuses is answered as no JSON, and the line says why and
// shows no more than the start of the text.
void TestRpcServer::refusalsSayWhy()
{
    QFETCH(QByteArray, request);
    QFETCH(QString, why);
    Fixture f;
    LogCapture log;
    // A null socket is accepted; it is passed back as null with the answer.
    f.server.received_message(nullptr, request);
    QCOMPARE(int(f.sent.size()), 1);
    QCOMPARE(f.sent[0].text, QByteArray(R"({"error":{"code":-32700,"message":"Parse error"}})"));
    // Only warning-level lines count. The not-json row must log none, so a plain syntax error
    // stays quiet while guard refusals explain themselves.
    const QStringList lines = log.lines(QtWarningMsg);
    if (why.isEmpty()) {
        QVERIFY2(lines.isEmpty(), qPrintable(log.text()));
        return;
    }
    QCOMPARE(lines.size(), 1);
    // The line gives the full byte count of the request, then the quoted start of its text, then
    // the reason.
    const QString start = "[RpcEngine::Server::Manager::received_message] Parse error, data: "
                          + QString::number(request.size()) + " bytes \"";
    QVERIFY2(lines[0].startsWith(start) && lines[0].endsWith("\" " + why), qPrintable(lines[0]));
    // Even for the 2000038-byte request the logged line stays within 400 characters beyond its
    // fixed start and reason.
    QVERIFY2(lines[0].size() < start.size() + 400 + why.size(), qPrintable(lines[0]));
}

void TestRpcServer::firstRegistrationWins()
{
    Fixture f;
    // Both names are already registered by the fixture, so these later registrations must change
    // nothing. "fail" still throws and answers -32000.
    f.server.register_method("echo", [](std::shared_ptr<RequestHandler> r) { r->send_result("second"); });
    f.server.register_method("fail", [](std::shared_ptr<RequestHandler> r) { r->send_result("second"); });
    f.server.received_message(nullptr, R"({"id":1,"method":"echo"})");
    f.server.received_message(nullptr, R"({"id":2,"method":"fail"})");
    QCOMPARE(f.sent[0].text, QByteArray(R"({"id":1,"result":{"params":null,"timeout":-1}})"));
    QCOMPARE(f.sent[1].text, QByteArray(R"({"error":{"code":-32000,"message":"Unknown Server Error"},"id":2})"));
}

void TestRpcServer::lateAnswerCarriesItsIdAndSocket()
{
    Fixture f;
    int first = 0, second = 0;
    // "hold" keeps the request without answering, so nothing is sent and both requests stay
    // pending.
    f.server.received_message(&first, R"({"id":"x1","method":"hold","params":5})");
    f.server.received_message(&second, R"({"id":2,"method":"hold"})");
    QVERIFY(f.sent.empty());
    QCOMPARE(int(f.server.pendingCount()), 2);

    // The server keeps a request alive until it is answered.
    std::weak_ptr<RequestHandler> watch = f.held[0];
    // This local reference keeps the request usable after held is cleared. The lambda below
    // captures it by reference, which is sound because QTRY_COMPARE waits in this frame.
    std::shared_ptr<RequestHandler> firstRequest = f.held[0];
    f.held.clear();
    QVERIFY(!watch.expired());
    QCOMPARE(firstRequest->get_params(), QJsonValue(5));
    QCOMPARE(firstRequest->get_method_name(), QString("hold"));

    // The answer comes from the event loop after the handler has returned. QTRY_COMPARE spins that
    // loop until the answer is recorded or its timeout passes.
    QTimer::singleShot(50, [&] { firstRequest->send_result("late"); });
    QTRY_COMPARE(int(f.sent.size()), 1);
    // The late answer still carries the string id "x1" and goes to the first socket, not the most
    // recent one.
    QCOMPARE(f.sent[0].text, QByteArray(R"({"id":"x1","result":"late"})"));
    QCOMPARE(f.sent[0].socket, static_cast<void *>(&first));
    // Only the answered request leaves the pending count; the second "hold" stays.
    QCOMPARE(int(f.server.pendingCount()), 1);
    firstRequest.reset();
    // Once answered, the server no longer owns the request, so dropping the last local reference
    // frees it.
    QVERIFY(watch.expired());
}

void TestRpcServer::secondAnswerIsDropped()
{
    Fixture f;
    LogCapture log;
    f.server.received_message(nullptr, R"({"id":1,"method":"hold"})");
    f.held[0]->send_result(1);
    // After the first answer, both of these calls send nothing and each logs one "request already
    // answered" line naming the method.
    f.held[0]->send_error(5, "again");
    f.held[0]->send_result(2);
    // A handler that answered and then threw: the -32000 answer is dropped too.
    f.server.received_message(nullptr, R"({"id":2,"method":"answerThenThrow"})");

    // Two answers in all: the first result for id 1, and the result that "answerThenThrow" gave
    // before throwing.
    QCOMPARE(int(f.sent.size()), 2);
    QCOMPARE(f.sent[0].text, QByteArray(R"({"id":1,"result":1})"));
    QCOMPARE(f.sent[1].text, QByteArray(R"({"id":2,"result":1})"));
    QCOMPARE(int(f.server.pendingCount()), 0);
    QCOMPARE(log.matching("[RPC] request already answered \"hold\"").size(), 2);
    QCOMPARE(log.matching("[RPC] request already answered \"answerThenThrow\"").size(), 1);
}

void TestRpcServer::labelIsPushedWhileTheHandlerRuns()
{
    Manager server;
    std::vector<const char *> seen;
    // Labels are stored as bare const char pointers. Static storage keeps them valid after the
    // handler returns, while seen still holds them.
    static const char kLabel[] = "Test::labelled";
    server.register_method(
        "labelled", [&](std::shared_ptr<RequestHandler> r) {
            // The label stack is copied while the handler runs, so the test can compare it after
            // the call returns.
            seen = DebugEngine::get_context_data()->labels;
            r->send_result(0);
        },
        kLabel);
    server.register_method("plain", [&](std::shared_ptr<RequestHandler> r) {
        seen = DebugEngine::get_context_data()->labels;
        r->send_result(0);
    });
    const auto before = DebugEngine::get_context_data()->labels;
    server.received_message(nullptr, R"({"id":1,"method":"labelled"})");
    // During the handler exactly one label is added on top of the ones already there, and it holds
    // the text registered with the method.
    QCOMPARE(int(seen.size()), int(before.size()) + 1);
    QCOMPARE(QByteArray(seen.back()), QByteArray(kLabel));
    // The label is removed again once the handler has returned.
    QCOMPARE(DebugEngine::get_context_data()->labels, before);
    server.received_message(nullptr, R"({"id":2,"method":"plain"})");
    // A method registered without a label adds nothing to the stack.
    QCOMPARE(seen, before);
    QCOMPARE(DebugEngine::get_context_data()->labels, before);
}

void TestRpcServer::answersAfterTheServerWentAreDropped()
{
    std::shared_ptr<RequestHandler> kept;
    int sent = 0;
    {
        Manager server;
        // The slot takes none of the signal's arguments, which Qt allows; it only counts
        // emissions.
        QObject::connect(&server, &Manager::send_message, [&] { ++sent; });
        server.register_method("hold", [&](std::shared_ptr<RequestHandler> r) { kept = r; });
        server.received_message(nullptr, R"({"id":1,"method":"hold"})");
    }
    // The Manager is already destroyed here. Both answers must emit nothing and leave sent at
    // zero.
    kept->send_result(1);
    kept->send_error(1, "x");
    QCOMPARE(sent, 0);
}

void TestRpcServer::debugLinesHideSecrets()
{
    // The rules text "*" is set only around the two calls, then cleared before the checks so later
    // tests do not inherit it.
    m_debug.setRules("*\n");
    Manager server;
    server.register_method("DatabaseSynchronization::create_access_pin",
                           [](std::shared_ptr<RequestHandler> r) { r->send_result(r->get_params()); });
    server.register_method("DatabaseSynchronization::sync_journal",
                           [](std::shared_ptr<RequestHandler> r) { r->send_result(r->get_params()); });
    LogCapture log;
    // The params include a hash-like "Value", which must not appear in the debug lines even though
    // the handler echoes it back in its result.
    server.received_message(
        nullptr, R"({"id":1,"method":"DatabaseSynchronization::create_access_pin","params":{"Id":4,"Value":"$2y$06$SECRETHASH"}})");
    // The card record's "Number" and "Pin" must be hidden in both the request and the response
    // lines. The door record, which has a number too, is left as is.
    server.received_message(nullptr, R"({"id":2,"method":"DatabaseSynchronization::sync_journal","params":{"id":9,)"
                                     R"("AccessCard":[{"Id":1,"Number":"04123456789","Pin":"SECRETPIN"}],)"
                                     R"("Door":[{"Id":2,"Number":"17"}]}})");
    m_debug.setRules(QByteArray());
    const QString text = log.text();
    // Each call logs one request line and one response line, so hiding values must not drop whole
    // lines.
    QCOMPARE(log.matching("[RpcEngine::MethodRequest]").size(), 2);
    QCOMPARE(log.matching("[RpcEngine::MethodResponse]").size(), 2);
    // "SECRET" covers both the hash value and the pin; the card number is checked separately.
    QVERIFY2(!text.contains("SECRET") && !text.contains("04123456789"), qPrintable(text));
    QVERIFY2(text.contains("<redacted>"), qPrintable(text));
    // Only credential records are hidden: a door's number stays readable.
    QVERIFY2(text.contains("\"17\""), qPrintable(text));
}

BK_CATCHING_TEST_MAIN(TestRpcServer)
#include "tst_rpcserver.moc"
