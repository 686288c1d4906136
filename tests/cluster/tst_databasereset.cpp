// The database reset on databases made from the schema: the emptied tables
// and the survivors, the counters, the log lines, and a failing statement
// that leaves everything as it was.

#include "cluster/syncjournal.h"
#include "db/core/settings.h"
#include "tests/cluster/syncfixture.h"
#include "tests/support/catchingtestmain.h"
#include "tests/support/logcapture.h"
#include "tests/support/testdb.h"

#include <QtTest>

using namespace SyncFixture;
namespace ModuleInfo = DatabaseSynchronization::ModuleInfo;

namespace {

// The tables reset_database must empty, in the order their DELETE lines must appear in the log.
// The three SyncJournal link tables are not listed here: survivors() expects each of them to keep
// its row.
const char *const kEmptied[] = {
    "Door", "DoorLock", "DoorAssignment", "DoorTemperature", "DoorAccessLog", "Access", "AccessCard",
    "AccessPin", "MaintenanceProfile", "MaintenanceProfileUser", "OfficeDoorAssignment",
    "DynamicDoorAssignment", "PermanentDoorAssignment", "MainJournal", "MainJournalDoor",
    "MainJournalDoorAccessLog", "MainJournalDynamicDoorAssignment", "MainJournalPermanentDoorAssignment",
    "SyncJournal",
};

// Reads the table's AUTOINCREMENT counter from sqlite_sequence as rows() renders it. The result is
// an empty string when the table has no sequence row yet, which is the state
// neverUsedTableGetsItsCounter checks before the reset.
QString counter(const QString &table)
{
    return rows(QString("SELECT seq FROM sqlite_sequence WHERE name = '%1'").arg(table));
}

// Rows in every table the reset empties or keeps, with counters beyond 1.
void fill()
{
    // Runs before the statements below, whose link rows name door 1 and the assignments 20 and 21.
    makeSampleRows();
    // The explicit ids 40, 300 and 70 push the counters of DoorTemperature, DoorAccessLog and
    // MainJournal above 1. A reset that left a counter alone would then show in counters() and in
    // the next id inserted.
    const char *const statements[] = {
        "INSERT INTO DoorTemperature (Id, PhysicalAddress, Value, `When`) VALUES (40, '/t/1', 4.5, 'x')",
        "INSERT INTO DoorAccessLog (Id, DoorId, `When`) VALUES (300, 1, 'x')",
        "INSERT INTO MainJournal (Id, CreatedAt) VALUES (70, 'x')",
        "INSERT INTO MainJournalDoor VALUES (70, 1)",
        "INSERT INTO MainJournalDoorAccessLog VALUES (70, 300)",
        "INSERT INTO MainJournalDynamicDoorAssignment VALUES (70, 20)",
        "INSERT INTO MainJournalPermanentDoorAssignment VALUES (70, 21)",
        "INSERT INTO SyncJournal VALUES (1, 33, NULL)",
        "INSERT INTO SyncJournalDoor VALUES (1, 1)",
        "INSERT INTO SyncJournalDynamicDoorAssignment VALUES (1, 20)",
        "INSERT INTO SyncJournalPermanentDoorAssignment VALUES (1, 21)",
        "INSERT INTO Event (Id, Type, CreatedAt, UpdatedAt) VALUES (5, 1, 'x', 'x')",
        "INSERT INTO CharTerminal (Id, Address) VALUES (2, 17)",
        "INSERT INTO ClusterNode (Id, DatabaseKey, CreatedAt) VALUES (1, '{k}', 'x')",
    };
    // A statement that returns no rows yields an empty string, so any other return counts as a
    // failure. The statement text itself serves as the failure message.
    for (const char *statement : statements)
        QVERIFY2(rows(statement).isEmpty(), statement);
    // LastMainJournalId is one of the things the reset must bring back to "0". The unrelated key
    // "other" must come through unchanged and is read back by survivors().
    DB::Settings::setValue("LastMainJournalId", "70");
    DB::Settings::setValue("other", "kept");
}

// Produces one pipe-joined line with the row counts of the tables the reset must leave alone,
// followed by the kept setting. After fill() each count is 1, so an untouched database reads
// "1|1|1|1|1|1|kept".
QString survivors()
{
    return rows("SELECT (SELECT COUNT(*) FROM Event), (SELECT COUNT(*) FROM CharTerminal), "
                "(SELECT COUNT(*) FROM ClusterNode), (SELECT COUNT(*) FROM SyncJournalDoor), "
                "(SELECT COUNT(*) FROM SyncJournalDynamicDoorAssignment), "
                "(SELECT COUNT(*) FROM SyncJournalPermanentDoorAssignment), "
                "(SELECT Value FROM Settings WHERE Key = 'other')");
}

} // namespace

class TestDatabaseReset : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void reset();
    void counters_data();
    void counters();
    void neverUsedTableGetsItsCounter();
    void failingDeleteChangesNothing();

private:
    TestDebugEngine m_debug;
    std::unique_ptr<TestDatabase> m_db;
};

void TestDatabaseReset::init()
{
    // Each test function gets a fresh database built from the schema, so counters and triggers
    // made by one test never reach the next.
    m_db = std::make_unique<TestDatabase>();
    QVERIFY2(m_db->isValid(), qPrintable(m_db->error()));
}

void TestDatabaseReset::cleanup()
{
    // Drops this test's database before init builds the next one.
    m_db.reset();
}

