// The door access log on a real database: the journal entry of every write
// and what its listeners hear, the create checks, the JSON record, the
// assignment and door relations, and the statement texts.

#include "db/core/connection.h"
#include "db/models/door.h"
#include "db/models/dooraccesslog.h"
#include "db/models/doorassignment.h"
#include "db/models/mainjournal.h"

#include "capture.h"
#include "tablehelpers.h"
#include "tests/support/testdb.h"

#include <QSqlQuery>
#include <QtTest>

#include <functional>

using DB::DoorAccessLog;
using DB::MainJournal;
using DB::MainJournalDoorAccessLog;

namespace {

using tables::errorOf;
using tables::flags;
using tables::json;

// Runs raw SQL on the shared connection, outside the models, and reports only whether it
// succeeded. Any result rows are dropped, so it suits statements such as CREATE TRIGGER.
bool run(const QString &sql)
{
    QSqlQuery query(DB::Internal::g_connection.database);
    return query.exec(sql);
}

// Counts rows with raw SQL and returns -1 when the query fails or yields no row. The table name is
// appended unquoted, so it must be a plain identifier.
long long count(const QString &table)
{
    QSqlQuery query(DB::Internal::g_connection.database);
    if (!query.exec("SELECT COUNT(*) FROM " + table) || !query.next())
        return -1;
    return query.value(0).toLongLong();
}

// Every time in these tests falls on the same fixed day in UTC, so times compare by clock alone.
// The millisecond argument defaults to 0.
QDateTime at(int h, int m, int s, int ms = 0)
{
    return QDateTime(QDate(2026, 5, 6), QTime(h, m, s, ms), Qt::UTC);
}

// All four NOT NULL fields are set here: door 3 by default, noon, requested, not opened. A save
// therefore passes the create checks, while DoorTemperature and DoorAssignmentId stay unset and
// are written as NULL.
std::unique_ptr<DoorAccessLog> newLog(int doorId = 3)
{
    auto l = DoorAccessLog::create();
    l->setDoorId(doorId);
    l->setWhen(at(12, 0, 0));
    l->setWasRequested(true);
    l->setDidOpen(false);
    return l;
}

// The journal entries as "<entry>:<row>", in entry order.
QStringList journal()
{
    // Reads every link row ordered by RefMainJournalId ascending, with limit -1 and offset 0.
    // After one save and one update of row 1 it yields "1:1", "2:1".
    QStringList out;
    MainJournalDoorAccessLog::getAll(
        [&](std::unique_ptr<MainJournalDoorAccessLog> l) {
            out << QString("%1:%2").arg(l->getRefMainJournalId()).arg(l->getRefDoorAccessLogId());
        },
        std::vector<DB::OrderByField>{{"RefMainJournalId", 0}}, -1, 0);
    return out;
}

// Filled by the two after-commit callbacks from initTestCase and cleared in init. Each entry is
// "journal:<id>:<flags>" or "log:<id>:<flags>", where the flags are letters such as "c", "u" or
// "r".
QStringList g_commits;

using Action = std::function<void(DoorAccessLog &)>;

} // namespace

// Both function types must be metatypes before QTest::addColumn can hold them as test data.
Q_DECLARE_METATYPE(Action)
Q_DECLARE_METATYPE(std::function<void()>)

class TestDoorAccessLog : public QObject
{
    Q_OBJECT

private slots:
    // The callbacks are registered once for the whole run and never removed. They keep writing
    // into g_commits across every fresh database.
    void initTestCase()
    {
        MainJournal::add_callback_after_commit([](const MainJournal::CommitCallbackInfo &i) {
            g_commits << QString("journal:%1:%2").arg(i.Id).arg(flags(i.created, i.updated, i.removed));
        });
        DoorAccessLog::add_callback_after_commit([](const DoorAccessLog::CommitCallbackInfo &i) {
            g_commits << QString("log:%1:%2").arg(i.Id).arg(flags(i.created, i.updated, i.removed));
        });
    }
    // A new database for each test makes every id start at 1, which the hard-coded ids below rely
    // on.
    void init()
    {
        m_db = std::make_unique<TestDatabase>();
        QVERIFY2(m_db->isValid(), qPrintable(m_db->error()));
        g_commits.clear();
    }
    // Dropping the database here means the next init starts from empty tables.
    void cleanup() { m_db.reset(); }

