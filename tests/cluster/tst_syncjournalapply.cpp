// The downstream journal apply called directly on databases made from the
// schema: the stored position, the records of the eight arrays, the merge
// rules of door assignments with their echo, the creation methods and the
// failure log line.

#include "cluster/syncjournal.h"
#include "db/core/entity.h"
#include "tests/cluster/syncfixture.h"
#include "tests/support/catchingtestmain.h"
#include "tests/support/logcapture.h"
#include "tests/support/testdb.h"

#include <QtTest>

using namespace SyncFixture;
namespace SJ = DatabaseSynchronization::SyncJournal;

namespace {

// Fixed time returned by the entity clock set in init(); a row saved during a test takes it, as
// the merge rows' expected UpdatedAt shows.
const QDateTime kNow(QDate(2026, 12, 14), QTime(12, 0, 0), Qt::UTC);

// "<result json>", "error:<code>:<message>" or "throw:<what>".
QString applyText(const QJsonValue &params)
{
    // Turns every outcome into one string, so a data row can expect a result, an error answer or
    // an exception alike, e.g. a lower id gives "error:-1:Rollback detected…".
    try {
        const SJ::Answer answer = SJ::apply_journal_entry(params);
        if (answer.isError)
            return QString("error:%1:%2").arg(answer.code).arg(answer.message);
        return json(answer.result);
    } catch (const std::exception &e) {
        return QString("throw:") + e.what();
    }
}

// The stored position as text, empty when there is no SyncJournal row.
QString storedPosition()
{
    return rows("SELECT LastJournalId FROM SyncJournal WHERE Id = 1");
}

// The six columns the merge rules decide, taken from the base row and its office row for one
// assignment id.
const char kAssignmentColumns[] =
    "SELECT d.UpdatedAt, d.IsDeleted, d.DeletedAt, o.Expired, o.ExpiredReason, o.ExpiredAt "
    "FROM DoorAssignment d JOIN OfficeDoorAssignment o ON o.RefDoorAssignmentId = d.Id WHERE d.Id = %1";

} // namespace

// Each test works on a fresh database filled by makeSampleRows(), with the entity clock fixed;
// cleanup() restores both.
class TestSyncJournalApply : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void position_data();
    void position();
    void setPosition_data();
    void setPosition();
    void records_data();
    void records();
    void merge_data();
    void merge();
    void localWinRowsShareOneEcho();
    void rowNamedTwiceIsRecordedOnce();
    void repeatGivesTheFirstAnswer();
    void creation_data();
    void creation();
    void refusedRecordIsLoggedWithoutSecrets();
    void unknownMembersAreNamed_data();
    void unknownMembersAreNamed();

private:
    TestDebugEngine m_debug;
    std::unique_ptr<TestDatabase> m_db;
};

void TestSyncJournalApply::init()
{
    m_db = std::make_unique<TestDatabase>();
    QVERIFY2(m_db->isValid(), qPrintable(m_db->error()));
    // Every save now reads the fixed time, so the expected UpdatedAt values are exact.
    DB::Internal::Entity::setClock([] { return kNow; });
    makeSampleRows();
}

void TestSyncJournalApply::cleanup()
{
    // An empty function gives the clock back before the database goes.
    DB::Internal::Entity::setClock({});
    m_db.reset();
}

void TestSyncJournalApply::position_data()
{
    // Any other value is set as the position before the apply.
    QTest::addColumn<int>("stored"); // -2: no SyncJournal row
    QTest::addColumn<QString>("params");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("after"); // the stored position afterwards, "" without a row
    QTest::addColumn<bool>("unchanged");
    // The answer rebuilt from the local-win row the test records.
    const QString kLocalWin = R"({"DynamicDoorAssignment":[{"Id":20}]})";

    // With no row the position reads -1, so id 10 is ahead, applies and makes the row.
    QTest::newRow("first entry") << -2 << R"({"id":10})" << "{}" << "10" << false;
    QTest::newRow("higher") << 10 << R"({"id":11,"other":[1]})" << "{}" << "11" << false;
    // Equal to the stored id: the answer is rebuilt from the recorded local-win row and nothing
    // changes.
    QTest::newRow("repeat") << 10 << R"({"id":10})" << kLocalWin << "10" << true;
    // A lower id is an error answer, not an exception, and leaves everything as it was.
    QTest::newRow("lower") << 10 << R"({"id":9})"
                           << "error:-1:Rollback detected. Received journal_id is lower than last one." << "10" << true;
    // Without a row the position reads -1, so -1 is a repeat, while 0 is ahead of it and applies.
    QTest::newRow("-1 without a row is a repeat") << -2 << R"({"id":-1})" << kLocalWin << "" << true;
    QTest::newRow("0 without a row applies") << -2 << R"({"id":0})" << "{}" << "0" << false;
    // A real with no fraction is accepted as the whole number.
    QTest::newRow("whole number as real") << 5 << R"({"id":6.0})" << "{}" << "6" << false;

    // Ids are checked against the int range: 2147483648 is one above its top and -2147483649 one
    // below its bottom.
    const QString refused = "throw:journal id must be a whole number between -2147483648 and 2147483647";
    QTest::newRow("fraction") << 5 << R"({"id":5.5})" << refused << "5" << true;
    QTest::newRow("2^31") << -2 << R"({"id":2147483648})" << refused << "" << true;
    QTest::newRow("below int") << -2 << R"({"id":-2147483649})" << refused << "" << true;
    // A numeric string is refused, not read as a number.
    QTest::newRow("id a string") << -2 << R"({"id":"7"})"
                                 << "throw:could not decode entry 'id' in object as double" << "" << true;
    QTest::newRow("id missing") << -2 << R"({"Door":[]})" << "throw:unknown entry 'id' in object" << "" << true;
    QTest::newRow("params no object") << -2 << R"([1])" << "throw:could not decode value as object" << "" << true;
    // Each refusal keeps the previous position, here 3.
    QTest::newRow("table no array") << 3 << R"({"id":4,"Door":{}})"
                                    << "throw:could not decode entry 'Door' in object as array" << "3" << true;
}

