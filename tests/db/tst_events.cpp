// Door events on a real database: the class a loaded row gets, the create
// checks of both kinds, the callback order, the push's builder and its
// synced mark, the JSON records, the removal and the statement texts.

#include "db/core/connection.h"
#include "db/models/door.h"
#include "db/models/event.h"
#include "db/models/mainjournal.h"

#include "capture.h"
#include "tablehelpers.h"
#include "tests/support/testdb.h"

#include <QSqlQuery>
#include <QtTest>

#include <functional>

using DB::Event;
using DB::InhibitedDoorEvent;
using DB::InhibitedEventReason;
using DB::OpenDoorEvent;
using DB::OpenDoorEventReason;

namespace {

using tables::errorOf;
using tables::flags;
using tables::json;

// Runs one raw SQL statement on the test connection and returns whether it executed, so tests can
// seed or alter rows without going through the models.
bool run(const QString &sql)
{
    QSqlQuery query(DB::Internal::g_connection.database);
    return query.exec(sql);
}

// Returns the row count of the named table, or -1 when the query fails or yields no row. Tests
// often add the Event count to a subclass count, so a stray row in either table shows up.
long long count(const QString &table)
{
    QSqlQuery query(DB::Internal::g_connection.database);
    if (!query.exec("SELECT COUNT(*) FROM " + table) || !query.next())
        return -1;
    return query.value(0).toLongLong();
}

// Builds a UTC timestamp on one fixed day with the given time, so timestamp texts in the expected
// JSON and SQL stay fixed.
QDateTime at(int h, int m, int s, int ms = 0)
{
    return QDateTime(QDate(2026, 5, 6), QTime(h, m, s, ms), Qt::UTC);
}

// Builds an unsaved open-door event with every field its create check needs. With the defaults
// this is door 3 with reason DoorLeftOpen.
std::unique_ptr<OpenDoorEvent> newOpen(int doorId = 3, OpenDoorEventReason reason = OpenDoorEventReason::DoorLeftOpen)
{
    auto e = OpenDoorEvent::create();
    e->setDoorId(doorId);
    e->setReason(reason);
    // An earlier time, so that an update in the same second still refreshes UpdatedAt.
    e->setCreatedAt(QDateTime(QDate(2026, 1, 1), QTime(8, 0), Qt::UTC));
    e->setUpdatedAt(QDateTime(QDate(2026, 1, 1), QTime(8, 0), Qt::UTC));
    return e;
}

// Builds an unsaved inhibited event with door, flag and the maintenance reason set, and the same
// early timestamps as newOpen.
std::unique_ptr<InhibitedDoorEvent> newInhibited(int doorId = 4, bool inhibited = true)
{
    auto e = InhibitedDoorEvent::create();
    e->setDoorId(doorId);
    e->setInhibited(inhibited);
    e->setReason(InhibitedEventReason::DoorInhibitedByMaintenanceEvent);
    e->setCreatedAt(QDateTime(QDate(2026, 1, 1), QTime(8, 0), Qt::UTC));
    e->setUpdatedAt(QDateTime(QDate(2026, 1, 1), QTime(8, 0), Qt::UTC));
    return e;
}

// What a loaded event is: its class, id and stored type.
QString what(const Event *e)
{
    // A null pointer prints as "null", which is how the cases expecting no object are written.
    if (!e)
        return "null";
    // The class comes from dynamic_cast, with the inhibited class tested first; any other Event
    // subclass prints as "?".
    const QString cls = dynamic_cast<const InhibitedDoorEvent *>(e) ? "inhibited"
                        : dynamic_cast<const OpenDoorEvent *>(e)    ? "open"
                                                                     : "?";
    // For example, an open-door event with id 7 and stored type 1 prints "open:7:1". The type is
    // whatever getType returns, so it can disagree with the class, as in "open:7:2".
    return QString("%1:%2:%3").arg(cls).arg(e->getId()).arg(int(e->getType()));
}

// Callback lists in call order, as "<list>:<id>[:<flags>]".
QStringList g_calls;

using Setup = std::function<void()>;
using Order = std::vector<DB::OrderByField>;

} // namespace

// Lets a std::function be a QTest data column, as statementTexts_data does with its action column.
Q_DECLARE_METATYPE(Setup)