    // ------------------------------------------------------------ journal

    void everyWriteIsJournaled()
    {
        // The first save inserts log 1 and journal entry 1, linked as "1:1".
        auto l = newLog();
        l->save();
        QCOMPARE(journal(), QStringList{"1:1"});
        g_commits.sort(); // records of two classes come in type order
        // Journal entries report no flag letters. The log reports "c" for a create.
        QCOMPARE(g_commits, QStringList({"journal:1:", "log:1:c"}));

        g_commits.clear();
        l->setDidOpen(true);
        l->save();
        // The update adds journal entry 2, linked to the same row 1.
        QCOMPARE(journal(), QStringList({"1:1", "2:1"}));
        g_commits.sort();
        QCOMPARE(g_commits, QStringList({"journal:2:", "log:1:u"}));

        // A clean save writes nothing.
        g_commits.clear();
        l->save();
        // The count stays at 2, so the clean save added no journal entry either.
        QCOMPARE(MainJournal::getRecordsCount(), 2LL);
        QVERIFY(g_commits.isEmpty());

        // The removal is journaled but not announced.
        l->remove();
        // The removal still adds entry 3, linked to the removed row 1.
        QCOMPARE(journal(), QStringList({"1:1", "2:1", "3:1"}));
        QCOMPARE(g_commits, QStringList{"log:1:r"});
        // The maximum id equals the count, so no entry was skipped.
        QCOMPARE(MainJournal::getMaximumId(), 3LL);
        QVERIFY(!DoorAccessLog::findByPk(1));
        // The entry's time keeps its milliseconds; the journal reads whole seconds.
        QCOMPARE(MainJournal::findByPk(3LL)->getCreatedAt().time().msec(), 0);
    }

    void nothingIsJournaledInsideSync()
    {
        {
            // Until the closing brace, writes are left out of the journal, but the log's own
            // callbacks still fire.
            DB::DBSync sync(true);
            auto l = newLog();
            l->save();
            l->setDoorId(4);
            l->save();
            l->remove();
        }
        QCOMPARE(MainJournal::getRecordsCount(), 0LL);
        QCOMPARE(MainJournalDoorAccessLog::getRecordsCount(), 0LL);
        // No sort is needed because only log entries appear. They keep the order create, update,
        // remove.
        QCOMPARE(g_commits, QStringList({"log:1:c", "log:1:u", "log:1:r"}));
    }

    void entriesOfAnOuterTransaction()
    {
        {
            DB::Transaction outer("outer");
            newLog(1)->save();
            newLog(2)->save();
            QVERIFY(g_commits.isEmpty());
            outer.commit();
        }
        // After commit, each save has its own journal entry: entry 1 links log 1, entry 2 links
        // log 2.
        QCOMPARE(g_commits.filter("journal"), QStringList({"journal:1:", "journal:2:"}));
        QCOMPARE(journal(), QStringList({"1:1", "2:2"}));
        g_commits.clear();
        {
            // This transaction is destroyed without commit. The third log and its journal entry
            // are rolled back, and no callback runs.
            DB::Transaction outer("outer");
            newLog(3)->save();
        }
        QVERIFY(g_commits.isEmpty());
        QCOMPARE(DoorAccessLog::getRecordsCount(), 2LL);
        QCOMPARE(MainJournal::getRecordsCount(), 2LL);
    }

