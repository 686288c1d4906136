// The downstream methods and the reset as the manager node calls them, over
// WebSocket+TLS from the fake manager node: answers and errors on the wire,
// secrets kept out of the traces, and the upstream push starting again from
// the first entry after a reset.

#include "cluster/baykeeper.h"
#include "cluster/clusternetwork.h"
#include "cluster/databasesynchronization_p.h"
#include "cluster/syncjournal.h"
#include "db/core/settings.h"
#include "db/core/transaction.h"
#include "db/models/door.h"
#include "sim/manager/fakemanagernode.h"
#include "tests/cluster/syncfixture.h"
#include "tests/support/catchingtestmain.h"
#include "tests/support/logcapture.h"
#include "tests/support/testcertificates.h"
#include "tests/support/testdb.h"
#include "tests/support/nodewaits.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

using ClusterNetwork::Manager;
using namespace SyncFixture;
namespace DS = DatabaseSynchronization;

namespace {

// Transport key given to the fake manager node's handshake in init, before any test starts the
// link.
const char kMasterKey[] = "{11111111-2222-3333-4444-555555555555}";

// The upstream push calling the manager node through the cluster link
// directly (the link component is not part of these tests).
LockerServices::CallFunction clusterCall()
{
    // Matches LockerServices::CallFunction and forwards straight to ClusterNetwork::call_method,
    // passing a timeout only when the caller supplies one and otherwise using the overload without
    // it.
    return [](const QString &method, const QJsonValue &params, std::optional<std::chrono::milliseconds> timeout,
              ClusterNetwork::CallContinuation then) {
        if (timeout)
            ClusterNetwork::call_method(method, params, *timeout, std::move(then));
        else
            ClusterNetwork::call_method(method, params, std::move(then));
    };
}

// Turns an answer into one string that QCOMPARE can check. An error with code -32000 and message
// "Unknown Server Error" becomes "error:-32000:Unknown Server Error". A result becomes its JSON
// text, so a null result reads "null" and an empty object reads "{}".
QString answerText(const FakeManagerNode::AnswerHandle &answer)
{
    if (answer->isError())
        return QString("error:%1:%2").arg(answer->errorCode()).arg(answer->errorMessage());
    return json(answer->result());
}

} // namespace

class TestSyncJournalRpc : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void journalMethods();
    void creationMethods();
    void secretsStayOutOfTraces();
    void resetOverTheLink();
    void fullSync_data();
    void fullSync();

private:
    // Both helpers take the caller's file and line as defaults, so a failed wait is reported at
    // the test line that called them rather than here.
    QString call(const QString &method, const QJsonValue &params, const char *file = __builtin_FILE(),
                 int line = __builtin_LINE());
    bool start(const char *file = __builtin_FILE(), int line = __builtin_LINE());

    // Its rules are widened to "*\n" only in secretsStayOutOfTraces and are cleared again in
    // cleanup, so a failed test cannot leave full tracing on.
    TestDebugEngine m_debug;
    std::unique_ptr<TestDatabase> m_db;
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_previousDir;
    std::unique_ptr<FakeManagerNode> m_fake;
    std::unique_ptr<Manager> m_manager;
    std::unique_ptr<Baykeeper::LockerComponent> m_link;
};

// Fails the whole run if the test certificates are unavailable. Remembers the working directory
// because init switches into a temporary one for each test.
void TestSyncJournalRpc::initTestCase()
{
    QVERIFY2(TestCertificates::instance().ok(), qPrintable(TestCertificates::instance().error()));
    m_previousDir = QDir::currentPath();
}

// Each test gets a fresh database and a fresh temporary working directory that holds copies of the
// three certificate files under their own names. The fake node is created and its handshake run
// here, but start does the listening.
void TestSyncJournalRpc::init()
{
    m_db = std::make_unique<TestDatabase>();
    QVERIFY2(m_db->isValid(), qPrintable(m_db->error()));
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(QDir::setCurrent(m_dir->path()));
    for (const char *file : {"server.crt", "client.crt", "client.key"})
        QVERIFY(TestCertificates::instance().copyTo(file, m_dir->path(), file));
    m_fake = std::make_unique<FakeManagerNode>();
    m_fake->runTransportHandshake(kMasterKey);
}