class TestEvents : public QObject
{
    Q_OBJECT

private slots:
    // Registers the hooks once for the whole run. Root and subclass hooks both append to g_calls,
    // so tests can check the order in which the two levels run.
    void initTestCase()
    {
        Event::add_callback_before_save([](const Event &e) { g_calls << QString("event.before_save:%1").arg(e.getId()); });
        Event::add_callback_before_create([](const Event &e) { g_calls << QString("event.before_create:%1").arg(e.getId()); });
        Event::add_callback_after_create([](const Event &e) { g_calls << QString("event.after_create:%1").arg(e.getId()); });
        Event::add_callback_after_save([](const Event &e) { g_calls << QString("event.after_save:%1").arg(e.getId()); });
        // A commit entry carries the flags text from the created, updated and removed bits. The
        // tests expect letters such as c, u and r here.
        Event::add_callback_after_commit([](const Event::CommitCallbackInfo &i) {
            g_calls << QString("event.commit:%1:%2").arg(i.Id).arg(flags(i.created, i.updated, i.removed));
        });
        // The root remove hook also records the removal mode as its number, so the test can see
        // which mode reached it.
        Event::add_callback_before_remove([](const Event &e, DB::RemoveMode mode, QDateTime) {
            g_calls << QString("event.before_remove:%1:%2").arg(e.getId()).arg(int(mode));
        });
        OpenDoorEvent::add_callback_before_save([](const OpenDoorEvent &e) { g_calls << QString("open.before_save:%1").arg(e.getId()); });
        OpenDoorEvent::add_callback_before_create([](const OpenDoorEvent &e) {
            g_calls << QString("open.before_create:%1").arg(e.getId());
        });
        OpenDoorEvent::add_callback_after_create([](const OpenDoorEvent &e) {
            g_calls << QString("open.after_create:%1").arg(e.getId());
        });
        OpenDoorEvent::add_callback_after_save([](const OpenDoorEvent &e) { g_calls << QString("open.after_save:%1").arg(e.getId()); });
        OpenDoorEvent::add_callback_after_commit([](const OpenDoorEvent::CommitCallbackInfo &i) {
            g_calls << QString("open.commit:%1:%2").arg(i.Id).arg(flags(i.created, i.updated, i.removed));
        });
        InhibitedDoorEvent::add_callback_after_commit([](const InhibitedDoorEvent::CommitCallbackInfo &i) {
            g_calls << QString("inhibited.commit:%1:%2").arg(i.Id).arg(flags(i.created, i.updated, i.removed));
        });
        InhibitedDoorEvent::add_callback_before_remove([](const InhibitedDoorEvent &e, DB::RemoveMode, QDateTime) {
            g_calls << QString("inhibited.before_remove:%1").arg(e.getId());
        });
        OpenDoorEvent::add_callback_before_remove([](const OpenDoorEvent &e, DB::RemoveMode, QDateTime) {
            g_calls << QString("open.before_remove:%1").arg(e.getId());
        });
        // The journal hook is registered so a test can prove that saving an event produces no
        // journal commit.
        DB::MainJournal::add_callback_after_commit([](const DB::MainJournal::CommitCallbackInfo &i) {
            g_calls << QString("journal.commit:%1").arg(i.Id);
        });
    }
    // Runs before each test function and each data row. Every run gets a new database, which is
    // why the first saved event always gets id 1.
    void init()
    {
        m_db = std::make_unique<TestDatabase>();
        // Stops the test with the database's own error text if it could not be set up.
        QVERIFY2(m_db->isValid(), qPrintable(m_db->error()));
        g_calls.clear();
    }
    // Drops the database after each run, so no rows carry over to the next.
    void cleanup() { m_db.reset(); }

    // ------------------------------------------------------------ class choice

    void classComesFromTheSubclassRow_data()
    {
        // rows holds the seeding SQL, found the expected what() text, error the expected thrown
        // text, and log a message that must have been logged.
        QTest::addColumn<QString>("rows");
        QTest::addColumn<QString>("found");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("log");
        // The root row always has id 7, and %1 takes the stored Type.
        const QString ev = "INSERT INTO Event (Id, Type, CreatedAt, UpdatedAt) VALUES (7, %1, '2026-01-01T00:00:00Z', "
                           "'2026-01-01T00:00:00Z');";
        const QString open = "INSERT INTO OpenDoorEvent (RefEventId, DoorId, Reason) VALUES (7, 1, 2);";
        const QString inh = "INSERT INTO InhibitedDoorEvent (RefEventId, DoorId, Inhibited, Reason) VALUES (7, 2, 0, 1);";
        const QString unknown = "Internal error: found unknown concrete instance";
        // With only the open row, a type-1 event loads as an open-door event.
        QTest::newRow("open row") << ev.arg(1) + open << "open:7:1" << "" << "";
        QTest::newRow("inhibited row") << ev.arg(2) + inh << "inhibited:7:2" << "" << "";
        // When both subclass rows exist, the inhibited class wins, while the reported type stays
        // the stored 1.
        QTest::newRow("both rows") << ev.arg(1) + open + inh << "inhibited:7:1" << "" << "";
        // The class follows the subclass row that exists, not the stored Type.
        QTest::newRow("type disagrees") << ev.arg(2) + open << "open:7:2" << "" << "";
        // With no subclass row, the load throws and also logs under the root's findByPk name.
        QTest::newRow("neither row") << ev.arg(1) << "" << unknown
                                     << "[DB::Event::findByPk] Error, found unknown concrete instance";
        // Type 3 yields null without an error, because the root load filters on Type in (1, 2).
        QTest::newRow("type 3") << ev.arg(3) + open << "null" << "" << "";
    }
    void classComesFromTheSubclassRow()
    {
        QFETCH(QString, rows);
        QFETCH(QString, found);
        QFETCH(QString, error);
        QFETCH(QString, log);
        // Splits the seed on ';' so each statement runs through its own exec. SkipEmptyParts drops
        // the empty piece after the last ';'.
        for (const QString &sql : rows.split(';', Qt::SkipEmptyParts))
            QVERIFY2(run(sql), qPrintable(sql));
        MessageCapture capture;
        QString result;
        // errorOf returns the thrown text, or an empty string when nothing is thrown. If the load
        // throws, result stays empty.
        const QString thrown = errorOf([&] { result = what(Event::findByPk(7).get()); });
        QCOMPARE(thrown, error);
        QCOMPARE(result, found);
        // Only the rows that name a log message check the capture.
        if (!log.isEmpty())
            QVERIFY2(capture.has(log), qPrintable(capture.texts().join('\n')));
        // The walk from a smaller id reaches the row through the same loader.
        const QString next = errorOf([&] { Event::findNextByPk(1); });
        // The id walk queries Event with no type filter, so for type 3 it finds id 7, but the
        // typed load then returns null. That mismatch becomes the primary-key error. In every
        // other case the walk reports the same error as the direct load.
        if (found == "null")
            QCOMPARE(next, QString("Internal error: existing object could not be found by primary key"));
        else
            QCOMPARE(next, error);
    }

