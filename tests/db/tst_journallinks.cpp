// The four link tables of the change journal as one family (keys, key order,
// JSON, copies), an entry's removal cascading over all of them, the journal
// inside a DBSync scope, and the statement texts of the entry and of a link.

#include "db/core/connection.h"
#include "db/models/door.h"
#include "db/models/mainjournal.h"

#include "capture.h"
#include "tablehelpers.h"
#include "tests/support/testdb.h"

#include <QSqlQuery>
#include <QtTest>

#include <functional>

using DB::MainJournal;
using DB::MainJournalDoor;
using DB::MainJournalDoorAccessLog;
using DB::MainJournalDynamicDoorAssignment;
using DB::MainJournalPermanentDoorAssignment;
using DB::MainJournalPk;

namespace {

using tables::errorOf;
using tables::flags;
using tables::json;

// The second key column of each link class.
template <typename L>
struct Second;
// Each specialization pairs one link class's second key column with its getter and setter as
// member pointers, called as (l->*Second<L>::set)(v), so one template body serves all four link
// tables; column supplies the name used in the expected error texts and in JSON records.
template <>
struct Second<MainJournalDoor>
{
    static constexpr auto get = &MainJournalDoor::getRefDoorId;
    static constexpr auto set = &MainJournalDoor::setRefDoorId;
    static constexpr const char *column = "RefDoorId";
};
template <>
struct Second<MainJournalDoorAccessLog>
{
    static constexpr auto get = &MainJournalDoorAccessLog::getRefDoorAccessLogId;
    static constexpr auto set = &MainJournalDoorAccessLog::setRefDoorAccessLogId;
    static constexpr const char *column = "RefDoorAccessLogId";
};
template <>
struct Second<MainJournalDynamicDoorAssignment>
{
    static constexpr auto get = &MainJournalDynamicDoorAssignment::getRefDynamicDoorAssignmentId;
    static constexpr auto set = &MainJournalDynamicDoorAssignment::setRefDynamicDoorAssignmentId;
    static constexpr const char *column = "RefDynamicDoorAssignmentId";
};
template <>
struct Second<MainJournalPermanentDoorAssignment>
{
    static constexpr auto get = &MainJournalPermanentDoorAssignment::getRefPermanentDoorAssignmentId;
    static constexpr auto set = &MainJournalPermanentDoorAssignment::setRefPermanentDoorAssignmentId;
    static constexpr const char *column = "RefPermanentDoorAssignmentId";
};

// Carries a link class as an empty value so a generic lambda can get the type back through
// decltype(tag)::type without any object of that class being built.
template <typename L>
struct Tag
{
    using type = L;
};

// Calls `f` with the tag of the link class named `table`.
template <typename F>
void forTable(const QString &table, F &&f)
{
    // The four names are compared in turn; an unknown name marks the test failed and returns from
    // forTable, so the caller's lambda never runs for it.
    if (table == "MainJournalDoor")
        f(Tag<MainJournalDoor>{});
    else if (table == "MainJournalDoorAccessLog")
        f(Tag<MainJournalDoorAccessLog>{});
    else if (table == "MainJournalDynamicDoorAssignment")
        f(Tag<MainJournalDynamicDoorAssignment>{});
    else if (table == "MainJournalPermanentDoorAssignment")
        f(Tag<MainJournalPermanentDoorAssignment>{});
    else
        QFAIL(qPrintable("no link table " + table));
}

// Builds a link with both key parts set but writes nothing, so the object still counts as new.
template <typename L>
std::unique_ptr<L> newLink(long long journalId, int rowId)
{
    auto l = L::create();
    l->setRefMainJournalId(journalId);
    (l.get()->*Second<L>::set)(rowId);
    return l;
}

// Saving the link puts it in the stored state, after which its key setters throw, as
// keySettersRefuseStoredLinks checks.
template <typename L>
std::unique_ptr<L> storedLink(long long journalId, int rowId)
{
    auto l = newLink<L>(journalId, rowId);
    l->save();
    return l;
}

template <typename L>
QString keyOf(const L *l)
{
    // Formats the key as "journal/second", for example 5/7, or "null" for a null pointer, so a
    // lookup that finds no row can be compared as plain text.
    return l ? QString("%1/%2").arg(l->getRefMainJournalId()).arg((l->*Second<L>::get)()) : QString("null");
}

// The overloads pick the second key member of each key struct, which lets pkText format any of the
// four key types with one template.
inline int secondOf(const DB::MainJournalDoorPk &k)
{
    return k.RefDoorId;
}
inline int secondOf(const DB::MainJournalDoorAccessLogPk &k)
{
    return k.RefDoorAccessLogId;
}
inline int secondOf(const DB::MainJournalDynamicDoorAssignmentPk &k)
{
    return k.RefDynamicDoorAssignmentId;
}
inline int secondOf(const DB::MainJournalPermanentDoorAssignmentPk &k)
{
    return k.RefPermanentDoorAssignmentId;
}

template <typename Pk>
QString pkText(const Pk &key)
{
    // Uses the same "journal/second" form as keyOf, so keys returned by getMinimumPk and
    // getMaximumPk compare against the same strings as loaded objects.
    return QString("%1/%2").arg(key.RefMainJournalId).arg(secondOf(key));
}

// True when the object counts as stored: its key setters refuse.
template <typename L>
bool persisted(L &l)
{
    // Sets the journal id to the value it already has; errorOf yields the thrown message, and a
    // non-empty message means the setter refused, which is the only stored-state test used here.
    return !errorOf([&] { l.setRefMainJournalId(l.getRefMainJournalId()); }).isEmpty();
}

bool run(const QString &sql)
{
    // Runs raw SQL on the connection's database handle outside the models; the result is only
    // whether exec succeeded.
    QSqlQuery query(DB::Internal::g_connection.database);
    return query.exec(sql);
}

std::unique_ptr<MainJournal> entry()
{
    // On a fresh database the first entry gets Id 1 and the next Id 2; tests such as
    // removalCascadesOverEveryLinkTable and statementTexts link rows to those ids by number.
    auto e = MainJournal::create();
    e->setCreatedAt(QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7), Qt::UTC));
    e->save();
    return e;
}

