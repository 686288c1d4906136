// The door-assignment hierarchy on a real database: which class a stored row
// loads as, what the finders of each level see of soft-deleted rows, the JSON
// records exchanged with the manager node, the setter rules of every column
// kind, the order whitelists and the key decoders.

#include "db/core/connection.h"
#include "db/models/doorassignment.h"
#include "db/models/door.h"

#include "capture.h"
#include "tablehelpers.h"
#include "tests/support/testdb.h"

#include <QJsonArray>
#include <QSqlQuery>
#include <QtTest>

#include <functional>

using DB::DoorAssignment;
using DB::DynamicDoorAssignment;
using DB::OfficeDoorAssignment;
using DB::PermanentDoorAssignment;

namespace {

using tables::errorOf;

// Passed to finders so that they also return soft-deleted rows.
const DB::Flags kWithDeleted(DB::Flag::IncludeDeleted);

// Raw SQL on the shared connection, used to seed rows the models would not write themselves.
bool run(const QString &sql)
{
    QSqlQuery query(DB::Internal::g_connection.database);
    return query.exec(sql);
}

// One assignment by plain SQL: its root and office rows, and the concrete
// rows asked for.
bool seed(int id, int type, bool dynamic, bool permanent, int door = 1, int user = 5, bool deleted = false)
{
    // The root row gets fixed creation and update times. Deleted rows get IsDeleted 1 and a
    // DeletedAt; live rows get 0 and NULL.
    bool ok = run(QString("INSERT INTO DoorAssignment (Id, Type, DoorId, IsDeleted, CreatedAt, UpdatedAt, DeletedAt) "
                          "VALUES (%1, %2, %3, %4, '2024-03-05T07:08:09.000Z', '2024-03-05T07:08:09.000Z', %5)")
                      .arg(id)
                      .arg(type)
                      .arg(door)
                      .arg(deleted ? 1 : 0)
                      .arg(deleted ? "'2024-03-06T00:00:00Z'" : "NULL"));
    // The office row is written for every seeded id, whatever the concrete rows.
    ok = ok && run(QString("INSERT INTO OfficeDoorAssignment (RefDoorAssignmentId) VALUES (%1)").arg(id));
    // The values are positional: id, then user, then rule 9.
    if (dynamic)
        ok = ok && run(QString("INSERT INTO DynamicDoorAssignment VALUES (%1, %2, 9)").arg(id).arg(user));
    if (permanent)
        ok = ok && run(QString("INSERT INTO PermanentDoorAssignment VALUES (%1, %2)").arg(id).arg(user));
    // Because of the && chain, a failed insert skips the ones after it and makes the result false.
    return ok;
}

// Permanent is tested before Dynamic. An object that is neither gives "other", and null gives
// "none".
QString kindOf(const QObject *object)
{
    if (!object)
        return "none";
    if (qobject_cast<const PermanentDoorAssignment *>(object))
        return "Permanent";
    if (qobject_cast<const DynamicDoorAssignment *>(object))
        return "Dynamic";
    return "other";
}

// What one loader gives: the class of the object, "none", or the error with
// the critical lines it wrote.
template <typename F>
QString outcome(F &&load)
{
    // The capture is installed before load runs, so critical lines written during a failure end up
    // in the result. An example is "<what> | <line> / <line>".
    MessageCapture capture;
    try {
        return load();
    } catch (const std::exception &e) {
        return QString("%1 | %2").arg(e.what(), capture.texts().join(" / "));
    }
}

// Lists the class of each row in order, and gives "none" when there is no row.
template <typename E>
QString drain(DB::QueryResult<E> rows)
{
    QStringList out;
    while (auto row = rows.next())
        out << kindOf(row.get());
    return out.isEmpty() ? "none" : out.join(',');
}

// Unlike drain, an empty result gives an empty string.
template <typename E>
QString idsOf(DB::QueryResult<E> rows)
{
    QStringList out;
    while (auto row = rows.next())
        out << QString::number(row->getId());
    return out.join(',');
}

// Covers the callback-style getters. The caller wraps the call in walk, and this passes in a
// collector of ids.
template <typename E>
QString idsOf(const std::function<void(const std::function<void(std::unique_ptr<E>)> &)> &walk)
{
    QStringList out;
    walk([&](std::unique_ptr<E> row) { out << QString::number(row->getId()); });
    return out.join(',');
}

// The three masks of an object as "root/office/concrete", read through the
// dirty accessors.
QString masks(const DynamicDoorAssignment &a)
{
    // In each array, bit i is the i-th field. For example, DoorId is root bit 2, giving 0x4, and
    // UpdatedAt is root bit 5, giving 0x20.
    const bool root[] = {a.dirtyId(), a.dirtyType(), a.dirtyDoorId(), a.dirtyIsDeleted(),
                         a.dirtyCreatedAt(), a.dirtyUpdatedAt(), a.dirtyDeletedAt()};
    const bool office[] = {a.dirtyExpired(), a.dirtyExpiredReason(), a.dirtyExpiredAt(), a.dirtyAllowTerminateByUser(),
                           a.dirtyAllowRemovalByUserAfterExpiration(), a.dirtyExpiresAt(), a.dirtyExpiresAtReason()};
    const bool concrete[] = {a.dirtyUserId(), a.dirtyRuleId()};
    auto bits = [](const bool *b, int n) {
        int v = 0;
        for (int i = 0; i < n; ++i)
            v |= b[i] ? 1 << i : 0;
        // Hex without padding, so an empty mask reads "0x0".
        return QString("0x%1").arg(v, 0, 16);
    };
    return QString("%1/%2/%3").arg(bits(root, 7), bits(office, 7), bits(concrete, 2));
}

// A record as the manager node sends it.
QJsonObject managerRecord(bool dynamic)
{
    // The record has 15 keys, or 16 with RuleId for the dynamic kind. Date-times are "yyyy-MM-dd
    // HH:mm:ss" text, enumerations are names, and Type holds the class name.
    QJsonObject r{{"Id", 42},
                  {"Type", dynamic ? "DynamicDoorAssignment" : "PermanentDoorAssignment"},
                  {"DoorId", 3},
                  {"IsDeleted", false},
                  {"CreatedAt", "2024-03-05 07:08:09"},
                  {"UpdatedAt", "2024-03-05 08:00:00"},
                  {"DeletedAt", QJsonValue::Null},
                  {"Expired", true},
                  {"ExpiredReason", "SyncRuleUsers"},
                  {"ExpiredAt", "2024-03-07 10:00:00"},
                  {"AllowTerminateByUser", true},
                  {"AllowRemovalByUserAfterExpiration", false},
                  {"ExpiresAt", "2024-03-07 10:00:00"},
                  {"ExpiresAtReason", "Duration"},
                  {"UserId", 5}};
    if (dynamic)
        r.insert("RuleId", 9);
    return r;
}

std::unique_ptr<DynamicDoorAssignment> storedDynamic(int id)
{
    // Saves with an explicit id, then reloads, so the caller gets a persisted object with clean
    // masks.
    auto a = DynamicDoorAssignment::create();
    a->setId(id);
    a->setDoorId(1);
    a->setUserId(5);
    a->setRuleId(9);
    a->save();
    return DynamicDoorAssignment::findByPk(id);
}

using Op = std::function<void(DynamicDoorAssignment &)>;
using Decode = std::function<int(const QJsonValue &)>;

} // namespace

