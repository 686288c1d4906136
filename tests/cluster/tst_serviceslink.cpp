// The three locker-side services over the real link: the cluster manager and
// the link component over TLS to the fake manager node, on a database made
// from the schema.

#include "cluster/baykeeper.h"
#include "cluster/clusternetwork.h"
#include "cluster/databasesynchronization_p.h"
#include "cluster/eventsmanager.h"
#include "cluster/officemanager.h"
#include "db/core/connection.h"
#include "db/core/settings.h"
#include "db/models/door.h"
#include "db/models/doorassignment.h"
#include "db/models/event.h"
#include "db/models/mainjournal.h"

#include "sim/manager/fakemanagernode.h"
#include "tests/support/catchingtestmain.h"
#include "tests/support/logcapture.h"
#include "tests/support/testcertificates.h"
#include "tests/support/testdb.h"
#include "tests/support/timerorder.h"
#include "tests/support/nodewaits.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

using namespace std::chrono_literals;
namespace DS = DatabaseSynchronization;

namespace {

// Key the fake node's transport handshake runs with in startAll().
const char kMasterKey[] = "{11111111-2222-3333-4444-555555555555}";
// Method names as they travel on the link: the fake node answers and records requests under these
// exact strings, so waitForRequests() and requests() find only calls made under the same name.
const QString kGetId = QStringLiteral("DatabaseSynchronization::get_sync_journal_id");
const QString kSync = QStringLiteral("DatabaseSynchronization::sync_journal");
const QString kPush = QStringLiteral("EventSynchronization.push_events");
const QString kOptions = QStringLiteral("OfficeManager::get_options_for_user");
const QString kCreate = QStringLiteral("OfficeManager::create_assignment_for_user");

// Runs one statement on the connection the models use, so the models see its rows at once; it
// returns only whether the statement executed.
bool run(const QString &sql)
{
    QSqlQuery query(DB::Internal::g_connection.database);
    return query.exec(sql);
}

// First column of the first row as a number, or -1 when the query fails or yields no row.
qlonglong scalar(const QString &sql)
{
    QSqlQuery query(DB::Internal::g_connection.database);
    if (!query.exec(sql) || !query.next())
        return -1;
    return query.value(0).toLongLong();
}

// Wraps the value in a one-element array because a QJsonDocument holds only an array or an object,
// so every expected string starts with '[' and ends with ']'.
QString compact(const QJsonValue &value)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact));
}

// Writes the door through raw SQL, which adds no MainJournal entry: in journalGoesUp() two doors
// and two journalDoor() calls give entries 1 and 2 only.
void addDoor(int id)
{
    QVERIFY(run(QString("INSERT INTO Door (Id, Number, Type, Temperature, Size) VALUES (%1, 'D%1', 1, 1, 1)").arg(id)));
}

// Raising Priority gives the door a change to save, and the save journals it; the highest
// MainJournal id is then that entry's, e.g. 1 and then 2 for two calls on a fresh database.
qint64 journalDoor(int id)
{
    auto door = DB::Door::findByPk(id);
    door->setPriority(door->getPriority() + 1);
    door->save();
    return DB::MainJournal::getMaximumId();
}

// Each event is a door-left-open on door 3, saved before any push, so IsSynced stays unset until a
// push is acknowledged.
void newEvents(int n)
{
    for (int i = 0; i < n; ++i) {
        auto e = DB::OpenDoorEvent::create();
        e->setDoorId(3);
        e->setReason(DB::OpenDoorEventReason::DoorLeftOpen);
        e->save();
    }
}

// Ids of the events in one push request's params, in order; an element that is no object or has no
// Id reads as 0.
QList<int> idsOf(const QJsonValue &batch)
{
    QList<int> ids;
    for (const QJsonValue &event : batch.toArray())
        ids << event.toObject().value("Id").toInt();
    return ids;
}

} // namespace

