// The event push and the event reset on a database made from the schema,
// against a remote that answers as scripted.

#include "cluster/eventsmanager.h"
#include "db/core/connection.h"
#include "db/models/event.h"

#include "scriptedremote.h"
#include "tests/support/catchingtestmain.h"
#include "tests/support/logcapture.h"
#include "tests/support/testdb.h"
#include "tests/support/timerorder.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSqlQuery>
#include <QtTest>

using namespace std::chrono_literals;

namespace {

// The method name the scripted remote answers, and the key under which it records each call.
const QString kPush = QStringLiteral("EventSynchronization.push_events");

// Executes on the shared connection and reports only success; any result rows are discarded.
bool run(const QString &sql)
{
    QSqlQuery query(DB::Internal::g_connection.database);
    return query.exec(sql);
}

// Returns the first column of the first row, or -1 when the statement fails or yields no row. This
// keeps a failure apart from a count of 0.
qlonglong scalar(const QString &sql)
{
    QSqlQuery query(DB::Internal::g_connection.database);
    if (!query.exec(sql) || !query.next())
        return -1;
    return query.value(0).toLongLong();
}

// n events by plain SQL, open-door and inhibited-door in turn, unsynced.
void seedEvents(int n)
{
    // One transaction for all the inserts, so the events are committed together.
    QVERIFY(run("BEGIN"));
    for (int i = 0; i < n; ++i) {
        // For i = 0 to 5 the types are 1, 1, 2, 1, 1, 2. So of 3 events, ids 1 and 2 are open-door
        // and id 3 is inhibited. Of 6 events, four are open-door and two are inhibited, as
        // resetFailure counts.
        const int type = i % 3 == 2 ? 2 : 1;
        QVERIFY(run(QString("INSERT INTO Event (Type, CreatedAt, UpdatedAt) VALUES (%1, "
                            "'2026-01-01T08:00:00.000Z', '2026-01-01T08:00:00.000Z')")
                        .arg(type)));
        // Ids only grow, so the largest Id is the event just inserted.
        const qlonglong id = scalar("SELECT max(Id) FROM Event");
        // Each event gets exactly one detail row: door 3 for an open-door event, door 4 for an
        // inhibited one. The batches test checks DoorId 4 on event 3.
        if (type == 1)
            QVERIFY(run(QString("INSERT INTO OpenDoorEvent VALUES (%1, 3, 1)").arg(id)));
        else
            QVERIFY(run(QString("INSERT INTO InhibitedDoorEvent VALUES (%1, 4, 1, 1)").arg(id)));
    }
    QVERIFY(run("COMMIT"));
}

// One event through the entity layer (its commit wakes the push).
int newEvent()
{
    auto e = DB::OpenDoorEvent::create();
    e->setDoorId(3);
    e->setReason(DB::OpenDoorEventReason::DoorLeftOpen);
    e->save();
    // Returns the id the entity layer assigned on save.
    return e->getId();
}

// Reads "Id" from each element of a batch. Anything that is not an array gives an empty list.
QList<int> idsOf(const QJsonValue &batch)
{
    QList<int> ids;
    for (const QJsonValue &event : batch.toArray())
        ids << event.toObject().value("Id").toInt();
    return ids;
}

// Inclusive at both ends, so range(1, 41) holds 41 ids.
QList<int> range(int first, int last)
{
    QList<int> out;
    for (int i = first; i <= last; ++i)
        out << i;
    return out;
}

// The ids already marked as synced, in ascending order, to compare with range().
QList<int> synced()
{
    QList<int> out;
    QSqlQuery query(DB::Internal::g_connection.database);
    query.exec("SELECT Id FROM Event WHERE IsSynced = 1 ORDER BY Id");
    while (query.next())
        out << query.value(0).toInt();
    return out;
}

// The manager node stores every event it receives.
ScriptedRemote::Script confirmAll()
{
    // A script that answers each call with every id of the batch it received, so every event sent
    // counts as stored.
    return [](const QJsonValue &params) -> std::optional<Baykeeper::CallResult> {
        QJsonArray ids;
        for (int id : idsOf(params))
            ids.append(id);
        return ScriptedRemote::ok(ids);
    };
}

} // namespace

