// The cluster manager over the link: the acceptance handshake in both orders,
// its failures, the served methods, calls and served handlers, the time-out
// setting and the manager node's row.

#include "cluster/clusternetwork_p.h"
#include "db/core/settings.h"
#include "db/models/clusternode.h"
#include "sim/manager/fakemanagernode.h"
#include "tests/support/catchingtestmain.h"
#include "tests/support/logcapture.h"
#include "tests/support/testcertificates.h"
#include "tests/support/testdb.h"
#include "tests/support/timerorder.h"
#include "tests/support/nodewaits.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using ClusterNetwork::Manager;
using namespace std::chrono_literals;

namespace {

// Serial code every manager here is built with; servedMethods expects
// ClusterNetwork.get_serial_code to return exactly this value.
const char kSerial[] = "T-0042";
// Key the fake hands out as the master's database key; masterRowKeepsItsFirstKey expects this
// exact string to end up in row 1.
const char kMasterKey[] = "{11111111-2222-3333-4444-555555555555}";

// One call's outcome: "result:<json>" or "error:<code>:<message>".
struct Outcome
{
    // Set by the continuation; tests poll it with QTRY because the continuation only runs later,
    // on the event loop.
    bool done = false;
    // Counts continuation runs, so a test can prove a call ended exactly once and not twice.
    int calls = 0;
    QString text;
    // Milliseconds on the test-wide clock when the call ended.
    qint64 atMs = 0;
};

// The continuation captures outcome and clock by reference, so both must outlive the call.
// MethodCallError is caught first so it keeps its code and message; std::logic_error is caught
// before std::exception so it gets its own prefix. An exception of any other type is not caught
// here.
ClusterNetwork::CallContinuation recordInto(Outcome &outcome, const QElapsedTimer &clock)
{
    return [&outcome, &clock](ClusterNetwork::CallResult result) {
        outcome.done = true;
        ++outcome.calls;
        outcome.atMs = clock.elapsed();
        try {
            if (result.error)
                std::rethrow_exception(result.error);
            // The value is wrapped in a one-element array so that any JSON value, even a scalar or
            // null, makes a valid document; for example {"a":1} becomes result:[{"a":1}].
            outcome.text = "result:" + QJsonDocument(QJsonArray{result.value}).toJson(QJsonDocument::Compact);
        } catch (const ClusterNetwork::MethodCallError &error) {
            outcome.text = QString("error:%1:%2").arg(error.code).arg(QString::fromStdString(error.message));
        } catch (const std::logic_error &error) {
            outcome.text = QString("logic_error:%1").arg(error.what());
        } catch (const std::exception &error) {
            outcome.text = QString("exception:%1").arg(error.what());
        }
    };
}

// Looks up the row with primary key 1, the row these tests treat as the master's. The three
// results tell apart a missing row, a row with a null key, and a row with a key.
QString storedMasterKey()
{
    auto node = DB::ClusterNode::findByPk(1);
    return node ? (node->getDatabaseKey().isNull() ? QString("<null>") : node->getDatabaseKey()) : QString("<no row>");
}

} // namespace

class TestClusterManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void acceptanceInEitherOrder_data();
    void acceptanceInEitherOrder();
    void masterRowKeepsItsFirstKey();
    void failedHandshakeStepReconnects_data();
    void failedHandshakeStepReconnects();
    void handshakeAnswersOfAnEarlierConnectionAreIgnored();
    void servedMethods();
    void remoteReconnect();
    void callsWhileDownFailAtOnce();
    void callsAndHandlers();
    void timeoutSetting_data();
    void timeoutSetting();
    void withoutManager();
    void failedSendFailsTheCallLater();

private:
    std::unique_ptr<Manager> start(FakeManagerNode &fake, const ClusterNetwork::LinkTimings &timings = {});

    // Held for the whole test object, next to the per-test database and directory.
    TestDebugEngine m_debug;
    std::unique_ptr<TestDatabase> m_db;
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_previousDir;
    // Started once in initTestCase and shared by every test, so atMs values from one test can be
    // compared with each other.
    QElapsedTimer m_clock;
};