// Each slot starts from a fresh database and temporary directory made by init(); a slot that needs
// the link calls startAll() itself, and cleanup() tears down whatever that slot built.
class TestServicesLink : public QObject
{
    Q_OBJECT

private:
    TestDebugEngine m_debug;
    std::unique_ptr<TestDatabase> m_db;
    // Fresh per test and made current in init(); the certificate files are copied into it.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Restored in cleanup() before m_dir is reset, so the working directory is left before it is
    // removed.
    QString m_previousDir;
    std::unique_ptr<FakeManagerNode> m_fake;
    // Built in this order by startAll() and reset in reverse by cleanup(): the link is made from
    // *m_cluster and each service from *m_link, so each service goes before the link, and the link
    // before the cluster.
    std::unique_ptr<ClusterNetwork::Manager> m_cluster;
    std::unique_ptr<Baykeeper::LockerComponent> m_link;
    std::unique_ptr<DS::LockerComponent> m_sync;
    std::unique_ptr<OfficeManager::LockerComponent> m_office;
    std::unique_ptr<EventsManager::LockerComponent> m_events;

    // The fake with both handshakes and the journal acknowledged, the link
    // and the services, in the composition root's order.
    void startAll(double remoteJournalId = 0, EventsManager::Timings eventTimings = {})
    {
        m_fake = std::make_unique<FakeManagerNode>();
        m_fake->useTls(TestCertificates::instance().certificate("server"), TestCertificates::instance().key("server"));
        // Both handshakes are set up before listen(), so they are in place when the cluster
        // connects.
        m_fake->runTransportHandshake(kMasterKey);
        m_fake->runAppHandshake();
        // The journal-id query is answered with remoteJournalId and each sync with null, which the
        // tests see acknowledged; officeBoundedWait() passes -1 to keep the journal component busy
        // instead.
        m_fake->answerResult(kGetId, remoteJournalId);
        m_fake->answerResult(kSync, QJsonValue(QJsonValue::Null));
        QVERIFY(m_fake->listen());
        m_cluster = std::make_unique<ClusterNetwork::Manager>("T-0007", "127.0.0.1", m_fake->port(), true);
        m_cluster->enable_master_connect();
        m_link = std::make_unique<Baykeeper::LockerComponent>(*m_cluster);
        // First poll and first cleanup an hour away, so neither timer fires within a test.
        DS::Timings quiet;
        quiet.firstPoll = 3600000ms;
        quiet.firstCleanup = 3600000ms;
        m_sync = std::make_unique<DS::LockerComponent>(*m_link, quiet);
        OfficeManager::Timings officeTimings;
        // The office component's first timer is pushed out of every test the same way.
        officeTimings.first = 3600000ms;
        m_office = std::make_unique<OfficeManager::LockerComponent>(*m_link, officeTimings);
        // Default timings unless the caller passes others, as pendingCallsEndWhenTheLinkDrops()
        // does for its one-hour call time-out and short back-off.
        m_events = std::make_unique<EventsManager::LockerComponent>(*m_link, eventTimings);
    }
    // The default arguments are evaluated at the call site, so a failed wait is reported at the
    // caller's file and line rather than here.
    bool waitAuthenticated(const char *file = __builtin_FILE(), int line = __builtin_LINE())
    {
        return waitForState(*m_link, Baykeeper::LockerComponent::AUTHENTICATED, file, line);
    }

private slots:
    void initTestCase()
    {
        // Every test needs the generated certificates; failing here stops the run with their error
        // text.
        QVERIFY2(TestCertificates::instance().ok(), qPrintable(TestCertificates::instance().error()));
        // Saved once; each cleanup() returns to it.
        m_previousDir = QDir::currentPath();
    }
    void init()
    {
        m_db = std::make_unique<TestDatabase>();
        // The schema-made database must be valid before any test body runs.
        QVERIFY2(m_db->isValid(), qPrintable(m_db->error()));
        m_dir = std::make_unique<QTemporaryDir>();
        // Made current so that the three certificate files copied next sit in the working
        // directory under these names.
        QVERIFY(QDir::setCurrent(m_dir->path()));
        for (const char *file : {"server.crt", "client.crt", "client.key"})
            QVERIFY(TestCertificates::instance().copyTo(file, m_dir->path(), file));
    }
    void cleanup()
    {
        // Services first, then the link, the cluster and the fake: the reverse of startAll().
        m_events.reset();
        m_office.reset();
        m_sync.reset();
        m_link.reset();
        m_cluster.reset();
        m_fake.reset();
        // A zero wait runs pending events, so whatever the destructors posted is handled while the
        // temporary directory still exists.
        QTest::qWait(0);
        // Left before m_dir is reset, so the directory is not the current one when it is removed.
        QVERIFY(QDir::setCurrent(m_previousDir));
        m_dir.reset();
        m_db.reset();
    }