    void rootListsBothClasses()
    {
        // Saves ids 1, 2 and 3, alternating the two classes.
        newOpen(1)->save();
        newInhibited(2)->save();
        newOpen(3)->save();
        QStringList seen;
        // The order value 1 gives descending order, hence ids 3, 2, 1. A limit of -1 adds no LIMIT
        // clause.
        Event::getAll([&](std::unique_ptr<Event> e) { seen << what(e.get()); }, Order{{"Id", 1}}, -1, 0);
        QCOMPARE(seen, QStringList({"open:3:1", "inhibited:2:2", "open:1:1"}));
        // All three rows are unsynced, so the order is by Id ascending. Limit 2 with offset 1
        // skips id 1 and returns 2 and 3.
        auto cursor = Event::getAll(Order{{"IsSynced", 0}, {"Id", 0}}, 2, 1);
        QCOMPARE(what(cursor.next().get()), QString("inhibited:2:2"));
        QCOMPARE(what(cursor.next().get()), QString("open:3:1"));
        // The cursor yields null once its limit or its rows run out.
        QVERIFY(!cursor.next());
        MessageCapture capture;
        // DoorId is not a root column, so the root rejects it. The thrown text is short, and only
        // the log line names the field.
        QCOMPARE(errorOf([] { Event::getAll([](std::unique_ptr<Event>) {}, Order{{"DoorId", 0}}, -1, 0); }),
                 QString("[DB::Event::getAll] Invalid Order By Field"));
        QVERIFY(capture.has("[DB::Event::getAll] Invalid Order By Field: DoorId"));
        // The root count covers all Event rows, while a subclass count covers only its own table.
        QCOMPARE(Event::getRecordsCount(), 3LL);
        QCOMPARE(OpenDoorEvent::getRecordsCount(), 2LL);
        QCOMPARE(Event::getMinimumPk().Id, 1);
        QCOMPARE(Event::getMaximumPk().Id, 3);
        // The open-door walk goes over OpenDoorEvent's own ids, so from 1 it skips the inhibited
        // id 2 and reaches 3.
        QCOMPARE(OpenDoorEvent::findNextByPk(1)->getId(), 3);
        // A subclass lookup of another class's id returns null rather than throwing.
        QVERIFY(!OpenDoorEvent::findByPk(2));
        QVERIFY(!InhibitedDoorEvent::findByPk(1));
        // The JSON key 2.7 loads id 2, so the fraction is dropped.
        QCOMPARE(what(Event::findByPk(QJsonObject{{"Id", 2.7}}).get()), QString("inhibited:2:2"));
    }

    void factories()
    {
        // A new object from the factory has id 0 and the type matching the class chosen by name.
        QCOMPARE(what(Event::createFromJson(QJsonObject{{"Type", "OpenDoorEvent"}}).get()), QString("open:0:1"));
        QCOMPARE(what(Event::createFromJsonTypeField("InhibitedDoorEvent").get()), QString("inhibited:0:2"));
        // A non-string Type is read as empty text and rejected.
        QCOMPARE(errorOf([] { Event::createFromJson(QJsonObject{{"Type", 1}}); }), QString("Unknown Type ''"));
        // A subclass factory accepts only its own type name.
        QCOMPARE(errorOf([] { OpenDoorEvent::createFromJsonTypeField("InhibitedDoorEvent"); }),
                 QString("Unknown Type 'InhibitedDoorEvent'"));
        // The object the factory returns is not dirty, so the type it was given does not count as
        // a change.
        QVERIFY(!OpenDoorEvent::createFromJson(QJsonObject{{"Type", "OpenDoorEvent"}})->dirty());
    }

    // ------------------------------------------------------------ create checks