void TestClusterManager::initTestCase()
{
    // Registers the state type by name, so signal spies and queued connections can carry it.
    qRegisterMetaType<Manager::State>("ClusterNetwork::Manager::State");
    // The certificates must be usable before init copies them for any test.
    QVERIFY2(TestCertificates::instance().ok(), qPrintable(TestCertificates::instance().error()));
    // Remembered so cleanup can step out of each test's temporary directory.
    m_previousDir = QDir::currentPath();
    m_clock.start();
}

void TestClusterManager::init()
{
    // Each test gets a fresh database, so rows and settings written by one test do not reach the
    // next.
    m_db = std::make_unique<TestDatabase>();
    QVERIFY2(m_db->isValid(), qPrintable(m_db->error()));
    m_dir = std::make_unique<QTemporaryDir>();
    // The temporary directory becomes the current directory, and the certificate and key files are
    // copied into it under the names listed, so relative file names resolve inside it.
    QVERIFY(QDir::setCurrent(m_dir->path()));
    for (const char *file : {"server.crt", "client.crt", "client.key"})
        QVERIFY(TestCertificates::instance().copyTo(file, m_dir->path(), file));
}

void TestClusterManager::cleanup()
{
    // The old directory is restored first, so the process is no longer inside the temporary
    // directory when it is removed.
    QVERIFY(QDir::setCurrent(m_previousDir));
    m_dir.reset();
    m_db.reset();
}

// Over TLS with the pinned certificate, as on a locker.
std::unique_ptr<Manager> TestClusterManager::start(FakeManagerNode &fake, const ClusterNetwork::LinkTimings &timings)
{
    // The fake serves TLS with the server certificate and key.
    fake.useTls(TestCertificates::instance().certificate("server"), TestCertificates::instance().key("server"));
    // Returns null if the fake cannot listen, and then no manager is built at all.
    if (!fake.listen())
        return nullptr;
    auto manager = std::make_unique<Manager>(kSerial, "127.0.0.1", fake.port(), true);
    // The timings are set before enable_master_connect, so the first connection already uses them.
    manager->setLinkTimings(timings);
    // After this call the state is CONNECTING, as callsWhileDownFailAtOnce checks.
    manager->enable_master_connect();
    return manager;
}

void TestClusterManager::acceptanceInEitherOrder_data()
{
    QTest::addColumn<bool>("nodeCallsFirst");
    QTest::newRow("locker's call answered first") << false;
    QTest::newRow("node's call answered first") << true;
}