// Tears down in reverse of construction: tracing rules, sync state, link, manager, then fake node.
// The previous directory is restored before the temporary one is removed, and the database goes
// last.
void TestSyncJournalRpc::cleanup()
{
    m_debug.setRules(QByteArray());
    DS::g_private.reset();
    m_link.reset();
    m_manager.reset();
    m_fake.reset();
    QVERIFY(QDir::setCurrent(m_previousDir));
    m_dir.reset();
    m_db.reset();
}

// Over TLS with the pinned certificate; the two registrations in their order,
// through the link component.
bool TestSyncJournalRpc::start(const char *file, int line)
{
    // TLS must be configured before listen, so the manager only ever meets the pinned server
    // certificate.
    m_fake->useTls(TestCertificates::instance().certificate("server"), TestCertificates::instance().key("server"));
    if (!m_fake->listen()) {
        QTest::qWarn("the node does not listen", file, line);
        return false;
    }
    // The port is read only after listen succeeds.
    m_manager = std::make_unique<Manager>("T-0042", "127.0.0.1", m_fake->port(), true);
    m_link = std::make_unique<Baykeeper::LockerComponent>(*m_manager);
    DS::SyncJournal::Internal::register_callbacks();
    DS::ModuleInfo::register_callbacks();
    m_manager->enable_master_connect();
    // Returns false, with a warning at the caller's line, if the manager never reaches
    // AUTHENTICATED.
    return waitForState(*m_manager, Manager::AUTHENTICATED, file, line);
}

QString TestSyncJournalRpc::call(const QString &method, const QJsonValue &params, const char *file, int line)
{
    // When no answer arrives, returns "<no answer>" so the failing QCOMPARE shows the difference
    // instead of aborting elsewhere.
    auto answer = m_fake->call(method, params);
    if (!waitForAnswer(answer, file, line))
        return "<no answer>";
    return answerText(answer);
}

void TestSyncJournalRpc::journalMethods()
{
    QVERIFY(start());
    makeSampleRows();
    const QString get = "DatabaseSynchronization::get_sync_journal_id";
    const QString apply = "DatabaseSynchronization::sync_journal";
    // Before any entry is applied the position reads -1, and applying entry 10 moves it to 10.
    QCOMPARE(call(get, QJsonValue()), QString("-1"));
    QCOMPARE(call(apply, parse(R"({"id":10})")), QString("{}"));
    QCOMPARE(call(get, QJsonValue()), QString("10"));

    // A local-win row: the local expiry wins over the manager's live row.
    QVERIFY(rows("UPDATE OfficeDoorAssignment SET Expired = 1, ExpiredReason = 2, "
                 "ExpiredAt = '2026-12-05T10:00:00Z' WHERE RefDoorAssignmentId = 20")
                .isEmpty());
    const QJsonObject entry{{"id", 11}, {"DynamicDoorAssignment", QJsonArray{dynamicAssignment(20, 1)}}};
    const QString localWin = R"({"DynamicDoorAssignment":[{"Id":20}]})";
    // The answer lists the Id of each row whose local state wins, here assignment 20.
    QCOMPARE(call(apply, entry), localWin);
    const QString before = dump();
    // Applying the same id 11 again is not treated as a rollback. Only a lower id is, and the
    // answer repeats.
    QCOMPARE(call(apply, entry), localWin);
    // 9 is lower than the last id 11, so the entry is refused with code -1.
    QCOMPARE(call(apply, parse(R"({"id":9})")),
             QString("error:-1:Rollback detected. Received journal_id is lower than last one."));
    // A fractional id and 2147483648, one past the largest 32-bit int, are both refused with the
    // generic error.
    QCOMPARE(call(apply, parse(R"({"id":11.5})")), QString("error:-32000:Unknown Server Error"));
    QCOMPARE(call(apply, parse(R"({"id":2147483648})")), QString("error:-32000:Unknown Server Error"));
    // This entry carries a valid Door next to an assignment that has DeletedAt set while it is not
    // expired. The dump check after it shows that the Door was not kept either, so the entry is
    // applied all or nothing.
    const QJsonObject broken{{"id", 12},
                             {"Door", QJsonArray{door(1, "1X")}},
                             {"DynamicDoorAssignment",
                              QJsonArray{dynamicAssignment(20, 1, {{"Expired", false}, {"ExpiredAt", QJsonValue::Null},
                                                                   {"ExpiredReason", QJsonValue::Null},
                                                                   {"DeletedAt", "2026-12-11 09:00:00"}})}}};
    QCOMPARE(call(apply, broken), QString("error:-32000:Unknown Server Error"));
    QCOMPARE(dump(), before);

    // A position that is no journal id is refused and moves nothing.
    const QString set = "DatabaseSynchronization::set_sync_journal_id";
    // A string, a value far beyond int range, a fraction and a null (the default QJsonValue) are
    // all refused.
    for (const QJsonValue &bad : {QJsonValue("abc"), QJsonValue(1e30), QJsonValue(11.5), QJsonValue()})
        QCOMPARE(call(set, bad), QString("error:-32000:Unknown Server Error"));
    QCOMPARE(dump(), before);
    // set_sync_journal_id may move the position backwards, from 11 to 3. The rollback check
    // applies only to sync_journal.
    QCOMPARE(call(set, 3), QString("null"));
    QCOMPARE(call(get, QJsonValue()), QString("3"));
    QCOMPARE(rows("SELECT COUNT(*) FROM SyncJournalDynamicDoorAssignment"), QString("0"));
}