    void createChecks_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("set");
        QTest::addColumn<QString>("missing");
        // With nothing set, DoorId is reported, so DoorId is checked before Reason and, for
        // inhibited events, before Inhibited.
        QTest::newRow("open: nothing") << "open" << QStringList{} << "DoorId";
        QTest::newRow("open: reason only") << "open" << QStringList{"Reason"} << "DoorId";
        QTest::newRow("open: door only") << "open" << QStringList{"DoorId"} << "Reason";
        // Door 0 passes, so the check asks whether a field was set, not what its value is.
        QTest::newRow("open: door 0 and reason") << "open" << QStringList{"DoorId", "Reason"} << "";
        QTest::newRow("inhibited: nothing") << "inhibited" << QStringList{} << "DoorId";
        QTest::newRow("inhibited: no flag") << "inhibited" << QStringList{"DoorId", "Reason"} << "Inhibited";
        QTest::newRow("inhibited: no reason") << "inhibited" << QStringList{"DoorId", "Inhibited"} << "Reason";
        // Inhibited set to false still counts as set.
        QTest::newRow("inhibited: all, released") << "inhibited" << QStringList{"DoorId", "Inhibited", "Reason"} << "";
    }
    void createChecks()
    {
        QFETCH(QString, kind);
        QFETCH(QStringList, set);
        QFETCH(QString, missing);
        std::unique_ptr<Event> e;
        // Every field is set to a zero or false value, so only having been set can tell a present
        // field from a missing one.
        if (kind == "open") {
            auto o = OpenDoorEvent::create();
            if (set.contains("DoorId"))
                o->setDoorId(0);
            if (set.contains("Reason"))
                o->setReason(OpenDoorEventReason::DoorOpenEvent);
            e = std::move(o);
        } else {
            auto i = InhibitedDoorEvent::create();
            if (set.contains("DoorId"))
                i->setDoorId(0);
            if (set.contains("Inhibited"))
                i->setInhibited(false);
            if (set.contains("Reason"))
                i->setReason(InhibitedEventReason::DoorInhibitedByMaintenanceEvent);
            e = std::move(i);
        }
        const QString table = kind == "open" ? "OpenDoorEvent" : "InhibitedDoorEvent";
        MessageCapture capture;
        QString column;
        QString error;
        // Only a NotNullValidationError is caught here; any other exception fails the test.
        try {
            e->save();
        } catch (const DB::NotNullValidationError &failure) {
            error = failure.what();
            column = QString::fromStdString(failure.column);
        }
        // On success the object gets id 1 and is clean, with one row in Event and one in the
        // subclass table.
        if (missing.isEmpty()) {
            QVERIFY(error.isEmpty());
            QCOMPARE(e->getId(), 1);
            QVERIFY(!e->dirty());
            QCOMPARE(count("Event") + count(table), 2LL);
            return;
        }
        // The message names the table, while the missing column comes only from the failure's
        // column member and the log.
        QCOMPARE(error, QString("The field '%1' can not be null").arg(table));
        QCOMPARE(column, missing);
        QVERIFY(capture.has(QString("[DB::%1::save] Missing field value for %2").arg(table, missing)));
        // Neither table keeps a row, so the Event insert is undone along with the failed subclass
        // insert.
        QCOMPARE(count("Event") + count(table), 0LL);
        // Still new, with the bits it had: the same object saves once completed.
        QVERIFY(!e->dirtyCreatedAt()); // the rollback puts the masks back
        QVERIFY(!e->dirtyId());
        // setId still succeeds, so the object still counts as new after the failure.
        QCOMPARE(errorOf([&] { e->setId(5); }), QString());
        // A failed create reports no commit at either level.
        QVERIFY(g_calls.filter("commit").isEmpty());
    }

    // After a failed save, the reason set earlier is still pending and DoorId is still unset. Once
    // DoorId is set, the same object saves and the original reason reaches the row.
    void failedCreateRestoresState()
    {
        auto e = OpenDoorEvent::create();
        e->setReason(OpenDoorEventReason::DoorDidNotOpen);
        QVERIFY(errorOf([&] { e->save(); }).startsWith("The field"));
        QVERIFY(e->dirtyReason());
        QVERIFY(!e->dirtyDoorId());
        e->setDoorId(2);
        e->save();
        QCOMPARE(OpenDoorEvent::findByPk(e->getId())->getReason(), OpenDoorEventReason::DoorDidNotOpen);
    }

    // An ignored Event insert must not hang a subclass row under another event.
    void ignoredInsertWritesNoSubclassRow()
    {
        // The inhibited event takes id 1, and the open event is then forced onto that same id.
        newInhibited(4)->save();
        auto e = newOpen(5);
        e->setId(1);
        e->save(DB::SaveType::INSERT_OR_IGNORE);
        // The open-door table stays empty, and id 1 still loads as the inhibited event with its
        // door 4.
        QCOMPARE(count("OpenDoorEvent"), 0LL);
        QCOMPARE(what(Event::findByPk(1).get()), QString("inhibited:1:2"));
        QCOMPARE(InhibitedDoorEvent::findByPk(1)->getDoorId(), 4);
    }

    // ------------------------------------------------------------ callbacks and commits

    void saveListsRootFirstCommitConcreteFirst()
    {
        // Each before and after stage runs the root hook and then the subclass hook. The before
        // hooks see id 0 and after_create onward see id 1. Commits run the other way round:
        // subclass first, then root.
        auto e = newOpen();
        e->save();
        QCOMPARE(g_calls, QStringList({"event.before_save:0", "open.before_save:0", "event.before_create:0",
                                       "open.before_create:0", "event.after_create:1", "open.after_create:1",
                                       "event.after_save:1", "open.after_save:1", "open.commit:1:c",
                                       "event.commit:1:c"}));
        QVERIFY(g_calls.filter("journal").isEmpty()); // events are never journaled
        // The journal table also stays empty, not just the journal hook.
        QCOMPARE(count("MainJournal"), 0LL);
    }

    void inhibitedEventReportsAtTheOuterCommit()
    {
        {
            // Inside an outer transaction, commit hooks are held back until that transaction
            // commits.
            DB::Transaction outer("cc_door");
            newInhibited(4, false)->save();
            QVERIFY(g_calls.filter("commit").isEmpty());
            outer.commit();
        }
        // After the outer commit, the held commit is reported subclass first, then root.
        QCOMPARE(g_calls.filter("commit"), QStringList({"inhibited.commit:1:c", "event.commit:1:c"}));
        g_calls.clear();
        {
            DB::Transaction outer("cc_door");
            // This transaction is never committed, so leaving the scope rolls the save back and
            // reports nothing.
            newInhibited(4, true)->save();
        }
        QVERIFY(g_calls.filter("commit").isEmpty());
        // Only the first event remains, one Event row and one subclass row, and it still has
        // Inhibited false.
        QCOMPARE(count("Event") + count("InhibitedDoorEvent"), 2LL);
        QCOMPARE(InhibitedDoorEvent::findByPk(1)->getInhibited(), false);
    }

    void pushBuilderAndSyncedMark()
    {
        newOpen()->save();
        newInhibited()->save();
        // Event 1 is marked synced behind the models' back, leaving only event 2 unsynced.
        run("UPDATE Event SET IsSynced = 1 WHERE Id = 1");
        DB::EventQueryBuilder builder = DB::EventQueryBuilder()
                                            .where_eq(false, Event::Field::IsSynced, false)
                                            .order(Event::Field::Id, DB::order(0));
        const QString sql = QString::fromStdString(builder.to_sql());
        // The root builder left-joins both subclass tables and puts the Type filter before the
        // caller's condition.
        QVERIFY2(sql.endsWith(" FROM `Event` LEFT JOIN `OpenDoorEvent` ON `OpenDoorEvent`.`RefEventId` = `Event`.`Id` "
                              "LEFT JOIN `InhibitedDoorEvent` ON `InhibitedDoorEvent`.`RefEventId` = `Event`.`Id` "
                              "WHERE `Event`.`Type` in (1, 2) and `Event`.`IsSynced` = 0 ORDER BY `Event`.`Id` ASC"),
                 qPrintable(sql));
        auto rows = builder.exec();
        QCOMPARE(what(rows.next().get()), QString("inhibited:2:2"));
        QVERIFY(!rows.next());

        // The push marks a confirmed event: one UPDATE of the Event row.
        auto e = Event::findByPk(2);
        g_calls.clear();
        {
            MessageCapture capture;
            // Turns on statement logging so the captured messages include each SQL text.
            DebugCategories categories({"DB::SqlQuery::stmt"});
            e->setIsSynced(true);
            e->save();
            const QStringList statements = capture.starting("[DB::InhibitedDoorEvent::save] SQL:");
            // No subclass field changed, so only the Event row is updated. UpdatedAt is refreshed
            // ahead of IsSynced.
            QCOMPARE(statements.size(), 1);
            QVERIFY2(statements[0].startsWith("[DB::InhibitedDoorEvent::save] SQL: UPDATE `Event` SET `UpdatedAt` = '"),
                     qPrintable(statements[0]));
            QVERIFY2(statements[0].endsWith("', `IsSynced` = 1 WHERE `Id` = 2"), qPrintable(statements[0]));
        }
        // A plain update reports the u flag, subclass first, then root.
        QCOMPARE(g_calls.filter("commit"), QStringList({"inhibited.commit:2:u", "event.commit:2:u"}));
        // With both events synced, the unsynced builder counts nothing.
        QCOMPARE(DB::EventQueryBuilder().where_eq(false, Event::Field::IsSynced, false).count(), 0);
    }

    void reasonChangeUpdatesBothRows()
    {
        auto e = newOpen(3, OpenDoorEventReason::DoorOpenEvent);
        e->save();
        MessageCapture capture;
        DebugCategories categories({"DB::SqlQuery::stmt"});
        e->setReason(OpenDoorEventReason::DoorOpenRepeatedlyEvent);
        e->save();
        QStringList statements = capture.starting("[DB::OpenDoorEvent::save] SQL:");
        // A subclass field change takes two statements: Event for the refreshed UpdatedAt, then
        // the subclass row keyed by RefEventId.
        QCOMPARE(statements.size(), 2);
        QVERIFY(statements[0].contains("UPDATE `Event` SET `UpdatedAt` = '"));
        QCOMPARE(statements[1], QString("[DB::OpenDoorEvent::save] SQL: UPDATE `OpenDoorEvent` SET `Reason` = 2 WHERE "
                                        "`RefEventId` = 1"));
        // The same reason again changes nothing.
        e->setReason(OpenDoorEventReason::DoorOpenRepeatedlyEvent);
        // Setting the value it already holds leaves the object clean.
        QVERIFY(!e->dirty());
        // An out-of-range enum value throws and leaves the old reason in place, as the last check
        // shows.
        QCOMPARE(errorOf([&] { e->setReason(static_cast<OpenDoorEventReason>(5)); }), QString("Invalid enum value"));
        QCOMPARE(errorOf([&] { newInhibited()->setReason(static_cast<InhibitedEventReason>(2)); }),
                 QString("Invalid enum value"));
        QCOMPARE(e->getReason(), OpenDoorEventReason::DoorOpenRepeatedlyEvent);
    }

    // ------------------------------------------------------------ JSON

    void jsonRecords()
    {
        auto o = newOpen(3, OpenDoorEventReason::DoorLeftOpen);
        // The creation time carries 750 milliseconds.
        o->setCreatedAt(at(12, 0, 0, 750));
        o->setUpdatedAt(at(12, 5, 0));
        o->save();
        // After the save the object's CreatedAt holds whole seconds only.
        QCOMPARE(o->getCreatedAt(), at(12, 0, 0));
        // The record lists root fields, then subclass fields. Type and Reason appear as names, and
        // times as space-separated text in whole seconds with no zone.
        const QJsonObject open{{"Id", 1},
                               {"Type", "OpenDoorEvent"},
                               {"IsRead", false},
                               {"CreatedAt", "2026-05-06 12:00:00"},
                               {"UpdatedAt", "2026-05-06 12:05:00"},
                               {"IsSynced", false},
                               {"DoorId", 3},
                               {"Reason", "DoorLeftOpen"}};
        // Loading through the root still produces the subclass fields in the record.
        QCOMPARE(Event::findByPk(1)->getPropertiesAsJson(), open);
        // The key record is an array holding one object with the Id.
        QCOMPARE(json(Event::findByPk(1)->getPkAsJson()), QString(R"([{"Id":1}])"));

        auto i = newInhibited(4, false);
        i->setCreatedAt(at(13, 0, 0));
        i->setUpdatedAt(at(13, 0, 0));
        i->save();
        QCOMPARE(Event::findByPk(2)->getPropertiesAsJson(), (QJsonObject{{"Id", 2},
                                                                          {"Type", "InhibitedDoorEvent"},
                                                                          {"IsRead", false},
                                                                          {"CreatedAt", "2026-05-06 13:00:00"},
                                                                          {"UpdatedAt", "2026-05-06 13:00:00"},
                                                                          {"IsSynced", false},
                                                                          {"DoorId", 4},
                                                                          {"Inhibited", false},
                                                                          {"Reason", "DoorInhibitedByMaintenanceEvent"}}));

        // A record onto a new inhibited event: "Type" is ignored, the rest is set.
        auto n = InhibitedDoorEvent::create();
        n->setPropertiesFromJson(QJsonObject{{"Type", "OpenDoorEvent"},
                                             {"IsRead", true},
                                             {"DoorId", 8},
                                             {"Inhibited", true},
                                             {"Reason", "DoorInhibitedByMaintenanceEvent"}});
        QCOMPARE(n->getType(), DB::EventType::InhibitedDoorEvent);
        // Because Type was ignored, the type stays unchanged and is not marked dirty.
        QVERIFY(!n->dirtyType());
        QVERIFY(n->getIsRead());
        QCOMPARE(n->getDoorId(), 8);
        // The integer 1 is not accepted as a boolean.
        QCOMPARE(errorOf([&] { n->setInhibitedFromJson(1); }), QString("could not decode value as boolean"));
        // Enum names must match exactly, case included.
        QCOMPARE(errorOf([&] { o->setReasonFromJson("doorleftopen"); }),
                 QString("Could not find enum value with the provided name"));
        // A fresh event's reason holds no named value, so producing its record throws.
        QCOMPARE(errorOf([] { OpenDoorEvent::create()->getPropertiesAsJson(); }),
                 QString("Could not find enum name with the provided value"));
        // "Id" is taken only while the event is new.
        auto stored = Event::findByPk(1);
        stored->setPropertiesFromJson(QJsonObject{{"Id", 9}});
        QCOMPARE(stored->getId(), 1);
    }

    // ------------------------------------------------------------ removal

    void removal()
    {
        newOpen()->save();
        newInhibited()->save();
        auto e = Event::findByPk(1);
        g_calls.clear();
        {
            MessageCapture capture;
            DebugCategories categories({"DB::SqlQuery::stmt"});
            // Removing through the root pointer uses the concrete class's hard removal. It deletes
            // the Event row first, then the subclass row.
            e->remove();
            QCOMPARE(capture.starting("[DB::OpenDoorEvent::remove(HARD)] SQL:"),
                     QStringList({"[DB::OpenDoorEvent::remove(HARD)] SQL: DELETE FROM `Event` WHERE `Id` = 1",
                                  "[DB::OpenDoorEvent::remove(HARD)] SQL: DELETE FROM `OpenDoorEvent` WHERE "
                                  "`RefEventId` = 1"}));
        }
        // A removal reports the r flag, subclass first.
        QCOMPARE(g_calls.filter("commit"), QStringList({"open.commit:1:r", "event.commit:1:r"}));
        e->remove(); // a second removal deletes nothing and succeeds
        // Only event 2 is left after the first removal.
        QCOMPARE(count("Event"), 1LL);
        // Only hard removal is allowed for events.
        QCOMPARE(errorOf([&] { e->remove(DB::RemoveMode::SOFT); }),
                 QString("DB::RemoveMode::SOFT not supported in this model"));
        // An object that was never saved cannot be removed.
        QCOMPARE(errorOf([] { newOpen()->remove(); }),
                 QString("DB::Object have not been persisted so it can not be deleted"));
    }

    // The root's removal follows the object's class, not its stored Type.
    void rootRemovalFollowsTheClass()
    {
        newOpen()->save();
        // Gives the open-door event a stored type of 2 while its subclass row stays in
        // OpenDoorEvent.
        QVERIFY(run("UPDATE Event SET Type = 2 WHERE Id = 1"));
        auto e = Event::findByPk(1);
        QCOMPARE(what(e.get()), QString("open:1:2"));
        g_calls.clear();
        {
            DB::Transaction transaction("outer");
            // Calls the root's hard removal directly with a timestamp, inside a transaction that
            // is committed.
            Event::remove_hard(*e, at(1, 2, 3));
            transaction.commit();
        }
        // The root hook receives the mode, and only the open class's hook follows; the inhibited
        // hook never runs.
        QCOMPARE(g_calls.filter("remove"), QStringList({"event.before_remove:1:1", "open.before_remove:1"}));
        // Both the Event row and the OpenDoorEvent row are gone.
        QCOMPARE(count("Event") + count("OpenDoorEvent"), 0LL);
    }

    void doorRemovalLeavesEvents()
    {
        // Sets the door fields that these tests fill in before saving a door.
        auto door = DB::Door::create();
        door->setNumber("1");
        door->setType(DB::DoorType::Internal);
        door->setTemperature(DB::TemperatureType::Ambient);
        door->setSize(DB::DoorSize::Small);
        door->save();
        newOpen(door->getId())->save();
        newInhibited(door->getId())->save();
        QStringList seen;
        // Each walker returns only its own class's events for this door.
        door->getAllOpenDoorEventViaDoor([&](std::unique_ptr<OpenDoorEvent> e) { seen << what(e.get()); });
        door->getAllInhibitedDoorEventViaDoor([&](std::unique_ptr<InhibitedDoorEvent> e) { seen << what(e.get()); });
        QCOMPARE(seen, QStringList({"open:1:1", "inhibited:2:2"}));
        QCOMPARE(OpenDoorEvent::findByPk(1)->getDoor()->getId(), door->getId());
        // Removing the door keeps both events.
        door->remove();
        QCOMPARE(count("Event"), 2LL);
        // getDoor then returns null, yet the association query below still finds the event by its
        // stored DoorId 1.
        QVERIFY(!OpenDoorEvent::findByPk(1)->getDoor());
        QCOMPARE(OpenDoorEvent::getAllViaDoorAssociation(1).next()->getId(), 1);
    }

    // ------------------------------------------------------------ statement texts

    void statementTexts_data()
    {
        // name is the log prefix of the statements to keep, with several joined by "|". expected
        // lists their SQL in order.
        QTest::addColumn<QString>("name");
        QTest::addColumn<Setup>("action");
        QTest::addColumn<QStringList>("expected");
        // The root select reads all root columns, then both subclass tables' columns through LEFT
        // JOINs.
        const QString root = "SELECT `Event`.`Id`, `Event`.`Type`, `Event`.`IsRead`, `Event`.`CreatedAt`, "
                             "`Event`.`UpdatedAt`, `Event`.`IsSynced`, `OpenDoorEvent`.`RefEventId`, "
                             "`OpenDoorEvent`.`DoorId`, `OpenDoorEvent`.`Reason`, `InhibitedDoorEvent`.`RefEventId`, "
                             "`InhibitedDoorEvent`.`DoorId`, `InhibitedDoorEvent`.`Inhibited`, "
                             "`InhibitedDoorEvent`.`Reason` FROM `Event` LEFT JOIN `OpenDoorEvent` ON "
                             "`OpenDoorEvent`.`RefEventId` = `Event`.`Id` LEFT JOIN `InhibitedDoorEvent` ON "
                             "`InhibitedDoorEvent`.`RefEventId` = `Event`.`Id`";
        // A subclass select reads only its own table, through an INNER JOIN.
        const QString open = "SELECT `Event`.`Id`, `Event`.`Type`, `Event`.`IsRead`, `Event`.`CreatedAt`, "
                             "`Event`.`UpdatedAt`, `Event`.`IsSynced`, `OpenDoorEvent`.`RefEventId`, "
                             "`OpenDoorEvent`.`DoorId`, `OpenDoorEvent`.`Reason` FROM `Event` INNER JOIN "
                             "`OpenDoorEvent` ON `OpenDoorEvent`.`RefEventId` = `Event`.`Id`";
        const QString inhibited = "SELECT `Event`.`Id`, `Event`.`Type`, `Event`.`IsRead`, `Event`.`CreatedAt`, "
                                  "`Event`.`UpdatedAt`, `Event`.`IsSynced`, `InhibitedDoorEvent`.`RefEventId`, "
                                  "`InhibitedDoorEvent`.`DoorId`, `InhibitedDoorEvent`.`Inhibited`, "
                                  "`InhibitedDoorEvent`.`Reason` FROM `Event` INNER JOIN `InhibitedDoorEvent` ON "
                                  "`InhibitedDoorEvent`.`RefEventId` = `Event`.`Id`";
        // The root key lookup adds the Type filter after the id condition.
        QTest::newRow("root findByPk") << "DB::Event::findByPk" << Setup([] { Event::findByPk(1); })
                                       << QStringList{root + " WHERE `Event`.`Id` = 1 and `Event`.`Type` in (1, 2)"};
        QTest::newRow("root getAll") << "DB::Event::getAll" << Setup([] {
            // ORDER BY names stay unqualified, with 1 as DESC and 0 as ASC. A limit of 10 adds
            // LIMIT and OFFSET.
            Event::getAll([](std::unique_ptr<Event>) {}, Order{{"CreatedAt", 1}, {"Id", 0}}, 10, 0);
        }) << QStringList{root + " WHERE `Event`.`Type` in (1, 2) ORDER BY `CreatedAt` DESC, `Id` ASC LIMIT 10 OFFSET 0"};
        // The root id walk queries Event alone, with no Type filter.
        QTest::newRow("root findNextByPk")
            << "DB::Event::findNextByPk" << Setup([] { Event::findNextByPk(1); })
            << QStringList{"SELECT `Id` FROM `Event` WHERE `Id` > 1 ORDER BY `Id` ASC LIMIT 1"};
        QTest::newRow("root findNext") << "DB::Event::findNext" << Setup([] { Event::findNext(); })
                                       << QStringList{"SELECT `Id` FROM `Event` LIMIT 1"};
        QTest::newRow("root getMaximumPk") << "DB::Event::getMaximumPk" << Setup([] { Event::getMaximumPk(); })
                                           << QStringList{"SELECT `Id` FROM `Event` ORDER BY `Id` DESC LIMIT 1"};
        QTest::newRow("root getRecordsCount") << "DB::Event::getRecordsCount"
                                              << Setup([] { Event::getRecordsCount(); })
                                              << QStringList{"SELECT COUNT(*) FROM `Event`"};
        QTest::newRow("open findByPk") << "DB::OpenDoorEvent::findByPk" << Setup([] { OpenDoorEvent::findByPk(1); })
                                       << QStringList{open + " WHERE `Event`.`Id` = 1 and `Event`.`Type` in (1)"};
        // The subclass walk first finds the next id in its own table, then loads that id, here the
        // open event 1 saved by the setup.
        QTest::newRow("open findNextByPk")
            << "DB::OpenDoorEvent::findNextByPk|DB::OpenDoorEvent::findByPk" << Setup([] { OpenDoorEvent::findNextByPk(0); })
            << QStringList{"SELECT `RefEventId` FROM `OpenDoorEvent` WHERE `RefEventId` > 0 ORDER BY `RefEventId` ASC "
                           "LIMIT 1",
                           open + " WHERE `Event`.`Id` = 1 and `Event`.`Type` in (1)"};
        QTest::newRow("open getMinimumPk")
            << "DB::OpenDoorEvent::getMinimumPk" << Setup([] { OpenDoorEvent::getMinimumPk(); })
            << QStringList{"SELECT `RefEventId` FROM `OpenDoorEvent` ORDER BY `RefEventId` ASC LIMIT 1"};
        QTest::newRow("open getRecordsCount") << "DB::OpenDoorEvent::getRecordsCount"
                                              << Setup([] { OpenDoorEvent::getRecordsCount(); })
                                              << QStringList{"SELECT COUNT(*) FROM `OpenDoorEvent`"};
        QTest::newRow("open getAll") << "DB::OpenDoorEvent::getAll" << Setup([] {
            OpenDoorEvent::getAll([](std::unique_ptr<OpenDoorEvent>) {}, Order{{"DoorId", 1}, {"Id", 0}}, -1, 0);
        }) << QStringList{open + " WHERE `Event`.`Type` in (1) ORDER BY `DoorId` DESC, `Id` ASC"};
        QTest::newRow("inhibited findByPk")
            << "DB::InhibitedDoorEvent::findByPk" << Setup([] { InhibitedDoorEvent::findByPk(2); })
            << QStringList{inhibited + " WHERE `Event`.`Id` = 2 and `Event`.`Type` in (2)"};
        QTest::newRow("inhibited findNext")
            << "DB::InhibitedDoorEvent::findNext|DB::InhibitedDoorEvent::findByPk" << Setup([] { InhibitedDoorEvent::findNext(); })
            << QStringList{"SELECT `RefEventId` FROM `InhibitedDoorEvent` LIMIT 1",
                           inhibited + " WHERE `Event`.`Id` = 2 and `Event`.`Type` in (2)"};
        // This is the third event, so the subclass row gets RefEventId 3. The SQL times are ISO
        // text with a Z, unlike the JSON text.
        QTest::newRow("open insert") << "DB::OpenDoorEvent::save" << Setup([] {
            auto e = newOpen(3, OpenDoorEventReason::DoorDidNotOpen);
            e->setCreatedAt(at(1, 2, 3));
            e->setUpdatedAt(at(1, 2, 4));
            e->save();
        }) << QStringList{"INSERT INTO `Event` (`Type`, `IsRead`, `CreatedAt`, `UpdatedAt`, `IsSynced`) VALUES (1, 0, "
                          "'2026-05-06T01:02:03Z', '2026-05-06T01:02:04Z', 0)",
                          "INSERT INTO `OpenDoorEvent` (`RefEventId`, `DoorId`, `Reason`) VALUES (3, 3, 4)"};
        // A preset id is written in the root insert, and both inserts use INSERT OR IGNORE.
        QTest::newRow("inhibited insert with id, ignored")
            << "DB::InhibitedDoorEvent::save" << Setup([] {
                   auto e = newInhibited(5, false);
                   e->setId(9);
                   e->setCreatedAt(at(1, 2, 3));
                   e->setUpdatedAt(at(1, 2, 3));
                   e->save(DB::SaveType::INSERT_OR_IGNORE);
               })
            << QStringList{"INSERT OR IGNORE INTO `Event` (`Id`, `Type`, `IsRead`, `CreatedAt`, `UpdatedAt`, "
                           "`IsSynced`) VALUES (9, 2, 0, '2026-05-06T01:02:03Z', '2026-05-06T01:02:03Z', 0)",
                           "INSERT OR IGNORE INTO `InhibitedDoorEvent` (`RefEventId`, `DoorId`, `Inhibited`, "
                           "`Reason`) VALUES (9, 5, 0, 1)"};
        // Changed fields are split by table: root columns go into the Event update and subclass
        // columns into its own update. The explicit UpdatedAt is used as given.
        QTest::newRow("inhibited update") << "DB::InhibitedDoorEvent::save" << Setup([] {
            auto e = InhibitedDoorEvent::findByPk(2);
            e->setUpdatedAt(at(4, 5, 6));
            e->setIsRead(true);
            e->setDoorId(6);
            e->setInhibited(false);
            e->save();
        }) << QStringList{"UPDATE `Event` SET `IsRead` = 1 , `UpdatedAt` = '2026-05-06T04:05:06Z' WHERE `Id` = 2",
                          "UPDATE `InhibitedDoorEvent` SET `DoorId` = 6 , `Inhibited` = 0 WHERE `RefEventId` = 2"};
        QTest::newRow("inhibited remove")
            << "DB::InhibitedDoorEvent::remove(HARD)" << Setup([] { InhibitedDoorEvent::findByPk(2)->remove(); })
            << QStringList{"DELETE FROM `Event` WHERE `Id` = 2", "DELETE FROM `InhibitedDoorEvent` WHERE `RefEventId` = 2"};
        QTest::newRow("builder count") << "DB::OpenDoorEvent::QueryBuilder::count" << Setup([] {
            // An empty list renders as an empty IN ().
            DB::OpenDoorEventQueryBuilder().where_in(false, OpenDoorEvent::Field::Reason, {}).count();
        }) << QStringList{"SELECT count(*) FROM `Event` INNER JOIN `OpenDoorEvent` ON `OpenDoorEvent`.`RefEventId` = "
                          "`Event`.`Id` WHERE `Event`.`Type` in (1) and `OpenDoorEvent`.`Reason` IN ()"};
        // A default-constructed door has id 0, so the walker searches for DoorId 0.
        QTest::newRow("door walker") << "DB::Door::getAllOpenDoorEventViaDoor" << Setup([] {
            DB::Door door;
            door.getAllOpenDoorEventViaDoor([](std::unique_ptr<OpenDoorEvent>) {});
        }) << QStringList{"SELECT `RefEventId` FROM `OpenDoorEvent` WHERE `DoorId` = 0"};
    }
    void statementTexts()
    {
        QFETCH(QString, name);
        QFETCH(Setup, action);
        QFETCH(QStringList, expected);
        // Saves the open event with id 1 and the inhibited event with id 2 before capture starts,
        // so only the action's statements are seen.
        newOpen()->save();
        newInhibited()->save();
        MessageCapture capture;
        DebugCategories categories({"DB::SqlQuery::stmt"});
        action();
        // The names of the statements to show, separated by "|".
        const QStringList names = name.split('|');
        QStringList lines;
        for (const QString &line : capture.texts()) {
            // A log line reads "[name] SQL: text". The name lies between the first character and
            // the marker, and mid(at + 7) skips the seven-character marker.
            const int at = line.indexOf("] SQL: ");
            if (at > 0 && names.contains(line.mid(1, at - 1)))
                lines << line.mid(at + 7).trimmed();
        }
        // Statements logged under any other name are left out of the comparison.
        QCOMPARE(lines, expected);
    }

private:
    // Owned per test run: created in init and dropped in cleanup.
    std::unique_ptr<TestDatabase> m_db;
};

// Runs the tests without creating a GUI application object.
QTEST_GUILESS_MAIN(TestEvents)
#include "tst_events.moc"
