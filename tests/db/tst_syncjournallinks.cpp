// The three sync journal link tables, one table of cases run over each:
// composite caller-set keys, next and bounds within a journal id, commit
// records in key order, the JSON forms, the members reaching both parents,
// the walkers from the journal row and from the door or assignment, and full
// copies.

#include "db/core/connection.h"
#include "db/models/door.h"
#include "db/models/doorassignment.h"
#include "db/models/syncjournal.h"

#include "capture.h"
#include "tablehelpers.h"
#include "tests/support/testdb.h"

#include <QSqlQuery>
#include <QtTest>

#include <functional>
#include <utility>

using DB::SyncJournal;
using DB::SyncJournalDoor;
using DB::SyncJournalDynamicDoorAssignment;
using DB::SyncJournalPermanentDoorAssignment;
using DB::SyncJournalPk;

namespace {

using tables::errorOf;
using tables::flags;
using tables::json;

// Shared by every row: the after-commit callbacks from initTestCase append one
// "journal/second:flags" entry per commit record, and init clears the list before each row.
QStringList g_commits;

// Maps each link class to its second key column, its parent table and its walkers, so
// keysAndOrder, jsonForms and parents can run unchanged for all three link tables.
template <typename L>
struct Traits;

// Composite key type deduced from getPk, so tests can brace-build a key such as {1, 5} without
// naming each table's own key struct.
template <typename L>
using PkOf = decltype(std::declval<const L &>().getPk());

template <>
struct Traits<SyncJournalDoor>
{
    using L = SyncJournalDoor;
    // The column name used in JSON keys, the order-by list and the expected error messages.
    static QString second() { return "DoorId"; }
    static void set(L &l, int v) { l.setDoorId(v); }
    static int get(const L &l) { return l.getDoorId(); }
    static int secondOf(const DB::SyncJournalDoorPk &k) { return k.DoorId; }
    static bool dirty(const L &l) { return l.dirtyDoorId(); }
    static QJsonValue parentPkAsJson(const L &l) { return l.getDoorPkAsJson(); }
    static void setParentPkFromJson(L &l, const QJsonValue &v) { l.setDoorPkFromJson(v); }
    // Fills the second key column through the parent's key struct rather than the plain setter.
    static void setParentPk(L &l, int id) { l.setDoorPk(DB::DoorPk{id}); }
    static bool parentFound(const L &l, DB::Flags f) { return bool(l.getDoor(f)); }
    static DB::QueryResult<L> bySecond(int v) { return L::getAllViaDoorAssociation(v); }
    // Numbers doors from the current count plus one, so the two doors parents() makes in a fresh
    // database get the numbers "1" and "2". The saved door's generated id becomes the link's
    // second key part.
    static int makeParent()
    {
        auto door = DB::Door::create();
        door->setNumber(QString::number(DB::Door::getRecordsCount() + 1));
        door->setType(DB::DoorType::Internal);
        door->setTemperature(DB::TemperatureType::Ambient);
        door->setSize(DB::DoorSize::Small);
        door->save();
        return door->getId();
    }
    // Doors are removed for good; their links stay.
    static bool removeParent(int id)
    {
        DB::Door::findByPk(id)->remove();
        return false;
    }
    // Collects "journal/second" for each link the door's walker yields, in the order it yields
    // them.
    static QStringList walkParent(int id)
    {
        QStringList keys;
        DB::Door::findByPk(id)->getAllSyncJournalDoorViaDoor(
            [&](std::unique_ptr<L> l) { keys << QString("%1/%2").arg(l->getSyncJournalId()).arg(get(*l)); });
        return keys;
    }
    static QStringList walkJournal(const SyncJournal &j)
    {
        QStringList keys;
        j.getAllSyncJournalDoorViaSyncJournal(
            [&](std::unique_ptr<L> l) { keys << QString("%1/%2").arg(l->getSyncJournalId()).arg(get(*l)); });
        return keys;
    }
};

// Both assignment kinds get door 1 and user 5, are saved, and give back the generated id that the
// links use as their second key part.
template <typename A>
int storedAssignment(A &a)
{
    a.setDoorId(1);
    a.setUserId(5);
    a.save();
    return a.getId();
}

template <>
struct Traits<SyncJournalDynamicDoorAssignment>
{
    using L = SyncJournalDynamicDoorAssignment;
    using P = DB::DynamicDoorAssignment;
    static QString second() { return "DynamicDoorAssignmentId"; }
    static void set(L &l, int v) { l.setDynamicDoorAssignmentId(v); }
    static int get(const L &l) { return l.getDynamicDoorAssignmentId(); }
    static int secondOf(const DB::SyncJournalDynamicDoorAssignmentPk &k) { return k.DynamicDoorAssignmentId; }
    static bool dirty(const L &l) { return l.dirtyDynamicDoorAssignmentId(); }
    static QJsonValue parentPkAsJson(const L &l) { return l.getDynamicDoorAssignmentPkAsJson(); }
    static void setParentPkFromJson(L &l, const QJsonValue &v) { l.setDynamicDoorAssignmentPkFromJson(v); }
    static void setParentPk(L &l, int id) { l.setDynamicDoorAssignmentPk(DB::DynamicDoorAssignmentPk{id}); }
    static bool parentFound(const L &l, DB::Flags f) { return bool(l.getDynamicDoorAssignment(f)); }
    static DB::QueryResult<L> bySecond(int v) { return L::getAllViaDynamicDoorAssignmentAssociation(v); }
    static int makeParent()
    {
        auto a = P::create();
        // A rule id is set only on dynamic assignments; the permanent kind is saved without one.
        a->setRuleId(9);
        return storedAssignment(*a);
    }
    // Assignments are removed softly; flag 1 still finds them.
    static bool removeParent(int id)
    {
        P::findByPk(id)->remove();
        return true;
    }
    static QStringList walkParent(int id)
    {
        QStringList keys;
        // Flag 1 lets the lookup still reach a soft-removed assignment, because parents() walks
        // from the parent again after removing it.
        P::findByPk(id, DB::Flags(1))->getAllSyncJournalDynamicDoorAssignmentViaDynamicDoorAssignment(
            [&](std::unique_ptr<L> l) { keys << QString("%1/%2").arg(l->getSyncJournalId()).arg(get(*l)); });
        return keys;
    }
    static QStringList walkJournal(const SyncJournal &j)
    {
        QStringList keys;
        j.getAllSyncJournalDynamicDoorAssignmentViaSyncJournal(
            [&](std::unique_ptr<L> l) { keys << QString("%1/%2").arg(l->getSyncJournalId()).arg(get(*l)); });
        return keys;
    }
};

template <>
struct Traits<SyncJournalPermanentDoorAssignment>
{
    using L = SyncJournalPermanentDoorAssignment;
    using P = DB::PermanentDoorAssignment;
    static QString second() { return "PermanentDoorAssignmentId"; }
    static void set(L &l, int v) { l.setPermanentDoorAssignmentId(v); }
    static int get(const L &l) { return l.getPermanentDoorAssignmentId(); }
    static int secondOf(const DB::SyncJournalPermanentDoorAssignmentPk &k) { return k.PermanentDoorAssignmentId; }
    static bool dirty(const L &l) { return l.dirtyPermanentDoorAssignmentId(); }
    static QJsonValue parentPkAsJson(const L &l) { return l.getPermanentDoorAssignmentPkAsJson(); }
    static void setParentPkFromJson(L &l, const QJsonValue &v) { l.setPermanentDoorAssignmentPkFromJson(v); }
    static void setParentPk(L &l, int id) { l.setPermanentDoorAssignmentPk(DB::PermanentDoorAssignmentPk{id}); }
    static bool parentFound(const L &l, DB::Flags f) { return bool(l.getPermanentDoorAssignment(f)); }
    static DB::QueryResult<L> bySecond(int v) { return L::getAllViaPermanentDoorAssignmentAssociation(v); }
    static int makeParent()
    {
        auto a = P::create();
        return storedAssignment(*a);
    }
    // True tells parents() that a removed permanent assignment should still be found with flag 1.
    static bool removeParent(int id)
    {
        P::findByPk(id)->remove();
        return true;
    }
    static QStringList walkParent(int id)
    {
        QStringList keys;
        P::findByPk(id, DB::Flags(1))->getAllSyncJournalPermanentDoorAssignmentViaPermanentDoorAssignment(
            [&](std::unique_ptr<L> l) { keys << QString("%1/%2").arg(l->getSyncJournalId()).arg(get(*l)); });
        return keys;
    }
    static QStringList walkJournal(const SyncJournal &j)
    {
        QStringList keys;
        j.getAllSyncJournalPermanentDoorAssignmentViaSyncJournal(
            [&](std::unique_ptr<L> l) { keys << QString("%1/%2").arg(l->getSyncJournalId()).arg(get(*l)); });
        return keys;
    }
};

// Saves a link with both key parts set and hands it back. Most callers drop the result and only
// need the row.
template <typename L>
std::unique_ptr<L> stored(long long journal, int second)
{
    auto l = L::create();
    l->setSyncJournalId(journal);
    Traits<L>::set(*l, second);
    l->save();
    return l;
}

// Turns a find result into "journal/second", or "none" for a null result, so lookups compare as
// plain strings.
template <typename L>
QString keyOf(const std::unique_ptr<L> &l)
{
    return l ? QString("%1/%2").arg(l->getSyncJournalId()).arg(Traits<L>::get(*l)) : QString("none");
}

// Registers the callback for one link class; initTestCase calls this once per class, so the
// callbacks outlive each row's database.
template <typename L>
void recordCommits()
{
    L::add_callback_after_commit([](const typename L::CommitCallbackInfo &i) {
        g_commits << QString("%1/%2:%3")
                         .arg(i.key.SyncJournalId)
                         .arg(Traits<L>::secondOf(i.key))
                         .arg(flags(i.created, i.updated, i.removed));
    });
}

template <typename L>
void keysAndOrder()
{
    using T = Traits<L>;
    // The class name carries a four-character "DB::" prefix, which is stripped:
    // "DB::SyncJournalDoor" gives "SyncJournalDoor", the name used in error messages and in SQL.
    const QString table = QString::fromUtf8(L::staticMetaObject.className()).mid(4);

    // Both key parts are needed; each is marked even with the default value.
    auto first = L::create();
    first->setSyncJournalId(1);
    // Only SyncJournalId is set here, so the save is refused before any row is written.
    QCOMPARE(errorOf([&] { first->save(); }), QString("Missing primary key field values during save"));
    QVERIFY(first->dirtySyncJournalId() && !T::dirty(*first));
    auto second = L::create();
    // Setting the second part to 0 still marks it dirty, yet the save fails because SyncJournalId
    // is still unset.
    T::set(*second, 0);
    QCOMPARE(errorOf([&] { second->save(); }), QString("Missing primary key field values during save"));
    QVERIFY(T::dirty(*second) && !second->dirtySyncJournalId());
    // Neither refused save left a row behind.
    QCOMPARE(L::getRecordsCount(), 0LL);

    // Records of one transaction in key order; a create and a remove merged.
    g_commits.clear();
    {
        // Written in the order (1,9), (2,1), (1,3), with (1,9) removed inside the same
        // transaction; the records after commit come sorted by key, and (1,9) appears once with
        // both the create and remove flags.
        DB::Transaction outer("outer");
        stored<L>(1, 9);
        stored<L>(2, 1);
        stored<L>(1, 3);
        L::findByPk(1, 9)->remove();
        outer.commit();
    }
    QCOMPARE(g_commits, QStringList({"1/3:c", "1/9:cr", "2/1:c"}));
    // Stored outside the transaction, leaving exactly (1,3), (1,7) and (2,1) for the lookups
    // below.
    stored<L>(1, 7);

    // Fixed once stored, even to the same value.
    auto loaded = L::findByPk(1, 3);
    // Setting a key column on a loaded object throws even when the value is unchanged. The
    // expected text, including its spelling, must match the thrown message exactly.
    QCOMPARE(errorOf([&] { T::set(*loaded, 3); }),
             QString("Tried to modifiy the field '%1' 'in a primary key from DB::%2' for an existing object in the "
                     "database")
                 .arg(T::second(), table));
    // Only the prefix is compared, so the rest of the message is free to differ.
    QCOMPARE(errorOf([&] { loaded->setSyncJournalPk(SyncJournalPk{1}); }).left(38),
             QString("Tried to modifiy the field 'SyncJournalId'").left(38));

    // Next key and bounds over (1,3), (1,7), (2,1); the first key part is bound twice.
    QCOMPARE(keyOf(L::findNextByPk(1, 3)), QString("1/7"));
    // The next key crosses into the next journal id: after (1,7) comes (2,1).
    QCOMPARE(keyOf(L::findNextByPk(1, 7)), QString("2/1"));
    // A key that is not stored, such as (1,5), still yields the next larger stored key.
    QCOMPARE(keyOf(L::findNextByPk(PkOf<L>{1, 5})), QString("1/7"));
    // The largest key has no successor.
    QCOMPARE(keyOf(L::findNextByPk(2, 1)), QString("none"));
    // The bounds with a journal id look only inside that journal: journal 1 spans 3 to 7.
    QCOMPARE(L::getMinimumPk(1), (PkOf<L>{1, 3}));
    QCOMPARE(L::getMaximumPk(1), (PkOf<L>{1, 7}));
    QCOMPARE(L::getMinimumPk(2), (PkOf<L>{2, 1}));
    // Without an argument the maximum is taken over the whole table.
    QCOMPARE(L::getMaximumPk(), (PkOf<L>{2, 1}));
    MessageCapture capture;
    // Journal 3 has no links, so there is no minimum, and the error begins with the
    // class-qualified method name.
    QVERIFY(errorOf([] { L::getMinimumPk(3); }).startsWith(QString("[DB::%1::getMinimumPk]").arg(table)));
    // The association by journal id yields only that journal's link.
    QCOMPARE(keyOf(L::getAllViaSyncJournalAssociation(2).next()), QString("2/1"));
    // The association by the second column finds the link whose second part is 7.
    QCOMPARE(keyOf(T::bySecond(7).next()), QString("1/7"));
    QStringList ordered;
    // Ordering by the second column with 1 yields the second values 7, 3, 1, i.e. descending. The
    // SyncJournalId term never decides a tie here.
    L::getAll([&](std::unique_ptr<L> l) { ordered << keyOf(l); }, {{T::second().toStdString(), 1}, {"SyncJournalId", 0}},
              -1, 20);
    QCOMPARE(ordered, QStringList({"1/7", "1/3", "2/1"}));
    // "Id" is not a column of a link table, so it is rejected as an order-by field.
    QCOMPARE(errorOf([] { L::getAll({{"Id", 0}}, -1, 0); }),
             QString("[DB::%1::getAll] Invalid Order By Field").arg(table));
    // Rowid tables: the answers that list them keep the order rows were written in.
    QSqlQuery rowid(DB::Internal::g_connection.database);
    // The query succeeds only if the table has SQLite's implicit rowid column.
    QVERIFY(rowid.exec(QString("SELECT rowid FROM `%1`").arg(table)));
}

template <typename L>
void jsonForms()
{
    using T = Traits<L>;
    auto l = L::create();
    // -4.9 becomes -4 (truncation toward zero), and only the second column is marked dirty.
    l->setPropertiesFromJson(QJsonObject{{T::second(), -4.9}});
    QVERIFY(T::dirty(*l) && !l->dirtySyncJournalId());
    QCOMPARE(T::get(*l), -4);
    // 2^40 is exact as a double, so it reaches the 64-bit journal id intact as 1099511627776; 4.9
    // becomes 4.
    l->setPropertiesFromJson(QJsonObject{{"SyncJournalId", double(1LL << 40)}, {T::second(), 4.9}});
    QCOMPARE(l->getSyncJournalId(), 1LL << 40);
    QCOMPARE(T::get(*l), 4);
    // A JSON string is refused, even one that holds digits.
    QCOMPARE(errorOf([&] { l->setSyncJournalIdFromJson("1"); }), QString("could not decode value as numeric"));
    l->save();
    const QString record = QString(R"([{"%1":4,"SyncJournalId":1099511627776}])").arg(T::second());
    // The key form and the full properties form are the same one-element array, since a link has
    // no columns beyond its key.
    QCOMPARE(json(l->getPkAsJson()), record);
    QCOMPARE(json(l->getPropertiesAsJson()), record);
    // 4.2 truncates to 4, so the lookup finds the row saved just above.
    QCOMPARE(keyOf(L::findByPk(QJsonObject{{"SyncJournalId", double(1LL << 40)}, {T::second(), 4.2}})),
             QString("1099511627776/4"));
    // A key object missing the second column is refused, and the error names that column.
    QCOMPARE(errorOf([&] { L::findByPk(QJsonObject{{"SyncJournalId", 1}}); }),
             QString("unknown entry '%1' in object").arg(T::second()));
    // A stored link ignores a record, even a malformed one.
    l->setPropertiesFromJson(QJsonObject{{T::second(), "x"}, {"SyncJournalId", 2}});
    // Once stored, a link takes nothing from a record; the non-numeric "x" raises no error and
    // marks nothing dirty.
    QVERIFY(!l->dirty());
    QCOMPARE(T::get(*l), 4);

    // A parent key without "Id" stores the default 0.
    auto fresh = L::create();
    fresh->setSyncJournalPkFromJson(QJsonObject{{"Other", 5}});
    // An empty object works like one without "Id": the second part becomes 0 and is still marked
    // dirty.
    T::setParentPkFromJson(*fresh, QJsonObject{});
    QCOMPARE(fresh->getSyncJournalId(), 0LL);
    QCOMPARE(T::get(*fresh), 0);
    QVERIFY(fresh->dirtySyncJournalId() && T::dirty(*fresh));
    // A parent key given as a non-object JSON value is refused.
    QCOMPARE(errorOf([&] { T::setParentPkFromJson(*fresh, QJsonValue(3)); }),
             QString("could not decode value as object"));

    // Copies are full: values, persisted flag and dirty mask.
    L copy(*fresh);
    // The copy of the unsaved link keeps both dirty bits.
    QVERIFY(copy.dirtySyncJournalId() && T::dirty(copy));
    // Default-constructed, then overwritten from the stored link l.
    L assigned;
    assigned = *l;
    // The copy is wrapped again only so keyOf can print it.
    QCOMPARE(keyOf(std::make_unique<L>(assigned)), QString("1099511627776/4"));
    // The persisted state travels with assignment, so the key stays fixed on the copy.
    QVERIFY(errorOf([&] { assigned.setSyncJournalId(3); }).startsWith("Tried to modifiy"));
}

template <typename L>
void parents()
{
    using T = Traits<L>;
    auto journal = SyncJournal::create();
    // Journal rows take caller-set ids; only journal 1 is created, so links under journal 2 have
    // no journal row.
    journal->setId(1);
    journal->setLastJournalId(5);
    journal->save();
    // Two parents, so the walks can tell links of parent apart from links of other.
    const int parent = T::makeParent();
    const int other = T::makeParent();
    auto l = L::create();
    // The journal part is set through its key struct rather than the plain setter.
    l->setSyncJournalPk(SyncJournalPk{1});
    T::setParentPk(*l, parent);
    l->save();
    // Leaves three links: (1,parent), (2,parent) and (1,other).
    stored<L>(2, parent);
    stored<L>(1, other);

    // getSyncJournal loads the journal row saved above, with its LastJournalId of 5.
    QCOMPARE(l->getSyncJournal()->getLastJournalId(), 5);
    QCOMPARE(l->getSyncJournalPk(), SyncJournalPk{1});
    QCOMPARE(json(l->getSyncJournalPkAsJson()), QString(R"([{"Id":1}])"));
    QCOMPARE(json(T::parentPkAsJson(*l)), QString(R"([{"Id":%1}])").arg(parent));
    QVERIFY(T::parentFound(*l, DB::Flags()));
    // Journal 2 was never saved, so the link under it reaches no journal.
    QVERIFY(!L::findByPk(2, parent)->getSyncJournal());

    // From journal 1 only the two links under it are seen; journal 2's link is left out.
    QCOMPARE(T::walkJournal(*journal), QStringList({QString("1/%1").arg(parent), QString("1/%1").arg(other)}));
    // From the parent, its links under both journals are seen; the link to other is left out.
    QCOMPARE(T::walkParent(parent), QStringList({QString("1/%1").arg(parent), QString("2/%1").arg(parent)}));

    // Removing the parent leaves the links; a soft-deleted one is found with flag 1 only.
    const bool soft = T::removeParent(parent);
    // All three links survive the parent's removal.
    QCOMPARE(L::getRecordsCount(), 3LL);
    QVERIFY(!T::parentFound(*l, DB::Flags()));
    // Flag 1 finds the removed parent only for the soft-removed assignment kinds.
    QCOMPARE(T::parentFound(*l, DB::Flags(1)), soft);
    // For soft-removed kinds, the walk from the removed parent still yields both of its links.
    if (soft)
        QCOMPARE(T::walkParent(parent).size(), 2);
}

using Run = std::function<void()>;

} // namespace