    // The journal goes up entry by entry once the link is authenticated.
    void journalGoesUp()
    {
        addDoor(1);
        addDoor(2);
        journalDoor(1);
        journalDoor(2);
        // Removed through raw SQL after its entry was journalled, so the test expects entry 2 to
        // carry Door 2 only as a deletion marker.
        QVERIFY(run("DELETE FROM Door WHERE Id = 2"));
        LogCapture log;
        log.passOn = false;
        startAll();
        QVERIFY(waitAuthenticated());
        // One sync request per entry: entries 1 and 2 go up as two calls.
        QVERIFY(waitForRequests(*m_fake, kSync, 2));
        const auto sent = m_fake->requests(kSync);
        QCOMPARE(sent[0].value("params").toObject().value("id"), QJsonValue(1));
        QCOMPARE(sent[0].value("params").toObject().value("Door").toArray()[0].toObject().value("Number"),
                 QJsonValue("D1"));
        QCOMPARE(compact(sent[1].value("params")), QString("[{\"Door\":[{\"Id\":2,\"_deleted\":true}],\"id\":2}]"));
        // Settings keep the last acknowledged entry: 2, once both nulls have come back.
        QTRY_COMPARE(DB::Settings::getValue("LastMainJournalId", "-1"), QString("2"));
        QTRY_VERIFY(log.lines(QtCriticalMsg).contains("[DatabaseSynchronization::MainJournal] Device is synced, journal_id = 2"));

        // A new entry follows; a waiter is released by its acknowledgement.
        bool answer = false;
        int calls = 0;
        journalDoor(1);
        // Queued behind the new entry 3 and called once, with true, when that entry's sync is
        // answered; three sync requests in all.
        DS::wait_for_master_is_synced([&](bool synced) {
            ++calls;
            answer = synced;
        });
        QTRY_COMPARE(calls, 1);
        QVERIFY(answer);
        QCOMPARE(m_fake->requests(kSync).size(), size_t(3));

        // The link drops with a waiter queued: false, once.
        m_fake->answerNone(kSync);
        journalDoor(1);
        calls = 0;
        answer = true;
        DS::wait_for_master_is_synced([&](bool synced) {
            ++calls;
            answer = synced;
        });
        QVERIFY(waitForRequests(*m_fake, kSync, 4));
        // Stopping the fake drops the link; the queued waiter gets false, and the stored id stays
        // 3, the last answered entry.
        m_fake->stop();
        QTRY_COMPARE(calls, 1);
        QVERIFY(!answer);
        QCOMPARE(DB::Settings::getValue("LastMainJournalId", "-1"), QString("3"));
    }

    // Options and a reservation whose row the manager node stores first.
    void office()
    {
        startAll();
        // One available rule with key 3, which make_reservation() below sends back as its Rule.
        m_fake->answerResult(kOptions, QJsonObject{{"Rules", QJsonArray{QJsonObject{{"Status", "Available"},
                                                                                   {"Pk", QJsonObject{{"Id", 3}}}}}}});
        // The handler saves assignment 21 locally inside a DB::DBSync scope before replying, so
        // the Id in the reply names a row the locker already holds.
        m_fake->answerWith(kCreate, [this](const QJsonObject &request) {
            auto a = DB::DynamicDoorAssignment::create();
            a->setId(21);
            a->setDoorId(1);
            a->setUserId(17);
            a->setRuleId(3);
            {
                DB::DBSync sync(true);
                a->save();
            }
            m_fake->reply(request, QJsonObject{{"assignment", QJsonObject{{"Id", 21}}}});
        });
        QVERIFY(waitAuthenticated());
        // The office calls start only once the journal component knows the node's journal id.
        QTRY_VERIFY(DS::g_private->device && DS::g_private->device->remoteJournalIdKnown);

        // The calls' time-outs, which never run out within the test: the
        // test's own waits end first.
        const std::chrono::milliseconds answered = 1h;
        std::vector<OfficeManager::UsageRule> rules;
        int calls = 0;
        m_office->getRemoteOptionsForUser(DB::UserPk{17}, answered, [&](OfficeManager::AvailableOptions options, bool ok) {
            ++calls;
            QVERIFY(ok);
            rules = options.rules;
        });
        QTRY_COMPARE(calls, 1);
        QCOMPARE(rules.size(), size_t(1));
        QCOMPARE(rules[0].getStatus(), OfficeManager::UsageRule::Available);
        // Params go as a one-element array holding an object keyed by table name.
        QCOMPARE(compact(m_fake->requests(kOptions)[0].value("params")), QString("[{\"User\":{\"Id\":17}}]"));

        int id = 0;
        // The callback keeps the stored row's key, or -1 when the call failed.
        rules[0].make_reservation(DB::UserPk{17}, answered, [&](OfficeManager::LocalAssignment a, bool ok) {
            ++calls;
            id = ok ? a.assignment()->getId() : -1;
        });
        QTRY_COMPARE(calls, 2);
        QCOMPARE(id, 21);
        QCOMPARE(compact(m_fake->requests(kCreate)[0].value("params")),
                 QString("[{\"Rule\":{\"Id\":3},\"User\":{\"Id\":17}}]"));
        // The row the handler saved is now one of user 17's local assignments.
        QCOMPARE(m_office->getLocalAssignments(DB::UserPk{17}).size(), size_t(1));
    }

