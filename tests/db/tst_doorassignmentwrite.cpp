// Writing door assignments on a real database: the three rows of a create,
// the journaled updates and removals, rollbacks, the removal dispatch, the
// four query builders and cursors that stay open while their rows are saved
// or removed (expiry, terminate, clean-up).

#include "db/core/connection.h"
#include "db/models/doorassignment.h"
#include "db/models/mainjournal.h"

#include "capture.h"
#include "tablehelpers.h"
#include "tests/support/testdb.h"

#include <QSqlQuery>
#include <QtTest>

#include <functional>

using DB::DoorAssignment;
using DB::DynamicDoorAssignment;
using DB::OfficeDoorAssignment;
using DB::PermanentDoorAssignment;

namespace {

using tables::errorOf;
using tables::flags;

// Fixed clock value installed by init for every test, so every CreatedAt, UpdatedAt and DeletedAt
// the library stamps equals this instant and the logged SQL can be compared as exact text.
const QDateTime kNow(QDate(2024, 3, 5), QTime(7, 8, 9), Qt::UTC);
// The literal that the statement log prints for kNow, spliced into the expected INSERT and UPDATE
// texts.
const QString kNowText = "'2024-03-05T07:08:09Z'";

// Filled by the callbacks that record() registers; each entry is "level.event", and after_save and
// the remove events also carry the Id or the mode and time.
QStringList g_events;  // save, create, update and remove lists of every level
// Each entry is "level:Id:flags" from a model's commit list, or "journal:Id" from the journal's;
// tests filter by ":1:" or "journal" where the relative order of the two kinds is not fixed.
QStringList g_commits; // commit lists and the journal's
// Id whose before_remove callback throws "refused"; 0 disables it, and init resets it because ids
// start at 1.
int g_throwOnRemove = 0;

QVariant scalar(const QString &sql)
{
    // Runs on the library's own connection, so the raw checks see exactly what the models wrote
    // within the current test's database.
    QSqlQuery query(DB::Internal::g_connection.database);
    // A failed statement or an empty result gives an invalid QVariant, which count() turns into 0.
    if (!query.exec(sql) || !query.next())
        return QVariant();
    return query.value(0);
}

int count(const QString &sql)
{
    return scalar(sql).toInt();
}

bool run(const QString &sql)
{
    QSqlQuery query(DB::Internal::g_connection.database);
    return query.exec(sql);
}

// The rows of one assignment in the root, office, dynamic and permanent tables.
QString rows(int id)
{
    // One digit per table in root, office, dynamic, permanent order, so a dynamic assignment reads
    // "1110", a permanent one "1101" and a hard-removed one "0000".
    return QString("%1%2%3%4")
        .arg(count(QString("SELECT COUNT(*) FROM DoorAssignment WHERE Id = %1").arg(id)))
        .arg(count(QString("SELECT COUNT(*) FROM OfficeDoorAssignment WHERE RefDoorAssignmentId = %1").arg(id)))
        .arg(count(QString("SELECT COUNT(*) FROM DynamicDoorAssignment WHERE RefDoorAssignmentId = %1").arg(id)))
        .arg(count(QString("SELECT COUNT(*) FROM PermanentDoorAssignment WHERE RefDoorAssignmentId = %1").arg(id)));
}

int journalLinks()
{
    // Journal link rows of both leaf kinds added up; each journaled update or removal outside a
    // synchronisation scope adds one row to one of these tables.
    return count("SELECT (SELECT COUNT(*) FROM MainJournalDynamicDoorAssignment) + "
                 "(SELECT COUNT(*) FROM MainJournalPermanentDoorAssignment)");
}

// Registers one recorder in every callback list of model level T, tagging entries with the level
// name so tests can check the order in which root, office and leaf lists run.
template <typename T>
void record(const char *level)
{
    T::add_callback_before_save([level](const T &) { g_events << QString("%1.before_save").arg(level); });
    T::add_callback_before_create([level](const T &) { g_events << QString("%1.before_create").arg(level); });
    T::add_callback_before_update([level](const T &) { g_events << QString("%1.before_update").arg(level); });
    T::add_callback_after_create([level](const T &) { g_events << QString("%1.after_create").arg(level); });
    T::add_callback_after_update([level](const T &) { g_events << QString("%1.after_update").arg(level); });
    T::add_callback_after_save([level](const T &o) { g_events << QString("%1.after_save:%2").arg(level).arg(o.getId()); });
    T::add_callback_before_remove([level](const T &o, DB::RemoveMode m, QDateTime t) {
        g_events << QString("%1.before_remove:%2:%3").arg(level, m == DB::RemoveMode::SOFT ? "SOFT" : "HARD",
                                                           t.toString(Qt::ISODate));
        // Throwing from a before_remove list lets cleanUpEndsAtAnException stop autoCleanUp
        // partway through the rows it is working on.
        if (g_throwOnRemove == o.getId())
            throw std::runtime_error("refused");
    });
    T::add_callback_after_remove([level](const T &, DB::RemoveMode m, QDateTime) {
        g_events << QString("%1.after_remove:%2").arg(level, m == DB::RemoveMode::SOFT ? "SOFT" : "HARD");
    });
    T::add_callback_after_commit([level](const typename T::CommitCallbackInfo &i) {
        // The flags text for the commit's created, updated and removed bits; the tests expect "c",
        // "u", "r", or "cu" when a create and an update share one commit.
        g_commits << QString("%1:%2:%3").arg(level).arg(i.Id).arg(flags(i.created, i.updated, i.removed));
    });
}

std::unique_ptr<DynamicDoorAssignment> newDynamic(int door = 1, int user = 5)
{
    auto a = DynamicDoorAssignment::create();
    a->setDoorId(door);
    a->setUserId(user);
    // RuleId is set because a dynamic save rejects a missing RuleId, as createRequiresColumns
    // shows; the defaults door 1 and user 5 are what most assertions read back.
    a->setRuleId(9);
    return a;
}

std::unique_ptr<PermanentDoorAssignment> newPermanent(int door = 1, int user = 5)
{
    auto a = PermanentDoorAssignment::create();
    a->setDoorId(door);
    a->setUserId(user);
    return a;
}

// An assignment as the synchronisation stores it: with the manager's Id, no journal.
template <typename E>
void stored(std::unique_ptr<E> a, int id, const QDateTime &deletedAt = QDateTime())
{
    // Saves made inside a DBSync(true) scope write no journal rows, so fixtures built here leave
    // journalLinks() at 0 and later counts show only what the test itself journals.
    DB::DBSync sync(true);
    // Gives the assignment a caller-chosen key instead of a generated one, so tests can address
    // rows 1 to 10 directly.
    a->setId(id);
    // An invalid deletedAt, the default, stores a live row; a valid one stores it already
    // soft-removed at that time.
    if (deletedAt.isValid()) {
        a->setIsDeleted(true);
        a->setDeletedAt(deletedAt);
    }
    a->save();
}

// Whether an object counts as stored: only a stored one gets past the check
// that comes before the mode's.
bool persisted(DoorAssignment &a)
{
    // Mode 2 is not a DB::RemoveMode, so remove throws in either case: an unstored object fails
    // with the "not been persisted" message, a stored one gets as far as the mode check and fails
    // with "Unknown DB::RemoveMode".
    return errorOf([&] { a.remove(static_cast<DB::RemoveMode>(2)); }) == "Unknown DB::RemoveMode";
}

QString builderText(const std::string &sql)
{
    return QString::fromStdString(sql);
}

// Join fragments as the builders print them: a level's own table and the ones above it are INNER
// JOINed, while lower tables the builder may also return are LEFT JOINed.
const QString kOfficeJoin = " INNER JOIN `OfficeDoorAssignment` ON `OfficeDoorAssignment`.`RefDoorAssignmentId` = "
                            "`DoorAssignment`.`Id`";
const QString kLeftOffice = " LEFT JOIN `OfficeDoorAssignment` ON `OfficeDoorAssignment`.`RefDoorAssignmentId` = "
                            "`DoorAssignment`.`Id`";
const QString kLeftDynamic = " LEFT JOIN `DynamicDoorAssignment` ON `DynamicDoorAssignment`.`RefDoorAssignmentId` = "
                             "`DoorAssignment`.`Id`";
const QString kLeftPermanent = " LEFT JOIN `PermanentDoorAssignment` ON `PermanentDoorAssignment`.`RefDoorAssignmentId` "
                               "= `DoorAssignment`.`Id`";
// Column lists per table in the order the builders select them; the dynamic and permanent builders
// leave out the other leaf's columns.
const QString kRootColumns = "`DoorAssignment`.`Id`, `DoorAssignment`.`Type`, `DoorAssignment`.`DoorId`, "
                             "`DoorAssignment`.`IsDeleted`, `DoorAssignment`.`CreatedAt`, `DoorAssignment`.`UpdatedAt`, "
                             "`DoorAssignment`.`DeletedAt`";
const QString kOfficeColumns = "`OfficeDoorAssignment`.`RefDoorAssignmentId`, `OfficeDoorAssignment`.`Expired`, "
                               "`OfficeDoorAssignment`.`ExpiredReason`, `OfficeDoorAssignment`.`ExpiredAt`, "
                               "`OfficeDoorAssignment`.`AllowTerminateByUser`, "
                               "`OfficeDoorAssignment`.`AllowRemovalByUserAfterExpiration`, "
                               "`OfficeDoorAssignment`.`ExpiresAt`, `OfficeDoorAssignment`.`ExpiresAtReason`";
const QString kDynamicColumns = "`DynamicDoorAssignment`.`RefDoorAssignmentId`, `DynamicDoorAssignment`.`UserId`, "
                                "`DynamicDoorAssignment`.`RuleId`";
const QString kPermanentColumns = "`PermanentDoorAssignment`.`RefDoorAssignmentId`, `PermanentDoorAssignment`.`UserId`";
// Condition every builder adds unless include_deleted(true) is set.
const QString kLive = "`DoorAssignment`.`IsDeleted` = 0";

using Expiry = DB::OfficeDoorAssignmentExpiredReason;
using Planned = DB::OfficeDoorAssignmentExpiresAtReason;

} // namespace