void TestDatabaseReset::reset()
{
    fill();
    // Capture starts after fill(), so only the reset's own lines are compared below.
    LogCapture log;
    // The parameters map table names to new counter values. Only DoorTemperature and DoorAccessLog
    // are given one here, so every other emptied table is expected to get no counter UPDATE line.
    QVERIFY(ModuleInfo::reset_database(QJsonObject{{"DoorTemperature", 10}, {"DoorAccessLog", 250}}));

    for (const char *table : kEmptied)
        QVERIFY2(rows(QString("SELECT COUNT(*) FROM `%1`").arg(table)) == "0", table);
    QCOMPARE(survivors(), QString("1|1|1|1|1|1|kept"));
    // The setting is written as "0", not removed, so it still holds a value after the reset.
    QCOMPARE(DB::Settings::getValue("LastMainJournalId"), QString("0"));

    // Builds the expected log: one DELETE per emptied table in kEmptied order, with a table's
    // counter UPDATE directly after its own DELETE. That makes 19 deletes and 2 updates.
    QStringList expected;
    for (const char *table : kEmptied) {
        expected << QString("[INIT] DELETE FROM `%1`").arg(table);
        if (QByteArray(table) == "DoorTemperature")
            expected << "[INIT] UPDATE sqlite_sequence SET seq = 10 WHERE name='DoorTemperature'";
        if (QByteArray(table) == "DoorAccessLog")
            expected << "[INIT] UPDATE sqlite_sequence SET seq = 250 WHERE name='DoorAccessLog'";
    }
    // Pins the count at 21, so a typo in the table names above cannot silently drop an UPDATE line
    // from the expectation.
    QCOMPARE(expected.size(), 21);
    QCOMPARE(log.matching("[INIT]"), expected);
    // Critical lines, as the locker always writes them.
    for (const LogCapture::Line &line : log.entries())
        if (line.text.startsWith("[INIT]"))
            QCOMPARE(line.type, QtCriticalMsg);

    // The next rows follow the counters.
    QVERIFY(rows("INSERT INTO DoorTemperature (PhysicalAddress, Value, `When`) VALUES ('/t/1', 1, 'x')").isEmpty());
    // DoorTemperature's counter was set to 10, so the row inserted just before gets Id 11.
    // MainJournal had no parameter and its counter is 0 after the reset, so its new row gets Id 1.
    QVERIFY(rows("INSERT INTO MainJournal (CreatedAt) VALUES ('x')").isEmpty());
    QCOMPARE(rows("SELECT Id FROM DoorTemperature"), QString("11"));
    QCOMPARE(rows("SELECT Id FROM MainJournal"), QString("1"));
}

void TestDatabaseReset::counters_data()
{
    QTest::addColumn<QString>("params");
    // A row lists the three counters after the reset, pipe-joined.
    QTest::addColumn<QString>("expected"); // DoorTemperature|DoorAccessLog|MainJournal
    QTest::newRow("both") << R"({"DoorTemperature":10,"DoorAccessLog":250})" << "10|250|0";
    // The fraction 2.5 is not taken, so DoorAccessLog stays at 0 while the whole number 3 is
    // taken. A numeric string, a member for an unknown table, null and an array each leave every
    // counter at 0.
    QTest::newRow("fraction") << R"({"DoorAccessLog":2.5,"DoorTemperature":3})" << "3|0|0";
    QTest::newRow("missing members") << R"({"Other":4})" << "0|0|0";
    QTest::newRow("strings") << R"({"DoorTemperature":"10"})" << "0|0|0";
    QTest::newRow("null params") << "null" << "0|0|0";
    QTest::newRow("array params") << "[10]" << "0|0|0";
}

void TestDatabaseReset::counters()
{
    QFETCH(QString, params);
    QFETCH(QString, expected);
    fill();
    QVERIFY(ModuleInfo::reset_database(parse(params)));
    // MainJournal never gets a parameter in any row, so its part of each expected value is 0.
    QCOMPARE(counter("DoorTemperature") + "|" + counter("DoorAccessLog") + "|" + counter("MainJournal"), expected);
}

void TestDatabaseReset::neverUsedTableGetsItsCounter()
{
    // In a fresh database DoorAccessLog has no sequence row at all. The reset must therefore
    // create one rather than only update an existing one.
    QCOMPARE(counter("DoorAccessLog"), QString());
    QVERIFY(ModuleInfo::reset_database(QJsonObject{{"DoorAccessLog", 250}}));
    QCOMPARE(counter("DoorAccessLog"), QString("250"));
    QVERIFY(rows("INSERT INTO DoorAccessLog (`When`) VALUES ('x')").isEmpty());
    // The counter was set to 250, so the next insert gets 250 + 1 = 251.
    QCOMPARE(rows("SELECT Id FROM DoorAccessLog"), QString("251"));
}

void TestDatabaseReset::failingDeleteChangesNothing()
{
    fill();
    // The trigger aborts any delete on DoorAccessLog, the fifth name in kEmptied, so the first
    // four tables have already been emptied earlier in the same pass.
    QVERIFY(rows("CREATE TRIGGER refuse BEFORE DELETE ON DoorAccessLog BEGIN SELECT RAISE(ABORT, 'no'); END")
                .isEmpty());
    // Comparing the whole dump after the failure shows that the four earlier deletions were undone
    // too, not only the failed one.
    const QString before = dump();
    LogCapture log;
    QVERIFY(!ModuleInfo::reset_database(QJsonObject{{"DoorTemperature", 10}}));
    QCOMPARE(dump(), before);
    // The setting still holds the "70" written by fill(), so a failing reset does not touch it.
    QCOMPARE(DB::Settings::getValue("LastMainJournalId"), QString("70"));
    // It stopped at the fifth table.
    QCOMPARE(log.matching("[INIT]").last(), QString("[INIT] DELETE FROM `DoorAccessLog`"));
}

BK_CATCHING_TEST_MAIN(TestDatabaseReset)
#include "tst_databasereset.moc"