    // With the journal push halted, the request waits the caller's time-out,
    // then goes.
    void officeBoundedWait()
    {
        // With -1 as the node's journal id the journal component stays busy, and that holds the
        // office request back.
        startAll(-1);
        m_fake->answerResult(kOptions, QJsonObject{{"Rules", QJsonArray()}});
        QVERIFY(waitAuthenticated());
        QTRY_VERIFY(DS::g_private->device && DS::g_private->device->busy);
        int calls = 0;
        bool result = false;
        // Both times come from the fake's own clock, so they compare directly.
        const qint64 askedAt = m_fake->elapsedMs();
        // A 400 ms wait: the request goes out once it runs out, and it still succeeds.
        m_office->getRemoteOptionsForUser(DB::UserPk{1}, 400ms, [&](OfficeManager::AvailableOptions, bool ok) {
            ++calls;
            result = ok;
        });
        QTRY_COMPARE(calls, 1);
        QVERIFY(result);
        // The request reached the node only after the wait (a coarse timer
        // may end it up to 5 % early).
        qint64 requestedAt = -1;
        // The first options line marks when the node received the request.
        for (const FakeManagerNode::Line &line : m_fake->lines())
            if (requestedAt < 0 && line.message.value("method").toString() == kOptions)
                requestedAt = line.atMs;
        QVERIFY(requestedAt >= 0);
        // At least 380 ms: 400 less the 5 % a coarse timer may cut.
        QVERIFY2(requestedAt - askedAt >= 380, qPrintable(QString::number(requestedAt - askedAt)));
    }

    // Without a link the callback still comes, once, with false.
    void officeLinkDown()
    {
        // No fake is started, so the link never authenticates.
        m_cluster = std::make_unique<ClusterNetwork::Manager>("T-0007", "127.0.0.1", 1, true);
        m_link = std::make_unique<Baykeeper::LockerComponent>(*m_cluster);
        m_sync = std::make_unique<DS::LockerComponent>(*m_link);
        m_office = std::make_unique<OfficeManager::LockerComponent>(*m_link);
        LogCapture log;
        int calls = 0;
        // A rule holding only a key is enough to start a reservation.
        OfficeManager::UsageRule(QJsonObject{{"Pk", 1}})
            .make_reservation(DB::UserPk{1}, 5000ms, [&](OfficeManager::LocalAssignment a, bool ok) {
                ++calls;
                QVERIFY(!ok && a.isEmpty());
            });
        // The callback never runs inside the call itself; it comes later from the event loop.
        QCOMPARE(calls, 0);
        QTRY_COMPARE(calls, 1);
        QVERIFY2(log.text().contains("[OfficeManager] Could not make_reservation: Timeout happened"), qPrintable(log.text()));
        // Once every queued timer has run the count is still one: there is no second callback.
        QVERIFY(TimerOrder::waitForQueued());
        QCOMPARE(calls, 1);
    }

