// The locker link component: its state over the cluster manager's, the
// application handshake against the fake node, its served methods and the
// wrappers the services use.

#include "cluster/baykeeper.h"
#include "cluster/clusternetwork_p.h"
#include "db/core/manager.h"
#include "db/core/settings.h"
#include "sim/manager/fakemanagernode.h"
#include "tests/support/catchingtestmain.h"
#include "tests/support/logcapture.h"
#include "tests/support/testcertificates.h"
#include "tests/support/testdb.h"
#include "tests/support/nodewaits.h"
#include "tests/support/timerorder.h"

#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using Baykeeper::LockerComponent;
using ClusterNetwork::Manager;
using namespace std::chrono_literals;

namespace {

// Database key that the fake node gives out in the acceptance handshake. startLinked passes it to
// runTransportHandshake, and the "answers only" row answers ClusterNetwork.get_database_key with
// it directly, so every path hands the locker the same key.
const char kMasterKey[] = "{11111111-2222-3333-4444-555555555555}";

// Records the component's five state signals from the moment it is built. A test that builds it
// after setting up the starting state therefore counts only the transitions that follow.
struct Spies
{
    explicit Spies(LockerComponent *c)
        : disconnected(c, &LockerComponent::disconnected)
        , misconfigured(c, &LockerComponent::misconfigured)
        , authenticated(c, &LockerComponent::authenticated)
        , updates(c, &LockerComponent::stateUpdate)
        , changes(c, &LockerComponent::connectionStateChanged)
    {
    }
    QSignalSpy disconnected, misconfigured, authenticated, updates, changes;
    // Empties all five spies together, so a later step's counts start from zero without
    // reconnecting anything.
    void clear()
    {
        for (QSignalSpy *spy : {&disconnected, &misconfigured, &authenticated, &updates, &changes})
            spy->clear();
    }
};

// Reads the layout setting and maps an absent key to the marker "<unset>". This lets layoutSpec
// rows state removal and storage in one QString column.
QString storedLayoutSpec()
{
    return DB::Settings::isSet("Baykeeper::layout_spec") ? DB::Settings::getValue("Baykeeper::layout_spec")
                                                          : QString("<unset>");
}

} // namespace

// Drives one LockerComponent over a real Manager linked to a FakeManagerNode. init gives each test
// a fresh database and a temporary working directory with its own certificate files, and cleanup
// tears everything down in reverse order.
class TestLockerLink : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void followsTheClusterState_data();
    void followsTheClusterState();
    void applicationHandshake();
    void halfDoneHandshakeIsClosedAndRetried_data();
    void halfDoneHandshakeIsClosedAndRetried();
    void servedMethods();
    void layoutSpec_data();
    void layoutSpec();
    void methodsAfterTheComponentWent();
    void wrappers();

private:
    // The defaults capture the caller's file and line, so a failure warning in the helper points
    // at the test that called it.
    bool startLinked(const char *file = __builtin_FILE(), int line = __builtin_LINE());

    TestDebugEngine m_debug;
    std::unique_ptr<TestDatabase> m_db;
    std::unique_ptr<QTemporaryDir> m_dir;
    // Working directory from before init changed it. cleanup restores it before the temporary
    // directory is deleted.
    QString m_previousDir;
    std::unique_ptr<FakeManagerNode> m_fake;
    std::unique_ptr<Manager> m_cluster;
    std::unique_ptr<LockerComponent> m_link;
};

// Stops the run at once if the test certificates could not be produced, and remembers the starting
// directory for cleanup.
void TestLockerLink::initTestCase()
{
    QVERIFY2(TestCertificates::instance().ok(), qPrintable(TestCertificates::instance().error()));
    m_previousDir = QDir::currentPath();
}

void TestLockerLink::init()
{
    m_db = std::make_unique<TestDatabase>();
    QVERIFY2(m_db->isValid(), qPrintable(m_db->error()));
    m_dir = std::make_unique<QTemporaryDir>();
    // The temporary directory becomes the working directory before the certificate and key files
    // are copied into it, so each test gets fresh copies of the same three files.
    QVERIFY(QDir::setCurrent(m_dir->path()));
    for (const char *file : {"server.crt", "client.crt", "client.key"})
        QVERIFY(TestCertificates::instance().copyTo(file, m_dir->path(), file));
}