std::unique_ptr<DB::Door> storedDoor(const QString &number)
{
    // Type, temperature and size are set before save; in
    // journaledDoorUpdatesReachTheEntryCallbacks the first stored door has Id 1 and the second Id
    // 2, and the door-link assertions depend on that.
    auto door = DB::Door::create();
    door->setNumber(number);
    door->setType(DB::DoorType::Internal);
    door->setTemperature(DB::TemperatureType::Ambient);
    door->setSize(DB::DoorSize::Small);
    door->save();
    return door;
}

// Commit callbacks as "<table>:<key>:<flags>"; remove callbacks as
// "<table>:<when>:<mode>".
QStringList g_commits;
// Cleared in init; the remove mode is stored as its integer value and the time in ISO form with
// milliseconds.
QStringList g_removes;
// The link table whose before-remove callback throws.
QString g_refuseRemoveOf;

template <typename L>
void watch(const QString &table)
{
    // Callbacks are registered once per class in initTestCase and stay for the whole run,
    // appending to the globals that init clears.
    L::add_callback_after_commit([table](const typename L::CommitCallbackInfo &i) {
        g_commits << QString("%1:%2:%3").arg(table, pkText(i.key), flags(i.created, i.updated, i.removed));
    });
    L::add_callback_before_remove([table](const L &, DB::RemoveMode mode, QDateTime when) {
        // The ISO time itself contains colons, which is why the cascade test takes it back out
        // with section(':', 1, -2) and not a plain split.
        g_removes << QString("%1:%2:%3").arg(table, when.toString(Qt::ISODateWithMs)).arg(int(mode));
        // Throwing here escapes from remove(), and failedCascadeKeepsEveryRow checks that such a
        // throw leaves every row in place.
        if (g_refuseRemoveOf == table)
            throw std::runtime_error("refused by a callback");
    });
}

void addLinkRows()
{
    // Each data row is tagged with its table name, and the same name is the value that forTable
    // maps back to a link class.
    QTest::addColumn<QString>("table");
    for (const char *table : {"MainJournalDoor", "MainJournalDoorAccessLog", "MainJournalDynamicDoorAssignment",
                              "MainJournalPermanentDoorAssignment"})
        QTest::newRow(table) << QString(table);
}

} // namespace

// Lets statementTexts_data store a std::function in a test data column so QFETCH can read it back.
Q_DECLARE_METATYPE(std::function<void()>)

class TestJournalLinks : public QObject
{
    Q_OBJECT

private slots:
    // The MainJournal callbacks are registered here and the link callbacks through watch; all
    // entries land in g_commits and g_removes.
    void initTestCase()
    {
        MainJournal::add_callback_after_commit([](const MainJournal::CommitCallbackInfo &i) {
            g_commits << QString("MainJournal:%1:%2").arg(i.Id).arg(flags(i.created, i.updated, i.removed));
        });
        MainJournal::add_callback_before_remove([](const MainJournal &, DB::RemoveMode mode, QDateTime when) {
            g_removes << QString("MainJournal:%1:%2").arg(when.toString(Qt::ISODateWithMs)).arg(int(mode));
        });
        watch<MainJournalDoor>("MainJournalDoor");
        watch<MainJournalDoorAccessLog>("MainJournalDoorAccessLog");
        watch<MainJournalDynamicDoorAssignment>("MainJournalDynamicDoorAssignment");
        watch<MainJournalPermanentDoorAssignment>("MainJournalPermanentDoorAssignment");
    }
    void init()
    {
        // A new database for every test, so ids restart at 1 and the fixed key numbers used by the
        // tests stay valid.
        m_db = std::make_unique<TestDatabase>();
        QVERIFY2(m_db->isValid(), qPrintable(m_db->error()));
        g_commits.clear();
        g_removes.clear();
        // An empty name matches no link table, so no before-remove callback throws unless a test
        // sets this.
        g_refuseRemoveOf.clear();
    }
    // Drops the test database so no rows carry over to the next test.
    void cleanup() { m_db.reset(); }

    // ------------------------------------------------------------ one family

    void keySettersRefuseStoredLinks_data() { addLinkRows(); }
    // Every key setter of a stored link throws, even when given the value it already holds
    // (journal 1, second 4), and so does the key-struct setter; the key stays 1/4 and the object
    // stays clean.
    void keySettersRefuseStoredLinks()
    {
        QFETCH(QString, table);
        forTable(table, [&](auto tag) {
            using L = typename decltype(tag)::type;
            auto l = storedLink<L>(1, 4);
            // %1 takes the column and %2 the table name; the result is compared character for
            // character with the thrown text.
            const QString pattern("Tried to modifiy the field '%1' 'in a primary key from DB::%2' for an existing "
                                  "object in the database");
            QCOMPARE(errorOf([&] { l->setRefMainJournalId(1); }), pattern.arg("RefMainJournalId", table));
            QCOMPARE(errorOf([&] { (l.get()->*Second<L>::set)(4); }), pattern.arg(Second<L>::column, table));
            // Setting the journal key through its key struct reports the RefMainJournalId column,
            // since that is the field it writes.
            QCOMPARE(errorOf([&] { l->setRefMainJournalPk(MainJournalPk{2}); }), pattern.arg("RefMainJournalId", table));
            QCOMPARE(keyOf(l.get()), QString("1/4"));
            QVERIFY(!l->dirty());
            // A record on a stored link changes nothing and reports nothing.
            l->setPropertiesFromJson(QJsonObject{{"RefMainJournalId", 8}, {Second<L>::column, 9}});
            QCOMPARE(keyOf(l.get()), QString("1/4"));
        });
    }