// Lets a std::function be stored in a QTest data column.
Q_DECLARE_METATYPE(Run)

class TestSyncJournalLinks : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before any row, so every row's commits reach g_commits through the same callbacks.
    void initTestCase()
    {
        recordCommits<SyncJournalDoor>();
        recordCommits<SyncJournalDynamicDoorAssignment>();
        recordCommits<SyncJournalPermanentDoorAssignment>();
    }
    void init()
    {
        // Each row gets a fresh database; the counts and keys the bodies expect assume empty
        // tables.
        m_db = std::make_unique<TestDatabase>();
        QVERIFY2(m_db->isValid(), qPrintable(m_db->error()));
        // Drops entries left by the previous row's commits.
        g_commits.clear();
    }
    // Drops the row's database before the next row makes its own.
    void cleanup() { m_db.reset(); }

    // Nine rows: each of the three test bodies for each of the three link classes.
    void links_data()
    {
        QTest::addColumn<Run>("run");
        QTest::newRow("door: keys and order") << Run(&keysAndOrder<SyncJournalDoor>);
        QTest::newRow("dynamic: keys and order") << Run(&keysAndOrder<SyncJournalDynamicDoorAssignment>);
        QTest::newRow("permanent: keys and order") << Run(&keysAndOrder<SyncJournalPermanentDoorAssignment>);
        QTest::newRow("door: JSON and copies") << Run(&jsonForms<SyncJournalDoor>);
        QTest::newRow("dynamic: JSON and copies") << Run(&jsonForms<SyncJournalDynamicDoorAssignment>);
        QTest::newRow("permanent: JSON and copies") << Run(&jsonForms<SyncJournalPermanentDoorAssignment>);
        QTest::newRow("door: parents and walkers") << Run(&parents<SyncJournalDoor>);
        QTest::newRow("dynamic: parents and walkers") << Run(&parents<SyncJournalDynamicDoorAssignment>);
        QTest::newRow("permanent: parents and walkers") << Run(&parents<SyncJournalPermanentDoorAssignment>);
    }

    void links()
    {
        QFETCH(Run, run);
        // A failing check returns early from the body, and QTest marks this row failed.
        run();
    }

private:
    // Recreated in init and released in cleanup for every row.
    std::unique_ptr<TestDatabase> m_db;
};

// The tests need no GUI, so no GUI application object is created.
QTEST_GUILESS_MAIN(TestSyncJournalLinks)
#include "tst_syncjournallinks.moc"