void TestClusterManager::acceptanceInEitherOrder()
{
    QFETCH(bool, nodeCallsFirst);
    FakeManagerNode fake;
    // The fake drives the whole handshake. The order picks whether it answers the locker's call
    // first or makes its own call first.
    fake.runTransportHandshake(kMasterKey, nodeCallsFirst ? FakeManagerNode::AcceptOrder::CallFirst
                                                          : FakeManagerNode::AcceptOrder::AnswerFirst);
    // The state when the node gets the locker's answer to its own call.
    Manager::State stateAtAnswer = Manager::DISCONNECTED;
    // Stays null until start returns, so lines that arrive before then do not read the state.
    Manager *managerSeen = nullptr;
    connect(&fake, &FakeManagerNode::lineReceived, this, [&](const FakeManagerNode::Line &line) {
        // stateAtAnswer keeps the state seen at the last 'C' line received once the manager
        // exists.
        if (line.letter == 'C' && managerSeen)
            stateAtAnswer = managerSeen->getState();
    });
    // Capture starts before start, so every state line of the handshake is caught.
    LogCapture log;
    auto manager = start(fake);
    QVERIFY(manager);
    managerSeen = manager.get();
    // The spies are attached only after start returns, so the CONNECTING change emitted inside
    // start is not counted.
    QSignalSpy authenticated(manager.get(), &Manager::authenticated);
    QSignalSpy changes(manager.get(), &Manager::connectionStateChanged);
    QTRY_COMPARE(manager->getState(), Manager::AUTHENTICATED);
    QVERIFY(manager->property("connected").toBool());
    QCOMPARE(authenticated.count(), 1);
    // CONNECTED and AUTHENTICATED (CONNECTING came with the start).
    QCOMPARE(changes.count(), 2);
    // The second half completes it: with the node's call answered first the
    // locker still waits for its own call then. The locker is authenticated
    // as it answers; the node reads that answer later.
    QTRY_VERIFY(fake.transportHandshakeDone());
    QCOMPARE(stateAtAnswer, nodeCallsFirst ? Manager::CONNECTED : Manager::AUTHENTICATED);

    // Exactly one key request, and its serialized form is checked byte for byte: id 1, with a null
    // params field.
    const std::vector<QJsonObject> keyRequests = fake.requests("ClusterNetwork.get_database_key");
    QCOMPARE(int(keyRequests.size()), 1);
    QCOMPARE(QJsonDocument(keyRequests[0]).toJson(QJsonDocument::Compact),
             QByteArray(R"({"id":1,"method":"ClusterNetwork.get_database_key","params":null})"));
    // One acceptance notice per handshake, in both orders.
    QCOMPARE(int(fake.requests("ClusterNetwork.notify_is_accepted").size()), 1);
    const QStringList order = log.matching("[ClusterNetwork::State]");
    // Authenticated must be the last State line, after both acceptance lines.
    QVERIFY2(order.indexOf("[ClusterNetwork::State] Authenticated") == order.size() - 1, qPrintable(order.join('\n')));
    QVERIFY(order.contains("[ClusterNetwork::State] Master node was accepted by me"));
    QVERIFY(order.contains("[ClusterNetwork::State] I was accepted by Master node"));
    // After authentication the manager points at row 1; before the handshake it holds no row, as
    // the next test shows.
    QCOMPARE(manager->getDBNodePk()->Id, 1);
}

void TestClusterManager::masterRowKeepsItsFirstKey()
{
    {
        // Made at construction when missing, with no key.
        Manager manager(kSerial, "127.0.0.1", 1, true);
        QCOMPARE(storedMasterKey(), QString("<null>"));
        // The row exists, but the manager does not hold it before a handshake.
        QVERIFY(!manager.getDBNodePk());
    }
    FakeManagerNode fake;
    fake.runTransportHandshake(kMasterKey);
    auto manager = start(fake);
    QTRY_COMPARE(manager->getState(), Manager::AUTHENTICATED);
    QCOMPARE(storedMasterKey(), QString(kMasterKey));

    // A later handshake with another key leaves it.
    fake.runTransportHandshake("{other}");
    // The fake is given the new key before the close, so the reconnect's handshake hands out
    // {other}.
    fake.closeConnection();
    // The count is of connections in total, so 2 means one reconnect.
    QVERIFY(waitForConnections(fake, 2));
    QTRY_VERIFY(fake.transportHandshakeDone());
    QTRY_COMPARE(manager->getState(), Manager::AUTHENTICATED);
    // The in-memory master key follows the latest handshake, while the stored row keeps the first
    // key.
    QCOMPARE(ClusterNetwork::g_private->masterDatabaseKey, QString("{other}"));
    QCOMPARE(storedMasterKey(), QString(kMasterKey));
}