class TestEventPush : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TestDatabase> m_db;
    std::unique_ptr<TestDebugEngine> m_debug;
    std::unique_ptr<ScriptedRemote> m_remote;
    std::unique_ptr<EventsManager::Private> m_events;
    // The lambda given to the push reads this field each time it asks, so a test can flip it after
    // the push has started.
    bool m_authenticated = true;

    // Builds the push against the scripted remote. The tests read its timers right after
    // construction, so it schedules its first cycle while being built.
    EventsManager::Private &startEvents(EventsManager::Timings timings = EventsManager::Timings())
    {
        m_events = std::make_unique<EventsManager::Private>(m_remote->function(), [this] { return m_authenticated; },
                                                            timings);
        return *m_events;
    }

private slots:
    void init()
    {
        m_db = std::make_unique<TestDatabase>();
        QVERIFY2(m_db->isValid(), qPrintable(m_db->error()));
        m_debug = std::make_unique<TestDebugEngine>();
        m_remote = std::make_unique<ScriptedRemote>();
        m_authenticated = true;
    }
    void cleanup()
    {
        // The push goes first, and qWait(0) runs anything it queued while the remote and the
        // database still exist. Only then are those two torn down.
        m_events.reset();
        QTest::qWait(0);
        m_remote.reset();
        m_debug.reset();
        m_db.reset();
    }

    // 100 events go as 41, 41 and 18, back to back, then the push rests; a
    // new event goes about 1000 ms after its commit.
    void batches()
    {
        // 100 events in batches of 41 give calls of 41, 41 and 18.
        seedEvents(100);
        m_remote->script(kPush, confirmAll());
        CommitCounter counter;
        auto &events = startEvents();
        // An interval of 0 means the first cycle is due at once.
        QCOMPARE(events.cycleTimer.interval(), 0);
        QTRY_VERIFY(events.idle);
        const auto calls = m_remote->calls(kPush);
        QCOMPARE(calls.size(), size_t(3));
        // A confirmed batch is marked in one commit.
        QCOMPARE(counter.commits(), 3);
        QCOMPARE(idsOf(calls[0]->params), range(1, 41));
        QCOMPARE(idsOf(calls[1]->params), range(42, 82));
        QCOMPARE(idsOf(calls[2]->params), range(83, 100));
        // Each push call carries a 20000 ms timeout.
        QCOMPARE(calls[0]->timeout, std::optional<std::chrono::milliseconds>(20000ms));
        QCOMPARE(synced(), range(1, 100));
        // Each element is the event's own record, as it was when sent.
        const QJsonObject third = calls[0]->params.toArray()[2].toObject();
        QCOMPARE(third.keys(), DB::Event::findByPk(3)->getPropertiesAsJson().keys());
        QCOMPARE(third.value("Type"), QJsonValue("InhibitedDoorEvent"));
        QCOMPARE(third.value("IsSynced"), QJsonValue(false));
        // CreatedAt is sent as a plain date and time, without the T, the milliseconds and the zone
        // marker it was stored with.
        QCOMPARE(third.value("CreatedAt"), QJsonValue("2026-01-01 08:00:00"));
        QCOMPARE(third.value("DoorId"), QJsonValue(4));

        // The baseline for the 1000 ms the commit's cycle waits.
        const qint64 commitAt = m_remote->elapsedMs();
        const int id = newEvent();
        // Saving through the entity layer makes the resting push busy again, with its cycle timer
        // set to 1000 ms.
        QVERIFY(!events.idle);
        QCOMPARE(events.cycleTimer.interval(), 1000);
        QTRY_COMPARE(m_remote->calls(kPush).size(), size_t(4));
        const auto last = m_remote->calls(kPush)[3];
        QCOMPARE(idsOf(last->params), QList<int>({id}));
        // The cycle's timer is coarse: up to 5 % early.
        QVERIFY2(last->atMs - commitAt >= TimerOrder::before(1000ms).count(),
                 qPrintable(QString::number(last->atMs - commitAt)));
        QTRY_VERIFY(events.idle);
    }

    // Not authenticated: the push rests until the link authenticates.
    void waitsForLink()
    {
        // Two seeded events and the one from newEvent, ids 1 to 3, later go out in a single batch.
        seedEvents(2);
        m_authenticated = false;
        m_remote->script(kPush, confirmAll());
        auto &events = startEvents();
        QTRY_VERIFY(events.idle);
        newEvent();
        QTRY_VERIFY(events.idle);
        QVERIFY(m_remote->calls(kPush).empty());

        m_authenticated = true;
        // The link coming up schedules a cycle in 1000 ms, as a new event does.
        events.proc_network_connected();
        QCOMPARE(events.cycleTimer.interval(), 1000);
        QTRY_COMPARE(m_remote->calls(kPush).size(), size_t(1));
        QCOMPARE(idsOf(m_remote->calls(kPush)[0]->params), QList<int>({1, 2, 3}));
    }

    // A failure waits 60000 ms, and neither new events nor the link shorten it.
    void failures_data()
    {
        // An undefined value marks the row whose remote answers with an error instead of a result.
        QTest::addColumn<QJsonValue>("reply"); // undefined: an error answer
        QTest::addColumn<QString>("logged");
        QTest::addColumn<QList<int>>("marked");
        QTest::newRow("error answer") << QJsonValue(QJsonValue::Undefined)
                                      << "[EventSynchronization RPC call push_events] Error, got exception: Timeout happened"
                                      << QList<int>();
        // An empty array, a non-array and an array of nothing from the batch all count as
        // confirming no event. In the last case, 50 lies beyond the 41 ids sent, 0 is no event id,
        // and 2.5 and "1" are not whole numbers.
        QTest::newRow("nothing confirmed") << QJsonValue(QJsonArray())
                                           << "[EventSynchronization RPC call push_events] Error, got exception: "
                                              "the manager node confirmed no event of the batch"
                                           << QList<int>();
        QTest::newRow("not an array") << QJsonValue(QJsonObject{{"Id", 1}})
                                      << "[EventSynchronization RPC call push_events] Error, got exception: "
                                         "the manager node confirmed no event of the batch"
                                      << QList<int>();
        QTest::newRow("only foreign ids") << QJsonValue(QJsonArray{50, 0, 2.5, "1"})
                                          << "[EventSynchronization RPC call push_events] Error, got exception: "
                                             "the manager node confirmed no event of the batch"
                                          << QList<int>();
    }
    void failures()
    {
        QFETCH(QJsonValue, reply);
        QFETCH(QString, logged);
        QFETCH(QList<int>, marked);

        // 45 events, so the failing first batch is 1 to 41 and a second batch would follow if it
        // succeeded.
        seedEvents(45);
        if (reply.isUndefined())
            m_remote->error(kPush, "Timeout happened");
        else
            m_remote->result(kPush, reply);
        LogCapture log;
        auto &events = startEvents();
        // A failed batch sets the cycle timer to 60000 ms and leaves the push busy rather than
        // idle.
        QTRY_COMPARE(events.cycleTimer.interval(), 60000);
        QVERIFY(events.cycleTimer.isActive());
        QVERIFY(!events.idle);
        QVERIFY2(log.lines(QtCriticalMsg).contains(logged), qPrintable(log.text()));
        QCOMPARE(synced(), marked);

        // Against the time left before, not a fixed figure: on a loaded
        // machine the commit alone took seconds.
        QElapsedTimer spent;
        spent.start();
        // A cycle brought forward would show as a smaller remaining time. The check allows only
        // the time spent here and 2 ms of slack.
        const int before = events.cycleTimer.remainingTime();
        newEvent();
        events.proc_network_connected();
        QCOMPARE(events.cycleTimer.interval(), 60000);
        const int after = events.cycleTimer.remainingTime();
        QVERIFY2(after >= before - spent.elapsed() - 2,
                 qPrintable(QString("%1 ms left, %2 before").arg(after).arg(before)));
        // A cycle brought forward would be due at once.
        QVERIFY(TimerOrder::waitForQueued());
        // Gives a cycle due at once its chance to run; the single call shows none did.
        QVERIFY(TimerOrder::waitPast(0ms));
        QCOMPARE(m_remote->calls(kPush).size(), size_t(1));
    }

    // A call that cannot be made fails as an answered one does.
    void callThatCannotBeMade()
    {
        seedEvents(2);
        LogCapture log;
        // The link's own call, with no link component built, fails when made. That failure must be
        // handled like an answered error: logged, 60000 ms back-off, nothing marked.
        m_events = std::make_unique<EventsManager::Private>(LockerServices::linkCall(), [] { return true; });
        QTRY_COMPARE(m_events->cycleTimer.interval(), 60000);
        QVERIFY(m_events->cycleTimer.isActive());
        QVERIFY(!m_events->idle);
        QVERIFY2(log.contains("[EventSynchronization RPC call push_events] Error, got exception: "
                              "Using uncontructed ClusterNetwork component"),
                 qPrintable(log.text()));
        QCOMPARE(synced(), QList<int>());
    }

    // Only ids of the sent batch are marked; the others are logged.
    void foreignIds()
    {
        // The first answer confirms 1, 2 and 3 plus three values outside the batch of 1 to 41.
        // Every later call is left unanswered, which stops the test at the second batch.
        seedEvents(45);
        bool first = true;
        m_remote->script(kPush, [&first](const QJsonValue &) -> std::optional<Baykeeper::CallResult> {
            if (!first)
                return std::nullopt;
            first = false;
            return ScriptedRemote::ok(QJsonArray{1, 2, 44, 999, "4445414442454546", 3});
        });
        LogCapture log;
        EventsManager::Timings timings;
        // The first cycle runs at once.
        timings.start = 0ms;
        auto &events = startEvents(timings);
        // A batch that confirmed something leads straight to the next one, so a second call
        // follows.
        QTRY_COMPARE(m_remote->calls(kPush).size(), size_t(2));
        QCOMPARE(synced(), QList<int>({1, 2, 3}));
        QVERIFY(log.text().contains("confirmed an event that was not sent: [44]"));
        QVERIFY(log.text().contains("confirmed an event that was not sent: [999]"));
        // What is no number may be anything: its type and size only.
        QVERIFY2(log.text().contains("confirmed an event that was not sent: a string of 18 bytes"),
                 qPrintable(log.text()));
        // The string's content never reaches the log.
        QVERIFY(!log.text().contains("44454144"));
        // The next batch starts at the first unsynced event.
        QCOMPARE(idsOf(m_remote->calls(kPush)[1]->params), range(4, 44));
        // events is needed only to keep the push alive for the test.
        Q_UNUSED(events);
    }

    // An event that cannot be encoded backs off instead of ending the push.
    void badEvent()
    {
        seedEvents(3);
        // Reason 99 leaves event 2 without an encoding, so the first batch is never sent. The
        // whole push backs off instead.
        QVERIFY(run("UPDATE OpenDoorEvent SET Reason = 99 WHERE RefEventId = 2"));
        m_remote->script(kPush, confirmAll());
        LogCapture log;
        auto &events = startEvents();
        QTRY_COMPARE(events.cycleTimer.interval(), 60000);
        QVERIFY(events.cycleTimer.isActive());
        QVERIFY(!events.idle);
        QVERIFY(m_remote->calls(kPush).empty());
        QVERIFY2(!log.matching("[EventSynchronization RPC call push_events] Error, got exception:").isEmpty(),
                 qPrintable(log.text()));
    }

    // A cycle reads its batch only: an event that cannot be loaded, behind
    // the first 41, holds up nothing before it.
    void badEventBehindTheBatch()
    {
        seedEvents(45);
        // Event 44 loses its detail row but lies outside the first batch of 1 to 41. That batch is
        // sent and marked; the second cycle fails to load and backs off, so only one call is made.
        QVERIFY(run("DELETE FROM OpenDoorEvent WHERE RefEventId = 44"));
        m_remote->script(kPush, confirmAll());
        auto &events = startEvents();
        QTRY_COMPARE(events.cycleTimer.interval(), 60000);
        QCOMPARE(m_remote->calls(kPush).size(), size_t(1));
        QCOMPARE(synced(), range(1, 41));
    }

    // The hook of a gone push does nothing.
    void hookEndsWithState()
    {
        m_remote->script(kPush, confirmAll());
        startEvents();
        QTRY_VERIFY(m_events->idle);
        // The push is destroyed before the commit, so the commit's hook must reach no push at all.
        m_events.reset();
        newEvent();
        QVERIFY(TimerOrder::waitForQueued());
        QVERIFY(TimerOrder::waitPast(0ms));
        QVERIFY(m_remote->calls(kPush).empty());
    }

    // ---------------------------------------------------------------- reset

    void reset_data()
    {
        // A value in the existing column is the number of events seeded before the reset.
        QTest::addColumn<int>("existing"); // events before the reset
        QTest::addColumn<QJsonValue>("params");
        QTest::addColumn<int>("nextId");
        // The counter is set to the parameter, so 500 gives a next Id of 501, and 7 on a table
        // never used gives 8.
        QTest::newRow("500") << 3 << QJsonValue(500) << 501;
        QTest::newRow("never used, 7") << 0 << QJsonValue(7) << 8;
        QTest::newRow("never used, 0") << 0 << QJsonValue(0) << 1;
        QTest::newRow("back to 0") << 5 << QJsonValue(0) << 1;
        // A numeric string and a fraction are both read as 0, so the next Id is 1.
        QTest::newRow("not a number") << 5 << QJsonValue("12") << 1;
        QTest::newRow("fraction") << 5 << QJsonValue(12.5) << 1;
        // The 0 in nextId tells reset() to expect 5000000001, which does not fit in the int
        // column: 5000000000 must be kept whole.
        QTest::newRow("beyond 32 bits") << 1 << QJsonValue(5000000000.0) << 0; // checked as 5000000001
    }
    void reset()
    {
        QFETCH(int, existing);
        QFETCH(QJsonValue, params);
        QFETCH(int, nextId);
        seedEvents(existing);
        LogCapture log;
        QString error;
        // resetNumberOf turns the JSON parameter into the counter value that resetEvents writes.
        QVERIFY(EventsManager::resetEvents(EventsManager::resetNumberOf(params), &error));
        QCOMPARE(scalar("SELECT count(*) FROM Event"), 0);
        QCOMPARE(scalar("SELECT count(*) FROM OpenDoorEvent"), 0);
        QCOMPARE(scalar("SELECT count(*) FROM InhibitedDoorEvent"), 0);
        QVERIFY(run("INSERT INTO Event (Type, CreatedAt, UpdatedAt) VALUES (1, 'x', 'x')"));
        if (nextId == 0)
            QCOMPARE(scalar("SELECT max(Id) FROM Event"), 5000000001LL);
        else
            QCOMPARE(scalar("SELECT max(Id) FROM Event"), nextId);
        // Four lines are expected, one per deletion in table order, and the counter update last.
        // The update line carries the value resetNumberOf produced.
        const QStringList lines = log.matching("[EventsManager::INIT]");
        QCOMPARE(lines.size(), 4);
        QCOMPARE(lines[0], QString("[EventsManager::INIT] \"DELETE FROM `Event`\""));
        QCOMPARE(lines[1], QString("[EventsManager::INIT] \"DELETE FROM `OpenDoorEvent`\""));
        QCOMPARE(lines[2], QString("[EventsManager::INIT] \"DELETE FROM `InhibitedDoorEvent`\""));
        QCOMPARE(lines[3], QString("[EventsManager::INIT] \"UPDATE sqlite_sequence SET seq = %1 WHERE name='Event'\"")
                               .arg(EventsManager::resetNumberOf(params)));
    }

    // A failing deletion leaves all three tables as they were.
    void resetFailure()
    {
        seedEvents(6);
        // The trigger refuses deletes on OpenDoorEvent, so a reset that emptied Event first must
        // take that deletion back.
        QVERIFY(run("CREATE TRIGGER refuse BEFORE DELETE ON OpenDoorEvent BEGIN SELECT RAISE(ABORT, 'refused'); END"));
        LogCapture log;
        QString error;
        QVERIFY(!EventsManager::resetEvents(100, &error));
        QCOMPARE(error, QString("Error while deleting records"));
        QVERIFY(log.text().contains("[EventsManager::INIT] Failed to delete records"));
        // seedEvents(6) made six events, four open-door and two inhibited. The Event counter still
        // stands at 6.
        QCOMPARE(scalar("SELECT count(*) FROM Event"), 6);
        QCOMPARE(scalar("SELECT count(*) FROM OpenDoorEvent"), 4);
        QCOMPARE(scalar("SELECT count(*) FROM InhibitedDoorEvent"), 2);
        QCOMPARE(scalar("SELECT seq FROM sqlite_sequence WHERE name='Event'"), 6);
    }
};

BK_CATCHING_TEST_MAIN(TestEventPush)
#include "tst_eventpush.moc"