void TestSyncJournalApply::position()
{
    QFETCH(int, stored);
    QFETCH(QString, params);
    QFETCH(QString, answer);
    QFETCH(QString, after);
    QFETCH(bool, unchanged);
    // -2 leaves the database without a SyncJournal row.
    if (stored != -2)
        SJ::set_sync_journal_id(stored);
    // A local-win row of the stored entry, which a new position forgets.
    QVERIFY(rows("INSERT INTO SyncJournalDynamicDoorAssignment VALUES (1, 20)").isEmpty());
    // A snapshot of the whole database; a row marked unchanged must give the same snapshot after
    // the apply.
    const QString before = dump();
    // No row reads as -1.
    QCOMPARE(SJ::get_sync_journal_id(), stored == -2 ? -1LL : stored);

    QCOMPARE(applyText(parse(params)), answer);
    QCOMPARE(storedPosition(), after);
    if (unchanged) {
        QCOMPARE(dump(), before);
    } else {
        // A new position empties the local-win rows and sets SyncedAt.
        QCOMPARE(rows("SELECT COUNT(*) FROM SyncJournalDynamicDoorAssignment"), QString("0"));
        QCOMPARE(rows("SELECT SyncedAt IS NOT NULL FROM SyncJournal"), QString("1"));
        // No record, no echo.
        QCOMPARE(rows("SELECT COUNT(*) FROM MainJournal"), QString("0"));
    }
}

void TestSyncJournalApply::setPosition_data()
{
    QTest::addColumn<QString>("params");
    // Numbers within int are stored even when lower than the current position.
    QTest::addColumn<QString>("stored"); // empty: refused
    QTest::newRow("number") << "7" << "7";
    QTest::newRow("lower than before") << "-5" << "-5";
    QTest::newRow("int's lowest") << "-2147483648" << "-2147483648";
    // None of these may move the position: read as 0 it would make the
    // manager node resend its whole journal.
    QTest::newRow("string") << R"("abc")" << "";
    QTest::newRow("numeric string") << R"("7")" << "";
    QTest::newRow("null") << "null" << "";
    QTest::newRow("object") << R"({"id":7})" << "";
    QTest::newRow("fraction") << "5.5" << "";
    // 2^32, beyond int.
    QTest::newRow("beyond int") << "4294967296" << "";
    QTest::newRow("1e30") << "1e30" << "";
}

void TestSyncJournalApply::setPosition()
{
    QFETCH(QString, params);
    QFETCH(QString, stored);
    // Position 20 with one link row in each of two tables, which a successful set clears.
    SJ::set_sync_journal_id(20);
    QVERIFY(rows("INSERT INTO SyncJournalDoor VALUES (1, 1)").isEmpty());
    QVERIFY(rows("INSERT INTO SyncJournalPermanentDoorAssignment VALUES (1, 21)").isEmpty());
    const QString before = dump();
    if (stored.isEmpty()) {
        // A refusal throws std::invalid_argument and leaves the row, both links and the position.
        QVERIFY_EXCEPTION_THROWN(SJ::set_sync_journal_id(parse(params)), std::invalid_argument);
        QCOMPARE(dump(), before);
        QCOMPARE(SJ::get_sync_journal_id(), 20);
        return;
    }
    SJ::set_sync_journal_id(parse(params));
    QCOMPARE(storedPosition(), stored);
    // A stored position drops the link rows of every table.
    QCOMPARE(rows("SELECT (SELECT COUNT(*) FROM SyncJournalDoor) + (SELECT COUNT(*) FROM SyncJournalPermanentDoorAssignment)"),
             QString("0"));
    QCOMPARE(SJ::get_sync_journal_id(), stored.toLongLong());
}