void TestClusterManager::failedHandshakeStepReconnects_data()
{
    // Picks the fault; rows whose value names a method make the sending of that method's request
    // throw.
    QTest::addColumn<QString>("failure");
    // The exact log line the failed handshake must write.
    QTest::addColumn<QString>("logged");
    QTest::newRow("error answer") << "error" << "[ClusterNetwork] Handshake failed: no key for you";
    QTest::newRow("key not a string") << "number" << "[ClusterNetwork] Handshake failed: could not decode value as string";
    QTest::newRow("acceptance refused") << "refuse" << "[ClusterNetwork] Handshake failed: not accepted";
    QTest::newRow("no master row") << "norow" << "[ClusterNetwork] Handshake failed: Missing DB::ClusterNode for Master";
    // A call whose request could not be handed over, with no std::exception.
    QTest::newRow("key request not sent") << "ClusterNetwork.get_database_key"
                                          << "[ClusterNetwork] Handshake failed: unknown exception";
    QTest::newRow("acceptance not sent") << "ClusterNetwork.notify_is_accepted"
                                         << "[ClusterNetwork] Handshake failed: unknown exception";
}

void TestClusterManager::failedHandshakeStepReconnects()
{
    QFETCH(QString, failure);
    QFETCH(QString, logged);
    FakeManagerNode fake;
    fake.runTransportHandshake(kMasterKey);
    // The faulty answers are set up before start, so the first handshake meets them.
    if (failure == "error")
        fake.answerError("ClusterNetwork.get_database_key", 3, "no key for you");
    else if (failure == "number")
        fake.answerResult("ClusterNetwork.get_database_key", 5);
    else if (failure == "refuse")
        fake.answerError("ClusterNetwork.notify_is_accepted", 4, "not accepted");
    LogCapture log;
    auto manager = start(fake);
    // Removed after start, because constructing the manager recreates a missing row with a null
    // key.
    if (failure == "norow") {
        auto node = DB::ClusterNode::findByPk(1);
        QVERIFY(node);
        node->remove();
    }
    // Only the first matching send throws, so the handshake on the reconnect goes through.
    bool refused = false;
    if (failure.startsWith("ClusterNetwork.")) {
        RpcEngine::Client::Manager &client = *ClusterNetwork::g_private->client;
        // The throw is an int, not a std::exception, which is why those rows expect "unknown
        // exception".
        QObject::connect(&client, &RpcEngine::Client::Manager::send_message, &client,
                         [&refused, method = failure.toUtf8()](const QByteArray &text) {
                             if (!refused && text.contains(method)) {
                                 refused = true;
                                 throw 42;
                             }
                         });
    }
    QVERIFY(waitForConnections(fake, 1));
    // Closed as a dead link is, then a new connection with a new handshake.
    QTRY_VERIFY2(log.contains(logged), qPrintable(log.text()));
    // A failed handshake step is logged with close code 1006, the same line a dead link gets.
    QTRY_VERIFY(log.contains("[ClusterNetwork::Connection] Closed!! 1006"));
    // The fake is given a working handshake for the second connection; for norow, row 1 is put
    // back.
    fake.runTransportHandshake(kMasterKey);
    if (failure == "norow") {
        auto node = DB::ClusterNode::create();
        node->setId(1);
        node->save();
    }
    QVERIFY(waitForConnections(fake, 2));
    QTRY_COMPARE(manager->getState(), Manager::AUTHENTICATED);
    // No row of the table may log an EXCEPTION Oops line.
    QCOMPARE(log.matching("EXCEPTION Oops").size(), 0);
}