// Each of the eight creations succeeds once. Sending the same record a second time is refused and
// leaves the database unchanged.
void TestSyncJournalRpc::creationMethods()
{
    QVERIFY(start());
    const std::pair<const char *, QJsonObject> creations[] = {
        {"create_door", door(1, "1")},
        {"create_door_lock", lock(1, 1)},
        {"create_access_card", {{"Id", 10}, {"UserId", 3}, {"Number", kCardNumber}}},
        {"create_access_pin", {{"Id", 11}, {"UserId", 3}, {"Value", kPinHash}}},
        {"create_maintenance_profile", {{"Id", 5}}},
        {"create_maintenance_profile_user", {{"ProfileId", 5}, {"UserId", 7}}},
        {"create_dynamic_door_assignment", dynamicAssignment(20, 1)},
        {"create_permanent_door_assignment", assignment(21, 1)},
    };
    for (const auto &creation : creations) {
        const QString method = QString("DatabaseSynchronization::") + creation.first;
        QCOMPARE(call(method, creation.second), QString("null"));
        const QString before = dump();
        QCOMPARE(call(method, creation.second), QString("error:-32000:Unknown Server Error"));
        QCOMPARE(dump(), before);
    }
    // One row per creation, eight in all: card and pin both land in Access, and both assignments
    // land in DoorAssignment.
    QCOMPARE(rows("SELECT (SELECT COUNT(*) FROM Door) + (SELECT COUNT(*) FROM DoorLock) + (SELECT COUNT(*) FROM "
                  "Access) + (SELECT COUNT(*) FROM MaintenanceProfile) + (SELECT COUNT(*) FROM "
                  "MaintenanceProfileUser) + (SELECT COUNT(*) FROM DoorAssignment)"),
             QString("8"));
    // Records created by the manager node produce no local MainJournal entries, so nothing is
    // pushed back upstream.
    QCOMPARE(rows("SELECT COUNT(*) FROM MainJournal"), QString("0"));
}