void TestSyncJournalApply::records_data()
{
    // Every entry gets id 1, ahead of the -1 of a database with no stored position.
    QTest::addColumn<QString>("entry"); // the arrays of an entry with id 1
    QTest::addColumn<QString>("check"); // a query
    QTest::addColumn<QString>("expected"); // its rows, or the error

    // The text values of Type, Temperature and Size are stored as numbers.
    QTest::newRow("door created with its key")
        << R"("Door":[{"Id":7,"Number":"7","Type":"External","Temperature":"Cold","Size":"Big"}])"
        << "SELECT Id, Number, Type, Temperature, Size FROM Door WHERE Id = 7" << "7|7|2|2|3";
    QTest::newRow("door updated") << R"("Door":[{"Id":1,"Number":"1A","Priority":4}])"
                                  << "SELECT Number, Priority FROM Door WHERE Id = 1" << "1A|4";
    // A present _deleted removes the row whatever its value, null here; door 3's locks go with it
    // and the other 3 stay.
    QTest::newRow("door removed with its locks") << R"("Door":[{"Id":3,"_deleted":null}])"
                                                 << "SELECT (SELECT COUNT(*) FROM Door WHERE Id = 3), "
                                                    "(SELECT COUNT(*) FROM DoorLock WHERE DoorId = 3), "
                                                    "(SELECT COUNT(*) FROM DoorLock)"
                                                 << "0|0|3";
    // IsDeleted true removes a door; false only marks it and the other members still apply.
    QTest::newRow("door IsDeleted true") << R"("Door":[{"Id":3,"IsDeleted":true}])"
                                         << "SELECT COUNT(*) FROM Door WHERE Id = 3" << "0";
    QTest::newRow("door IsDeleted false updates") << R"("Door":[{"Id":3,"IsDeleted":false,"Number":"3B"}])"
                                                  << "SELECT Number FROM Door WHERE Id = 3" << "3B";
    // Deleting a missing row is no error.
    QTest::newRow("missing door deleted") << R"("Door":[{"Id":99,"_deleted":true}])"
                                          << "SELECT COUNT(*) FROM Door" << "3";
    // _create on an existing key leaves the row as it was.
    QTest::newRow("_create on an existing door") << R"("Door":[{"Id":1,"Number":"9","_create":1}])"
                                                 << "SELECT Number FROM Door WHERE Id = 1" << "1";
    QTest::newRow("_create of a new door")
        << R"("Door":[{"Id":8,"Number":"8","Type":"Internal","Temperature":"Ambient","Size":"Small","_create":1}])"
        << "SELECT Number FROM Door WHERE Id = 8" << "8";
    // Lock 9 is new on door 2, lock 1 moves to door 2, lock 3 goes, and locks 2 and 4 stay, giving
    // 1|2, 2|1, 4|3 and 9|2.
    QTest::newRow("lock created, moved, removed")
        << R"("DoorLock":[{"Id":9,"DoorId":2,"PhysicalAddress":"/a/9"},{"Id":1,"DoorId":2},{"Id":3,"_deleted":1}])"
        << "SELECT Id, DoorId FROM DoorLock ORDER BY Id" << "1|2\n2|1\n4|3\n9|2";
    QTest::newRow("card updated") << R"("AccessCard":[{"Id":10,"Number":"0004477322"}])"
                                  << "SELECT Number FROM AccessCard WHERE RefAccessId = 10" << "0004477322";
    // The card's Access row goes with it; the PIN's Access row stays.
    QTest::newRow("card removed by IsDeleted")
        << R"("AccessCard":[{"Id":10,"IsDeleted":true}])"
        << "SELECT (SELECT COUNT(*) FROM Access), (SELECT COUNT(*) FROM AccessCard)" << "1|0";
    // A new card writes an Access row of Type 4 for its user and an AccessCard row linked to it.
    QTest::newRow("card created") << R"("AccessCard":[{"Id":12,"UserId":4,"Number":"77"}])"
                                  << "SELECT a.UserId, a.Type, c.Number FROM Access a JOIN AccessCard c ON "
                                     "c.RefAccessId = a.Id WHERE a.Id = 12"
                                  << "4|4|77";
    // Key 11 belongs to a PIN; a card deletion under that key leaves the PIN.
    QTest::newRow("a PIN's key is no card") << R"("AccessCard":[{"Id":11,"_deleted":1}])"
                                            << "SELECT COUNT(*) FROM AccessPin" << "1";
    // The PIN goes with its Access row; the card's row remains.
    QTest::newRow("PIN removed") << R"("AccessPin":[{"Id":11,"_deleted":1}])"
                                 << "SELECT COUNT(*) FROM Access" << "1";
    QTest::newRow("profile removed with its users") << R"("MaintenanceProfile":[{"Id":5,"IsDeleted":true}])"
                                                    << "SELECT COUNT(*) FROM MaintenanceProfileUser" << "0";
    // Profile user rows are keyed by ProfileId and UserId together; _deleted with 0 still removes
    // 5|7, leaving only the new 6|8.
    QTest::newRow("profile users by two key members")
        << R"("MaintenanceProfile":[{"Id":6}],"MaintenanceProfileUser":[{"ProfileId":6,"UserId":8},{"ProfileId":5,"UserId":7,"_deleted":0}])"
        << "SELECT ProfileId, UserId FROM MaintenanceProfileUser" << "6|8";
    // _deleted removes the dynamic assignment from all three tables; row 21 keeps its
    // DoorAssignment and OfficeDoorAssignment rows.
    QTest::newRow("assignment removed for good") << R"("DynamicDoorAssignment":[{"Id":20,"_deleted":1}])"
                                                 << "SELECT (SELECT COUNT(*) FROM DoorAssignment), "
                                                    "(SELECT COUNT(*) FROM OfficeDoorAssignment), "
                                                    "(SELECT COUNT(*) FROM DynamicDoorAssignment)"
                                                 << "1|1|0";
    // On assignments IsDeleted is stored as a column, so the row stays with IsDeleted 1.
    QTest::newRow("assignment IsDeleted is a column")
        << R"("PermanentDoorAssignment":[{"Id":21,"IsDeleted":true,"DeletedAt":"2026-12-13 10:00:00"}])"
        << "SELECT COUNT(*), IsDeleted FROM DoorAssignment WHERE Id = 21" << "1|1";
    // A permanent assignment is Type 1 in DoorAssignment and a dynamic one Type 2, as creation()
    // also expects.
    QTest::newRow("assignment created")
        << R"("PermanentDoorAssignment":[{"Id":30,"DoorId":1,"UserId":9,"AllowTerminateByUser":true}])"
        << "SELECT d.Type, d.DoorId, p.UserId FROM DoorAssignment d JOIN PermanentDoorAssignment p ON "
           "p.RefDoorAssignmentId = d.Id WHERE d.Id = 30"
        << "1|1|9";

    // Any failing record rolls back the whole entry, so these rows need no check query.
    QTest::newRow("element no object") << R"("DoorLock":[5])" << "" << "throw:unknown entry 'Id' in object";
    QTest::newRow("key no number") << R"("Door":[{"Id":"1","Number":"x"}])" << ""
                                   << "throw:could not decode value as numeric";
    QTest::newRow("IsDeleted no boolean") << R"("Door":[{"Id":1,"IsDeleted":1}])" << ""
                                          << "throw:could not decode entry 'IsDeleted' in object as boolean";
    QTest::newRow("profile user without UserId") << R"("MaintenanceProfileUser":[{"ProfileId":5}])" << ""
                                                 << "throw:unknown entry 'UserId' in object";
    // The new lock fails its insert, which also undoes the door update applied before it.
    QTest::newRow("new row missing a column")
        << R"("Door":[{"Id":1,"Number":"1C"}],"DoorLock":[{"Id":9,"DoorId":1}])" << ""
        << "throw:The field 'DoorLock' can not be null";
    // Only the prefix is checked: any exception text passes.
    QTest::newRow("card on a PIN's key, after other records")
        << R"("Door":[{"Id":1,"Number":"1C"}],"AccessCard":[{"Id":11,"UserId":4,"Number":"0004477321"}])" << ""
        << "throw:";
}