    // A failing journal insert takes the write with it, on every path; its
    // log line shows the statement as prepared.
    void failedJournalInsertLeavesNothing_data()
    {
        // The table column names where the refusing trigger goes. The statement column is the text
        // expected in the log line.
        QTest::addColumn<QString>("table");
        QTest::addColumn<Action>("action");
        QTest::addColumn<QString>("statement");
        const Action create = [](DoorAccessLog &l) { l.save(); };
        const Action update = [](DoorAccessLog &l) {
            l.setDidOpen(true);
            l.save();
        };
        const Action remove = [](DoorAccessLog &l) { l.remove(); };
        // The placeholder differs by path: ":CreatedAt" on create, but ":createdAt" on update and
        // remove. Each row therefore pins the exact prepared text.
        const QString entry = "INSERT INTO MainJournal (CreatedAt) VALUES (%1)";
        const QString link = "INSERT INTO MainJournalDoorAccessLog (`RefMainJournalId`, `RefDoorAccessLogId`) VALUES "
                             "(:RefMainJournalId, :RefDoorAccessLogId)";
        QTest::newRow("create, entry") << "MainJournal" << create << entry.arg(":CreatedAt");
        QTest::newRow("create, link") << "MainJournalDoorAccessLog" << create << link;
        QTest::newRow("update, entry") << "MainJournal" << update << entry.arg(":createdAt");
        QTest::newRow("update, link") << "MainJournalDoorAccessLog" << update << link;
        QTest::newRow("remove, entry") << "MainJournal" << remove << entry.arg(":createdAt");
        QTest::newRow("remove, link") << "MainJournalDoorAccessLog" << remove << link;
    }
    void failedJournalInsertLeavesNothing()
    {
        QFETCH(QString, table);
        QFETCH(Action, action);
        QFETCH(QString, statement);
        // Create rows are recognised by their data tag, since they skip the initial save.
        const bool create = QString(QTest::currentDataTag()).startsWith("create");
        std::unique_ptr<DoorAccessLog> l = newLog();
        // Update and remove rows start from row 1 saved and reloaded, so the action works on a
        // persisted, clean object.
        if (!create) {
            l->save();
            l = DoorAccessLog::findByPk(1);
        }
        // The baseline is 0 entries for create rows and 1 otherwise. Both journal tables must end
        // at this value.
        const long long entries = MainJournal::getRecordsCount();
        // SQLite's RAISE(ABORT) fails every insert into the chosen table with the text 'refused'.
        QVERIFY(run(QString("CREATE TRIGGER refuse BEFORE INSERT ON %1 BEGIN SELECT RAISE(ABORT, 'refused'); END")
                        .arg(table)));
        g_commits.clear();
        MessageCapture capture;
        const QString error = errorOf([&] { action(*l); });
        QVERIFY2(error.contains("refused"), qPrintable(error));
        // The captured output must hold the statement as prepared, in quotes after "SQL: ".
        QVERIFY2(!capture.texts().filter("SQL: \"" + statement + "\"").isEmpty(), qPrintable(capture.texts().join('\n')));
        QVERIFY(g_commits.isEmpty());
        QCOMPARE(MainJournal::getRecordsCount(), entries);
        // Each entry here has exactly one link, so the link count is compared with the same
        // baseline.
        QCOMPARE(MainJournalDoorAccessLog::getRecordsCount(), entries);
        if (create) {
            QCOMPARE(DoorAccessLog::getRecordsCount(), 0LL);
            QVERIFY(l->dirtyDoorId()); // still new, with its bits
            // The object is still not persisted, so remove() refuses it.
            QCOMPARE(errorOf([&] { l->remove(); }), QString("DB::Object have not been persisted so it can not be deleted"));
        } else {
            auto stored = DoorAccessLog::findByPk(1);
            QVERIFY(stored);
            // For the update row, DidOpen is still false. For the remove row, the row still
            // exists.
            QCOMPARE(stored->getDidOpen(), false);
        }
    }

    // ------------------------------------------------------------ create checks