void TestSyncJournalRpc::secretsStayOutOfTraces()
{
    QVERIFY(start());
    makeSampleRows();
    // Every debug category is turned on, so any trace of a secret would reach the capture.
    m_debug.setRules("*\n");
    LogCapture log;
    QCOMPARE(call("DatabaseSynchronization::create_access_card",
                  QJsonObject{{"Id", 12}, {"UserId", 3}, {"Number", "0009988776"}, {"Pin", "8642"}}),
             QString("null"));
    QCOMPARE(call("DatabaseSynchronization::create_access_pin",
                  QJsonObject{{"Id", 13}, {"UserId", 3}, {"Value", "$2b$06$zzzzzzzzzzzzzzzzzzzzzu"}}),
             QString("null"));
    // Secrets arriving inside a journal entry must be hidden as well, not only those sent through
    // the create methods.
    const QJsonObject entry{
        {"id", 1},
        {"AccessCard", QJsonArray{QJsonObject{{"Id", 10}, {"Number", "0001122334"}, {"Pin", "1357"}}}},
        {"AccessPin", QJsonArray{QJsonObject{{"Id", 11}, {"Value", "$2b$06$yyyyyyyyyyyyyyyyyyyyyu"}}}}};
    QCOMPARE(call("DatabaseSynchronization::sync_journal", entry), QString("{}"));
    // A refused record is named by its key only.
    const QJsonObject refused{{"id", 2},
                              {"AccessCard", QJsonArray{QJsonObject{{"Id", 11}, {"UserId", 3}, {"Number", "0005550000"}}}}};
    QCOMPARE(call("DatabaseSynchronization::sync_journal", refused), QString("error:-32000:Unknown Server Error"));
    m_debug.setRules(QByteArray());

    const QString text = log.text();
    QVERIFY2(text.contains("<redacted>"), qPrintable(text));
    QVERIFY2(text.contains("Refused record of AccessCard {\"Id\":11}"), qPrintable(text));
    // Hash values are checked by a distinctive fragment. The fixture's own card number and pin
    // hash must not leak either.
    for (const char *secret : {"0009988776", "8642", "zzzzzzzz", "0001122334", "1357", "yyyyyyyy", "0005550000",
                               kCardNumber, kPinHash})
        QVERIFY2(!text.contains(secret), secret);
    // Hiding the values in traces does not change what is stored.
    QCOMPARE(rows("SELECT Number, Pin FROM AccessCard WHERE RefAccessId = 10"), QString("0001122334|1357"));
}

void TestSyncJournalRpc::resetOverTheLink()
{
    // The manager node already holds this locker's journal up to 70.
    QVERIFY(rows("INSERT INTO MainJournal (Id, CreatedAt) VALUES (70, '2026-12-13T10:00:00Z')").isEmpty());
    DB::Settings::setValue("LastMainJournalId", "70");
    m_fake->answerResult("DatabaseSynchronization::get_sync_journal_id", 70);
    m_fake->answerResult("DatabaseSynchronization::sync_journal", QJsonValue());
    QVERIFY(start());
    // Building Private with clusterCall and marking the link authenticated starts the upstream
    // push, which first asks for the remote position.
    DS::g_private = std::make_unique<DS::Private>(nullptr, clusterCall());
    DS::g_private->setLinkAuthenticated(true);
    QVERIFY(waitForRequests(*m_fake, "DatabaseSynchronization::get_sync_journal_id", 1));
    QTRY_VERIFY(DS::g_private->device->remoteJournalIdKnown);

    // The manager node was reset too: it holds nothing of this locker now.
    m_fake->answerResult("DatabaseSynchronization::get_sync_journal_id", 0);
    LogCapture log;
    QCOMPARE(call("DatabaseSynchronization::do_init_reset", parse(R"({"DoorTemperature":10,"DoorAccessLog":250})")),
             QString("null"));
    // The reset writes 21 log lines tagged [INIT] and sets both the stored position and
    // knownMaximumId back to 0.
    QCOMPARE(log.matching("[INIT]").size(), 21);
    QCOMPARE(DB::Settings::getValue("LastMainJournalId"), QString("0"));
    QCOMPARE(DS::g_private->knownMaximumId, 0);
    // A new Device asks again.
    QVERIFY(waitForRequests(*m_fake, "DatabaseSynchronization::get_sync_journal_id", 2));

    // The first local change after the reset is entry 1, and it is sent.
    QCOMPARE(call("DatabaseSynchronization::create_door", door(1, "1")), QString("null"));
    // Changing the door through the model creates the first local journal entry after the reset.
    // It is pushed with id 1, not 71.
    auto stored = DB::Door::findByPk(1);
    QVERIFY(stored);
    stored->setIsInhibited(true);
    stored->save();
    QVERIFY(waitForRequests(*m_fake, "DatabaseSynchronization::sync_journal", 1));
    const QJsonObject sent = m_fake->requests("DatabaseSynchronization::sync_journal")[0];
    QCOMPARE(sent.value("params").toObject().value("id").toInt(), 1);
    // The stored position advances only once the fake node has answered the push.
    QTRY_COMPARE(DB::Settings::getValue("LastMainJournalId"), QString("1"));

    // A failing reset answers the error and changes nothing.
    QVERIFY(rows("CREATE TRIGGER refuse BEFORE DELETE ON Door BEGIN SELECT RAISE(ABORT, 'no'); END").isEmpty());
    const QString before = dump();
    QCOMPARE(call("DatabaseSynchronization::do_init_reset", QJsonValue()), QString("error:0:Error deletting rows"));
    QCOMPARE(dump(), before);
}