void TestSyncJournalApply::records()
{
    QFETCH(QString, entry);
    QFETCH(QString, check);
    QFETCH(QString, expected);
    const QString before = dump();
    const QString outcome = applyText(parse("{\"id\":1," + entry + "}"));
    if (expected.startsWith("throw:")) {
        QVERIFY2(outcome.startsWith(expected), qPrintable(outcome));
        // A throw leaves the database exactly as before.
        QCOMPARE(dump(), before);
        return;
    }
    QCOMPARE(outcome, QString("{}"));
    QCOMPARE(rows(check), expected);
    QCOMPARE(storedPosition(), QString("1"));
    // The received data writes no change-journal entry of its own.
    QCOMPARE(rows("SELECT COUNT(*) FROM MainJournal"), QString("0"));
}

void TestSyncJournalApply::merge_data()
{
    QTest::addColumn<QString>("kind");     // "Dynamic" (row 20) or "Permanent" (row 21)
    QTest::addColumn<QString>("local");    // SQL making the local state, or ""
    QTest::addColumn<QString>("received"); // the record's members beside the base record
    QTest::addColumn<QString>("columns");  // UpdatedAt|IsDeleted|DeletedAt|Expired|ExpiredReason|ExpiredAt, or the error
    QTest::addColumn<bool>("localWins");

    const QString localExpired = "UPDATE OfficeDoorAssignment SET Expired = 1, ExpiredReason = 2, "
                                 "ExpiredAt = '2026-12-05T10:00:00Z' WHERE RefDoorAssignmentId = %1";
    const QString localDeleted = "UPDATE DoorAssignment SET IsDeleted = 1, DeletedAt = '2026-12-05T10:00:00Z' "
                                 "WHERE Id = %1";
    // The fixture's UpdatedAt and the fixed clock's time, as stored.
    const QString base = "2026-12-10T08:00:00Z";
    const QString now = "2026-12-14T12:00:00Z";

    // An older received UpdatedAt with nothing else different is a local win and changes nothing.
    QTest::newRow("earlier UpdatedAt alone") << "Dynamic" << "" << R"({"UpdatedAt":"2026-12-09 08:00:00"})"
                                             << base + "|0|<null>|0|<null>|<null>" << true;
    // Older, yet with a changed member: still a local win, but the row is saved and takes the
    // clock's time.
    QTest::newRow("earlier UpdatedAt with a change")
        << "Permanent" << "" << R"({"UpdatedAt":"2026-12-09 08:00:00","AllowTerminateByUser":false})"
        << now + "|0|<null>|0|<null>|<null>" << true;
    // A newer UpdatedAt is taken as it stands and is no local win.
    QTest::newRow("later UpdatedAt") << "Dynamic" << "" << R"({"UpdatedAt":"2026-12-11 08:00:00"})"
                                     << "2026-12-11T08:00:00Z|0|<null>|0|<null>|<null>" << false;
    QTest::newRow("manager expires")
        << "Dynamic" << ""
        << R"({"UpdatedAt":"2026-12-11 08:00:00","Expired":true,"ExpiredReason":"Manual","ExpiredAt":"2026-12-11 09:00:00"})"
        << "2026-12-11T08:00:00Z|0|<null>|1|1|2026-12-11T09:00:00Z" << false;
    // A local expiry the record lacks is kept while the rest, here UpdatedAt, is taken.
    QTest::newRow("local expiry wins") << "Dynamic" << localExpired << R"({"UpdatedAt":"2026-12-11 08:00:00"})"
                                       << "2026-12-11T08:00:00Z|0|<null>|1|2|2026-12-05T10:00:00Z" << true;
    QTest::newRow("local expiry wins, permanent") << "Permanent" << localExpired << R"({})"
                                                  << base + "|0|<null>|1|2|2026-12-05T10:00:00Z" << true;
    // ExpiredAt with neither side expired is refused as a violation.
    QTest::newRow("neither expired with an ExpiredAt")
        << "Dynamic" << "" << R"({"ExpiredAt":"2026-12-11 09:00:00"})"
        << "Database violation detected. ExpiredAt+ExExpiredReason must be null" << false;
    // Both expired at different times: the local time and reason stay.
    QTest::newRow("both expired, other ExpiredAt")
        << "Permanent" << localExpired << R"({"Expired":true,"ExpiredReason":"Manual","ExpiredAt":"2026-12-06 09:00:00"})"
        << base + "|0|<null>|1|2|2026-12-05T10:00:00Z" << true;
    // Same ExpiredAt: the received reason is taken, it is no local win, and the save takes the
    // clock's time.
    QTest::newRow("both expired, same ExpiredAt, other reason")
        << "Dynamic" << localExpired << R"({"Expired":true,"ExpiredReason":"Manual","ExpiredAt":"2026-12-05 10:00:00"})"
        << now + "|0|<null>|1|1|2026-12-05T10:00:00Z" << false;
    // A received deletion applies with its DeletedAt; the row is saved at the clock's time.
    QTest::newRow("manager deletes") << "Dynamic" << ""
                                     << R"({"IsDeleted":true,"DeletedAt":"2026-12-11 09:00:00"})"
                                     << now + "|1|2026-12-11T09:00:00Z|0|<null>|<null>" << false;
    // A local deletion the record lacks is kept.
    QTest::newRow("local deletion wins") << "Permanent" << localDeleted << R"({})"
                                         << base + "|1|2026-12-05T10:00:00Z|0|<null>|<null>" << true;
    // DeletedAt with neither side deleted is refused as a violation.
    QTest::newRow("neither deleted with a DeletedAt")
        << "Permanent" << "" << R"({"DeletedAt":"2026-12-11 09:00:00"})"
        << "Database violation detected. DeletedAt must be null" << false;
    QTest::newRow("both deleted, other DeletedAt")
        << "Dynamic" << localDeleted << R"({"IsDeleted":true,"DeletedAt":"2026-12-06 09:00:00"})"
        << base + "|1|2026-12-05T10:00:00Z|0|<null>|<null>" << true;
    // Same DeletedAt: nothing local needs keeping, so it is no local win.
    QTest::newRow("both deleted, same DeletedAt")
        << "Dynamic" << localDeleted << R"({"IsDeleted":true,"DeletedAt":"2026-12-05 10:00:00"})"
        << base + "|1|2026-12-05T10:00:00Z|0|<null>|<null>" << false;
    // Older UpdatedAt, local expiry and local deletion together leave the local row whole.
    QTest::newRow("all three local rules win")
        << "Dynamic" << localExpired + ";" + localDeleted << R"({"UpdatedAt":"2026-12-01 08:00:00"})"
        << base + "|1|2026-12-05T10:00:00Z|1|2|2026-12-05T10:00:00Z" << true;
}