class TestDoorAssignmentWrite : public QObject
{
    Q_OBJECT

private slots:
    // Registered once here, not in init, since init runs before every test function and would add
    // the recorders again each time.
    void initTestCase()
    {
        record<DoorAssignment>("root");
        record<OfficeDoorAssignment>("office");
        record<DynamicDoorAssignment>("dynamic");
        record<PermanentDoorAssignment>("permanent");
        // The journal's commit list is recorded only by Id, so tests can check how many journal
        // records were committed without depending on where they fall among the model entries.
        DB::MainJournal::add_callback_after_commit([](const DB::MainJournal::CommitCallbackInfo &i) {
            g_commits << QString("journal:%1").arg(i.Id);
        });
    }
    void init()
    {
        // A fresh database per test function, so generated ids start at 1 and every table starts
        // empty.
        m_db = std::make_unique<TestDatabase>();
        QVERIFY2(m_db->isValid(), qPrintable(m_db->error()));
        // Every timestamp the models stamp during the test comes from this clock; cleanup hands an
        // empty function back after each test.
        DB::Internal::Entity::setClock([] { return kNow; });
        g_events.clear();
        g_commits.clear();
        g_throwOnRemove = 0;
    }
    void cleanup()
    {
        DB::Internal::Entity::setClock({});
        m_db.reset();
    }

    // ------------------------------------------------------------ create

    void createWritesThreeRows()
    {
        MessageCapture capture;
        // With the statement category on, each executed statement is logged with its calling
        // method as prefix, and capture.starting() collects them in execution order.
        DebugCategories categories({"DB::SqlQuery::stmt"});
        auto a = newDynamic(3, 5);
        // Duration is written as 5 in the office INSERT below, next to the NULLs of the unset
        // optional columns.
        a->setExpiresAtReason(Planned::Duration);
        a->save();
        QCOMPARE(a->getId(), 1);
        QVERIFY(!a->dirty());
        // Three INSERTs run root first: the root row's generated key 1 then becomes
        // RefDoorAssignmentId of the office and dynamic rows, and Type 2 marks the dynamic kind.
        QCOMPARE(capture.starting("[DB::DynamicDoorAssignment::save] SQL:"),
                 (QStringList{"[DB::DynamicDoorAssignment::save] SQL: INSERT INTO `DoorAssignment` (`Type`, `DoorId`, "
                              "`IsDeleted`, `CreatedAt`, `UpdatedAt`, `DeletedAt`) VALUES (2, 3, 0, " +
                                  kNowText + ", " + kNowText + ", NULL)",
                              "[DB::DynamicDoorAssignment::save] SQL: INSERT INTO `OfficeDoorAssignment` "
                              "(`RefDoorAssignmentId`, `Expired`, `ExpiredReason`, `ExpiredAt`, `AllowTerminateByUser`, "
                              "`AllowRemovalByUserAfterExpiration`, `ExpiresAt`, `ExpiresAtReason`) VALUES (1, 0, NULL, "
                              "NULL, 0, 0, NULL, 5)",
                              "[DB::DynamicDoorAssignment::save] SQL: INSERT INTO `DynamicDoorAssignment` "
                              "(`RefDoorAssignmentId`, `UserId`, `RuleId`) VALUES (1, 5, 9)"}));
        QCOMPARE(rows(1), QString("1110"));

        // The manager's key, as the synchronisation gives it.
        auto p = newPermanent(4, 6);
        // A key set before the first save is used for all three rows instead of a generated one.
        p->setId(40);
        p->save();
        QCOMPARE(rows(40), QString("1101"));
        QCOMPARE(PermanentDoorAssignment::findByPk(40)->getCreatedAt(), kNow);
        QCOMPARE(count("SELECT COUNT(*) FROM MainJournal"), 0); // creates are never journaled
        QCOMPARE(journalLinks(), 0);
        // Commit lists run leaf first, dynamic then office then root, one object after the other,
        // and only for creates: no journal entry appears.
        QCOMPARE(g_commits, (QStringList{"dynamic:1:c", "office:1:c", "root:1:c", "permanent:40:c", "office:40:c",
                                         "root:40:c"}));
    }