    void createChecks_data()
    {
        QTest::addColumn<QStringList>("set");
        QTest::addColumn<QString>("missing");
        // With nothing set, DoorId is reported: it comes first among the four required fields.
        QTest::newRow("nothing") << QStringList{} << "DoorId";
        QTest::newRow("no door") << QStringList{"When", "WasRequested", "DidOpen"} << "DoorId";
        QTest::newRow("no time") << QStringList{"DoorId", "WasRequested", "DidOpen"} << "When";
        QTest::newRow("no request flag") << QStringList{"DoorId", "When", "DidOpen"} << "WasRequested";
        QTest::newRow("no open flag") << QStringList{"DoorId", "When", "WasRequested"} << "DidOpen";
        // Zero and false count as values. Only fields never set fail the check.
        QTest::newRow("door 0, both false") << QStringList{"DoorId", "When", "WasRequested", "DidOpen"} << "";
    }
    void createChecks()
    {
        QFETCH(QStringList, set);
        QFETCH(QString, missing);
        auto l = DoorAccessLog::create();
        // Only zero or false values are used, to show that the check looks at whether a field was
        // set, not at its value.
        if (set.contains("DoorId"))
            l->setDoorId(0);
        if (set.contains("When"))
            l->setWhen(at(1, 2, 3));
        if (set.contains("WasRequested"))
            l->setWasRequested(false);
        if (set.contains("DidOpen"))
            l->setDidOpen(false);
        MessageCapture capture;
        QString column;
        QString error;
        // Only NotNullValidationError is caught. Any other exception fails the test.
        try {
            l->save();
        } catch (const DB::NotNullValidationError &failure) {
            error = failure.what();
            column = QString::fromStdString(failure.column);
        }
        if (missing.isEmpty()) {
            QVERIFY(error.isEmpty());
            QCOMPARE(DoorAccessLog::findByPk(1)->getDoorId(), 0);
            return;
        }
        // The message names the class, not the column. The column comes separately in
        // failure.column.
        QCOMPARE(error, QString("The field 'DoorAccessLog' can not be null"));
        QCOMPARE(column, missing);
        QVERIFY(capture.has("[DB::DoorAccessLog::save] Missing field value for " + missing));
        // Neither the log table nor the journal received a row.
        QCOMPARE(count("DoorAccessLog") + count("MainJournal"), 0LL);
        // The failed save keeps the dirty bits of the fields that were set.
        QCOMPARE(l->dirtyWhen(), set.contains("When"));
    }

    // ------------------------------------------------------------ columns and JSON

    void jsonRecord()
    {
        auto l = DoorAccessLog::create();
        // An explicit id is kept on insert, so the row is found again under 7.
        l->setId(7);
        l->setDoorId(3);
        // 14:00:00.789 at +2 h is stored as 12:00:00 UTC: the offset is folded in and the
        // milliseconds dropped.
        l->setWhen(QDateTime(QDate(2026, 5, 6), QTime(14, 0, 0, 789), Qt::OffsetFromUTC, 7200));
        l->setWasRequested(true);
        l->setDidOpen(true);
        l->setDoorAssignmentId(12);
        l->save();
        auto stored = DoorAccessLog::findByPk(7);
        QCOMPARE(stored->getWhen(), at(12, 0, 0));
        QCOMPARE(stored->getWhen().timeSpec(), Qt::UTC);
        // "When" is text in "yyyy-MM-dd HH:mm:ss" form, and the unset temperature appears as JSON
        // null.
        QCOMPARE(stored->getPropertiesAsJson(), (QJsonObject{{"Id", 7},
                                                             {"DoorId", 3},
                                                             {"When", "2026-05-06 12:00:00"},
                                                             {"WasRequested", true},
                                                             {"DidOpen", true},
                                                             {"DoorTemperature", QJsonValue::Null},
                                                             {"DoorAssignmentId", 12}}));
        // The row's key serialises as an array holding one object.
        QCOMPARE(json(stored->getPkAsJson()), QString(R"([{"Id":7}])"));
        QCOMPARE(json(stored->getDoorAssignmentPkAsJson()), QString(R"([{"Id":12}])"));

        // The record back onto a new row, then the optional columns cleared.
        auto copy = DoorAccessLog::create();
        QJsonObject record = stored->getPropertiesAsJson();
        // Id is removed so the copy is inserted as a new row rather than reusing 7.
        record.remove("Id");
        record.insert("DoorTemperature", 4.5);
        copy->setPropertiesFromJson(record);
        QCOMPARE(copy->getDoorTemperature(), DB::optional<float>(4.5f));
        QCOMPARE(copy->getDoorAssignmentId(), DB::optional<int>(12));
        // JSON null clears both optional columns.
        copy->setDoorTemperatureFromJson(QJsonValue::Null);
        copy->setDoorAssignmentPkFromJson(QJsonValue::Null);
        QVERIFY(!copy->getDoorTemperature());
        QVERIFY(!copy->getDoorAssignmentPk());
        QCOMPARE(json(copy->getDoorAssignmentPkAsJson()), QString("[null]"));
        // The copy gets id 8, the next after 7.
        copy->save();
        QCOMPARE(DoorAccessLog::findByPk(8)->getPropertiesAsJson().value("DoorAssignmentId"), QJsonValue(QJsonValue::Null));
        // A key object without "Id" names assignment 0.
        copy->setDoorAssignmentPkFromJson(QJsonObject{});
        QCOMPARE(copy->getDoorAssignmentId(), DB::optional<int>(0));
        // A key struct sets the same column as the id setter, and an empty key clears it.
        copy->setDoorAssignmentPk(DB::DoorAssignmentPk{5});
        QCOMPARE(copy->getDoorAssignmentId(), DB::optional<int>(5));
        copy->setDoorAssignmentPk({});
        QVERIFY(!copy->getDoorAssignmentId());
        QCOMPARE(errorOf([&] { copy->setWhen(QDateTime()); }),
                 QString("Tried to set NULL in the field 'When' from 'DB::DoorAccessLog' in a NOT NULL field"));
        // No coercion is applied: the text "5" is refused as numeric, and the number 1 is refused
        // as boolean.
        QCOMPARE(errorOf([&] { copy->setDoorAssignmentIdFromJson("5"); }), QString("could not decode value as numeric"));
        QCOMPARE(errorOf([&] { copy->setDidOpenFromJson(1); }), QString("could not decode value as boolean"));
    }