void TestSyncJournalApply::merge()
{
    QFETCH(QString, kind);
    QFETCH(QString, local);
    QFETCH(QString, received);
    QFETCH(QString, columns);
    QFETCH(bool, localWins);
    const int id = kind == "Dynamic" ? 20 : 21;
    for (const QString &statement : local.split(';', Qt::SkipEmptyParts))
        QVERIFY(rows(statement.arg(id)).isEmpty());
    // The fixture's record for the row, with the received members laid over it.
    QJsonObject record = kind == "Dynamic" ? dynamicAssignment(id, 1) : assignment(id, 2);
    const QJsonObject extra = parse(received).toObject();
    for (auto it = extra.begin(); it != extra.end(); ++it)
        record.insert(it.key(), it.value());
    const QString member = kind + "DoorAssignment";
    const QString before = dump();
    // Entry 3 is ahead of the -1 a database with no stored position reports.
    const QString outcome = applyText(QJsonObject{{"id", 3}, {member, QJsonArray{record}}});

    // Rows whose expected columns hold no '|' hold the exception text instead.
    if (!columns.contains('|')) {
        QCOMPARE(outcome, "throw:" + columns);
        QCOMPARE(dump(), before);
        return;
    }
    QCOMPARE(rows(QString(kAssignmentColumns).arg(id)), columns);
    const QString link = QString("SELECT * FROM SyncJournal%1").arg(member);
    const QString echoLink = QString("SELECT * FROM MainJournal%1").arg(member);
    // A local win answers with the row's key, adds link row 1|id and writes one MainJournal entry,
    // id 1, linking the same row so the local value goes back up.
    if (localWins) {
        QCOMPARE(outcome, QString(R"({"%1":[{"Id":%2}]})").arg(member).arg(id));
        QCOMPARE(rows(link), QString("1|%1").arg(id));
        QCOMPARE(rows("SELECT Id FROM MainJournal"), QString("1"));
        QCOMPARE(rows(echoLink), QString("1|%1").arg(id));
    } else {
        QCOMPARE(outcome, QString("{}"));
        QCOMPARE(rows(link), QString());
        QCOMPARE(rows("SELECT COUNT(*) FROM MainJournal"), QString("0"));
    }
    // A local value never wins on a door.
    QCOMPARE(applyText(QJsonObject{{"id", 4}, {"Door", QJsonArray{door(1, "1D")}}}), QString("{}"));
    QCOMPARE(rows("SELECT Number FROM Door WHERE Id = 1"), QString("1D"));
    QCOMPARE(rows("SELECT COUNT(*) FROM MainJournal"), QString(localWins ? "1" : "0"));
    QCOMPARE(rows("SELECT COUNT(*) FROM SyncJournalDoor"), QString("0"));
}