    void createRequiresColumns_data()
    {
        QTest::addColumn<bool>("door");
        QTest::addColumn<bool>("user");
        QTest::addColumn<bool>("rule");
        QTest::addColumn<QString>("column");
        // The first missing required column is reported in the order DoorId, UserId, RuleId, so a
        // set RuleId still reports DoorId when DoorId is missing.
        QTest::newRow("nothing set") << false << false << false << "DoorId";
        QTest::newRow("no door, no user") << false << false << true << "DoorId";
        QTest::newRow("no user, no rule") << true << false << false << "UserId";
        QTest::newRow("no rule") << true << true << false << "RuleId";
    }
    void createRequiresColumns()
    {
        QFETCH(bool, door);
        QFETCH(bool, user);
        QFETCH(bool, rule);
        QFETCH(QString, column);
        auto a = DynamicDoorAssignment::create();
        if (door)
            a->setDoorId(1);
        if (user)
            a->setUserId(1);
        if (rule)
            a->setRuleId(1);
        MessageCapture capture;
        try {
            a->save();
            QFAIL("saved");
        } catch (const DB::NotNullValidationError &e) {
            // what() names the class, not the column; the column is only in e.column and in the
            // logged message.
            QCOMPARE(QString(e.what()), QString("The field 'DynamicDoorAssignment' can not be null"));
            QCOMPARE(QString::fromStdString(e.column), column);
        }
        QCOMPARE(capture.texts(), QStringList{"[DB::DynamicDoorAssignment::save] Missing field value for " + column});
        // Root and office counts are both 0, so the failure happens before any row of the three is
        // written.
        QCOMPARE(count("SELECT COUNT(*) FROM DoorAssignment") + count("SELECT COUNT(*) FROM OfficeDoorAssignment"), 0);
        QVERIFY(!a->dirtyCreatedAt());
        // The CreatedAt default is filled in during the failed save but not marked dirty, so a
        // later save still treats the object as unstored.
        QCOMPARE(a->getCreatedAt(), kNow); // the default stays in the object
        QVERIFY(g_commits.isEmpty());
    }

    void createCallbackSequence()
    {
        newPermanent()->save();
        // Each phase runs its lists root to leaf (all before_save, then all before_create, then
        // after_create, then after_save), while the commit lists below run leaf to root.
        QCOMPARE(g_events, (QStringList{"root.before_save", "office.before_save", "permanent.before_save",
                                        "root.before_create", "office.before_create", "permanent.before_create",
                                        "root.after_create", "office.after_create", "permanent.after_create",
                                        "root.after_save:1", "office.after_save:1", "permanent.after_save:1"}));
        QCOMPARE(g_commits, (QStringList{"permanent:1:c", "office:1:c", "root:1:c"}));
    }

    void ignoredRootRow()
    {
        stored(newDynamic(), 1);
        // A caller-set key already stored: the lower rows are left alone.
        auto same = newPermanent();
        same->setId(1);
        // With INSERT_OR_IGNORE and the taken key 1, the root insert is ignored and the office and
        // permanent rows are skipped too, so rows(1) stays the dynamic pattern "1110" with no
        // permanent row added.
        same->save(DB::SaveType::INSERT_OR_IGNORE);
        QCOMPARE(rows(1), QString("1110"));
        // Without a key of its own the save cannot tell which row it made.
        QVERIFY(run("CREATE UNIQUE INDEX OneDoor ON DoorAssignment (DoorId)"));
        for (auto *a : std::initializer_list<DoorAssignment *>{newDynamic().release(), newPermanent().release()}) {
            std::unique_ptr<DoorAssignment> owned(a);
            QVERIFY(errorOf([&] { owned->save(DB::SaveType::INSERT_OR_IGNORE); })
                        .startsWith("Could not create record 'DB::"));
            QVERIFY(!owned->getId() || owned->getId() == 0);
        }
        // Only the office row from stored() exists, so neither failed save wrote a lower row.
        QCOMPARE(count("SELECT COUNT(*) FROM OfficeDoorAssignment"), 1);
        QCOMPARE(count("SELECT COUNT(*) FROM PermanentDoorAssignment"), 0);
    }

    void rowIdBeyondInt()
    {
        // Occupies the key 2147483647, the largest int, so the next generated key would not fit an
        // int and both leaf saves must fail.
        QVERIFY(run("INSERT INTO DoorAssignment (Id, Type, DoorId, CreatedAt, UpdatedAt) VALUES (2147483647, 2, 1, "
                    "'2024-01-01T00:00:00Z', '2024-01-01T00:00:00Z')"));
        auto dynamic = newDynamic();
        QVERIFY(!errorOf([&] { dynamic->save(); }).isEmpty());
        auto permanent = newPermanent();
        QVERIFY(!errorOf([&] { permanent->save(); }).isEmpty());
        // Only the raw row remains and the dirty masks are left set, so the failed save leaves the
        // object as it was, with no commit lists run.
        QCOMPARE(count("SELECT COUNT(*) FROM DoorAssignment"), 1);
        QCOMPARE(count("SELECT COUNT(*) FROM OfficeDoorAssignment"), 0);
        QVERIFY(dynamic->dirtyDoorId() && permanent->dirtyUserId());
        QVERIFY(g_commits.isEmpty());
    }

    // ------------------------------------------------------------ update