// Tears down in order: the component first, then the manager it was built over, then the node it
// connects to. The old working directory is restored before the temporary one goes away.
void TestLockerLink::cleanup()
{
    m_link.reset();
    m_cluster.reset();
    m_fake.reset();
    QVERIFY(QDir::setCurrent(m_previousDir));
    m_dir.reset();
    m_db.reset();
}

// The cluster manager and the component over TLS to a fake that runs the
// acceptance handshake only.
bool TestLockerLink::startLinked(const char *file, int line)
{
    m_fake = std::make_unique<FakeManagerNode>();
    m_fake->useTls(TestCertificates::instance().certificate("server"), TestCertificates::instance().key("server"));
    m_fake->runTransportHandshake(kMasterKey);
    // On a listen failure it warns at the caller's location and returns false, so the caller's
    // QVERIFY fails on its own line.
    if (!m_fake->listen()) {
        QTest::qWarn("the node does not listen", file, line);
        return false;
    }
    m_cluster = std::make_unique<Manager>("T-0007", "127.0.0.1", m_fake->port(), true);
    m_link = std::make_unique<LockerComponent>(*m_cluster);
    // The component is built before connecting is enabled, so it sees the manager's states from
    // the start.
    m_cluster->enable_master_connect();
    // The fake runs only the acceptance half, so the component waits in CONNECTING. Each test then
    // plays or withholds the application half itself.
    return waitForState(*m_link, LockerComponent::CONNECTING, file, line);
}

// Maps each cluster state to the component state it forces when the component is AUTHENTICATED,
// plus the one signal expected. States before authentication give DISCONNECTED with disconnected.
// The two error states carry over with misconfigured. Cluster AUTHENTICATED drops the component to
// CONNECTING with no signal.
void TestLockerLink::followsTheClusterState_data()
{
    QTest::addColumn<int>("cluster");
    QTest::addColumn<int>("expected");
    QTest::addColumn<QString>("signal");
    QTest::newRow("DISCONNECTED") << int(Manager::DISCONNECTED) << int(LockerComponent::DISCONNECTED) << "disconnected";
    QTest::newRow("CONNECTING") << int(Manager::CONNECTING) << int(LockerComponent::DISCONNECTED) << "disconnected";
    QTest::newRow("CONNECTED") << int(Manager::CONNECTED) << int(LockerComponent::DISCONNECTED) << "disconnected";
    QTest::newRow("AUTH_ERROR") << int(Manager::AUTH_ERROR) << int(LockerComponent::AUTH_ERROR) << "misconfigured";
    QTest::newRow("DB_MISMATCH") << int(Manager::DB_MISMATCH) << int(LockerComponent::DB_MISMATCH) << "misconfigured";
    QTest::newRow("AUTHENTICATED") << int(Manager::AUTHENTICATED) << int(LockerComponent::CONNECTING) << "";
}

void TestLockerLink::followsTheClusterState()
{
    QFETCH(int, cluster);
    QFETCH(int, expected);
    QFETCH(QString, signal);
    // Nothing calls enable_master_connect, so no connection is made. Both states are set directly
    // on the private singletons.
    Manager manager("T-0007", "127.0.0.1", 1, true);
    LockerComponent link(manager);
    QCOMPARE(LockerComponent::instance(), &link);
    ClusterNetwork::Private &clusterState = *ClusterNetwork::g_private;
    // From AUTHENTICATED, with the cluster just elsewhere.
    clusterState.setState(cluster == Manager::CONNECTING ? Manager::CONNECTED : Manager::CONNECTING);
    Baykeeper::g_private->set_state(LockerComponent::AUTHENTICATED);
    QVERIFY(link.property("connected").toBool());
    // Spies and log capture begin after the starting state is set, so they see only the one
    // transition under test.
    Spies spies(&link);
    LogCapture log;

    clusterState.setState(Manager::State(cluster));
    QCOMPARE(int(link.getState()), expected);
    // Exactly one change, and one stateUpdate carrying the old and new states, AUTHENTICATED then
    // expected. authenticated never fires on the way down, and one state line is logged.
    QCOMPARE(spies.changes.count(), 1);
    QCOMPARE(spies.updates.count(), 1);
    QCOMPARE(spies.updates[0][0].value<LockerComponent::State>(), LockerComponent::AUTHENTICATED);
    QCOMPARE(int(spies.updates[0][1].value<LockerComponent::State>()), expected);
    QCOMPARE(spies.disconnected.count(), signal == "disconnected" ? 1 : 0);
    QCOMPARE(spies.misconfigured.count(), signal == "misconfigured" ? 1 : 0);
    QCOMPARE(spies.authenticated.count(), 0);
    QVERIFY(!link.property("connected").toBool());
    QCOMPARE(log.matching("[Baykeeper::State]").size(), 1);

    // The same state again: nothing.
    spies.clear();
    // Setting the state the component already holds emits no change signal.
    Baykeeper::g_private->set_state(LockerComponent::State(expected));
    QCOMPARE(spies.changes.count(), 0);
}