    void createNeedsBothKeyParts_data() { addLinkRows(); }
    // With only the journal part set, save throws before any row or commit callback, and the
    // object stays dirty and new.
    void createNeedsBothKeyParts()
    {
        QFETCH(QString, table);
        forTable(table, [&](auto tag) {
            using L = typename decltype(tag)::type;
            auto l = L::create();
            l->setRefMainJournalId(1);
            // Cleared right before the failing save so a callback fired by it would show up.
            g_commits.clear();
            QCOMPARE(errorOf([&] { l->save(); }), QString("Missing primary key field values during save"));
            QCOMPARE(L::getRecordsCount(), 0LL);
            QVERIFY(g_commits.isEmpty());
            QVERIFY(l->dirtyRefMainJournalId());
            QVERIFY(l->dirty());
            QVERIFY(!persisted(*l));
            // The same object saves once the second part is set.
            (l.get()->*Second<L>::set)(2);
            // The same object, now with both key parts, inserts 1/2 and gets the stored state; its
            // one commit callback carries the created flag "c".
            l->save();
            QVERIFY(persisted(*l));
            QVERIFY(!l->dirty());
            QCOMPARE(keyOf(L::findByPk(1, 2).get()), QString("1/2"));
            QCOMPARE(g_commits, QStringList{QString("%1:1/2:c").arg(table)});
        });
    }

    void keyOrder_data() { addLinkRows(); }
    // Rows go in as 6/0, 5/7, 5/1 but are walked by journal id then second id: 5/1, 5/7, 6/0;
    // findNextByPk from the last key gives null, and the per-journal min and max keep to that
    // journal's rows.
    void keyOrder()
    {
        QFETCH(QString, table);
        forTable(table, [&](auto tag) {
            using L = typename decltype(tag)::type;
            // On an empty table findNext yields null while getMinimumPk throws a message starting
            // with its own tag.
            QVERIFY(!L::findNext());
            QVERIFY(errorOf([] { L::getMinimumPk(); }).startsWith(QString("[DB::%1::getMinimumPk] first").arg(table)));
            storedLink<L>(6, 0);
            storedLink<L>(5, 7);
            storedLink<L>(5, 1);
            QCOMPARE(keyOf(L::findNextByPk(5, 1).get()), QString("5/7"));
            QCOMPARE(keyOf(L::findNextByPk(5, 7).get()), QString("6/0"));
            QCOMPARE(keyOf(L::findNextByPk(6, 0).get()), QString("null"));
            // findNextByPk takes a key struct as well; starting from the minimum 5/1 the next row
            // is 5/7.
            QCOMPARE(keyOf(L::findNextByPk(L::getMinimumPk()).get()), QString("5/7"));
            QCOMPARE(pkText(L::getMinimumPk()), QString("5/1"));
            QCOMPARE(pkText(L::getMaximumPk()), QString("6/0"));
            QCOMPARE(pkText(L::getMinimumPk(5)), QString("5/1"));
            QCOMPARE(pkText(L::getMaximumPk(5)), QString("5/7"));
            QCOMPARE(pkText(L::getMaximumPk(6)), QString("6/0"));
            // No row of entry 7: the statement's first row is missing.
            const QString error = errorOf([] { L::getMinimumPk(7); });
            QVERIFY2(error.startsWith(QString("[DB::%1::getMinimumPk] first").arg(table)), qPrintable(error));
            QVERIFY(errorOf([] { L::getMaximumPk(7); }).startsWith(QString("[DB::%1::getMaximumPk] first").arg(table)));
            QCOMPARE(L::getRecordsCount(), 3LL);
            // A missing key yields null with default flags and with Flags(1) alike.
            QVERIFY(!L::findByPk(5, 2, DB::Flags()));
            QVERIFY(!L::findByPk(5, 2, DB::Flags(1)));
        });
    }

    void jsonRecord_data() { addLinkRows(); }
    // For a link both columns are key columns, so the property record and the key record are the
    // same JSON; the journal key alone reads as [{"Id":5}].
    void jsonRecord()
    {
        QFETCH(QString, table);
        forTable(table, [&](auto tag) {
            using L = typename decltype(tag)::type;
            const QString second = Second<L>::column;
            auto l = storedLink<L>(5, 9);
            const QString record = json(QJsonObject{{"RefMainJournalId", 5}, {second, 9}});
            QCOMPARE(json(l->getPropertiesAsJson()), record);
            QCOMPARE(json(l->getPkAsJson()), record);
            QCOMPARE(json(l->getMainJournalPkAsJson()), QString(R"([{"Id":5}])"));
            QCOMPARE(json(l->getRefMainJournalPkAsJson()), QString(R"([{"Id":5}])"));
            storedLink<L>(3, 1);
            // Numeric JSON values are truncated, so 3.9 and 1.2 find row 3/1; a string value
            // throws, and a record without the second key part throws too.
            QCOMPARE(keyOf(L::findByPk(QJsonObject{{"RefMainJournalId", 3.9}, {second, 1.2}}).get()), QString("3/1"));
            QCOMPARE(errorOf([&] { L::findByPk(QJsonObject{{"RefMainJournalId", "3"}, {second, 1}}); }),
                     QString("could not decode value as numeric"));
            QVERIFY(!errorOf([&] { L::findByPk(QJsonObject{{"RefMainJournalId", 3}}); }).isEmpty());

            auto n = L::create();
            // Truncation goes toward zero: -3.9 becomes -3.
            n->setRefMainJournalIdFromJson(-3.9);
            QCOMPARE(n->getRefMainJournalId(), -3LL);
            // A key object without "Id" stores the key's default.
            n->setRefMainJournalPkFromJson(QJsonObject{});
            QCOMPARE(n->getRefMainJournalId(), 0LL);
            // The key-struct setters fill RefMainJournalId from the record's "Id", here 12.
            n->setMainJournalPkFromJson(QJsonObject{{"Id", 12}});
            QCOMPARE(n->getRefMainJournalId(), 12LL);
            QCOMPARE(n->getMainJournalPk(), MainJournalPk{12});
            // A new object takes the keys present, each with its bit.
            auto r = L::create();
            // Only the second key is present in the record: it becomes -2 from -2.5 and sets its
            // own dirty bit while RefMainJournalId stays clean.
            r->setPropertiesFromJson(QJsonObject{{second, -2.5}});
            QCOMPARE((r.get()->*Second<L>::get)(), -2);
            QVERIFY(!r->dirtyRefMainJournalId());
            QVERIFY(r->dirty());
        });
    }