    void expiresAtChangeIsJournaled()
    {
        {
            DB::DBSync sync(true);
            auto a = newDynamic();
            // The stored UpdatedAt is a day old, so the next save outside the scope must also
            // refresh it, which produces the first UPDATE below.
            a->setUpdatedAt(kNow.addDays(-1));
            a->save();
        }
        auto a = DynamicDoorAssignment::findByPk(1);
        g_events.clear();
        g_commits.clear();
        MessageCapture capture;
        DebugCategories categories({"DB::SqlQuery::stmt"});
        a->setExpiresAt(kNow.addDays(2));
        a->save();
        const QStringList statements = capture.starting("[DB::DynamicDoorAssignment::save] SQL:");
        // Root update, office update, journal record, journal link: only changed columns are
        // written, each to the table that holds it.
        QCOMPARE(statements.size(), 4);
        QCOMPARE(statements[0], "[DB::DynamicDoorAssignment::save] SQL: UPDATE `DoorAssignment` SET `UpdatedAt` = " +
                                    kNowText + " WHERE `Id` = 1");
        // kNow plus two days: 2024-03-05T07:08:09Z becomes 2024-03-07T07:08:09Z.
        QCOMPARE(statements[1], QString("[DB::DynamicDoorAssignment::save] SQL: UPDATE `OfficeDoorAssignment` SET "
                                        "`ExpiresAt` = '2024-03-07T07:08:09Z' WHERE `RefDoorAssignmentId` = 1"));
        QVERIFY(statements[2].startsWith("[DB::DynamicDoorAssignment::save] SQL: INSERT INTO MainJournal (CreatedAt) "
                                         "VALUES ("));
        // The link pairs journal record 1 with assignment 1 in the dynamic link table, chosen by
        // the object's leaf class.
        QCOMPARE(statements[3], QString("[DB::DynamicDoorAssignment::save] SQL: INSERT INTO "
                                        "MainJournalDynamicDoorAssignment (`RefMainJournalId`, "
                                        "`RefDynamicDoorAssignmentId`) VALUES (1, 1)"));
        // The journal's record sorts among the others as the implementation likes.
        QCOMPARE(g_commits.filter(":1:"), (QStringList{"dynamic:1:u", "office:1:u", "root:1:u"}));
        QCOMPARE(g_commits.filter("journal"), QStringList{"journal:1"});
        QCOMPARE(DB::MainJournal::getRecordsCount(), 1LL);
        QVERIFY(!a->dirty());

        // Inside the synchronisation scope: the statements alone.
        g_commits.clear();
        capture.clear();
        {
            DB::DBSync sync(true);
            a->setExpired(true);
            a->save();
        }
        // UpdatedAt already equals the clock from the previous save, so only the office UPDATE for
        // Expired is left, and the scope suppresses the journal, keeping the count at 1.
        QCOMPARE(capture.starting("[DB::DynamicDoorAssignment::save] SQL:").size(), 1); // UpdatedAt is current
        QCOMPARE(g_commits, (QStringList{"dynamic:1:u", "office:1:u", "root:1:u"}));
        QCOMPARE(DB::MainJournal::getRecordsCount(), 1LL);
        QVERIFY(DynamicDoorAssignment::findByPk(1)->getExpired());

        // An unchanged object runs its before lists and nothing else.
        g_events.clear();
        capture.clear();
        a->save();
        // Only before lists run: the after lists, commit lists and statements need a changed
        // column.
        QCOMPARE(g_events, (QStringList{"root.before_save", "office.before_save", "dynamic.before_save",
                                        "root.before_update", "office.before_update", "dynamic.before_update"}));
        QVERIFY(capture.starting("[DB::DynamicDoorAssignment::save] SQL:").isEmpty());
    }

    void failedJournalKeepsRowsAndMasks()
    {
        stored(newPermanent(), 1);
        auto a = PermanentDoorAssignment::findByPk(1);
        // Dropping the permanent link table makes the journal's last statement fail to prepare
        // after the root and office updates have been issued.
        QVERIFY(run("DROP TABLE MainJournalPermanentDoorAssignment"));
        a->setUserId(8);
        a->setAllowTerminateByUser(true);
        QVERIFY(errorOf([&] { a->save(); }).startsWith("[DB::PermanentDoorAssignment::save] prepare"));
        // The masks as the save found them; the refreshed UpdatedAt stays in the value only.
        QVERIFY(a->dirtyUserId() && a->dirtyAllowTerminateByUser() && !a->dirtyUpdatedAt());
        QCOMPARE(a->getUpdatedAt(), kNow);
        QVERIFY(persisted(*a));
        // UserId is still 5 in the table, so the updates issued before the failing journal
        // statement did not stay.
        QCOMPARE(PermanentDoorAssignment::findByPk(1)->getUserId(), 5);
        QCOMPARE(DB::MainJournal::getRecordsCount(), 0LL);
        QVERIFY(g_commits.filter("permanent").size() == 1); // the create only
    }

    void outerRollbackAfterInnerCreate()
    {
        auto a = newDynamic();
        a->setExpired(true);
        {
            // Leaving this scope without commit() rolls back the outer transaction, undoing the
            // inner create.
            DB::Transaction outer("outer");
            a->save();
            QVERIFY(persisted(*a));
        }
        // After the rollback the object counts as unstored again and every column set before the
        // save is dirty once more.
        QVERIFY(!persisted(*a));
        QVERIFY(a->dirtyDoorId() && a->dirtyExpired() && a->dirtyUserId() && a->dirtyRuleId());
        QCOMPARE(a->getId(), 1); // values stay as the failed operation left them
        QCOMPARE(count("SELECT COUNT(*) FROM DoorAssignment"), 0);
        QVERIFY(g_commits.isEmpty());
        // The Id kept from the undone create would otherwise be reused; a new key lets the retried
        // save write a fresh set of rows.
        a->setId(7);
        a->save();
        QCOMPARE(rows(7), QString("1110"));
    }

    void createThenUpdateInOneTransaction()
    {
        {
            DB::Transaction outer("outer");
            auto a = newPermanent();
            a->save();
            a->setExpired(true);
            a->save();
            // Inside an open transaction commit lists are held back until the outermost commit.
            QVERIFY(g_commits.isEmpty());
            outer.commit();
        }
        // The create and the update of the same object are merged into one commit record per level
        // carrying both flags.
        QCOMPARE(g_commits.filter(":1:"), (QStringList{"permanent:1:cu", "office:1:cu", "root:1:cu"}));
    }

    // ------------------------------------------------------------ removal