void TestLockerLink::applicationHandshake()
{
    // Capture starts before startLinked so that the "Connecting ..." line is seen too.
    LogCapture log;
    QVERIFY(startLinked());
    Spies spies(m_link.get());
    m_fake->runAppHandshake();
    QTRY_VERIFY(m_fake->appHandshakeDone());
    QTRY_COMPARE(m_link->getState(), LockerComponent::AUTHENTICATED);
    QVERIFY(m_link->property("connected").toBool());
    // The spies were built after CONNECTING was reached, so only the two later steps count.
    QCOMPARE(spies.changes.count(), 2); // READY, AUTHENTICATED
    QCOMPARE(spies.authenticated.count(), 1);
    // During the handshake the locker announces it is ready exactly once.
    QCOMPARE(int(m_fake->requests("Baykeeper::signal_locker_is_ready").size()), 1);
    QCOMPARE(log.matching("[Baykeeper::State]"),
             QStringList({"[Baykeeper::State] Connecting ...", "[Baykeeper::State] Ready",
                          "[Baykeeper::State] Authenticated"}));

    // Ready a second time: refused, nothing sent.
    auto again = m_fake->call("Baykeeper::signal_manager_is_ready");
    QVERIFY(waitForAnswer(again));
    // A second ready while AUTHENTICATED is refused with code 1 and leaves the state as it was.
    QCOMPARE(again->errorCode(), 1);
    QCOMPARE(again->errorMessage(), QString("Invalid State to go into operation"));
    // Anything it set off would reach the node before the answer to a later call.
    auto later = m_fake->call("Node.after");
    QVERIFY(waitForAnswer(later));
    QCOMPARE(int(m_fake->requests("Baykeeper::signal_locker_is_ready").size()), 1);
    QCOMPARE(m_link->getState(), LockerComponent::AUTHENTICATED);

    // No longer authenticated, then authenticated straight from there.
    auto off = m_fake->call("Baykeeper::signal_locker_no_longer_authenticated");
    QVERIFY(waitForAnswer(off));
    QCOMPARE(m_link->getState(), LockerComponent::DISCONNECTED);
    auto on = m_fake->call("Baykeeper::signal_locker_is_authenticated");
    QVERIFY(waitForAnswer(on));
    // From DISCONNECTED the component goes straight to AUTHENTICATED without a new ready step, and
    // it answers with a null result.
    QVERIFY(on->result().isNull() && !on->isError());
    QCOMPARE(m_link->getState(), LockerComponent::AUTHENTICATED);

    // A drop of the link brings it down.
    spies.clear();
    // Closing from the node's side gives exactly one disconnected signal.
    m_fake->closeConnection();
    QTRY_COMPARE(spies.disconnected.count(), 1);
    QCOMPARE(m_link->getState(), LockerComponent::DISCONNECTED);
}