void TestSyncJournalApply::localWinRowsShareOneEcho()
{
    const QString localDeleted = "UPDATE DoorAssignment SET IsDeleted = 1, DeletedAt = '2026-12-05T10:00:00Z' "
                                 "WHERE Id IN (20, 21)";
    // Both assignments locally deleted, so both records below are local wins.
    QVERIFY(rows(localDeleted).isEmpty());
    const QJsonObject entry{{"id", 8},
                            {"DynamicDoorAssignment", QJsonArray{dynamicAssignment(20, 1)}},
                            {"PermanentDoorAssignment", QJsonArray{assignment(21, 2)}}};
    QCOMPARE(applyText(entry),
             QString(R"({"DynamicDoorAssignment":[{"Id":20}],"PermanentDoorAssignment":[{"Id":21}]})"));
    // Two local wins in two tables of one entry share a single MainJournal entry.
    QCOMPARE(rows("SELECT Id FROM MainJournal"), QString("1"));
    QCOMPARE(rows("SELECT * FROM MainJournalDynamicDoorAssignment"), QString("1|20"));
    QCOMPARE(rows("SELECT * FROM MainJournalPermanentDoorAssignment"), QString("1|21"));
    QCOMPARE(rows("SELECT IsDeleted FROM DoorAssignment ORDER BY Id"), QString("1\n1"));
}