    void copiesTakeTheStoredState_data() { addLinkRows(); }
    // Assigning a loaded link onto a new one copies its key and its stored, clean state, so the
    // later save sends no statement, opens no transaction and fires no commit callback.
    void copiesTakeTheStoredState()
    {
        QFETCH(QString, table);
        forTable(table, [&](auto tag) {
            using L = typename decltype(tag)::type;
            storedLink<L>(1, 4);
            auto loaded = L::findByPk(1, 4);
            auto target = newLink<L>(2, 3);
            *target = *loaded;
            QCOMPARE(keyOf(target.get()), QString("1/4"));
            QVERIFY(!target->dirty());
            QVERIFY(persisted(*target));
            g_commits.clear();
            {
                // With both log categories on, any statement or transaction would be captured; an
                // empty capture shows save did nothing.
                MessageCapture capture;
                DebugCategories categories({"DB::SqlQuery::stmt", "DB::Transaction"});
                target->save();
                QVERIFY(capture.lines.empty());
            }
            QVERIFY(g_commits.isEmpty());
            QCOMPARE(L::getRecordsCount(), 1LL);

            // Copy-constructing from a new, dirty link gives 7/8 as a clean object that is still
            // new; a clone of a loaded link is clean as well.
            L copy(*newLink<L>(7, 8));
            QCOMPARE(keyOf(&copy), QString("7/8"));
            QVERIFY(!copy.dirty());
            QVERIFY(!persisted(copy));
            QVERIFY(!loaded->clone()->dirty());
        });
    }

    // ------------------------------------------------------------ cascade

    void removalCascadesOverEveryLinkTable()
    {
        // Entry 1 gets one link in each table and entry 2 a single door link; the links are saved
        // in reverse table order, yet the deletes below run in a fixed table order with the entry
        // last.
        auto e = entry();
        entry(); // an entry of its own, untouched
        storedLink<MainJournalPermanentDoorAssignment>(1, 4);
        storedLink<MainJournalDynamicDoorAssignment>(1, 3);
        storedLink<MainJournalDoorAccessLog>(1, 2);
        storedLink<MainJournalDoor>(1, 1);
        storedLink<MainJournalDoor>(2, 1);
        g_commits.clear();
        g_removes.clear();
        {
            MessageCapture capture;
            DebugCategories categories({"DB::SqlQuery::stmt", "DB::Transaction"});
            e->remove();
            // The whole cascade runs inside one transaction, the only Begin line captured.
            QCOMPARE(capture.starting("[DB::Transaction] Begin"),
                     QStringList{"[DB::Transaction] Begin db_MainJournal_remove_hard"});
            QStringList deletes;
            for (const QString &line : capture.texts()) {
                const int at = line.indexOf("SQL: DELETE");
                if (at >= 0)
                    deletes << line.mid(at + 5);
            }
            QCOMPARE(deletes,
                     QStringList({"DELETE FROM `MainJournalDoor` WHERE `RefMainJournalId` = 1 and `RefDoorId` = 1",
                                  "DELETE FROM `MainJournalDoorAccessLog` WHERE `RefMainJournalId` = 1 and "
                                  "`RefDoorAccessLogId` = 2",
                                  "DELETE FROM `MainJournalDynamicDoorAssignment` WHERE `RefMainJournalId` = 1 and "
                                  "`RefDynamicDoorAssignmentId` = 3",
                                  "DELETE FROM `MainJournalPermanentDoorAssignment` WHERE `RefMainJournalId` = 1 "
                                  "and `RefPermanentDoorAssignmentId` = 4",
                                  "DELETE FROM `MainJournal` WHERE `Id` = 1"}));
        }
        // The links go in cascade order, with HARD and the entry's time.
        QCOMPARE(g_removes.size(), 5);
        // Takes the part between the table name and the trailing mode, that is the full time text,
        // which the entry's callback and all four link callbacks are expected to share.
        const QString when = g_removes[0].section(':', 1, -2);
        // The entry's before-remove callback fires first, then each link's, all with mode 1.
        QCOMPARE(g_removes, QStringList({"MainJournal:" + when + ":1", "MainJournalDoor:" + when + ":1",
                                         "MainJournalDoorAccessLog:" + when + ":1",
                                         "MainJournalDynamicDoorAssignment:" + when + ":1",
                                         "MainJournalPermanentDoorAssignment:" + when + ":1"}));
        // Sorted because only the set of commit callbacks is checked, each with the removed flag
        // "r".
        g_commits.sort();
        QCOMPARE(g_commits, QStringList({"MainJournal:1:r", "MainJournalDoor:1/1:r", "MainJournalDoorAccessLog:1/2:r",
                                         "MainJournalDynamicDoorAssignment:1/3:r",
                                         "MainJournalPermanentDoorAssignment:1/4:r"}));
        QVERIFY(!MainJournal::findByPk(1LL));
        // One link remains: entry 2's door link, which the cascade over entry 1 must not touch.
        QCOMPARE(MainJournalDoor::getRecordsCount() + MainJournalDoorAccessLog::getRecordsCount() +
                     MainJournalDynamicDoorAssignment::getRecordsCount() +
                     MainJournalPermanentDoorAssignment::getRecordsCount(),
                 1LL);
        QVERIFY(MainJournalDoor::findByPk(2, 1));
    }