void TestClusterManager::handshakeAnswersOfAnEarlierConnectionAreIgnored()
{
    FakeManagerNode fake;
    fake.runTransportHandshake(kMasterKey);
    // The key request is never answered, so each connection's handshake stays pending.
    fake.answerNone("ClusterNetwork.get_database_key");
    auto manager = start(fake);
    QVERIFY(waitForRequests(fake, "ClusterNetwork.get_database_key", 1));
    // The first connection's request id is kept, to be replayed over the second connection.
    const QJsonValue oldId = fake.requests("ClusterNetwork.get_database_key")[0].value("id");
    LogCapture dropLog;
    fake.closeConnection();
    QVERIFY(waitForConnections(fake, 2));
    QVERIFY(waitForRequests(fake, "ClusterNetwork.get_database_key", 2));
    // The second connection's key request is also unanswered, so the state stops at CONNECTED.
    QTRY_COMPARE(manager->getState(), Manager::CONNECTED);
    // The first request failed with its connection, quietly.
    QCOMPARE(dropLog.matching("[ClusterNetwork] Ignoring").size(), 0);
    QCOMPARE(dropLog.matching("[ClusterNetwork] Handshake failed").size(), 0);

    // The answer to the first connection's request arrives late, over the
    // second: it names no call any more.
    LogCapture log;
    // A reply that carries only the old id, sent over the new link.
    fake.reply(QJsonObject{{"id", oldId}}, kMasterKey);
    // The client logs that no handler exists for that id, because the request ended with its
    // connection.
    QTRY_VERIFY2(log.contains(QString("[RpcEngine::Client::Manager::recved_message] Handler[ id => %1 ] does not exist")
                                  .arg(oldId.toInt())),
                 qPrintable(log.text()));
    QCOMPARE(manager->getState(), Manager::CONNECTED);
    // Anything the ignored answer set off on the link would come before the
    // locker's answer to a later call.
    auto later = fake.call("Node.after");
    // The locker answers calls in order, so once this answer arrives anything the stale reply set
    // off has already shown up; no acceptance notice may appear.
    QVERIFY(waitForAnswer(later));
    QCOMPARE(int(fake.requests("ClusterNetwork.notify_is_accepted").size()), 0);
    QCOMPARE(manager->getState(), Manager::CONNECTED);

    // The second connection's own answer completes it.
    fake.reply(fake.requests("ClusterNetwork.get_database_key")[1], kMasterKey);
    QTRY_COMPARE(manager->getState(), Manager::AUTHENTICATED);
}

void TestClusterManager::servedMethods()
{
    FakeManagerNode fake;
    fake.runTransportHandshake(kMasterKey);
    auto manager = start(fake);
    QTRY_COMPARE(manager->getState(), Manager::AUTHENTICATED);
    auto serial = fake.call("ClusterNetwork.get_serial_code");
    // Params are sent but ignored by this method.
    auto key = fake.call("ClusterNetwork.get_database_key", QJsonObject{{"ignored", 1}});
    auto accepted = fake.call("ClusterNetwork.notify_is_accepted");
    QVERIFY(waitForAnswer(serial) && waitForAnswer(key) && waitForAnswer(accepted));
    QCOMPARE(serial->result(), QJsonValue(kSerial));
    // Answered with the locker's own database key from DB::Manager, not the master's key, and it
    // must not be empty.
    QCOMPARE(key->result(), QJsonValue(DB::Manager::instance().getDatabaseKey()));
    QVERIFY(!key->result().toString().isEmpty());
    // The acceptance notice is answered with a null result, no error, and leaves the state
    // unchanged.
    QVERIFY(accepted->result().isNull() && !accepted->isError());
    QCOMPARE(manager->getState(), Manager::AUTHENTICATED);
}

void TestClusterManager::remoteReconnect()
{
    FakeManagerNode fake;
    fake.runTransportHandshake(kMasterKey);
    ClusterNetwork::LinkTimings timings;
    // The delay between receiving a remote reconnect request and starting the reconnect.
    timings.remoteReconnect = 300ms;
    auto manager = start(fake, timings);
    QTRY_COMPARE(manager->getState(), Manager::AUTHENTICATED);
    LogCapture log;
    auto answer = fake.call("ClusterNetwork::reconnect");
    QVERIFY(waitForAnswer(answer));
    QVERIFY(answer->result().isNull() && !answer->isError());
    QTRY_VERIFY(log.contains("[ClusterNetwork::Connection] Closed!! 1006"));
    // Timed by the locker's own lines, as it logs them: the fake may read
    // the answer and the close late, together.
    const qint64 received = log.atMs("[ClusterNetwork::Connection] Received remote reconnect request");
    const qint64 started = log.atMs("[ClusterNetwork::Connection] Starting remote reconnect");
    QVERIFY(received >= 0 && started >= 0);
    // 290 rather than 300 leaves 10 ms of slack for timer precision.
    QVERIFY2(started - received >= 290, qPrintable(QString::number(started - received)));
    // The connection is closed only once the reconnect has started.
    QVERIFY(log.atMs("[ClusterNetwork::Connection] Closed!! 1006") >= started);
    QVERIFY(waitForConnections(fake, 2));
    QTRY_COMPARE(manager->getState(), Manager::AUTHENTICATED);
    // One key request for each connection.
    QCOMPARE(int(fake.requests("ClusterNetwork.get_database_key").size()), 2);

    // A reconnect still to come goes with the manager.
    auto late = fake.call("ClusterNetwork::reconnect");
    QVERIFY(waitForAnswer(late));
    // The manager is destroyed while a reconnect is still to come; waiting past the delay lets any
    // timer left behind fire within the test.
    manager.reset();
    QVERIFY(TimerOrder::waitPast(timings.remoteReconnect));
}