    // A call pending when the node closes the link ends at once, each on its
    // caller's own failure path, not at its time-out; the link comes back.
    void pendingCallsEndWhenTheLinkDrops_data()
    {
        // Each row pairs a method the node leaves pending with the log line its failure path
        // writes.
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("logged");
        QTest::newRow("office options") << kOptions << "[OfficeManager] Could not getRemoteOptionsForUser: Disconnected";
        QTest::newRow("reservation") << kCreate << "[OfficeManager] Could not make_reservation: Disconnected";
        QTest::newRow("event push") << kPush
                                    << "[EventSynchronization RPC call push_events] Error, got exception: Disconnected";
    }
    void pendingCallsEndWhenTheLinkDrops()
    {
        QFETCH(QString, method);
        QFETCH(QString, logged);
        // A push call's outcome is seen only in the log; the office calls also report to ended().
        const bool push = method == kPush;
        if (push)
            newEvents(3);
        EventsManager::Timings eventTimings;
        // A one-hour call time-out, so any end inside the test comes from the drop, and a 200 ms
        // back-off before a push goes again.
        eventTimings.callTimeout = 1h;
        eventTimings.backoff = 200ms;
        startAll(0, eventTimings);
        // The push after the reconnect goes out when its back-off ends, which
        // may be before the test has seen the link back: the node withholds
        // the pushes of the link it then closes, and answers every later one.
        const auto withhold = std::make_shared<bool>(true);
        if (push) {
            // While withheld, a push is left unanswered; afterwards every id it carries is
            // acknowledged.
            m_fake->answerWith(kPush, [this, withhold](const QJsonObject &request) {
                if (*withhold)
                    return;
                QJsonArray ids;
                for (int id : idsOf(request.value("params")))
                    ids.append(id);
                m_fake->reply(request, ids);
            });
        } else {
            // The office request stays pending until the link closes.
            m_fake->answerNone(method);
        }
        QVERIFY(waitAuthenticated());
        QTRY_VERIFY(DS::g_private->device && DS::g_private->device->remoteJournalIdKnown);

        // Held by pointer so the capture can end before the reconnect is awaited.
        auto log = std::make_unique<LogCapture>();
        int calls = 0;
        bool succeeded = true;
        QElapsedTimer sinceDrop;
        qint64 endedAfter = -1;
        // Records the outcome and how long after the drop it came; -1 means before the drop.
        const auto ended = [&](bool ok) {
            ++calls;
            succeeded = ok;
            endedAfter = sinceDrop.isValid() ? sinceDrop.elapsed() : -1;
        };
        if (method == kOptions)
            m_office->getRemoteOptionsForUser(DB::UserPk{17}, 1h,
                                              [&](OfficeManager::AvailableOptions, bool ok) { ended(ok); });
        else if (method == kCreate)
            OfficeManager::UsageRule(QJsonObject{{"Status", "Available"}, {"Pk", QJsonObject{{"Id", 3}}}})
                .make_reservation(DB::UserPk{17}, 1h, [&](OfficeManager::LocalAssignment, bool ok) { ended(ok); });
        // The call is pending at the node before the link closes, and no callback has run yet.
        QVERIFY(waitForRequests(*m_fake, method, 1));
        QCOMPARE(calls, 0);

        sinceDrop.start();
        *withhold = false;
        // Both office calls and the push end on this close, long before their hour.
        m_fake->closeConnection();
        // Long before the calls' time-outs of an hour.
        QTRY_VERIFY2(log->contains(logged), qPrintable(log->text()));
        // A push has no callback here, so the log line marks its end.
        if (push) {
            endedAfter = sinceDrop.elapsed();
        } else {
            QTRY_COMPARE(calls, 1);
            QVERIFY(!succeeded);
        }
        QVERIFY(endedAfter >= 0);
        // The call ended on the drop, not on a time-out.
        QCOMPARE(log->matching("Timeout happened").size(), 0);
        log.reset();
        qInfo("%s: ended %lld ms after the node closed the link", qPrintable(method), endedAfter);

        // The link comes back; the events go up after the push's back-off.
        QVERIFY(waitAuthenticated());
        if (push) {
            // After the back-off all three events are acknowledged over the new link.
            QTRY_COMPARE(scalar("SELECT count(*) FROM Event WHERE IsSynced = 1"), 3);
        }
        QVERIFY(TimerOrder::waitForQueued());
        // One callback per office call, none for a push.
        QCOMPARE(calls, push ? 0 : 1);
    }