void TestSyncJournalRpc::fullSync_data()
{
    QTest::addColumn<bool>("failing");
    QTest::newRow("all answered") << false;
    QTest::newRow("an access log refused") << true;
}

void TestSyncJournalRpc::fullSync()
{
    // The answers are registered before start, so every request in the sync finds one ready.
    QFETCH(bool, failing);
    for (const char *method : {"create_door", "create_door_access_log", "create_dynamic_door_assignment",
                               "create_permanent_door_assignment", "set_sync_journal_id"})
        m_fake->answerResult(QString("DatabaseSynchronization::") + method, QJsonValue());
    // The access log call is answered with error 5, replacing the success registered above.
    if (failing)
        m_fake->answerError("DatabaseSynchronization::create_door_access_log", 5, "no");
    QVERIFY(start());
    makeSampleRows();
    // Assignment 21 is marked deleted, access log 300 is added, and journal entry 42 becomes the
    // highest local id.
    QVERIFY(rows("UPDATE DoorAssignment SET IsDeleted = 1, DeletedAt = '2026-12-05T10:00:00Z' WHERE Id = 21").isEmpty());
    QVERIFY(rows("INSERT INTO DoorAccessLog (Id, DoorId, `When`) VALUES (300, 1, '2026-12-05T10:00:00Z')").isEmpty());
    QVERIFY(rows("INSERT INTO MainJournal (Id, CreatedAt) VALUES (42, '2026-12-05T10:00:00Z')").isEmpty());
    DS::g_private = std::make_unique<DS::Private>(nullptr, clusterCall());
    // A fresh Device with nothing known about the remote side.
    auto device = std::make_shared<DS::Device>();

    QtFuture<void> done = DS::MainJournal::do_full_sync(device);
    QTRY_VERIFY(done.is_ready());
    QStringList sent;
    // Keeps only lines with letter 'S' that name a synchronization method. mid(25) removes the
    // 25-character prefix "DatabaseSynchronization::". A params value that is not an object has no
    // Id, so set_sync_journal_id shows as "null".
    for (const FakeManagerNode::Line &line : m_fake->lines()) {
        const QString method = line.message.value("method").toString();
        if (line.letter == 'S' && method.startsWith("DatabaseSynchronization::"))
            sent << method.mid(25) + " " + json(line.message.value("params").toObject().value("Id"));
    }
    if (failing) {
        QVERIFY(done.has_exception());
        // Once the access log is refused, the sync stops: nothing after it is sent, and the future
        // holds the exception.
        QCOMPARE(sent, (QStringList{"create_door 1", "create_door 2", "create_door 3", "create_door_access_log 300"}));
        return;
    }
    QVERIFY(!done.has_exception());
    // Doors go first, then the access log, then assignment 20. The deleted assignment 21 is never
    // sent, and the position is set last.
    QCOMPARE(sent, (QStringList{"create_door 1", "create_door 2", "create_door 3", "create_door_access_log 300",
                                "create_dynamic_door_assignment 20", "set_sync_journal_id null"}));
    // The position sent is 42, the highest MainJournal id.
    QCOMPARE(m_fake->requests("DatabaseSynchronization::set_sync_journal_id")[0].value("params"), QJsonValue(42));
    // Each door is sent as its model's full JSON properties.
    QCOMPARE(m_fake->requests("DatabaseSynchronization::create_door")[0].value("params"),
             QJsonValue(DB::Door::findByPk(1)->getPropertiesAsJson()));
}

BK_CATCHING_TEST_MAIN(TestSyncJournalRpc)
#include "tst_syncjournalrpc.moc"