    void softRemoval()
    {
        {
            DB::DBSync sync(true);
            auto a = newDynamic();
            a->setUpdatedAt(kNow.addDays(-1));
            a->save();
        }
        auto a = DynamicDoorAssignment::findByPk(1);
        g_events.clear();
        g_commits.clear();
        a->remove();
        QVERIFY(persisted(*a) && a->getIsDeleted());
        // A soft removal keeps the rows and stamps IsDeleted, DeletedAt and UpdatedAt with the
        // clock's time, so all three columns change together.
        QCOMPARE(scalar("SELECT IsDeleted || ' ' || DeletedAt || ' ' || UpdatedAt FROM DoorAssignment").toString(),
                 QString("1 2024-03-05T07:08:09Z 2024-03-05T07:08:09Z"));
        QCOMPARE(rows(1), QString("1110"));
        // Each level's before_remove gets the mode and the removal time; before lists run root to
        // leaf, then after lists in the same order.
        QCOMPARE(g_events.filter("remove"),
                 (QStringList{"root.before_remove:SOFT:2024-03-05T07:08:09Z", "office.before_remove:SOFT:2024-03-05T07:08:09Z",
                              "dynamic.before_remove:SOFT:2024-03-05T07:08:09Z", "root.after_remove:SOFT",
                              "office.after_remove:SOFT", "dynamic.after_remove:SOFT"}));
        QCOMPARE(g_commits.filter(":1:"), (QStringList{"dynamic:1:u", "office:1:u", "root:1:u"}));
        QCOMPARE(g_commits.filter("journal"), QStringList{"journal:1"});
        QCOMPARE(journalLinks(), 1);

        // Again within the same second: nothing to write, the lists still run.
        g_events.clear();
        g_commits.clear();
        // IncludeDeleted is needed because a plain lookup filters out soft-removed rows, as the
        // builders' live condition shows.
        DynamicDoorAssignment::findByPk(1, DB::Flags(DB::Flag::IncludeDeleted))->remove();
        // Three before and three after entries: the lists run although DeletedAt and UpdatedAt
        // would be written with the values already stored, so no statement, commit or journal link
        // follows.
        QCOMPARE(g_events.filter("remove").size(), 6);
        QVERIFY(g_commits.isEmpty());
        QCOMPARE(journalLinks(), 1);

        // A later second stamps and journals again.
        DB::Internal::Entity::setClock([] { return kNow.addSecs(5); });
        // Five seconds later the new DeletedAt 07:08:14 differs from the stored 07:08:09, so the
        // removal writes and journals a second time.
        DynamicDoorAssignment::findByPk(1, DB::Flags(DB::Flag::IncludeDeleted))->remove();
        QCOMPARE(scalar("SELECT DeletedAt FROM DoorAssignment").toString(), QString("2024-03-05T07:08:14Z"));
        QCOMPARE(journalLinks(), 2);
    }

    void hardRemoval()
    {
        stored(newPermanent(), 3);
        auto a = PermanentDoorAssignment::findByPk(3);
        g_commits.clear();
        MessageCapture capture;
        DebugCategories categories({"DB::SqlQuery::stmt"});
        a->remove(DB::RemoveMode::HARD);
        QCOMPARE(rows(3), QString("0000"));
        const QStringList statements = capture.starting("[DB::PermanentDoorAssignment::remove(HARD)] SQL:");
        // Three DELETEs from root to leaf, then the journal record and its link; statement 3, the
        // journal record, is not inspected.
        QCOMPARE(statements.size(), 5);
        QCOMPARE(statements[0], QString("[DB::PermanentDoorAssignment::remove(HARD)] SQL: DELETE FROM `DoorAssignment` "
                                        "WHERE `Id` = 3"));
        QVERIFY(statements[1].contains("DELETE FROM `OfficeDoorAssignment`"));
        QVERIFY(statements[2].contains("DELETE FROM `PermanentDoorAssignment`"));
        QVERIFY(statements[4].endsWith("INSERT INTO MainJournalPermanentDoorAssignment (`RefMainJournalId`, "
                                       "`RefPermanentDoorAssignmentId`) VALUES (1, 3)"));
        // Announced as removed; the journal's own list hears of it at its next poll.
        QCOMPARE(g_commits, (QStringList{"permanent:3:r", "office:3:r", "root:3:r"}));
        // A hard-removed object still passes the persisted() probe, so it still reaches the mode
        // check.
        QVERIFY(persisted(*a));
        QCOMPARE(errorOf([&] { a->remove(static_cast<DB::RemoveMode>(2)); }), QString("Unknown DB::RemoveMode"));
        // A default-constructed object fails the persisted check before any mode is looked at.
        QCOMPARE(errorOf([] { PermanentDoorAssignment().remove(); }),
                 QString("DB::Object have not been persisted so it can not be deleted"));

        // Inside the synchronisation scope nothing is journaled.
        stored(newDynamic(), 4);
        {
            DB::DBSync sync(true);
            DynamicDoorAssignment::findByPk(4)->remove(DB::RemoveMode::HARD);
        }
        QCOMPARE(rows(4), QString("0000"));
        // Still the single link from the first removal: the scoped hard removal of row 4 wrote no
        // journal rows.
        QCOMPARE(journalLinks(), 1);
    }

    void dispatchGoesByTheClass()
    {
        // A permanent row stored with the dynamic type.
        stored(newPermanent(), 1);
        stored(newPermanent(), 2);
        // Both root rows now carry the dynamic Type value 2 while their lower rows stay permanent.
        QVERIFY(run("UPDATE DoorAssignment SET Type = 2"));
        std::unique_ptr<DoorAssignment> root = DoorAssignment::findByPk(1);
        // The loaded object is still a PermanentDoorAssignment although its Type column now reads
        // 2.
        QVERIFY(qobject_cast<PermanentDoorAssignment *>(root.get()));
        std::unique_ptr<OfficeDoorAssignment> office = OfficeDoorAssignment::findByPk(2);
        g_commits.clear();
        {
            DB::Transaction t("dispatch");
            // Static removal entry points called through base-class types; the commit flags and
            // link tables below show which leaf handled each row.
            DoorAssignment::remove_soft(*root, kNow);
            OfficeDoorAssignment::remove_hard(*office, kNow);
            t.commit();
        }
        QCOMPARE(g_commits.filter(":1:"), (QStringList{"permanent:1:u", "office:1:u", "root:1:u"}));
        QCOMPARE(g_commits.filter(":2:"), (QStringList{"permanent:2:r", "office:2:r", "root:2:r"}));
        QCOMPARE(rows(2), QString("0000"));
        // Both journal links go to the permanent table and none to the dynamic one, so the
        // object's class, not the Type column, decided the removal path.
        QCOMPARE(count("SELECT COUNT(*) FROM MainJournalPermanentDoorAssignment"), 2);
        QCOMPARE(count("SELECT COUNT(*) FROM MainJournalDynamicDoorAssignment"), 0);
    }

    // ------------------------------------------------------------ builders