    // One of each; the journal component serves the downstream methods.
    void components()
    {
        startAll();
        // Returns the message of a std::logic_error thrown by f, or an empty string when f
        // returns.
        auto errorOf = [](const std::function<void()> &f) {
            try {
                f();
            } catch (const std::logic_error &e) {
                return QString(e.what());
            }
            return QString();
        };
        // A second component of any of the three kinds throws while the first one lives.
        QCOMPARE(errorOf([this] { DS::LockerComponent second(*m_link); }),
                 QString("Reconstructing singleton DatabaseSynchronization::LockerComponent"));
        QCOMPARE(errorOf([this] { EventsManager::LockerComponent second(*m_link); }),
                 QString("Reconstructing singleton EventsManager::LockerComponent"));
        QCOMPARE(errorOf([this] { OfficeManager::LockerComponent second(*m_link); }),
                 QString("Contructing OfficeManager::LockerComponent instance again"));
        QCOMPARE(&DS::LockerComponent::instance(), m_sync.get());
        QVERIFY(waitAuthenticated());
        // The fake calls a downstream method; with no stored position the journal component
        // answers -1.
        auto answer = m_fake->call(kGetId);
        QVERIFY(waitForAnswer(answer));
        QCOMPARE(answer->result(), QJsonValue(-1));

        // Gone in reverse order: the state first, then nothing is left.
        m_events.reset();
        m_office.reset();
        m_sync.reset();
        // Removing the journal component clears its shared state.
        QVERIFY(!DS::g_private);
        QCOMPARE(errorOf([] { DS::LockerComponent::instance(); }),
                 QString("Using uncontructed DatabaseSynchronization::LockerComponent instance"));
        QCOMPARE(errorOf([] { EventsManager::LockerComponent::instance(); }),
                 QString("Using uncontructed EventsManager::LockerComponent instance"));
        // With the components gone, a journal entry and an event are still written and the queued
        // timers run out.
        addDoor(1);
        journalDoor(1);
        newEvents(1);
        QVERIFY(TimerOrder::waitForQueued());
    }

    // Events go up in batches once authenticated; the manager node's reset.
    void events()
    {
        // Made before the link comes up, so all 100 wait for authentication.
        newEvents(100);
        startAll();
        // Acknowledges every id of each push, so every event gets marked synced.
        m_fake->answerWith(kPush, [this](const QJsonObject &request) {
            QJsonArray ids;
            for (int id : idsOf(request.value("params")))
                ids.append(id);
            m_fake->reply(request, ids);
        });
        QVERIFY(waitAuthenticated());
        QVERIFY(waitForRequests(*m_fake, kPush, 3));
        // Idle means no batch is left to push.
        QTRY_VERIFY(m_events->d().idle);
        const auto pushes = m_fake->requests(kPush);
        QCOMPARE(pushes.size(), size_t(3));
        // 100 events go up as 41, 41 and 18.
        QCOMPARE(idsOf(pushes[0].value("params")).size(), 41);
        QCOMPARE(idsOf(pushes[1].value("params")).size(), 41);
        QCOMPARE(idsOf(pushes[2].value("params")).size(), 18);
        QCOMPARE(scalar("SELECT count(*) FROM Event WHERE IsSynced = 1"), 100);

        auto answer = m_fake->call("EventsManager::do_init_reset", 500);
        QVERIFY(waitForAnswer(answer));
        QVERIFY(!answer->isError());
        QCOMPARE(answer->result(), QJsonValue(QJsonValue::Null));
        // The reset removes every event.
        QCOMPARE(scalar("SELECT count(*) FROM Event"), 0);
        newEvents(1);
        // The next event takes Id 501, not 101: the ids of the removed events are not given out
        // again.
        QCOMPARE(scalar("SELECT max(Id) FROM Event"), 501);
        QVERIFY(waitForRequests(*m_fake, kPush, 4));
        // The new event goes up alone in a fourth push.
        QCOMPARE(idsOf(m_fake->requests(kPush)[3].value("params")), QList<int>({501}));
    }
};

BK_CATCHING_TEST_MAIN(TestServicesLink)
#include "tst_serviceslink.moc"