void TestClusterManager::callsWhileDownFailAtOnce()
{
    // Master connect is never enabled, so the manager stays DISCONNECTED.
    Manager manager(kSerial, "127.0.0.1", 1, false);
    Outcome disconnected;
    // Not at its time-out: before a timer of the test's own, armed before
    // the call and due at half of it.
    QObject watch;
    bool halfway = false;
    // The watch object owns the timer, and the timer is due at 10 s, half of the call's 20 s
    // time-out.
    QTimer::singleShot(10000ms, Qt::PreciseTimer, &watch, [&halfway] { halfway = true; });
    ClusterNetwork::call_method("Any.method", QJsonValue(), 20000ms, recordInto(disconnected, m_clock));
    // Never inside the call.
    QVERIFY(!disconnected.done);
    QTRY_VERIFY(disconnected.done || halfway);
    QVERIFY2(!halfway, "the call failed only at half its time-out");
    // Even though it fails early, the error is the same time-out error a silent call gets.
    QCOMPARE(disconnected.text, QString("error:-1:Timeout happened"));

    LogCapture log;
    manager.enable_master_connect();
    // The manager reports CONNECTING right after enabling, and no connection has been made yet.
    QCOMPARE(manager.getState(), Manager::CONNECTING);
    Outcome connecting;
    // With no time-out argument, a call made while CONNECTING also fails with the time-out error.
    ClusterNetwork::call_method("Any.method", QJsonValue(), recordInto(connecting, m_clock));
    QTRY_VERIFY(connecting.done);
    QCOMPARE(connecting.text, QString("error:-1:Timeout happened"));
}