void TestLockerLink::halfDoneHandshakeIsClosedAndRetried_data()
{
    // "answers only": the fake answers the locker's acceptance calls but never calls
    // notify_is_accepted. "acceptance": the transport half completes but the node never says it is
    // ready. "ready": the node also calls signal_manager_is_ready but never authenticates the
    // locker.
    QTest::addColumn<QString>("stage"); // how far the node goes
    QTest::addColumn<QString>("line");
    // %1 names the half left undone. The 2000 ms matches the handshakeLimit that the test sets.
    const QString cluster = "[ClusterNetwork::Connection] The acceptance handshake is not done 2000 ms after the"
                            " connection (%1); closing";
    const QString component = "[Baykeeper] The application handshake is not done 2000 ms after the connection"
                              " (the manager node never called \"%1\"); closing";
    QTest::newRow("node never accepts the locker")
        << "answers only" << cluster.arg("the manager node never called \"ClusterNetwork.notify_is_accepted\"");
    QTest::newRow("node never ready") << "acceptance" << component.arg("Baykeeper::signal_manager_is_ready");
    QTest::newRow("node never authenticates") << "ready"
                                              << component.arg("Baykeeper::signal_locker_is_authenticated");
}

// A node that answers pings and the locker's calls but never does its half
// of a handshake: the connection is closed at the limit, with the half named,
// and retried through a growing back-off.
void TestLockerLink::halfDoneHandshakeIsClosedAndRetried()
{
    QFETCH(QString, stage);
    QFETCH(QString, line);
    m_fake = std::make_unique<FakeManagerNode>();
    m_fake->useTls(TestCertificates::instance().certificate("server"), TestCertificates::instance().key("server"));
    if (stage == "answers only") {
        m_fake->answerResult("ClusterNetwork.get_database_key", kMasterKey);
        m_fake->answerResult("ClusterNetwork.notify_is_accepted", QJsonValue(QJsonValue::Null));
    } else {
        m_fake->runTransportHandshake(kMasterKey);
    }
    if (stage == "ready") {
        m_fake->answerResult("Baykeeper::signal_locker_is_ready", QJsonValue(QJsonValue::Null));
        // Once the transport half is done, the node sends ready. It never sends
        // signal_locker_is_authenticated, so the application limit runs out.
        connect(m_fake.get(), &FakeManagerNode::transportHandshakeFinished, m_fake.get(),
                [this] { m_fake->call("Baykeeper::signal_manager_is_ready"); });
    }
    QVERIFY(m_fake->listen());
    // Stores the back-off exponent seen at each accepted connection and starts timing at the first
    // one. The test then checks that the exponent grows and that the first close waits for the
    // limit.
    QList<int> exponents;
    QElapsedTimer sinceFirst;
    connect(m_fake.get(), &FakeManagerNode::connectionAccepted, m_fake.get(), [&] {
        if (exponents.isEmpty())
            sinceFirst.start();
        // Read at accept time, this is the exponent the manager used for the wait before this
        // connection.
        exponents << ClusterNetwork::g_private->backOffExponent();
    });
    m_cluster = std::make_unique<Manager>("T-0007", "127.0.0.1", m_fake->port(), true);
    ClusterNetwork::LinkTimings timings;
    timings.handshakeLimit = 2000ms;
    // Pings go out and pongs come back: they alone keep nothing open. The
    // liveness limit is out of the run's way, so that no stall of a busy
    // machine closes the connection before the handshake limit does.
    timings.ping = 250ms;
    timings.timeout = 1h;
    // A 1 ms back-off base keeps the retries quick enough for at least three connections to fit
    // the wait.
    timings.backoffBase = 1ms;
    m_cluster->setLinkTimings(timings);
    m_link = std::make_unique<LockerComponent>(*m_cluster);
    LogCapture log;
    m_cluster->enable_master_connect();

    // Waits for the expected close line, which arrives only once the 2000 ms limit has run out.
    QTRY_VERIFY(log.contains(line));
    // A coarse timer may fire up to 5 % early. Both handshake limits are
    // armed as the locker sees the link open, after the node took it.
    QVERIFY2(sinceFirst.elapsed() >= TimerOrder::before(timings.handshakeLimit).count(),
             qPrintable(QString::number(sinceFirst.elapsed())));
    QTRY_VERIFY(exponents.size() >= 3);
    // The first three connections show exponents 0, 1, 2: each failed handshake raises the
    // back-off by one.
    QCOMPARE(exponents.mid(0, 3), QList<int>({0, 1, 2}));
    // With the liveness timeout at one hour, any close here comes from the handshake limit, and it
    // is logged with code 1006.
    QVERIFY2(log.matching("[ClusterNetwork::Connection] Connection timeout detected!").isEmpty(), qPrintable(log.text()));
    QVERIFY2(log.contains("[ClusterNetwork::Connection] Closed!! 1006"), qPrintable(log.text()));
    // Each connection was closed by its limit, once.
    QVERIFY2(log.lines().filter(QRegularExpression("handshake is not done")).size() >= 2, qPrintable(log.text()));
    QCOMPARE(log.lines().filter(QRegularExpression("handshake is not done")).filter(line).size(),
             log.lines().filter(QRegularExpression("handshake is not done")).size());
    QVERIFY(m_link->getState() != LockerComponent::AUTHENTICATED);
}