    // ------------------------------------------------------------ relations

    void assignmentRelation()
    {
        // The assignment gets id 1 and is the only one in this database.
        auto a = DB::PermanentDoorAssignment::create();
        a->setDoorId(3);
        a->setUserId(5);
        a->save();
        auto withAssignment = newLog();
        withAssignment->setDoorAssignmentId(a->getId());
        withAssignment->save();
        auto without = newLog();
        without->save();

        {
            // A log with no assignment id gives no assignment, even with flag 1, and sends no
            // statement: the captured statement lines stay empty.
            MessageCapture capture;
            DebugCategories categories({"DB::SqlQuery::stmt"});
            QVERIFY(!without->getDoorAssignment(DB::Flags(1)));
            QVERIFY(!without->getDoorAssignmentPk());
            QVERIFY(capture.lines.empty());
        }
        // The relation loads the concrete class, not the base.
        QVERIFY(dynamic_cast<DB::PermanentDoorAssignment *>(withAssignment->getDoorAssignment().get()));
        QStringList seen;
        // The walker from the assignment finds only log 1. Log 2 has no assignment.
        a->getAllDoorAccessLogViaDoorAssignment([&](std::unique_ptr<DoorAccessLog> l) { seen << QString::number(l->getId()); });
        QCOMPARE(seen, QStringList{"1"});
        QCOMPARE(DoorAccessLog::getAllViaDoorAssignmentAssociation(a->getId()).next()->getId(), 1);

        // A soft-deleted assignment is found with flag 1 only.
        a->remove();
        // With default flags, the soft-deleted assignment is not found.
        QVERIFY(!withAssignment->getDoorAssignment());
        QCOMPARE(withAssignment->getDoorAssignment(DB::Flags(1))->getId(), a->getId());
        // Removed for good, it leaves the row with the old id.
        a->remove(DB::RemoveMode::HARD);
        QVERIFY(!withAssignment->getDoorAssignment(DB::Flags(1)));
        // The log still holds the old assignment id. Removing the assignment neither clears nor
        // deletes the row.
        QCOMPARE(DoorAccessLog::findByPk(1)->getDoorAssignmentId(), DB::optional<int>(a->getId()));
    }