    void failedCascadeKeepsEveryRow()
    {
        // The refusal comes from the table removed last, after the first three link tables were
        // reached, yet every row survives and no commit callback fires, so the failed removal is
        // undone as a whole.
        auto e = entry();
        storedLink<MainJournalDoor>(1, 1);
        storedLink<MainJournalDoorAccessLog>(1, 2);
        storedLink<MainJournalDynamicDoorAssignment>(1, 3);
        storedLink<MainJournalPermanentDoorAssignment>(1, 4);
        g_commits.clear();
        g_refuseRemoveOf = "MainJournalPermanentDoorAssignment";
        QCOMPARE(errorOf([&] { e->remove(); }), QString("refused by a callback"));
        QVERIFY(g_commits.isEmpty());
        QVERIFY(MainJournal::findByPk(1LL));
        QVERIFY(MainJournalDoor::findByPk(1, 1));
        QVERIFY(MainJournalDoorAccessLog::findByPk(1, 2));
        QVERIFY(MainJournalDynamicDoorAssignment::findByPk(1, 3));
        QVERIFY(MainJournalPermanentDoorAssignment::findByPk(1, 4));
        // Once the refusal is gone the removal goes through.
        g_refuseRemoveOf.clear();
        // The same object removes cleanly once the callback no longer throws.
        e->remove();
        QCOMPARE(MainJournal::getRecordsCount(), 0LL);
        QCOMPARE(MainJournalPermanentDoorAssignment::getRecordsCount(), 0LL);
    }

    void readingWalkersListTheirTable()
    {
        // No door link is stored, so the door walker adds nothing; each other walker lists only
        // its own table's rows of entry 1.
        auto e = entry();
        storedLink<MainJournalDynamicDoorAssignment>(1, 5);
        storedLink<MainJournalDynamicDoorAssignment>(1, 6);
        storedLink<MainJournalPermanentDoorAssignment>(1, 7);
        storedLink<MainJournalDoorAccessLog>(1, 8);
        QStringList seen;
        e->getAllMainJournalDoorViaRefMainJournal([&](std::unique_ptr<MainJournalDoor> l) { seen << keyOf(l.get()); });
        e->getAllMainJournalDoorAccessLogViaRefMainJournal(
            [&](std::unique_ptr<MainJournalDoorAccessLog> l) { seen << "log " + keyOf(l.get()); });
        e->getAllMainJournalDynamicDoorAssignmentViaRefMainJournal(
            [&](std::unique_ptr<MainJournalDynamicDoorAssignment> l) { seen << "dynamic " + keyOf(l.get()); });
        e->getAllMainJournalPermanentDoorAssignmentViaRefMainJournal(
            [&](std::unique_ptr<MainJournalPermanentDoorAssignment> l) { seen << "permanent " + keyOf(l.get()); });
        seen.sort();
        QCOMPARE(seen, QStringList({"dynamic 1/5", "dynamic 1/6", "log 1/8", "permanent 1/7"}));
        // A row that the walker lists but cannot load.
        QVERIFY(run("CREATE TABLE Shadow AS SELECT * FROM MainJournalDynamicDoorAssignment"));
        QVERIFY(run("DROP TABLE MainJournalDynamicDoorAssignment"));
        QVERIFY(run("CREATE VIEW MainJournalDynamicDoorAssignment AS SELECT RefMainJournalId, "
                    "RefDynamicDoorAssignmentId FROM Shadow UNION ALL SELECT 1, NULL"));
        const QString error = errorOf([&] {
            // The list walker lists keys first and then loads each row by key, as the statement
            // log of the remove row in statementTexts_data shows; the unloadable row makes it
            // throw.
            e->getAllDynamicDoorAssignmentList([](std::unique_ptr<MainJournalDynamicDoorAssignment>) {});
        });
        QCOMPARE(error, QString("Internal error: existing object could not be found by primary key"));
    }

    // ------------------------------------------------------------ journal writers

    void journaledDoorUpdatesReachTheEntryCallbacks()
    {
        // Saving changed doors writes journal entries and door links; inside the transaction no
        // commit callback fires until outer.commit().
        auto a = storedDoor("1");
        auto b = storedDoor("2");
        g_commits.clear();
        {
            DB::Transaction outer("outer");
            // Door b is saved first, so entry 1 links door 2 and entry 2 links door 1, as the
            // findByPk checks expect.
            b->setIsInhibited(true);
            b->save();
            a->setPriority(2);
            a->save();
            QVERIFY(g_commits.isEmpty());
            outer.commit();
        }
        // The expected entry commits carry an empty flag text.
        QCOMPARE(g_commits.filter("MainJournal:"), QStringList({"MainJournal:1:", "MainJournal:2:"}));
        QCOMPARE(MainJournalDoor::findByPk(1, 2)->getRefDoorId(), 2);
        QCOMPARE(MainJournalDoor::findByPk(2, 1)->getRefDoorId(), 1);

        g_commits.clear();
        {
            // This transaction is never committed; leaving the scope fires no callbacks and leaves
            // only the two entries and two door links of the first block.
            DB::Transaction outer("outer");
            a->setPriority(3);
            a->save();
            b->setPriority(3);
            b->save();
        }
        QVERIFY(g_commits.isEmpty());
        QCOMPARE(MainJournal::getRecordsCount(), 2LL);
        QCOMPARE(MainJournalDoor::getRecordsCount(), 2LL);
    }