    void builderTexts()
    {
        // kNow minus seven days, the clean-up cutoff literal.
        const QString cutoff = "'2024-02-27T07:08:09Z'";
        const QString rootTail = " FROM `DoorAssignment`" + kLeftOffice + kLeftDynamic + kLeftPermanent;
        const QString officeTail = " FROM `DoorAssignment`" + kOfficeJoin + kLeftDynamic + kLeftPermanent;
        const QString dynamicTail = " FROM `DoorAssignment`" + kOfficeJoin + " INNER JOIN `DynamicDoorAssignment` ON "
                                    "`DynamicDoorAssignment`.`RefDoorAssignmentId` = `DoorAssignment`.`Id`";
        const QString permanentTail = " FROM `DoorAssignment`" + kOfficeJoin + " INNER JOIN `PermanentDoorAssignment` ON "
                                      "`PermanentDoorAssignment`.`RefDoorAssignmentId` = `DoorAssignment`.`Id`";

        // Fresh builders.
        QCOMPARE(builderText(DB::DoorAssignmentQueryBuilder().to_sql()),
                 "SELECT " + kRootColumns + ", " + kOfficeColumns + ", " + kDynamicColumns + ", " + kPermanentColumns +
                     rootTail + " WHERE " + kLive + " and `DoorAssignment`.`Type` in (2, 1)");
        QCOMPARE(builderText(DB::OfficeDoorAssignmentQueryBuilder().to_sql()),
                 "SELECT " + kRootColumns + ", " + kOfficeColumns + ", " + kDynamicColumns + ", " + kPermanentColumns +
                     officeTail + " WHERE " + kLive + " and `DoorAssignment`.`Type` in (2, 1)");
        QCOMPARE(builderText(DB::DynamicDoorAssignmentQueryBuilder().to_sql()),
                 "SELECT " + kRootColumns + ", " + kOfficeColumns + ", " + kDynamicColumns + dynamicTail + " WHERE " +
                     kLive + " and `DoorAssignment`.`Type` in (2)");
        QCOMPARE(builderText(DB::PermanentDoorAssignmentQueryBuilder().to_sql()),
                 "SELECT " + kRootColumns + ", " + kOfficeColumns + ", " + kPermanentColumns + permanentTail +
                     " WHERE " + kLive + " and `DoorAssignment`.`Type` in (1)");

        // The door's live assignments.
        DB::DoorAssignmentQueryBuilder door;
        // The explicit IsDeleted = 0 is printed again after the implicit live condition; the
        // builder does not merge the two.
        door.where_eq(false, DoorAssignment::Field::DoorId, 4)
            .where_eq(false, DoorAssignment::Field::IsDeleted, 0)
            .order(DoorAssignment::Field::Id, DB::order(0));
        QCOMPARE(builderText(door.to_from_where_order_sql()),
                 rootTail + " WHERE " + kLive + " and `DoorAssignment`.`Type` in (2, 1) and `DoorAssignment`.`DoorId` = 4 "
                            "and `DoorAssignment`.`IsDeleted` = 0 ORDER BY `DoorAssignment`.`Id` ASC");
        // The clean-up.
        DB::DoorAssignmentQueryBuilder cleanUp;
        // Clean-up needs include_deleted(true), which drops the implicit live condition; without
        // it, as the next check shows, IsDeleted = 0 and = 1 would both be required.
        cleanUp.where_eq(false, DoorAssignment::Field::IsDeleted, true)
            .where_less_than(DoorAssignment::Field::DeletedAt, kNow.addDays(-7))
            .include_deleted(true);
        QCOMPARE(builderText(cleanUp.to_from_where_order_sql()),
                 rootTail + " WHERE `DoorAssignment`.`Type` in (2, 1) and `DoorAssignment`.`IsDeleted` = 1 and "
                            "`DoorAssignment`.`DeletedAt` < " + cutoff);
        cleanUp.include_deleted(false);
        QVERIFY(builderText(cleanUp.to_from_where_order_sql()).contains(" WHERE " + kLive + " and "));
        // Both expiry queries.
        DB::OfficeDoorAssignmentQueryBuilder due;
        due.where_eq(false, OfficeDoorAssignment::Field::Expired, false)
            .where_less_than(OfficeDoorAssignment::Field::ExpiresAt, kNow);
        QCOMPARE(builderText(due.to_from_where_order_sql()),
                 officeTail + " WHERE " + kLive + " and `DoorAssignment`.`Type` in (2, 1) and "
                              "`OfficeDoorAssignment`.`Expired` = 0 and `OfficeDoorAssignment`.`ExpiresAt` < " + kNowText);
        DB::OfficeDoorAssignmentQueryBuilder next;
        next.where_eq(false, OfficeDoorAssignment::Field::Expired, false)
            .where_is_null(true, OfficeDoorAssignment::Field::ExpiresAt)
            .order(OfficeDoorAssignment::Field::ExpiresAt, DB::order(0))
            .limit(1);
        QCOMPARE(builderText(next.to_from_where_order_sql()),
                 officeTail + " WHERE " + kLive + " and `DoorAssignment`.`Type` in (2, 1) and "
                              "`OfficeDoorAssignment`.`Expired` = 0 and `OfficeDoorAssignment`.`ExpiresAt` IS NOT NULL "
                              "ORDER BY `OfficeDoorAssignment`.`ExpiresAt` ASC LIMIT 1");
        // A user's permanent assignments.
        DB::PermanentDoorAssignmentQueryBuilder user;
        user.where_eq(false, PermanentDoorAssignment::Field::IsDeleted, 0)
            .where_eq(false, PermanentDoorAssignment::Field::UserId, 5);
        // Conditions are emitted in call order after the defaults, so kLive appears twice.
        QCOMPARE(builderText(user.to_from_where_order_sql()),
                 permanentTail + " WHERE " + kLive + " and `DoorAssignment`.`Type` in (1) and " + kLive +
                     " and `PermanentDoorAssignment`.`UserId` = 5");
        // An empty reason, empty lists, order and paging, fields of no column.
        DB::DynamicDoorAssignmentQueryBuilder misc;
        // The true first argument of where_eq and where_in negates the condition, an empty
        // optional or invalid QVariant prints IS NULL, and an empty list prints IN ().
        misc.include_deleted(true)
            .where_eq(false, DynamicDoorAssignment::Field::ExpiredReason, QVariant::fromValue(DB::optional<Expiry>()))
            .where_eq(true, DynamicDoorAssignment::Field::ExpiresAtReason, QVariant())
            .where_in(false, DynamicDoorAssignment::Field::UserId, {})
            .where_in(true, DynamicDoorAssignment::Field::DoorId, {3, 5})
            .where_eq(false, static_cast<DynamicDoorAssignment::Field>(16), 1)
            .order(DynamicDoorAssignment::Field::DoorId, DB::order(0))
            .order(DynamicDoorAssignment::Field::RuleId, DB::order(2))
            .offset(5);
        // The offset set above is not printed while no limit is set; after limit(10) both appear
        // as LIMIT 10 OFFSET 5.
        QCOMPARE(builderText(misc.to_from_where_order_sql()),
                 dynamicTail + " WHERE `DoorAssignment`.`Type` in (2) and `OfficeDoorAssignment`.`ExpiredReason` IS "
                               "NULL and `OfficeDoorAssignment`.`ExpiresAtReason` IS NOT NULL and "
                               "`DynamicDoorAssignment`.`UserId` IN () and `DoorAssignment`.`DoorId` NOT IN (3, 5) "
                               "ORDER BY `DoorAssignment`.`DoorId` ASC, `DynamicDoorAssignment`.`RuleId` DESC");
        misc.limit(10);
        QVERIFY(builderText(misc.to_from_where_order_sql()).endsWith(" LIMIT 10 OFFSET 5"));
        QCOMPARE(builderText(DB::PermanentDoorAssignmentQueryBuilder()
                                 .where_eq(false, static_cast<PermanentDoorAssignment::Field>(15), 1)
                                 .to_from_where_order_sql()),
                 permanentTail + " WHERE " + kLive + " and `DoorAssignment`.`Type` in (1)");
        QCOMPARE(builderText(DB::OfficeDoorAssignmentQueryBuilder()
                                 .where_eq(false, static_cast<OfficeDoorAssignment::Field>(14), 1)
                                 .to_from_where_order_sql()),
                 officeTail + " WHERE " + kLive + " and `DoorAssignment`.`Type` in (2, 1)");
        QCOMPARE(builderText(DB::DoorAssignmentQueryBuilder()
                                 .where_eq(false, static_cast<DoorAssignment::Field>(7), 1)
                                 .to_from_where_order_sql()),
                 rootTail + " WHERE " + kLive + " and `DoorAssignment`.`Type` in (2, 1)");
        // Field 0 is each level's own key column.
        QVERIFY(builderText(DB::OfficeDoorAssignmentQueryBuilder().where_eq(false, OfficeDoorAssignment::Field::Id, 3).to_sql())
                    .endsWith(" and `OfficeDoorAssignment`.`RefDoorAssignmentId` = 3"));
        QVERIFY(builderText(DB::DynamicDoorAssignmentQueryBuilder().where_eq(false, DynamicDoorAssignment::Field::Id, 3).to_sql())
                    .endsWith(" and `DynamicDoorAssignment`.`RefDoorAssignmentId` = 3"));
    }