    void doorRemovalLeavesRows()
    {
        // A door needs its number, type, temperature and size set before it can be saved.
        auto door = DB::Door::create();
        door->setNumber("1");
        door->setType(DB::DoorType::Internal);
        door->setTemperature(DB::TemperatureType::Ambient);
        door->setSize(DB::DoorSize::Small);
        door->save();
        // These become logs 1 and 2, both on the new door.
        newLog(door->getId())->save();
        newLog(door->getId())->save();
        QCOMPARE(DoorAccessLog::findByPk(1)->getDoor()->getId(), door->getId());
        QStringList seen;
        door->getAllDoorAccessLogViaDoor([&](std::unique_ptr<DoorAccessLog> l) { seen << QString::number(l->getId()); });
        QCOMPARE(seen, QStringList({"1", "2"}));
        door->remove();
        // Removing the door deletes neither log.
        QCOMPARE(DoorAccessLog::getRecordsCount(), 2LL);
        QVERIFY(!DoorAccessLog::findByPk(2)->getDoor());
        // Lookup by the door id still reaches the rows. next() returns the first, log 1.
        QCOMPARE(DoorAccessLog::getAllViaDoorAssociation(door->getId()).next()->getId(), 1);
    }

    // ------------------------------------------------------------ statement texts

    void statementTexts_data()
    {
        using Run = std::function<void()>;
        QTest::addColumn<QString>("name");
        QTest::addColumn<Run>("action");
        QTest::addColumn<QStringList>("expected");
        // All seven columns, in their declared order, qualified by the table name.
        const QString cols = "SELECT `DoorAccessLog`.`Id`, `DoorAccessLog`.`DoorId`, `DoorAccessLog`.`When`, "
                             "`DoorAccessLog`.`WasRequested`, `DoorAccessLog`.`DidOpen`, "
                             "`DoorAccessLog`.`DoorTemperature`, `DoorAccessLog`.`DoorAssignmentId` FROM "
                             "`DoorAccessLog`";
        // Only a prefix up to the opening quote is given, because the time varies. statementTexts
        // cuts the logged line to this length.
        const QString journalEntry = "INSERT INTO MainJournal (CreatedAt) VALUES ('";
        const QString link = "INSERT INTO MainJournalDoorAccessLog (`RefMainJournalId`, `RefDoorAccessLogId`) VALUES ";
        // Logged texts show bound values inline, such as the 1 here.
        QTest::newRow("findByPk") << "DB::DoorAccessLog::findByPk" << Run([] { DoorAccessLog::findByPk(1); })
                                  << QStringList{cols + " WHERE `DoorAccessLog`.`Id` = 1"};
        QTest::newRow("findNextByPk")
            << "DB::DoorAccessLog::findNextByPk" << Run([] { DoorAccessLog::findNextByPk(0); })
            << QStringList{"SELECT `Id` FROM `DoorAccessLog` WHERE `Id` > 0 ORDER BY `Id` ASC LIMIT 1"};
        QTest::newRow("getMinimumPk") << "DB::DoorAccessLog::getMinimumPk" << Run([] { DoorAccessLog::getMinimumPk(); })
                                      << QStringList{"SELECT `Id` FROM `DoorAccessLog` ORDER BY `Id` ASC LIMIT 1"};
        // Direction 1 gives DESC and 0 gives ASC. A limit of 3 with offset 2 becomes LIMIT 3
        // OFFSET 2, after a WHERE 1=1.
        QTest::newRow("getAll") << "DB::DoorAccessLog::getAll" << Run([] {
            DoorAccessLog::getAll([](std::unique_ptr<DoorAccessLog>) {},
                                  std::vector<DB::OrderByField>{{"When", 1}, {"DoorAssignmentId", 0}}, 3, 2);
        }) << QStringList{cols + " WHERE 1=1 ORDER BY `When` DESC, `DoorAssignmentId` ASC LIMIT 3 OFFSET 2"};
        QTest::newRow("getRecordsCount") << "DB::DoorAccessLog::getRecordsCount"
                                         << Run([] { DoorAccessLog::getRecordsCount(); })
                                         << QStringList{"SELECT COUNT(*) FROM `DoorAccessLog`"};
        // Conditions are joined with lowercase "and". The date-time is written as ISO text ending
        // in Z.
        QTest::newRow("builder") << "DB::DoorAccessLog::QueryBuilder::count" << Run([] {
            DB::DoorAccessLogQueryBuilder()
                .where_is_null(false, DoorAccessLog::Field::DoorTemperature)
                .where_less_than(DoorAccessLog::Field::When, at(13, 0, 0))
                .count();
        }) << QStringList{"SELECT count(*) FROM `DoorAccessLog` WHERE `DoorAccessLog`.`DoorTemperature` IS NULL and "
                          "`DoorAccessLog`.`When` < '2026-05-06T13:00:00Z'"};
        // Ids are 2 because statementTexts saves log 1, with journal entry 1, first. Unset
        // optionals appear as NULL and the booleans as 1 and 0.
        QTest::newRow("create") << "DB::DoorAccessLog::save" << Run([] { newLog(4)->save(); })
                                << QStringList{"INSERT INTO `DoorAccessLog` (`DoorId`, `When`, `WasRequested`, "
                                               "`DidOpen`, `DoorTemperature`, `DoorAssignmentId`) VALUES (4, "
                                               "'2026-05-06T12:00:00Z', 1, 0, NULL, NULL)",
                                               journalEntry, link + "(2, 2)"};
        // An explicit id appears in the column list. The float is printed with six decimals,
        // -2.500000, and the link pairs entry 2 with row 9.
        QTest::newRow("create with id, ignored") << "DB::DoorAccessLog::save" << Run([] {
            auto l = newLog(4);
            l->setId(9);
            l->setDoorTemperature(-2.5f);
            l->setDoorAssignmentId(6);
            l->save(DB::SaveType::INSERT_OR_IGNORE);
        }) << QStringList{"INSERT OR IGNORE INTO `DoorAccessLog` (`Id`, `DoorId`, `When`, `WasRequested`, `DidOpen`, "
                          "`DoorTemperature`, `DoorAssignmentId`) VALUES (9, 4, '2026-05-06T12:00:00Z', 1, 0, -2.500000, 6)",
                          journalEntry, link + "(2, 9)"};
        // DoorAssignmentId is already null on row 1, so clearing it changes nothing and is left
        // out of SET. Only DidOpen and DoorTemperature are written.
        QTest::newRow("update") << "DB::DoorAccessLog::save" << Run([] {
            auto l = DoorAccessLog::findByPk(1);
            l->setDidOpen(true);
            l->setDoorAssignmentId(DB::optional<int>());
            l->setDoorTemperature(1.5f);
            l->save();
        }) << QStringList{"UPDATE `DoorAccessLog` SET `DidOpen` = 1 , `DoorTemperature` = 1.500000 WHERE `Id` = 1",
                          journalEntry, link + "(2, 1)"};
        // A remove with no argument is logged under the tag "remove(HARD)" and issues a DELETE.
        QTest::newRow("remove") << "DB::DoorAccessLog::remove(HARD)" << Run([] { DoorAccessLog::findByPk(1)->remove(); })
                                << QStringList{"DELETE FROM `DoorAccessLog` WHERE `Id` = 1", journalEntry,
                                               link + "(2, 1)"};
    }
    void statementTexts()
    {
        using Run = std::function<void()>;
        QFETCH(QString, name);
        QFETCH(Run, action);
        QFETCH(QStringList, expected);
        // Row 1 and journal entry 1 exist before the action, so the expected texts refer to id 2
        // for new rows.
        newLog()->save();
        MessageCapture capture;
        DebugCategories categories({"DB::SqlQuery::stmt"});
        action();
        QStringList lines;
        // The prefix is "[", then the name, then "] SQL: ", which is name.size() + 8 characters.
        // For a 27-character name the text starts at index 35.
        for (const QString &line : capture.starting("[" + name + "] SQL: "))
            lines << line.mid(name.size() + 8).trimmed();
        // The journal entry's time is the save's own: compare up to it.
        for (int i = 0; i < lines.size() && i < expected.size(); ++i) {
            // Only expected entries ending in "('" are prefixes. Their logged line is cut to the
            // same length, so the time is not compared.
            if (expected[i].endsWith("('"))
                lines[i] = lines[i].left(expected[i].size());
        }
        // Equality also checks the number of statements and their order.
        QCOMPARE(lines, expected);
    }

private:
    std::unique_ptr<TestDatabase> m_db;
};

// Runs the test class without a GUI application.
QTEST_GUILESS_MAIN(TestDoorAccessLog)
#include "tst_dooraccesslog.moc"