void TestClusterManager::callsAndHandlers()
{
    FakeManagerNode fake;
    fake.runTransportHandshake(kMasterKey);
    // The fake's answers are set up before start, so they apply to the calls made below.
    fake.answerResult("Node.ok", QJsonObject{{"a", 1}});
    fake.answerError("Node.bad", -32601, "Method 'Node.bad' not found");
    fake.answerNone("Node.silent");
    auto manager = start(fake);

    // Served handlers: the first registration wins; a handler that throws or
    // is empty is answered -32000.
    QStringList seen;
    // Registered before authentication; the third argument is the label the handler then finds
    // last in its debug context.
    ClusterNetwork::register_method_handler(
        "Locker.echo",
        [&](std::shared_ptr<ClusterNetwork::MethodRequest> request) {
            seen << DebugEngine::get_context_data()->labels.back();
            QCOMPARE(request->get_method_name(), QString("Locker.echo"));
            // The fake's call carries no time-out, and the request reports -1 ms.
            QCOMPARE(request->get_timeout(), std::chrono::milliseconds(-1));
            request->send_result(request->get_params());
        },
        "Test::echo");
    // Registered under the same name, so it is ignored: echo is answered with the params, not
    // "second".
    ClusterNetwork::register_method_handler("Locker.echo", [](std::shared_ptr<ClusterNetwork::MethodRequest> r) {
        r->send_result("second");
    });
    // An empty handler is still registered, and its calls are answered -32000.
    ClusterNetwork::register_method_handler("Locker.empty", ClusterNetwork::MethodHandler());
    ClusterNetwork::register_method_handler("Locker.later", [](std::shared_ptr<ClusterNetwork::MethodRequest> r) {
        // The request is answered 50 ms later, from a timer; the shared pointer captured in the
        // lambda keeps it alive until then.
        QTimer::singleShot(50, [r] { r->send_error(9, "later"); });
    });
    QTRY_COMPARE(manager->getState(), Manager::AUTHENTICATED);

    auto echo = fake.call("Locker.echo", QJsonArray{1, "x"});
    auto empty = fake.call("Locker.empty");
    auto later = fake.call("Locker.later");
    QVERIFY(waitForAnswer(echo) && waitForAnswer(empty) && waitForAnswer(later));
    QCOMPARE(echo->result(), QJsonValue(QJsonArray{1, "x"}));
    QCOMPARE(seen, QStringList{"Test::echo"});
    QCOMPARE(empty->errorCode(), -32000);
    QCOMPARE(later->errorCode(), 9);
    QCOMPARE(later->errorMessage(), QString("later"));

    // Calls: a result, an error as MethodCallError, a time-out.
    Outcome ok, bad, silent;
    // Sent with the default time-out, which the request does not carry as a "timeout" field.
    ClusterNetwork::call_method("Node.ok", QJsonValue(), recordInto(ok, m_clock));
    // A one-hour time-out; the error answer arrives long before it and is passed on as
    // MethodCallError.
    ClusterNetwork::call_method("Node.bad", QJsonObject{{"p", 1}}, 1h, recordInto(bad, m_clock));
    // Never answered, so it ends at its 200 ms time-out.
    ClusterNetwork::call_method("Node.silent", QJsonValue(), 200ms, recordInto(silent, m_clock));
    QTRY_VERIFY(ok.done && bad.done && silent.done);
    QCOMPARE(ok.text, QString(R"(result:[{"a":1}])"));
    QCOMPARE(bad.text, QString("error:-32601:Method 'Node.bad' not found"));
    QCOMPARE(silent.text, QString("error:-1:Timeout happened"));
    QCOMPARE(fake.requests("Node.bad")[0].value("params"), QJsonValue(QJsonObject{{"p", 1}}));
    QVERIFY(!fake.requests("Node.ok")[0].contains("timeout"));
}

void TestClusterManager::timeoutSetting_data()
{
    QTest::addColumn<QString>("value"); // "<none>": not set
    // Any value that is not a whole number from 5000 to 300000 inclusive falls back to 60000 with
    // one warning; for example 4999 and 300001 both give 60000.
    QTest::addColumn<qint64>("used");
    QTest::addColumn<bool>("warned");
    QTest::newRow("not set") << "<none>" << qint64(60000) << false;
    QTest::newRow("25000") << "25000" << qint64(25000) << false;
    QTest::newRow("abc") << "abc" << qint64(60000) << true;
    QTest::newRow("empty") << "" << qint64(60000) << true;
    QTest::newRow("zero") << "0" << qint64(60000) << true;
    QTest::newRow("negative") << "-5" << qint64(60000) << true;
    QTest::newRow("fraction") << "2.5" << qint64(60000) << true;
    // 5 s to 5 minutes: 1 ms fails every handshake.
    QTest::newRow("1 ms") << "1" << qint64(60000) << true;
    QTest::newRow("4999") << "4999" << qint64(60000) << true;
    QTest::newRow("5000") << "5000" << qint64(5000) << false;
    QTest::newRow("300000") << "300000" << qint64(300000) << false;
    QTest::newRow("300001") << "300001" << qint64(60000) << true;
    QTest::newRow("largest 64-bit") << "9223372036854775807" << qint64(60000) << true;
}