void TestLockerLink::servedMethods()
{
    QVERIFY(startLinked());
    // Accepted while DISCONNECTED too.
    Baykeeper::g_private->set_state(LockerComponent::DISCONNECTED);
    auto ready = m_fake->call("Baykeeper::signal_manager_is_ready");
    QVERIFY(waitForAnswer(ready));
    QVERIFY(ready->result().isNull() && !ready->isError());
    QCOMPARE(m_link->getState(), LockerComponent::READY);

    const QString before = DB::Manager::instance().getDatabaseKey();
    // All three calls go out before any answer is awaited. Each init_begin returns a new key that
    // differs from the stored one and from the other's. get_database_key returns the latest key,
    // which is also the one the database now holds.
    auto first = m_fake->call("Baykeeper::init_begin");
    auto second = m_fake->call("Baykeeper::init_begin");
    auto key = m_fake->call("Baykeeper::get_database_key");
    QVERIFY(waitForAnswer(first) && waitForAnswer(second) && waitForAnswer(key));
    QVERIFY(first->result().isString() && second->result().isString());
    QVERIFY(first->result() != second->result());
    QVERIFY(first->result().toString() != before);
    QCOMPARE(key->result(), second->result());
    QCOMPARE(DB::Manager::instance().getDatabaseKey(), second->result().toString());
}

// Null removes the setting. A string is stored as sent, newline included. Any other type is
// refused with -32000 and leaves the old value.
void TestLockerLink::layoutSpec_data()
{
    QTest::addColumn<QJsonValue>("params");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("errorCode");
    QTest::newRow("null removes") << QJsonValue(QJsonValue::Null) << "<unset>" << 0;
    QTest::newRow("string stored") << QJsonValue("{\"rows\": [1, 2]}\n") << "{\"rows\": [1, 2]}\n" << 0;
    QTest::newRow("number refused") << QJsonValue(5) << "before" << -32000;
    QTest::newRow("object refused") << QJsonValue(QJsonObject{{"a", 1}}) << "before" << -32000;
}

void TestLockerLink::layoutSpec()
{
    QFETCH(QJsonValue, params);
    QFETCH(QString, stored);
    QFETCH(int, errorCode);
    QVERIFY(startLinked());
    // Seeds a known value so that refused rows can show the setting is untouched.
    DB::Settings::setValue("Baykeeper::layout_spec", "before");
    LogCapture log;
    auto answer = m_fake->call("Baykeeper::set_layout_spec", params);
    QVERIFY(waitForAnswer(answer));
    // In the table, 0 stands for success. On error, the decoding failure must also be logged.
    QCOMPARE(answer->isError() ? answer->errorCode() : 0, errorCode);
    if (!errorCode)
        QVERIFY(answer->result().isNull());
    else
        QVERIFY(log.contains("[RPC] Unknown Server Error: could not decode value as string"));
    QCOMPARE(storedLayoutSpec(), stored);
}

void TestLockerLink::methodsAfterTheComponentWent()
{
    QVERIFY(startLinked());
    // Once the component is gone, instance() throws. The handlers stay registered on the link, and
    // each of the four calls fails with -32000, giving one log line each.
    m_link.reset();
    QVERIFY_EXCEPTION_THROWN(LockerComponent::instance(), std::logic_error);
    LogCapture log;
    for (const char *method : {"Baykeeper::signal_manager_is_ready", "Baykeeper::signal_locker_is_authenticated",
                               "Baykeeper::init_begin", "Baykeeper::set_layout_spec"}) {
        auto answer = m_fake->call(method);
        QVERIFY(waitForAnswer(answer));
        QCOMPARE(answer->errorCode(), -32000);
    }
    QCOMPARE(log.matching("[RPC] Unknown Server Error: Using uncontructed Baykeeper::LockerComponent instance").size(),
             4);

    // A new component takes over the same registrations.
    m_link = std::make_unique<LockerComponent>(*m_cluster);
    // The new component handles ready at once and moves to READY.
    auto ready = m_fake->call("Baykeeper::signal_manager_is_ready");
    QVERIFY(waitForAnswer(ready));
    QVERIFY(!ready->isError());
    QCOMPARE(m_link->getState(), LockerComponent::READY);
}