void TestSyncJournalApply::rowNamedTwiceIsRecordedOnce()
{
    // A local expiry makes row 20 a local win in both records; the second is also older.
    QVERIFY(rows("UPDATE OfficeDoorAssignment SET Expired = 1, ExpiredReason = 2, "
                 "ExpiredAt = '2026-12-05T10:00:00Z' WHERE RefDoorAssignmentId = 20")
                .isEmpty());
    const QJsonObject entry{
        {"id", 8},
        {"DynamicDoorAssignment",
         QJsonArray{dynamicAssignment(20, 1), dynamicAssignment(20, 1, {{"UpdatedAt", "2026-12-01 08:00:00"}})}}};
    // Named twice, the row is linked and echoed once.
    const QString first = applyText(entry);
    QCOMPARE(first, QString(R"({"DynamicDoorAssignment":[{"Id":20}]})"));
    QCOMPARE(rows("SELECT * FROM SyncJournalDynamicDoorAssignment"), QString("1|20"));
    QCOMPARE(rows("SELECT * FROM MainJournalDynamicDoorAssignment"), QString("1|20"));
    // The same entry again gives the same answer.
    QCOMPARE(applyText(entry), first);
}

void TestSyncJournalApply::repeatGivesTheFirstAnswer()
{
    // Local-win rows in an order that is neither key order nor the tables' order.
    SJ::rpc_create_entity("DynamicDoorAssignment", dynamicAssignment(22, 2));
    SJ::rpc_create_entity("DynamicDoorAssignment", dynamicAssignment(19, 2));
    // Every assignment locally deleted, so all four records are local wins.
    QVERIFY(rows("UPDATE DoorAssignment SET IsDeleted = 1, DeletedAt = '2026-12-05T10:00:00Z'").isEmpty());
    const QJsonObject entry{
        {"id", 12},
        {"PermanentDoorAssignment", QJsonArray{assignment(21, 2)}},
        {"DynamicDoorAssignment",
         QJsonArray{dynamicAssignment(22, 2), dynamicAssignment(19, 2), dynamicAssignment(20, 1)}}};
    const QString first = applyText(entry);
    // Within an array the answer keeps the entry's record order 22, 19, 20; the arrays follow key
    // order.
    QCOMPARE(first, QString(R"({"DynamicDoorAssignment":[{"Id":22},{"Id":19},{"Id":20}],)"
                            R"("PermanentDoorAssignment":[{"Id":21}]})"));
    const QString before = dump();
    QCOMPARE(applyText(entry), first);
    // A bare repeat id rebuilds the same answer from the stored rows, not from the records.
    QCOMPARE(applyText(QJsonObject{{"id", 12}}), first);
    QCOMPARE(dump(), before);
    QCOMPARE(rows("SELECT COUNT(*) FROM MainJournal"), QString("1"));
}

void TestSyncJournalApply::creation_data()
{
    QTest::addColumn<QString>("entity");
    QTest::addColumn<QString>("record");
    QTest::addColumn<QString>("check");
    QTest::addColumn<QString>("expected");
    QTest::newRow("Door") << "Door" << json(door(4, "4")) << "SELECT Number FROM Door WHERE Id = 4" << "4";
    QTest::newRow("DoorLock") << "DoorLock" << json(lock(5, 2)) << "SELECT DoorId FROM DoorLock WHERE Id = 5" << "2";
    // A card's Access row is Type 4 and a PIN's Type 5.
    QTest::newRow("AccessCard") << "AccessCard" << R"({"Id":13,"UserId":2,"Number":"55"})"
                                << "SELECT Type FROM Access WHERE Id = 13" << "4";
    QTest::newRow("AccessPin") << "AccessPin" << R"({"Id":14,"UserId":2,"Value":"$2b$06$x"})"
                               << "SELECT Type FROM Access WHERE Id = 14" << "5";
    QTest::newRow("MaintenanceProfile") << "MaintenanceProfile" << R"({"Id":8})"
                                        << "SELECT COUNT(*) FROM MaintenanceProfile WHERE Id = 8" << "1";
    // One sample profile user plus the new one makes 2.
    QTest::newRow("MaintenanceProfileUser") << "MaintenanceProfileUser" << R"({"ProfileId":5,"UserId":9})"
                                            << "SELECT COUNT(*) FROM MaintenanceProfileUser" << "2";
    QTest::newRow("DynamicDoorAssignment") << "DynamicDoorAssignment" << json(dynamicAssignment(40, 2))
                                           << "SELECT Type FROM DoorAssignment WHERE Id = 40" << "2";
    QTest::newRow("PermanentDoorAssignment") << "PermanentDoorAssignment" << json(assignment(41, 2))
                                             << "SELECT Type FROM DoorAssignment WHERE Id = 41" << "1";
}