void TestClusterManager::timeoutSetting()
{
    QFETCH(QString, value);
    QFETCH(qint64, used);
    QFETCH(bool, warned);
    if (value != "<none>")
        DB::Settings::setValue("ClusterNetwork::default_rpc_timeout", value);
    LogCapture log;
    Manager manager(kSerial, "127.0.0.1", 1, true);
    QCOMPARE(ClusterNetwork::g_private->defaultRpcTimeout, used);
    const QStringList warnings = log.matching("[ClusterNetwork] The setting \"ClusterNetwork::default_rpc_timeout\"");
    // Exactly one warning when the value is rejected, and none otherwise, including when the
    // setting is unset.
    QCOMPARE(warnings.size(), warned ? 1 : 0);
    if (warned)
        QCOMPARE(warnings.first(), "[ClusterNetwork] The setting \"ClusterNetwork::default_rpc_timeout\" is not a whole "
                                   "number of milliseconds from 5000 to 300000 (" + value + "); using 60000");
}

// A call never throws: its failure comes later, on the event loop, with
// the error it is. Only the registration throws.
void TestClusterManager::withoutManager()
{
    // No manager exists in this test, so both calls fail.
    Outcome plain, timed;
    ClusterNetwork::call_method("m", QJsonValue(), recordInto(plain, m_clock));
    ClusterNetwork::call_method("m", QJsonValue(), 5ms, recordInto(timed, m_clock));
    // Neither continuation runs inside call_method.
    QVERIFY(!plain.done && !timed.done);
    QTRY_VERIFY(plain.done && timed.done);
    QCOMPARE(plain.text, QString("logic_error:Using uncontructed ClusterNetwork component"));
    QCOMPARE(timed.text, plain.text);
    // Each continuation ran exactly once.
    QCOMPARE(plain.calls + timed.calls, 2);
    try {
        // Registration, unlike a call, throws at once.
        ClusterNetwork::register_method_handler("m", {}, nullptr);
        QFAIL("no exception");
    } catch (const std::logic_error &error) {
        QCOMPARE(QByteArray(error.what()), QByteArray("Using uncontructed ClusterNetwork component"));
    }
}

// A request that could not be handed over is not pending: the call ends
// once, later, with the sending's error, and the calls after it go on.
void TestClusterManager::failedSendFailsTheCallLater()
{
    // Master connect is never enabled, so the link stays down.
    Manager manager(kSerial, "127.0.0.1", 1, false);
    RpcEngine::Client::Manager &client = *ClusterNetwork::g_private->client;
    // Throws a std::exception from the send only for the request naming Node.refused.
    QObject::connect(&client, &RpcEngine::Client::Manager::send_message, &client, [](const QByteArray &text) {
        if (text.contains("Node.refused"))
            throw std::runtime_error("no buffer space");
    });
    Outcome refused, next;
    // A 0 ms time-out; right after the call the request is not pending, and its continuation has
    // not run yet.
    ClusterNetwork::call_method("Node.refused", QJsonValue(), 0ms, recordInto(refused, m_clock));
    QCOMPARE(int(client.pendingCount()), 0);
    QVERIFY(!refused.done);
    ClusterNetwork::call_method("Node.next", QJsonValue(), recordInto(next, m_clock));
    // The following call is pending as usual.
    QCOMPARE(int(client.pendingCount()), 1);
    // The link is down: the next call fails at its time-out, after any
    // earlier deadline.
    QTRY_VERIFY(next.done);
    QCOMPARE(next.text, QString("error:-1:Timeout happened"));
    QVERIFY(refused.done);
    // A std::runtime_error ends the call with the exception prefix, not the logic_error one.
    QCOMPARE(refused.text, QString("exception:no buffer space"));
    QCOMPARE(refused.calls, 1);
    // Nothing stays pending once the time-out has ended the later call.
    QCOMPARE(int(client.pendingCount()), 0);
}

BK_CATCHING_TEST_MAIN(TestClusterManager)
#include "tst_clustermanager.moc"