void TestLockerLink::wrappers()
{
    // Runs f and fails if nothing is thrown. Otherwise it compares the logic_error text byte for
    // byte. Other exception types propagate.
    const auto expectLogicError = [](const std::function<void()> &f, const char *text) {
        try {
            f();
            QFAIL("no exception");
        } catch (const std::logic_error &error) {
            QCOMPARE(QByteArray(error.what()), QByteArray(text));
        }
    };
    // Before any component exists, both instance() and handler registration throw at once.
    expectLogicError([] { LockerComponent::instance(); }, "Using uncontructed Baykeeper::LockerComponent instance");
    expectLogicError([] { Baykeeper::register_method_handler("m", {}, nullptr); },
                     "Using uncontructed Baykeeper::LockerComponent");
    // A call without the component fails later, never inside the call.
    QStringList failures;
    // Expects each result to carry a logic_error and a null value, and records its text.
    const auto failure = [&failures](Baykeeper::CallResult result) {
        try {
            std::rethrow_exception(result.error);
        } catch (const std::logic_error &error) {
            QVERIFY(result.value.isNull());
            failures << error.what();
        }
    };
    // Both overloads return normally, and their failures arrive only later through the callback:
    // the list is still empty right after the calls.
    Baykeeper::call_method("m", QJsonValue(), failure);
    Baykeeper::call_method("m", QJsonValue(), 5ms, failure);
    QVERIFY(failures.isEmpty());
    QTRY_COMPARE(failures.size(), 2);
    QCOMPARE(failures, QStringList({"Using uncontructed ClusterNetwork component", "Using uncontructed ClusterNetwork component"}));

    QVERIFY(startLinked());
    // Building a second component throws, and the first stays the singleton.
    expectLogicError([this] { LockerComponent second(*m_cluster); },
                     "Reconstructing singleton Baykeeper::LockerComponent");
    QCOMPARE(LockerComponent::instance(), m_link.get());

    m_fake->answerResult("Node.ok", 7);
    m_fake->answerError("Node.bad", 12, "no");
    QStringList outcomes;
    // Rethrows only when an error is set. A MethodCallError carries the node's code and message,
    // so "Node.bad" gives "error 12 no".
    auto record = [&outcomes](Baykeeper::CallResult result) {
        try {
            if (result.error)
                std::rethrow_exception(result.error);
            outcomes << "result " + QString::number(result.value.toInt());
        } catch (const ClusterNetwork::MethodCallError &error) {
            QVERIFY(result.value.isNull());
            outcomes << QString("error %1 %2").arg(error.code).arg(error.what());
        }
    };
    Baykeeper::call_method("Node.ok", QJsonValue(), record);
    Baykeeper::call_method("Node.bad", QJsonValue(), 1h, record);
    QTRY_COMPARE(outcomes.size(), 2);
    QCOMPARE(outcomes, QStringList({"result 7", "error 12 no"}));

    QStringList labels;
    // The third argument is the handler's label. While the handler runs, it is the last label in
    // the debug context.
    Baykeeper::register_method_handler(
        "Locker.echo",
        [&labels](std::shared_ptr<Baykeeper::MethodRequest> request) {
            labels << DebugEngine::get_context_data()->labels.back();
            request->send_result(request->get_params());
        },
        "Test::echo");
    auto echo = m_fake->call("Locker.echo", "x");
    QVERIFY(waitForAnswer(echo));
    QCOMPARE(echo->result(), QJsonValue("x"));
    QCOMPARE(labels, QStringList{"Test::echo"});
}

BK_CATCHING_TEST_MAIN(TestLockerLink)
#include "tst_lockerlink.moc"