void TestSyncJournalApply::creation()
{
    QFETCH(QString, entity);
    QFETCH(QString, record);
    QFETCH(QString, check);
    QFETCH(QString, expected);
    SJ::rpc_create_entity(entity, parse(record));
    QCOMPARE(rows(check), expected);
    // Creation writes no change-journal entry.
    QCOMPARE(rows("SELECT COUNT(*) FROM MainJournal"), QString("0"));
    // The same key again fails in its insert and adds nothing.
    const QString before = dump();
    // The same key again fails its insert and changes nothing.
    QVERIFY_EXCEPTION_THROWN(SJ::rpc_create_entity(entity, parse(record)), std::exception);
    QCOMPARE(dump(), before);
    // A record that is no object is refused with std::invalid_argument.
    QVERIFY_EXCEPTION_THROWN(SJ::rpc_create_entity(entity, QJsonValue(3)), std::invalid_argument);
}

void TestSyncJournalApply::refusedRecordIsLoggedWithoutSecrets()
{
    SJ::set_sync_journal_id(2);
    const QString before = dump();
    LogCapture log;
    // The card's values are all secrets; the second card takes the key of
    // the PIN, which its insert refuses.
    const QJsonObject entry{{"id", 3},
                            {"AccessCard",
                             QJsonArray{QJsonObject{{"Id", 10}, {"Pin", "9999"}},
                                        QJsonObject{{"Id", 11}, {"UserId", 4}, {"Number", kCardNumber}}}}};
    QVERIFY(applyText(entry).startsWith("throw:"));
    QCOMPARE(dump(), before);
    // Exactly one line, naming the refused record only by its key.
    const QStringList lines = log.matching("[DatabaseSynchronization::SyncJournal] Refused record of AccessCard");
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines[0].contains(R"({"Id":11})"), qPrintable(lines[0]));
    // Neither the card number nor the first card's value shows up anywhere in the log.
    QVERIFY2(!log.text().contains(kCardNumber) && !log.text().contains("9999"), qPrintable(log.text()));

    log.clear();
    // A merge-rule violation is logged with the record's key and its message, and thrown with the
    // same message.
    const QJsonObject violation{{"id", 3},
                                {"DynamicDoorAssignment",
                                 QJsonArray{dynamicAssignment(20, 1, {{"ExpiredAt", "2026-12-11 09:00:00"}})}}};
    QCOMPARE(applyText(violation), QString("throw:Database violation detected. ExpiredAt+ExExpiredReason must be null"));
    QVERIFY2(log.contains("[DatabaseSynchronization::SyncJournal] Refused record of DynamicDoorAssignment "
                          "{\"Id\":20} : Database violation detected. ExpiredAt+ExExpiredReason must be null"),
             qPrintable(log.text()));
    QCOMPARE(dump(), before);
    // Neither refusal moves the position from 2.
    QCOMPARE(storedPosition(), QString("2"));
}

void TestSyncJournalApply::unknownMembersAreNamed_data()
{
    QTest::addColumn<QStringList>("unknown"); // members beside "id" and "Door"
    QTest::addColumn<QString>("named");       // after the line's prefix; empty: no line

    // The expected line is the prefix followed by the names it lists.
    const QString prefix = "[DatabaseSynchronization::SyncJournal] Entry 4 holds members of no known table, not applied: ";
    QTest::newRow("none") << QStringList() << QString();
    // Members are read in key order.
    QTest::newRow("misspelt tables") << QStringList{"Doors", "accessCard", "Foo"} << prefix + "Doors, Foo, accessCard";
    QStringList many;
    for (int i = 0; i < 12; ++i)
        many << QString("T%1").arg(i, 2, 10, QChar('0'));
    // Thirteen names: ten are listed, then "and 3 more".
    many << QString(100, 'Z');
    QTest::newRow("many, one long")
        << many << prefix + "T00, T01, T02, T03, T04, T05, T06, T07, T08, T09, and 3 more";
    // A name longer than 64 characters is cut to 64 and ends with "...".
    QTest::newRow("long") << QStringList{QString(100, 'Z')} << prefix + QString(64, 'Z') + "...";
}

// The known tables are applied; what else the entry holds is named once.
void TestSyncJournalApply::unknownMembersAreNamed()
{
    QFETCH(QStringList, unknown);
    QFETCH(QString, named);
    // Door 7 sits under the known table; each unknown member carries door 8, which must not be
    // applied.
    QJsonObject entry{{"id", 4}, {"Door", QJsonArray{door(7, "7")}}};
    for (const QString &member : unknown)
        entry.insert(member, QJsonArray{door(8, "8")});
    LogCapture log;
    // Unknown members neither fail the entry nor keep the position from moving to 4.
    QCOMPARE(applyText(entry), QString("{}"));
    QCOMPARE(storedPosition(), QString("4"));
    QCOMPARE(rows("SELECT Number FROM Door WHERE Id IN (7, 8)"), QString("7"));
    const QStringList lines = log.matching("[DatabaseSynchronization::SyncJournal] Entry");
    // At most one line, and none when every member is known.
    QCOMPARE(lines, named.isEmpty() ? QStringList() : QStringList{named});
}

BK_CATCHING_TEST_MAIN(TestSyncJournalApply)
#include "tst_syncjournalapply.moc"