// Needed for Op to sit in a QTest data column. Decode is used only in a local vector and is not
// declared.
Q_DECLARE_METATYPE(Op)

class TestDoorAssignment : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        // Each test gets empty tables, so the seeded ids below are free.
        m_db = std::make_unique<TestDatabase>();
        QVERIFY2(m_db->isValid(), qPrintable(m_db->error()));
    }
    void cleanup() { m_db.reset(); }

    // ------------------------------------------------------------ class choice

    void classChoice_data()
    {
        // Type is the stored Type column. The two flags choose which concrete rows are seeded.
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("dynamic");
        QTest::addColumn<bool>("permanent");
        // Expected from the six loaders of the two abstract levels. "error" stands for the
        // unknown-concrete failure.
        QTest::addColumn<QString>("abstract"); // both abstract levels
        QTest::addColumn<QString>("asDynamic");
        QTest::addColumn<QString>("asPermanent");

        // A Type 2 row with a dynamic row loads as Dynamic everywhere but through the Permanent
        // finder.
        QTest::newRow("dynamic row") << 2 << true << false << "Dynamic" << "Dynamic" << "none";
        QTest::newRow("permanent row") << 1 << false << true << "Permanent" << "none" << "Permanent";
        // The concrete row decides, the Permanent key first; Type filters only.
        QTest::newRow("both rows") << 2 << true << true << "Permanent" << "Dynamic" << "none";
        // With no concrete row, the abstract loaders fail, while the concrete finders just find
        // nothing.
        QTest::newRow("neither row") << 2 << false << false << "error" << "none" << "none";
        // A Type 3 row with a dynamic row is found by no loader at any level.
        QTest::newRow("type 3") << 3 << true << false << "none" << "none" << "none";
    }
    void classChoice()
    {
        QFETCH(int, type);
        QFETCH(bool, dynamic);
        QFETCH(bool, permanent);
        QFETCH(QString, abstract);
        QFETCH(QString, asDynamic);
        QFETCH(QString, asPermanent);
        // The row is seeded as id 7 with door 1 and user 5. It is live.
        QVERIFY(seed(7, type, dynamic, permanent));

        // %1 and %2 become the level and the loader in the captured critical line, after the
        // exception text.
        const QString error = "Internal error: found unknown concrete instance | [DB::%1::%2] Error, found unknown "
                              "concrete instance";
        auto expect = [&](const char *level, const char *loader) {
            return abstract == "error" ? error.arg(level, loader) : abstract;
        };
        // findByPk, callback getAll and QueryResult getAll are run at both abstract levels. All
        // six must agree.
        QCOMPARE(outcome([] { return kindOf(DoorAssignment::findByPk(7).get()); }), expect("DoorAssignment", "findByPk"));
        QCOMPARE(outcome([] { return kindOf(OfficeDoorAssignment::findByPk(7).get()); }),
                 expect("OfficeDoorAssignment", "findByPk"));
        QCOMPARE(outcome([] {
                     QString kind = "none";
                     DoorAssignment::getAll([&](std::unique_ptr<DoorAssignment> a) { kind = kindOf(a.get()); });
                     return kind;
                 }),
                 expect("DoorAssignment", "getAll"));
        QCOMPARE(outcome([] {
                     QString kind = "none";
                     OfficeDoorAssignment::getAll([&](std::unique_ptr<OfficeDoorAssignment> a) { kind = kindOf(a.get()); });
                     return kind;
                 }),
                 expect("OfficeDoorAssignment", "getAll"));
        QCOMPARE(outcome([] { return drain(DoorAssignment::getAll({}, -1, 0)); }), expect("DoorAssignment", "getAll"));
        QCOMPARE(outcome([] { return drain(OfficeDoorAssignment::getAll({}, -1, 0)); }),
                 expect("OfficeDoorAssignment", "getAll"));
        QCOMPARE(outcome([] { return kindOf(DynamicDoorAssignment::findByPk(7).get()); }), asDynamic);
        QCOMPARE(outcome([] { return kindOf(PermanentDoorAssignment::findByPk(7).get()); }), asPermanent);

        if (abstract == "Dynamic" || abstract == "Permanent") {
            // The stored Type stays, whatever class the row loads as; masks are clean.
            auto a = DoorAssignment::findByPk(7);
            // The stored Type is read back unchanged. In the "both rows" case it is 2 even though
            // the object is Permanent.
            QCOMPARE(static_cast<int>(a->getType()), type);
            // Loading leaves every dirty mask clean.
            QVERIFY(!a->dirty());
            QVERIFY(a->getIsDeleted() == false);
        }
    }

    // ------------------------------------------------------------ soft delete

    void softDeletedRowsPerFinder()
    {
        // 1 dynamic deleted, 2 dynamic live, 3 permanent live, 4 permanent deleted,
        // all on door 1 for user 5 (rule 9).
        QVERIFY(seed(1, 2, true, false, 1, 5, true));
        QVERIFY(seed(2, 2, true, false));
        QVERIFY(seed(3, 1, false, true));
        QVERIFY(seed(4, 1, false, true, 1, 5, true));
        const DB::Flags none;

        // By default findByPk hides a soft-deleted row at every level, and the flag brings it
        // back.
        QVERIFY(!DoorAssignment::findByPk(1));
        QVERIFY(DoorAssignment::findByPk(1, kWithDeleted)->getIsDeleted());
        QVERIFY(!OfficeDoorAssignment::findByPk(4));
        QVERIFY(OfficeDoorAssignment::findByPk(4, kWithDeleted));
        QVERIFY(!DynamicDoorAssignment::findByPk(1));
        QVERIFY(DynamicDoorAssignment::findByPk(1, kWithDeleted)->getDeletedAt().isValid());
        QVERIFY(!PermanentDoorAssignment::findByPk(4));
        QVERIFY(PermanentDoorAssignment::findByPk(4, kWithDeleted));

        // Ordered by Id ascending, the deleted ids 1 and 4 drop out.
        QCOMPARE(idsOf(DoorAssignment::getAll({{"Id", 0}}, -1, 0)), QString("2,3"));
        QCOMPARE(idsOf(DoorAssignment::getAll({{"Id", 0}}, -1, 0, kWithDeleted)), QString("1,2,3,4"));
        QCOMPARE(idsOf(OfficeDoorAssignment::getAll({{"Id", 0}}, -1, 0)), QString("2,3"));
        // Even with the flag, the dynamic level sees only its own ids, 1 and 2.
        QCOMPARE(idsOf(DynamicDoorAssignment::getAll({}, -1, 0, kWithDeleted)), QString("1,2"));
        QCOMPARE(idsOf(PermanentDoorAssignment::getAll({}, -1, 0)), QString("3"));
        // The callback form of getAll takes the flags directly after the callback.
        QCOMPARE(idsOf<PermanentDoorAssignment>([](const PermanentDoorAssignment::Callback &cb) {
                     PermanentDoorAssignment::getAll(cb, kWithDeleted);
                 }),
                 QString("3,4"));

        // Never the deleted rows.
        QCOMPARE(DoorAssignment::findNextByPk(0)->getId(), 2);
        QCOMPARE(OfficeDoorAssignment::findNextByPk(2)->getId(), 3);
        QVERIFY(!OfficeDoorAssignment::findNextByPk(3));
        // Without an argument, findNext gives the first live row.
        QCOMPARE(DynamicDoorAssignment::findNext()->getId(), 2);
        QCOMPARE(PermanentDoorAssignment::findNextByPk(DB::PermanentDoorAssignmentPk{0})->getId(), 3);
        // Counts skip deleted rows: 2 at the abstract levels, 1 at each concrete level.
        QCOMPARE(DoorAssignment::getRecordsCount(), 2LL);
        QCOMPARE(OfficeDoorAssignment::getRecordsCount(), 2LL);
        QCOMPARE(DynamicDoorAssignment::getRecordsCount(), 1LL);
        QCOMPARE(PermanentDoorAssignment::getRecordsCount(), 1LL);
        // Always the deleted rows.
        QCOMPARE(DoorAssignment::getMinimumPk(), DB::DoorAssignmentPk{1});
        // The minimum and maximum keys count deleted rows, here ids 1 and 4.
        QCOMPARE(DoorAssignment::getMaximumPk(), DB::DoorAssignmentPk{4});
        QCOMPARE(OfficeDoorAssignment::getMaximumPk(), DB::OfficeDoorAssignmentPk{4});
        QCOMPARE(DynamicDoorAssignment::getMinimumPk(), DB::DynamicDoorAssignmentPk{1});
        QCOMPARE(PermanentDoorAssignment::getMaximumPk(), DB::PermanentDoorAssignmentPk{4});

        // The index lookups join the root for its mark.
        QCOMPARE(idsOf(DynamicDoorAssignment::getAllViaIndexRuleUser(9, 5)), QString("2"));
        // With the flag, the deleted dynamic row 1 is found too.
        QCOMPARE(idsOf(DynamicDoorAssignment::getAllViaIndexRuleUser(9, 5, kWithDeleted)), QString("1,2"));
        // No row has user 6, so the result is empty.
        QCOMPARE(idsOf(DynamicDoorAssignment::getAllViaIndexRuleUser(9, 6, kWithDeleted)), QString());
        QCOMPARE(idsOf<DynamicDoorAssignment>([](const DynamicDoorAssignment::Callback &cb) {
                     DynamicDoorAssignment::getAllViaIndexRuleUser(9, 5, cb, kWithDeleted);
                 }),
                 QString("1,2"));
        // By default only the live permanent row 3 is found, and with the flag row 4 as well.
        QCOMPARE(idsOf(PermanentDoorAssignment::getAllViaIndexUser(5)), QString("3"));
        QCOMPARE(idsOf<PermanentDoorAssignment>([](const PermanentDoorAssignment::Callback &cb) {
                     PermanentDoorAssignment::getAllViaIndexUser(5, cb, kWithDeleted);
                 }),
                 QString("3,4"));

        // The door's walker and association.
        QVERIFY(run("INSERT INTO Door (Id, Number, Type, Temperature, Size) VALUES (1, '1', 1, 1, 1)"));
        // The door is inserted by raw SQL with id 1, which all four seeded rows refer to.
        auto door = DB::Door::findByPk(1);
        // The walker takes flags like the finders: an empty set hides deleted rows 1 and 4.
        QCOMPARE(idsOf<DoorAssignment>([&](const DoorAssignment::Callback &cb) { door->getAllDoorAssignmentViaDoor(cb, none); }),
                 QString("2,3"));
        QCOMPARE(idsOf<DoorAssignment>([&](const DoorAssignment::Callback &cb) {
                     door->getAllDoorAssignmentViaDoor(cb, kWithDeleted);
                 }),
                 QString("1,2,3,4"));
        QCOMPARE(idsOf(DoorAssignment::getAllViaDoorAssociation(1)), QString("2,3"));
        QCOMPARE(idsOf(DoorAssignment::getAllViaDoorAssociation(1, kWithDeleted)), QString("1,2,3,4"));
        QCOMPARE(DoorAssignment::findByPk(2)->getDoor()->getNumber(), QString("1"));
        // The door key is given as a single JSON object, not an array.
        QCOMPARE(DoorAssignment::findByPk(2)->getDoorPkAsJson(), QJsonValue(QJsonObject{{"Id", 1}}));
    }

    void indexLookupStatementJoinsTheRoot()
    {
        // The statements run on an empty database, but they are still logged in full.
        MessageCapture capture;
        DebugCategories categories({"DB::SqlQuery::stmt"});
        DynamicDoorAssignment::getAllViaIndexRuleUser(9, 5).next();
        PermanentDoorAssignment::getAllViaIndexUser(5, [](std::unique_ptr<PermanentDoorAssignment>) {});
        // Only the key is selected. The root is joined so that the default filter on IsDeleted = 0
        // can apply.
        QCOMPARE(capture.starting("[DB::DynamicDoorAssignment::getAllViaIndexRuleUser] SQL:"),
                 QStringList{"[DB::DynamicDoorAssignment::getAllViaIndexRuleUser] SQL: SELECT `RefDoorAssignmentId` "
                             "FROM `DynamicDoorAssignment` INNER JOIN `DoorAssignment` ON `DoorAssignment`.`Id` = "
                             "`DynamicDoorAssignment`.`RefDoorAssignmentId` WHERE `RuleId` = 9 and `UserId` = 5 and "
                             "`IsDeleted` = 0"});
        QCOMPARE(capture.starting("[DB::PermanentDoorAssignment::getAllViaIndexUser] SQL:"),
                 QStringList{"[DB::PermanentDoorAssignment::getAllViaIndexUser] SQL: SELECT `RefDoorAssignmentId` "
                             "FROM `PermanentDoorAssignment` INNER JOIN `DoorAssignment` ON `DoorAssignment`.`Id` = "
                             "`PermanentDoorAssignment`.`RefDoorAssignmentId` WHERE `UserId` = 5 and `IsDeleted` = 0"});
    }

    // ------------------------------------------------------------ loading

    void storedValuesLoadAsTheyAre()
    {
        // Seeds dynamic row 1 on door 1 for user 5 with rule 9.
        QVERIFY(seed(1, 2, true, false));
        // The other stored date-time form, milliseconds to drop, a reason the
        // enumeration does not know.
        QVERIFY(run("UPDATE DoorAssignment SET CreatedAt = '2024-03-05 07:08:09', UpdatedAt = '2024-03-05T07:08:09.999Z' "
                    "WHERE Id = 1"));
        // ExpiredReason 9 has no enumerator, ExpiresAtReason is 4, and ExpiresAt carries 250 ms.
        QVERIFY(run("UPDATE OfficeDoorAssignment SET ExpiredReason = 9, ExpiresAtReason = 4, ExpiresAt = "
                    "'2024-04-01T12:00:00.250Z' WHERE RefDoorAssignmentId = 1"));
        auto a = DynamicDoorAssignment::findByPk(1);
        const QDateTime expected(QDate(2024, 3, 5), QTime(7, 8, 9), Qt::UTC);
        // Space-separated text without a zone loads as UTC.
        QCOMPARE(a->getCreatedAt(), expected);
        QCOMPARE(a->getCreatedAt().timeSpec(), Qt::UTC);
        // The .999 is dropped, not rounded, so UpdatedAt equals the whole second.
        QCOMPARE(a->getUpdatedAt(), expected);
        QCOMPARE(a->getUpdatedAt().time().msec(), 0);
        QCOMPARE(a->getExpiresAt(), QDateTime(QDate(2024, 4, 1), QTime(12, 0), Qt::UTC));
        // The unknown raw value 9 is kept as loaded.
        QCOMPARE(static_cast<int>(*a->getExpiredReason()), 9);
        // The stored 4 maps to EndOfDay.
        QCOMPARE(a->getExpiresAtReason(), DB::optional<DB::OfficeDoorAssignmentExpiresAtReason>(
                                              DB::OfficeDoorAssignmentExpiresAtReason::EndOfDay));
        QCOMPARE(errorOf([&] { a->getExpiredReasonAsJson(); }), QString("Could not find enum name with the provided value"));
        // Because one enumeration value has no name, the whole record fails to serialise, not just
        // that field.
        QCOMPARE(errorOf([&] { a->getPropertiesAsJson(); }), QString("Could not find enum name with the provided value"));
        QCOMPARE(a->getUserId(), 5);
        QCOMPARE(a->getRuleId(), 9);
        QCOMPARE(a->getRulePk(), DB::DynamicUsageRulePk{9});
        QCOMPARE(a->getUserPkAsJson(), QJsonValue(QJsonObject{{"Id", 5}}));
        // Loading leaves no dirty bits, even with values read in a different form.
        QVERIFY(!a->dirty());
    }

    void lifeCycleLines()
    {
        // Row 1 is dynamic and row 2 is permanent, both live.
        QVERIFY(seed(1, 2, true, false));
        QVERIFY(seed(2, 1, false, true));
        MessageCapture capture;
        // Only the life-cycle category is enabled, so only object creation lines are captured.
        DebugCategories categories({"DB::Object::life_cycle"});
        DoorAssignment::findByPk(1);
        OfficeDoorAssignment::getAll({}, -1, 0).next();
        DB::DoorAssignmentQueryBuilder().where_eq(false, DoorAssignment::Field::Id, 2).exec().next();
        const QStringList lines = capture.starting("[DB::Object::LifeCycle");
        QVERIFY2(lines.size() >= 3, qPrintable(lines.join('\n')));
        // The tag names the concrete class and the loader. The line ends with the key.
        QVERIFY(lines[0].startsWith("[DB::Object::LifeCycle DynamicDoorAssignment::findByPk()] DB::DynamicDoorAssignment("));
        QVERIFY(lines[0].endsWith("Pk: Id = 1"));
        QCOMPARE(capture.starting("[DB::Object::LifeCycle DynamicDoorAssignment::getAll()]").size(), 1);
        // An object made by the root query builder is tagged with the concrete class and
        // QueryBuilder<DoorAssignment>.
        QCOMPARE(capture.starting("[DB::Object::LifeCycle PermanentDoorAssignment::QueryBuilder<DoorAssignment>::next()]").size(), 1);
    }

    // ------------------------------------------------------------ JSON

    void managerRecordRoundTrip_data()
    {
        // The expected key count pins the shape of the record: 16 keys for dynamic, 15 for
        // permanent.
        QTest::addColumn<bool>("dynamic");
        QTest::addColumn<int>("keys");
        QTest::newRow("dynamic") << true << 16;
        QTest::newRow("permanent") << false << 15;
    }
    void managerRecordRoundTrip()
    {
        QFETCH(bool, dynamic);
        QFETCH(int, keys);
        const QJsonObject record = managerRecord(dynamic);
        QCOMPARE(record.size(), keys);
        // The class comes from "Type" alone. The values are applied in the next step.
        std::unique_ptr<DoorAssignment> a = DoorAssignment::createFromJson(record);
        QCOMPARE(kindOf(a.get()), QString(dynamic ? "Dynamic" : "Permanent"));
        a->setPropertiesFromJson(record);
        // Output equals input exactly, including date text and enumeration names.
        QCOMPARE(a->getPropertiesAsJson(), record);
        a->save();
        QCOMPARE(DoorAssignment::findByPk(42)->getPropertiesAsJson(), record);
        // A JSON key of 42.9 finds row 42, as the fraction is truncated.
        QCOMPARE(OfficeDoorAssignment::findByPk(QJsonObject{{"Id", 42.9}})->getPropertiesAsJson(), record);

        // A persisted object reads no "Id", and no record reads "Type".
        auto loaded = DoorAssignment::findByPk(42);
        QJsonObject other = record;
        // Id and Type are changed along with DoorId. Only DoorId takes effect.
        other["Id"] = 43;
        other["Type"] = dynamic ? "PermanentDoorAssignment" : "DynamicDoorAssignment";
        other["DoorId"] = 4;
        loaded->setPropertiesFromJson(other);
        QCOMPARE(loaded->getId(), 42);
        QCOMPARE(kindOf(loaded.get()), QString(dynamic ? "Dynamic" : "Permanent"));
        // The changed door is set and marked dirty.
        QCOMPARE(loaded->getDoorId(), 4);
        QVERIFY(loaded->dirtyDoorId());
        // Unchanged values set no bit.
        QVERIFY(!loaded->dirtyCreatedAt() && !static_cast<OfficeDoorAssignment *>(loaded.get())->dirtyExpired());
    }

    void newObjectRecord()
    {
        // A new object serialises zeros, false and nulls. Type comes from the class.
        const QJsonObject dynamic = DynamicDoorAssignment().getPropertiesAsJson();
        QCOMPARE(dynamic, (QJsonObject{{"Id", 0},
                                       {"Type", "DynamicDoorAssignment"},
                                       {"DoorId", 0},
                                       {"IsDeleted", false},
                                       {"CreatedAt", QJsonValue::Null},
                                       {"UpdatedAt", QJsonValue::Null},
                                       {"DeletedAt", QJsonValue::Null},
                                       {"Expired", false},
                                       {"ExpiredReason", QJsonValue::Null},
                                       {"ExpiredAt", QJsonValue::Null},
                                       {"AllowTerminateByUser", false},
                                       {"AllowRemovalByUserAfterExpiration", false},
                                       {"ExpiresAt", QJsonValue::Null},
                                       {"ExpiresAtReason", QJsonValue::Null},
                                       {"UserId", 0},
                                       {"RuleId", 0}}));
        // The permanent record is the dynamic one without RuleId and with its own Type.
        QJsonObject permanent = dynamic;
        permanent.remove("RuleId");
        permanent["Type"] = "PermanentDoorAssignment";
        QCOMPARE(PermanentDoorAssignment().getPropertiesAsJson(), permanent);
    }

    void recordStopsAtTheFirstRefusal()
    {
        DynamicDoorAssignment a;
        // The setter goes in field order, not key order. QJsonObject sorts RuleId before UserId,
        // yet RuleId is skipped once UserId's text "5" is refused.
        QCOMPARE(errorOf([&] { a.setPropertiesFromJson(QJsonObject{{"DoorId", 3}, {"UserId", "5"}, {"RuleId", 9}}); }),
                 QString("could not decode value as numeric"));
        // DoorId was applied before the refusal and stays applied, with its bit set.
        QCOMPARE(a.getDoorId(), 3);
        QVERIFY(a.dirtyDoorId());
        QCOMPARE(a.getRuleId(), 0);
        QVERIFY(!a.dirtyRuleId());

        // createFromJson reads nothing but the type.
        auto fresh = DynamicDoorAssignment::createFromJson(QJsonObject{{"Type", "DynamicDoorAssignment"}, {"UserId", 5}});
        // Even though the record holds a UserId, it is not applied here.
        QCOMPARE(fresh->getUserId(), 0);
        // Type names are matched case-sensitively.
        QCOMPARE(errorOf([] { OfficeDoorAssignment::createFromJsonTypeField("dynamicdoorassignment"); }),
                 QString("Unknown Type 'dynamicdoorassignment'"));
        // A record without "Type" fails with an empty name.
        QCOMPARE(errorOf([] { DoorAssignment::createFromJson(QJsonObject{{"UserId", 5}}); }), QString("Unknown Type ''"));
        // A concrete class does not create its sibling type.
        QCOMPARE(errorOf([] { PermanentDoorAssignment::createFromJsonTypeField("DynamicDoorAssignment"); }),
                 QString("Unknown Type 'DynamicDoorAssignment'"));
        // Unlike DoorAssignmentPk::fromJson, which reads a missing Id as 0, findByPk refuses an
        // object without Id.
        QCOMPARE(errorOf([] { DoorAssignment::findByPk(QJsonObject{}); }), QString("unknown entry 'Id' in object"));
        QCOMPARE(errorOf([] { DoorAssignment::findByPk(QJsonObject{{"Id", "7"}}); }),
                 QString("could not decode value as numeric"));
    }

    // ------------------------------------------------------------ setter rules

    void setterRules_data()
    {
        // "persisted" runs the op on row 1 as loaded, or else on a new object. "masks" is the
        // state after the op.
        QTest::addColumn<bool>("persisted");
        QTest::addColumn<Op>("op");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("masks");

        // Matches the seeded root timestamps.
        const QDateTime stored(QDate(2024, 3, 5), QTime(7, 8, 9), Qt::UTC);
        const QDateTime later = stored.addSecs(60);

        // On a new object, setting a value marks its bit even when it equals the default, here Id
        // as 0x1.
        QTest::newRow("key, new") << false << Op([](DynamicDoorAssignment &a) { a.setId(0); }) << "" << "0x1/0x0/0x0";
        // A persisted key cannot be set, even to its current value.
        QTest::newRow("key, stored, same value")
            << true << Op([](DynamicDoorAssignment &a) { a.setId(a.getId()); })
            << "Tried to modifiy the field 'Id' 'in a primary key from DB::DoorAssignment' for an existing object in "
               "the database"
            << "0x0/0x0/0x0";
        // DoorId is root bit 2. On a new object, the same value 0 still marks it.
        QTest::newRow("int, new, same value") << false << Op([](DynamicDoorAssignment &a) { a.setDoorId(0); }) << ""
                                              << "0x4/0x0/0x0";
        // On a stored object, setting the seeded door 1 again sets no bit.
        QTest::newRow("int, stored, same value") << true << Op([](DynamicDoorAssignment &a) { a.setDoorId(1); }) << ""
                                                 << "0x0/0x0/0x0";
        QTest::newRow("int, stored, other value") << true << Op([](DynamicDoorAssignment &a) { a.setDoorId(2); }) << ""
                                                  << "0x4/0x0/0x0";
        // Expired is office bit 0.
        QTest::newRow("bool, new, same value") << false << Op([](DynamicDoorAssignment &a) { a.setExpired(false); })
                                               << "" << "0x0/0x1/0x0";
        QTest::newRow("bool, stored, same value") << true << Op([](DynamicDoorAssignment &a) { a.setIsDeleted(false); })
                                                  << "" << "0x0/0x0/0x0";
        // A JSON number is not read as a boolean.
        QTest::newRow("bool from JSON number") << true
                                               << Op([](DynamicDoorAssignment &a) { a.setAllowTerminateByUserFromJson(1); })
                                               << "could not decode value as boolean" << "0x0/0x0/0x0";
        // Adding 999 ms stays in the same second, and date-times compare to the second, so no bit
        // is set.
        QTest::newRow("date-time, stored, other milliseconds")
            << true << Op([=](DynamicDoorAssignment &a) { a.setCreatedAt(stored.addMSecs(999)); }) << "" << "0x0/0x0/0x0";
        // 60 s later marks UpdatedAt, which is root bit 5.
        QTest::newRow("date-time, stored, other second")
            << true << Op([=](DynamicDoorAssignment &a) { a.setUpdatedAt(later); }) << "" << "0x20/0x0/0x0";
        QTest::newRow("not-null date-time, null")
            << true << Op([](DynamicDoorAssignment &a) { a.setCreatedAt(QDateTime()); })
            << "Tried to set NULL in the field 'CreatedAt' from 'DB::DoorAssignment' in a NOT NULL field" << "0x0/0x0/0x0";
        // Null is refused for a NOT NULL field even on a new object.
        QTest::newRow("not-null date-time, null JSON")
            << false << Op([](DynamicDoorAssignment &a) { a.setUpdatedAtFromJson(QJsonValue::Null); })
            << "Tried to set NULL in the field 'UpdatedAt' from 'DB::DoorAssignment' in a NOT NULL field" << "0x0/0x0/0x0";
        QTest::newRow("nullable date-time, stored null, null")
            << true << Op([](DynamicDoorAssignment &a) { a.setDeletedAt(QDateTime()); }) << "" << "0x0/0x0/0x0";
        // On a new object, setting null marks ExpiresAt, office bit 5, giving 0x20.
        QTest::newRow("nullable date-time, new, null")
            << false << Op([](DynamicDoorAssignment &a) { a.setExpiresAt(QDateTime()); }) << "" << "0x0/0x20/0x0";
        // Date-only text is accepted. ExpiredAt is office bit 2.
        QTest::newRow("office date-time from a short text")
            << true << Op([](DynamicDoorAssignment &a) { a.setExpiredAtFromJson("2024-03-05"); }) << "" << "0x0/0x4/0x0";
        // Enumeration values are checked when set, so 9 is refused.
        QTest::newRow("reason outside the enumeration")
            << false
            << Op([](DynamicDoorAssignment &a) {
                   a.setExpiredReason(static_cast<DB::OfficeDoorAssignmentExpiredReason>(9));
               })
            << "Invalid enum value" << "0x0/0x0/0x0";
        // The stored value 1 becomes null, which marks ExpiresAtReason, office bit 6.
        QTest::newRow("reason, null JSON") << true
                                           << Op([](DynamicDoorAssignment &a) { a.setExpiresAtReasonFromJson(QJsonValue::Null); })
                                           << "" << "0x0/0x40/0x0";
        QTest::newRow("reason, stored null, null") << true
                                                   << Op([](DynamicDoorAssignment &a) { a.setExpiredReason({}); })
                                                   << "" << "0x0/0x0/0x0";
        // Enumeration names match case-sensitively.
        QTest::newRow("reason, name in other case")
            << true << Op([](DynamicDoorAssignment &a) { a.setExpiredReasonFromJson("manual"); })
            << "Could not find enum value with the provided name" << "0x0/0x0/0x0";
        // An enumeration in JSON must be a name, not a number.
        QTest::newRow("reason, number") << true << Op([](DynamicDoorAssignment &a) { a.setExpiresAtReasonFromJson(1); })
                                        << "could not decode value as string" << "0x0/0x0/0x0";
        // The stored 1 is Manual, so setting Manual again marks nothing.
        QTest::newRow("reason, stored, same value")
            << true
            << Op([](DynamicDoorAssignment &a) { a.setExpiresAtReason(DB::OfficeDoorAssignmentExpiresAtReason::Manual); })
            << "" << "0x0/0x0/0x0";
        QTest::newRow("concrete int, new") << false << Op([](DynamicDoorAssignment &a) { a.setUserId(0); }) << ""
                                           << "0x0/0x0/0x1";
        // A key object sets RuleId, concrete bit 1. The value 8 differs from the stored 9.
        QTest::newRow("concrete int from a key") << true
                                                 << Op([](DynamicDoorAssignment &a) { a.setRulePkFromJson(QJsonObject{{"Id", 8}}); })
                                                 << "" << "0x0/0x0/0x2";
        // 3e9 is beyond int and is refused rather than wrapped.
        QTest::newRow("concrete int beyond int") << false << Op([](DynamicDoorAssignment &a) { a.setUserIdFromJson(3e9); })
                                                 << "could not decode value as numeric" << "0x0/0x0/0x0";
        // setExpired sets office bit 0 and setExpiredAt bit 2. dirtyExpiredAt(false) clears bit 2
        // only, and dirtyRuleId(true) sets concrete bit 1, giving 0x0/0x1/0x2.
        QTest::newRow("dirty accessor touches its bit only")
            << false
            << Op([](DynamicDoorAssignment &a) {
                   a.setExpired(true);
                   a.setExpiredAt(QDateTime::currentDateTimeUtc());
                   a.dirtyExpiredAt(false);
                   a.dirtyRuleId(true);
               })
            << "" << "0x0/0x1/0x2";
    }
    void setterRules()
    {
        QFETCH(bool, persisted);
        QFETCH(Op, op);
        QFETCH(QString, error);
        QFETCH(QString, masks);
        // Seeds row 1: door 1, user 5, rule 9, live.
        QVERIFY(seed(1, 2, true, false));
        // ExpiresAtReason gets the stored value 1, which the reason rows compare against.
        QVERIFY(run("UPDATE OfficeDoorAssignment SET ExpiresAtReason = 1 WHERE RefDoorAssignmentId = 1"));
        std::unique_ptr<DynamicDoorAssignment> a =
            persisted ? DynamicDoorAssignment::findByPk(1) : std::make_unique<DynamicDoorAssignment>();
        const QJsonObject before = a->getPropertiesAsJson();
        QCOMPARE(errorOf([&] { op(*a); }), error);
        // The leading :: names the free function, because the fetched QString called masks hides
        // it.
        QCOMPARE(::masks(*a), masks);
        // For a refused value, the whole record must match the snapshot taken before.
        if (!error.isEmpty())
            QCOMPARE(a->getPropertiesAsJson(), before); // a refused value changes nothing
    }

    // ------------------------------------------------------------ ordering

    void orderWhitelists_data()
    {
        QTest::addColumn<int>("level"); // 0 root, 1 office, 2 dynamic, 3 permanent
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("accepted");
        // Each level accepts its own columns and refuses those of other levels, its key column
        // RefDoorAssignmentId, and names in another case.
        QTest::newRow("root DeletedAt") << 0 << "DeletedAt" << true;
        QTest::newRow("root ExpiresAt") << 0 << "ExpiresAt" << false;
        QTest::newRow("root UserId") << 0 << "UserId" << false;
        QTest::newRow("office ExpiresAtReason") << 1 << "ExpiresAtReason" << true;
        QTest::newRow("office RefDoorAssignmentId") << 1 << "RefDoorAssignmentId" << false;
        QTest::newRow("office RuleId") << 1 << "RuleId" << false;
        QTest::newRow("dynamic RuleId") << 2 << "RuleId" << true;
        QTest::newRow("dynamic lower case") << 2 << "userId" << false;
        QTest::newRow("permanent UserId") << 3 << "UserId" << true;
        QTest::newRow("permanent RuleId") << 3 << "RuleId" << false;
    }
    void orderWhitelists()
    {
        QFETCH(int, level);
        QFETCH(QString, name);
        QFETCH(bool, accepted);
        // Indexed by level. It gives the class name in the expected tag.
        static const char *const classes[] = {"DoorAssignment", "OfficeDoorAssignment", "DynamicDoorAssignment",
                                              "PermanentDoorAssignment"};
        // Direction 1 asks for descending order.
        const std::vector<DB::OrderByField> order{{name.toStdString(), 1}};
        MessageCapture capture;
        const QString error = errorOf([&] {
            // Each level is reached through a different getAll overload and paging. The expected
            // result is the same.
            switch (level) {
            case 0: DoorAssignment::getAll(order, -1, 0); break;
            case 1: OfficeDoorAssignment::getAll([](std::unique_ptr<OfficeDoorAssignment>) {}, order, 5, 0); break;
            case 2: DynamicDoorAssignment::getAll(order, 1, 1); break;
            default: PermanentDoorAssignment::getAll(order, -1, 0); break;
            }
        });
        const QString prefix = QString("[DB::%1::getAll]").arg(classes[level]);
        if (accepted) {
            QCOMPARE(error, QString());
            QVERIFY(capture.texts().isEmpty());
        } else {
            // The thrown text omits the field. The single captured line adds it after a colon.
            QCOMPARE(error, prefix + " Invalid Order By Field");
            QCOMPARE(capture.texts(), QStringList{prefix + " Invalid Order By Field: " + name});
        }
    }

    void orderAndPaging()
    {
        // Id 1 is on door 2. Ids 2 and 3 are on door 1.
        QVERIFY(seed(1, 2, true, false, 2));
        QVERIFY(seed(2, 1, false, true, 1));
        QVERIFY(seed(3, 2, true, false, 1));
        // DoorId ascending, then Id descending, gives door 1's ids 3 and 2, then id 1. With limit
        // -1 the offset of 5 drops nothing.
        QCOMPARE(idsOf(DoorAssignment::getAll({{"DoorId", 0}, {"Id", 1}}, -1, 5)), QString("3,2,1"));
        // Limit 2 and offset 1 skip id 1.
        QCOMPARE(idsOf(OfficeDoorAssignment::getAll({{"Id", 0}}, 2, 1)), QString("2,3"));
        // A limit of 0 returns no rows.
        QCOMPARE(idsOf(DynamicDoorAssignment::getAll({{"Id", 0}}, 0, 0)), QString());
    }

    // ------------------------------------------------------------ keys

    void keyDecoders_data()
    {
        QTest::addColumn<QJsonValue>("input");
        QTest::addColumn<QString>("result"); // the Id, or the error
        QTest::newRow("array") << QJsonValue(QJsonArray{7}) << "could not decode value as object";
        QTest::newRow("text Id") << QJsonValue(QJsonObject{{"Id", "7"}}) << "could not decode value as numeric";
        // Fractions truncate toward zero: 7.9 gives 7 and -7.9 gives -7.
        QTest::newRow("fraction") << QJsonValue(QJsonObject{{"Id", 7.9}}) << "7";
        QTest::newRow("negative fraction") << QJsonValue(QJsonObject{{"Id", -7.9}}) << "-7";
        // A key object without Id decodes as 0.
        QTest::newRow("no Id") << QJsonValue(QJsonObject{}) << "0";
        QTest::newRow("beyond int") << QJsonValue(QJsonObject{{"Id", 3e9}}) << "could not decode value as numeric";
    }
    void keyDecoders()
    {
        QFETCH(QJsonValue, input);
        QFETCH(QString, result);
        // All five key types decode the same way. Each row is checked against every one of them.
        const std::vector<std::pair<const char *, Decode>> decoders{
            {"DoorAssignmentPk", [](const QJsonValue &v) { return DB::DoorAssignmentPk::fromJson(v).Id; }},
            {"OfficeDoorAssignmentPk", [](const QJsonValue &v) { return DB::OfficeDoorAssignmentPk::fromJson(v).Id; }},
            {"DynamicDoorAssignmentPk", [](const QJsonValue &v) { return DB::DynamicDoorAssignmentPk::fromJson(v).Id; }},
            {"PermanentDoorAssignmentPk", [](const QJsonValue &v) { return DB::PermanentDoorAssignmentPk::fromJson(v).Id; }},
            {"DynamicUsageRulePk", [](const QJsonValue &v) { return DB::DynamicUsageRulePk::fromJson(v).Id; }},
        };
        for (const auto &decoder : decoders) {
            QString got;
            const QString error = errorOf([&] { got = QString::number(decoder.second(input)); });
            // The decoder name is prefixed to both sides, so a mismatch shows which decoder
            // differs.
            QCOMPARE(QString("%1: %2").arg(decoder.first, error.isEmpty() ? got : error),
                     QString("%1: %2").arg(decoder.first, result));
        }
    }

    void keysFindTheirLevel()
    {
        // Row 1 is dynamic and live. Row 2 is permanent and deleted.
        QVERIFY(seed(1, 2, true, false));
        QVERIFY(seed(2, 1, false, true, 1, 5, true));
        // A root key loads the concrete class.
        QCOMPARE(kindOf(DB::DoorAssignmentPk{1}.findByPk().get()), QString("Dynamic"));
        QCOMPARE(kindOf(DB::OfficeDoorAssignmentPk{2}.findByPk().get()), QString("none"));
        QCOMPARE(kindOf(DB::OfficeDoorAssignmentPk{2}.findByPk(kWithDeleted).get()), QString("Permanent"));
        // A dynamic key finds nothing on a permanent row, even with the flag.
        QCOMPARE(kindOf(DB::DynamicDoorAssignmentPk{2}.findByPk(kWithDeleted).get()), QString("none"));
        QCOMPARE(kindOf(DB::PermanentDoorAssignmentPk{2}.findByPk(kWithDeleted).get()), QString("Permanent"));
        auto a = DynamicDoorAssignment::findByPk(1);
        QCOMPARE(a->getPkAsJson(), QJsonValue(QJsonObject{{"Id", 1}}));
        // An office key can be built straight from a loaded object.
        QCOMPARE(DB::OfficeDoorAssignmentPk(*a), DB::OfficeDoorAssignmentPk{1});
        QCOMPARE(DB::DoorAssignmentPk{3}.asJson(), (QJsonObject{{"Id", 3}}));
        QCOMPARE(DB::DynamicUsageRulePk{4}.asJson(), (QJsonObject{{"Id", 4}}));
    }

    // ------------------------------------------------------------ copies

    void copiesKeepEveryLevel()
    {
        // Persisted with id 3 and clean, then dirtied at the office and concrete levels.
        auto a = storedDynamic(3);
        a->setExpired(true);
        a->setRuleId(7);
        // clone() keeps the concrete type, so no cast is needed.
        std::unique_ptr<DynamicDoorAssignment> copy = a->clone();
        QCOMPARE(copy->getPropertiesAsJson(), a->getPropertiesAsJson());
        // Masks are copied at all three levels, not just the values.
        QCOMPARE(::masks(*copy), ::masks(*a));
        QCOMPARE(copy->getType(), DB::DoorAssignmentType::DynamicDoorAssignment);
        PermanentDoorAssignment p;
        p.setUserId(4);
        PermanentDoorAssignment q;
        // Copy assignment carries the dirty bit along with the value. Type stays permanent.
        q = p;
        QCOMPARE(q.getUserId(), 4);
        QVERIFY(q.dirtyUserId());
        QCOMPARE(q.getType(), DB::DoorAssignmentType::PermanentDoorAssignment);
    }

private:
    std::unique_ptr<TestDatabase> m_db;
};

// Runs the test class without a GUI application.
QTEST_GUILESS_MAIN(TestDoorAssignment)
#include "tst_doorassignment.moc"