    void dbSyncStopsOnlyTheHook()
    {
        auto door = storedDoor("1");
        g_commits.clear();
        {
            DB::DBSync sync(true);
            door->setIsInhibited(true);
            door->save();
            QCOMPARE(MainJournal::getRecordsCount(), 0LL);
            auto e = MainJournal::create();
            e->save();
            // No entry was written for the door save, so the hand-made entry is the first and gets
            // Id 1.
            QCOMPARE(e->getId(), 1LL);
            storedLink<MainJournalPermanentDoorAssignment>(e->getId(), 5);
            storedLink<MainJournalDoor>(e->getId(), door->getId());
        }
        QCOMPARE(MainJournal::getRecordsCount(), 1LL);
        QCOMPARE(MainJournalDoor::getRecordsCount(), 1LL);
        QCOMPARE(MainJournalPermanentDoorAssignment::getRecordsCount(), 1LL);
        QVERIFY(g_commits.contains("MainJournal:1:c"));
        QVERIFY(g_commits.contains("MainJournalPermanentDoorAssignment:1/5:c"));
        // Removing the entry inside the scope takes its links as outside it.
        {
            // Removal of the entry under DBSync still deletes both of its links.
            DB::DBSync sync(true);
            MainJournal::findByPk(1LL)->remove();
        }
        QCOMPARE(MainJournalDoor::getRecordsCount() + MainJournalPermanentDoorAssignment::getRecordsCount(), 0LL);
    }