    void reasonLiterals_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("literal");
        // An invalid QVariant and an empty optional both become NULL; present and bare enum values
        // print their number, even 9, which is no named reason.
        QTest::newRow("null") << QVariant() << "NULL";
        QTest::newRow("empty") << QVariant::fromValue(DB::optional<Expiry>()) << "NULL";
        QTest::newRow("present") << QVariant::fromValue(DB::optional<Expiry>(Expiry::SyncRuleUsers)) << "7";
        QTest::newRow("bare") << QVariant::fromValue(Expiry::EndOfDay) << "4";
        QTest::newRow("bare, unknown") << QVariant::fromValue(static_cast<Expiry>(9)) << "9";
        // A QVariant of another type throws, and this message becomes the expected text.
        QTest::newRow("other type") << QVariant(QStringList{"x"}) << "Invalid QVariant, can not convert to 'optional<T>'";
    }
    void reasonLiterals()
    {
        QFETCH(QVariant, value);
        QFETCH(QString, literal);
        QString got;
        const QString error = errorOf([&] {
            got = QString::fromStdString(DB::TypeTraits<DB::optional<Expiry>>::toSqlLiteral(value));
        });
        // errorOf yields empty text when nothing was thrown, so one column can hold either the
        // literal or the exception message.
        QCOMPARE(error.isEmpty() ? got : error, literal);
        QCOMPARE(QString::fromStdString(DB::TypeTraits<DB::optional<Planned>>::toSqlLiteral(
                     QVariant::fromValue(DB::optional<Planned>(Planned::User)))),
                 QString("2"));
    }

    void countAndCursors()
    {
        // Odd ids are dynamic and even ids permanent: five of each.
        for (int id = 1; id <= 10; ++id)
            stored(id % 2 ? std::unique_ptr<DoorAssignment>(newDynamic()) : std::unique_ptr<DoorAssignment>(newPermanent()),
                   id);
        // count() ignores a limit of 5 and still returns all ten rows, while limit(0) or an offset
        // make it throw a message containing "first".
        QCOMPARE(DB::DoorAssignmentQueryBuilder().limit(5).count(), 10);
        QCOMPARE(DB::OfficeDoorAssignmentQueryBuilder().count(), 10);
        QCOMPARE(DB::DynamicDoorAssignmentQueryBuilder().count(), 5);
        QVERIFY(errorOf([] { DB::DoorAssignmentQueryBuilder().limit(0).count(); }).contains("first"));
        QVERIFY(errorOf([] { DB::PermanentDoorAssignmentQueryBuilder().limit(1).offset(1).count(); }).contains("first"));

        // A prepared query runs twice into independent cursors; a copied
        // builder goes its own way.
        DB::PermanentDoorAssignmentQueryBuilder base;
        // order(1) sorts descending, so the permanent ids come back 10, 8, 6 and so on.
        base.order(PermanentDoorAssignment::Field::Id, DB::order(1));
        // The copy takes the base's order but its limit(2) does not reach the base or its prepared
        // query.
        DB::PermanentDoorAssignmentQueryBuilder copy = base;
        copy.limit(2);
        DB::PreparedQuery<PermanentDoorAssignment> prepared = base.prepare();
        DB::QueryResult<PermanentDoorAssignment> first = prepared.exec();
        DB::QueryResult<PermanentDoorAssignment> second = prepared.exec();
        // Each exec() of the prepared query starts its own cursor at 10; advancing one does not
        // move the other.
        QCOMPARE(first.next()->getId(), 10);
        QCOMPARE(second.next()->getId(), 10);
        QCOMPARE(first.next()->getId(), 8);
        DB::QueryResult<PermanentDoorAssignment> limited = copy.exec();
        // A limited cursor gives two rows and then null on every further call.
        QVERIFY(limited.next() && limited.next() && !limited.next() && !limited.next());
    }

    // ------------------------------------------------------------ open cursors

    void expiryLoopSavesEachDueRowOnce()
    {
        for (int id = 1; id <= 4; ++id) {
            auto a = id % 2 ? std::unique_ptr<OfficeDoorAssignment>(newDynamic()) : std::unique_ptr<OfficeDoorAssignment>(newPermanent());
            // Ids 1 to 3 fell due one to three seconds before kNow; id 4 is due tomorrow and must
            // not be touched.
            a->setExpiresAt(id == 4 ? kNow.addDays(1) : kNow.addSecs(-id));
            a->setExpiresAtReason(Planned::DateLimit);
            stored(std::move(a), id);
        }
        g_events.clear();
        DB::OfficeDoorAssignmentQueryBuilder due;
        due.where_eq(false, OfficeDoorAssignment::Field::Expired, false)
            .where_less_than(OfficeDoorAssignment::Field::ExpiresAt, kNow);
        // The cursor stays open while its rows are saved, and rows changed to Expired must not
        // come back a second time.
        DB::QueryResult<OfficeDoorAssignment> rows = due.exec();
        while (std::unique_ptr<OfficeDoorAssignment> a = rows.next()) {
            a->setExpired(true);
            // The reason number is carried from ExpiresAtReason to ExpiredReason unchanged, so
            // DateLimit's number is found in ExpiredReason, checked as 3 below.
            a->setExpiredReason(static_cast<Expiry>(static_cast<int>(*a->getExpiresAtReason())));
            a->setExpiredAt(a->getExpiresAt());
            a->save();
        }
        // In no particular order: the query asks for none.
        QStringList saved = g_events.filter("office.after_save");
        saved.sort();
        // after_save at the office level runs for both leaf kinds, and each of ids 1 to 3 appears
        // exactly once.
        QCOMPARE(saved, (QStringList{"office.after_save:1", "office.after_save:2", "office.after_save:3"}));
        QCOMPARE(count("SELECT COUNT(*) FROM OfficeDoorAssignment WHERE Expired = 1 AND ExpiredReason = 3"), 3);
        // Saves outside a synchronisation scope are journaled, one link per expired row.
        QCOMPARE(journalLinks(), 3);
        QVERIFY(!OfficeDoorAssignment::findByPk(4)->getExpired());
    }

    void terminateEndsEveryLiveRowOfTheDoor()
    {
        // Door 1 has live rows 1, 2 and 5 and the already deleted row 3; row 4 belongs to door 2
        // and must stay live.
        stored(newDynamic(1), 1);
        stored(newPermanent(1), 2);
        stored(newDynamic(1), 3, kNow.addDays(-1));
        stored(newPermanent(2), 4);
        stored(newDynamic(1), 5);
        int removals = 0;
        for (;;) {
            // The query is built and run again on every pass, taking only the lowest live Id, so
            // each removal happens after the previous row left the live set.
            DB::DoorAssignmentQueryBuilder live;
            live.where_eq(false, DoorAssignment::Field::DoorId, 1)
                .where_eq(false, DoorAssignment::Field::IsDeleted, 0)
                .order(DoorAssignment::Field::Id, DB::order(0));
            std::unique_ptr<DoorAssignment> first = live.exec().next();
            if (!first)
                break;
            first->remove();
            // Stops the test if a removal does not leave the live set, which would otherwise loop
            // forever.
            QVERIFY(++removals <= 3);
        }
        QCOMPARE(removals, 3);
        // Three new soft removals plus row 3, stored deleted, give four deleted door-1 rows.
        QCOMPARE(count("SELECT COUNT(*) FROM DoorAssignment WHERE DoorId = 1 AND IsDeleted = 1"), 4);
        QCOMPARE(count("SELECT COUNT(*) FROM DoorAssignment WHERE DoorId = 2 AND IsDeleted = 0"), 1);
        QCOMPARE(journalLinks(), 3);
    }

    void cleanUpRemovesRowsDeletedBeforeTheCutoff()
    {
        stored(newDynamic(), 1, kNow.addDays(-8));
        stored(newPermanent(), 2, kNow.addDays(-6));
        stored(newPermanent(), 3, kNow.addDays(-30));
        stored(newDynamic(), 4);
        // Removal needs DeletedAt strictly before the cutoff, so a row deleted exactly seven days
        // ago survives.
        stored(newDynamic(), 5, kNow.addDays(-7)); // exactly at the cutoff: stays
        g_commits.clear();
        CommitCounter counter;
        // Removes ids 1 (eight days) and 3 (thirty days) for good and keeps 2 (six days), the live
        // 4 and 5.
        DoorAssignment::autoCleanUp(kNow.addDays(-7));
        // The removals share one commit.
        QCOMPARE(counter.commits(), 1);
        QCOMPARE(rows(1) + rows(3), QString("00000000"));
        // Rows 2, 4 and 5 are untouched: "1101", "1110", "1110".
        QCOMPARE(rows(2) + rows(4) + rows(5), QString("110111101110"));
        QCOMPARE(g_commits, (QStringList{"dynamic:1:r", "office:1:r", "root:1:r", "permanent:3:r", "office:3:r",
                                         "root:3:r"}));
        QCOMPARE(count("SELECT COUNT(*) FROM MainJournalDynamicDoorAssignment WHERE RefDynamicDoorAssignmentId = 1"), 1);
        QCOMPARE(count("SELECT COUNT(*) FROM MainJournalPermanentDoorAssignment WHERE RefPermanentDoorAssignmentId = 3"),
                 1);
        // A date-time condition matches the stored value of that second.
        DB::DoorAssignmentQueryBuilder at;
        // An equality condition on DeletedAt finds row 2, deleted exactly six days before kNow.
        at.include_deleted(true).where_eq(false, DoorAssignment::Field::DeletedAt, kNow.addDays(-6));
        QCOMPARE(at.count(), 1);
    }

    void cleanUpEndsAtAnException()
    {
        for (int id = 1; id <= 3; ++id)
            stored(newDynamic(), id, kNow.addDays(-10));
        g_throwOnRemove = 2;
        // The removal of row 2 throws from its before_remove list and the exception leaves
        // autoCleanUp.
        QCOMPARE(errorOf([] { DoorAssignment::autoCleanUp(kNow); }), QString("refused"));
        // Row 1, handled before the throw, stays removed with its journal link, while rows 2 and 3
        // remain.
        QCOMPARE(rows(1) + rows(2) + rows(3), QString("000011101110"));
        QCOMPARE(journalLinks(), 1);
        g_throwOnRemove = 0;
        // Without the throwing callback a second run removes the two remaining rows.
        DoorAssignment::autoCleanUp(kNow);
        QCOMPARE(count("SELECT COUNT(*) FROM DoorAssignment"), 0);
    }

private:
    std::unique_ptr<TestDatabase> m_db;
};

QTEST_GUILESS_MAIN(TestDoorAssignmentWrite)
#include "tst_doorassignmentwrite.moc"