    void entryTimeAndRecord()
    {
        auto e = MainJournal::create();
        e->setCreatedAt(QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5, 678), Qt::UTC));
        QCOMPARE(e->getCreatedAt(), QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC));
        QCOMPARE(errorOf([&] { e->setCreatedAt(QDateTime()); }),
                 QString("Tried to set NULL in the field 'CreatedAt' from 'DB::MainJournal' in a NOT NULL field"));
        QCOMPARE(errorOf([&] { e->setCreatedAtFromJson(QJsonValue::Null); }),
                 QString("Tried to set NULL in the field 'CreatedAt' from 'DB::MainJournal' in a NOT NULL field"));
        QCOMPARE(e->getCreatedAt(), QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC));
        e->save();
        // The stored time reads back with a space between date and time and no zone.
        QCOMPARE(json(MainJournal::findByPk(1LL)->getPropertiesAsJson()),
                 QString(R"([{"CreatedAt":"2026-01-02 03:04:05","Id":1}])"));
        // Ordering by a column MainJournal lacks throws before any query runs.
        QCOMPARE(errorOf([] { MainJournal::getAll([](std::unique_ptr<MainJournal>) {}, {{"RefDoorId", 0}}, -1, 0); }),
                 QString("[DB::MainJournal::getAll] Invalid Order By Field"));
        QCOMPARE(errorOf([] { MainJournal::findByPk(QJsonObject{{"Id", "1"}}); }),
                 QString("could not decode value as numeric"));
        // A JSON key of 1.7 is truncated to 1, while the string "1" throws.
        QCOMPARE(MainJournal::findByPk(QJsonObject{{"Id", 1.7}})->getId(), 1LL);
        // The journal accepts only HARD removal, and an object never saved cannot be removed.
        QCOMPARE(errorOf([&] { e->remove(DB::RemoveMode::SOFT); }),
                 QString("DB::RemoveMode::SOFT not supported in this model"));
        QCOMPARE(errorOf([] { MainJournal::create()->remove(); }),
                 QString("DB::Object have not been persisted so it can not be deleted"));
    }

    // ------------------------------------------------------------ statement texts

    void statementTexts_data()
    {
        using Run = std::function<void()>;
        QTest::addColumn<QString>("name");
        QTest::addColumn<Run>("action");
        QTest::addColumn<QStringList>("expected");
        // The column list shared by every MainJournal SELECT of full rows.
        const QString cols = "SELECT `MainJournal`.`Id`, `MainJournal`.`CreatedAt` FROM `MainJournal`";
        QTest::newRow("findByPk") << "DB::MainJournal::findByPk" << Run([] { MainJournal::findByPk(2LL); })
                                  << QStringList{cols + " WHERE `MainJournal`.`Id` = 2"};
        QTest::newRow("findNextByPk")
            << "DB::MainJournal::findNextByPk" << Run([] { MainJournal::findNextByPk(1LL); })
            << QStringList{"SELECT `Id` FROM `MainJournal` WHERE `Id` > 1 ORDER BY `Id` ASC LIMIT 1"};
        QTest::newRow("findNext") << "DB::MainJournal::findNext" << Run([] { MainJournal::findNext(); })
                                  << QStringList{"SELECT `Id` FROM `MainJournal` LIMIT 1"};
        QTest::newRow("getMinimumId") << "DB::MainJournal::getMinimumId" << Run([] { MainJournal::getMinimumId(); })
                                      << QStringList{"SELECT min(Id) FROM `MainJournal`"};
        QTest::newRow("getMaximumId") << "DB::MainJournal::getMaximumId" << Run([] { MainJournal::getMaximumId(); })
                                      << QStringList{"SELECT max(Id) FROM `MainJournal`"};
        QTest::newRow("getMinimumPk") << "DB::MainJournal::getMinimumPk" << Run([] { MainJournal::getMinimumPk(); })
                                      << QStringList{"SELECT `Id` FROM `MainJournal` ORDER BY `Id` ASC LIMIT 1"};
        QTest::newRow("getMaximumPk") << "DB::MainJournal::getMaximumPk" << Run([] { MainJournal::getMaximumPk(); })
                                      << QStringList{"SELECT `Id` FROM `MainJournal` ORDER BY `Id` DESC LIMIT 1"};
        // In each OrderByField 1 means DESC and 0 ASC; limit 5 with offset 1 adds LIMIT and
        // OFFSET, while limit -1 with offset 0, as in the link getAll row, adds neither.
        QTest::newRow("getAll") << "DB::MainJournal::getAll" << Run([] {
            MainJournal::getAll([](std::unique_ptr<MainJournal>) {},
                                std::vector<DB::OrderByField>{{"CreatedAt", 1}, {"Id", 0}}, 5, 1);
        }) << QStringList{cols + " WHERE 1=1 ORDER BY `CreatedAt` DESC, `Id` ASC LIMIT 5 OFFSET 1"};
        QTest::newRow("getAll unlimited") << "DB::MainJournal::getAll" << Run([] {
            MainJournal::getAll([](std::unique_ptr<MainJournal>) {});
        }) << QStringList{cols + " WHERE 1=1"};
        QTest::newRow("getRecordsCount") << "DB::MainJournal::getRecordsCount"
                                         << Run([] { MainJournal::getRecordsCount(); })
                                         << QStringList{"SELECT COUNT(*) FROM `MainJournal`"};
        // A new entry without an id inserts only CreatedAt; with an id set and INSERT_OR_IGNORE
        // both columns are named.
        QTest::newRow("save create") << "DB::MainJournal::save" << Run([] {
            auto e = MainJournal::create();
            e->setCreatedAt(QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC));
            e->save();
        }) << QStringList{"INSERT INTO `MainJournal` (`CreatedAt`) VALUES ('2026-01-02T03:04:05Z')"};
        QTest::newRow("save create with id") << "DB::MainJournal::save" << Run([] {
            auto e = MainJournal::create();
            e->setId(9);
            e->setCreatedAt(QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC));
            e->save(DB::SaveType::INSERT_OR_IGNORE);
        }) << QStringList{"INSERT OR IGNORE INTO `MainJournal` (`Id`, `CreatedAt`) VALUES (9, '2026-01-02T03:04:05Z')"};
        QTest::newRow("save update") << "DB::MainJournal::save" << Run([] {
            auto e = MainJournal::findByPk(2LL);
            e->setCreatedAt(QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC));
            e->save();
        }) << QStringList{"UPDATE `MainJournal` SET `CreatedAt` = '2026-01-02T03:04:05Z' WHERE `Id` = 2"};
        // The prefix "[DB::MainJournal" also matches the link classes' tags, so the whole cascade
        // is compared: each table is listed, each listed row is loaded and deleted, and tables
        // with no rows of entry 2 show only their listing.
        QTest::newRow("remove") << "DB::MainJournal" << Run([] { MainJournal::findByPk(2LL)->remove(); })
                                << QStringList{"[DB::MainJournal::findByPk] SQL: " + cols +
                                                   " WHERE `MainJournal`.`Id` = 2",
                                               "[DB::MainJournal::getAllDoorList] SQL: SELECT `RefMainJournalId`, "
                                               "`RefDoorId` FROM `MainJournalDoor` WHERE `RefMainJournalId` = 2",
                                               "[DB::MainJournalDoor::findByPk] SQL: SELECT "
                                               "`MainJournalDoor`.`RefMainJournalId`, `MainJournalDoor`.`RefDoorId` "
                                               "FROM `MainJournalDoor` WHERE `MainJournalDoor`.`RefMainJournalId` = 2 "
                                               "and `MainJournalDoor`.`RefDoorId` = 6",
                                               "[DB::MainJournalDoor::remove(HARD)] SQL: DELETE FROM "
                                               "`MainJournalDoor` WHERE `RefMainJournalId` = 2 and `RefDoorId` = 6",
                                               "[DB::MainJournal::getAllDoorAccessLogList] SQL: SELECT "
                                               "`RefMainJournalId`, `RefDoorAccessLogId` FROM "
                                               "`MainJournalDoorAccessLog` WHERE `RefMainJournalId` = 2",
                                               "[DB::MainJournalDoorAccessLog::findByPk] SQL: SELECT "
                                               "`MainJournalDoorAccessLog`.`RefMainJournalId`, "
                                               "`MainJournalDoorAccessLog`.`RefDoorAccessLogId` FROM "
                                               "`MainJournalDoorAccessLog` WHERE "
                                               "`MainJournalDoorAccessLog`.`RefMainJournalId` = 2 and "
                                               "`MainJournalDoorAccessLog`.`RefDoorAccessLogId` = 8",
                                               "[DB::MainJournalDoorAccessLog::remove(HARD)] SQL: DELETE FROM "
                                               "`MainJournalDoorAccessLog` WHERE `RefMainJournalId` = 2 and "
                                               "`RefDoorAccessLogId` = 8",
                                               "[DB::MainJournal::getAllDynamicDoorAssignmentList] SQL: SELECT "
                                               "`RefMainJournalId`, `RefDynamicDoorAssignmentId` FROM "
                                               "`MainJournalDynamicDoorAssignment` WHERE `RefMainJournalId` = 2",
                                               "[DB::MainJournal::getAllPermanentDoorAssignmentList] SQL: SELECT "
                                               "`RefMainJournalId`, `RefPermanentDoorAssignmentId` FROM "
                                               "`MainJournalPermanentDoorAssignment` WHERE `RefMainJournalId` = 2",
                                               "[DB::MainJournal::remove(HARD)] SQL: DELETE FROM `MainJournal` WHERE "
                                               "`Id` = 2"};
        // The walker sends only the listing query, with no per-row findByPk.
        QTest::newRow("reading walker") << "DB::MainJournal::getAllMainJournalDoorAccessLogViaRefMainJournal" << Run([] {
            MainJournal::findByPk(2LL)->getAllMainJournalDoorAccessLogViaRefMainJournal(
                [](std::unique_ptr<MainJournalDoorAccessLog>) {});
        }) << QStringList{"SELECT `RefMainJournalId`, `RefDoorAccessLogId` FROM `MainJournalDoorAccessLog` WHERE "
                          "`RefMainJournalId` = 2"};

        // One link class through the same statements.
        const QString link = "DB::MainJournalDoorAccessLog::";
        const QString lcols = "SELECT `MainJournalDoorAccessLog`.`RefMainJournalId`, "
                              "`MainJournalDoorAccessLog`.`RefDoorAccessLogId` FROM `MainJournalDoorAccessLog`";
        QTest::newRow("link findByPk") << link + "findByPk" << Run([] { MainJournalDoorAccessLog::findByPk(2, 8); })
                                       << QStringList{lcols + " WHERE `MainJournalDoorAccessLog`.`RefMainJournalId` = 2 "
                                                              "and `MainJournalDoorAccessLog`.`RefDoorAccessLogId` = 8"};
        // A composite key has no single greater-than, so the next key is written as journal
        // greater, or journal equal and second greater, ordered by both columns.
        QTest::newRow("link findNextByPk")
            << link + "findNextByPk" << Run([] { MainJournalDoorAccessLog::findNextByPk(2, 8); })
            << QStringList{"SELECT `RefMainJournalId`, `RefDoorAccessLogId` FROM `MainJournalDoorAccessLog` WHERE "
                           "(`RefMainJournalId` > 2) or (`RefMainJournalId` = 2 and `RefDoorAccessLogId` > 8) ORDER BY "
                           "`RefMainJournalId` ASC, `RefDoorAccessLogId` ASC LIMIT 1"};
        QTest::newRow("link findNext") << link + "findNext" << Run([] { MainJournalDoorAccessLog::findNext(); })
                                       << QStringList{"SELECT `RefMainJournalId`, `RefDoorAccessLogId` FROM "
                                                      "`MainJournalDoorAccessLog` LIMIT 1"};
        // With a journal id the search keeps to that journal's rows while ordering by both key
        // columns.
        QTest::newRow("link getMinimumPk(id)")
            << link + "getMinimumPk" << Run([] { MainJournalDoorAccessLog::getMinimumPk(2); })
            << QStringList{"SELECT `RefMainJournalId`, `RefDoorAccessLogId` FROM `MainJournalDoorAccessLog` WHERE "
                           "`RefMainJournalId` = 2 ORDER BY `RefMainJournalId` ASC, `RefDoorAccessLogId` ASC LIMIT 1"};
        QTest::newRow("link getMaximumPk")
            << link + "getMaximumPk" << Run([] { MainJournalDoorAccessLog::getMaximumPk(); })
            << QStringList{"SELECT `RefMainJournalId`, `RefDoorAccessLogId` FROM `MainJournalDoorAccessLog` ORDER BY "
                           "`RefMainJournalId` DESC, `RefDoorAccessLogId` DESC LIMIT 1"};
        QTest::newRow("link getAll") << link + "getAll" << Run([] {
            MainJournalDoorAccessLog::getAll([](std::unique_ptr<MainJournalDoorAccessLog>) {},
                                             std::vector<DB::OrderByField>{{"RefMainJournalId", 1}, {"RefDoorAccessLogId", 0}},
                                             -1, 0);
        }) << QStringList{lcols + " WHERE 1=1 ORDER BY `RefMainJournalId` DESC, `RefDoorAccessLogId` ASC"};
        QTest::newRow("link getRecordsCount")
            << link + "getRecordsCount" << Run([] { MainJournalDoorAccessLog::getRecordsCount(); })
            << QStringList{"SELECT COUNT(*) FROM `MainJournalDoorAccessLog`"};
        QTest::newRow("link save") << link + "save" << Run([] {
            auto l = MainJournalDoorAccessLog::create();
            l->setRefMainJournalId(2);
            l->setRefDoorAccessLogId(9);
            l->save(DB::SaveType::INSERT_OR_IGNORE);
        }) << QStringList{"INSERT OR IGNORE INTO `MainJournalDoorAccessLog` (`RefMainJournalId`, `RefDoorAccessLogId`) "
                          "VALUES (2, 9)"};
        QTest::newRow("link remove") << link + "remove(HARD)" << Run([] {
            MainJournalDoorAccessLog::findByPk(2, 8)->remove();
        }) << QStringList{"DELETE FROM `MainJournalDoorAccessLog` WHERE `RefMainJournalId` = 2 and "
                          "`RefDoorAccessLogId` = 8"};
        // The builder's count is logged under the link class's QueryBuilder tag and filters on the
        // column given to where_eq.
        QTest::newRow("link count") << link + "QueryBuilder::count" << Run([] {
            DB::MainJournalDoorAccessLogQueryBuilder()
                .where_eq(false, MainJournalDoorAccessLog::Field::RefDoorAccessLogId, 8)
                .count();
        }) << QStringList{"SELECT count(*) FROM `MainJournalDoorAccessLog` WHERE "
                          "`MainJournalDoorAccessLog`.`RefDoorAccessLogId` = 8"};
    }
    void statementTexts()
    {
        using Run = std::function<void()>;
        QFETCH(QString, name);
        QFETCH(Run, action);
        QFETCH(QStringList, expected);
        // Entries 1 and 2 plus door link 2/6 and access-log link 2/8 are the rows the expected
        // statements name.
        entry();
        entry();
        storedLink<MainJournalDoor>(2, 6);
        storedLink<MainJournalDoorAccessLog>(2, 8);
        MessageCapture capture;
        // Only the statement category is on, so no transaction lines mix into the capture.
        DebugCategories categories({"DB::SqlQuery::stmt"});
        action();
        // Lines are picked by prefix, so a tag like "[DB::MainJournal" also takes in the link
        // classes' lines.
        const QString prefix = "[" + name;
        QStringList lines = capture.starting(prefix);
        // Bare statements are compared when one line is expected or the first expected line is not
        // a log line; the multi-line remove row keeps whole lines.
        if (expected.size() == 1 || !expected[0].startsWith('[')) {
            // Only the statement texts of the named query.
            for (QString &line : lines)
                line = line.mid(line.indexOf("SQL: ") + 5).trimmed();
        }
        QCOMPARE(lines, expected);
    }

private:
    // Created in init and released in cleanup, so each test owns one database.
    std::unique_ptr<TestDatabase> m_db;
};

// Runs the tests without a GUI application; the moc include is needed because the Q_OBJECT class
// is defined in this source file.
QTEST_GUILESS_MAIN(TestJournalLinks)
#include "tst_journallinks.moc"
