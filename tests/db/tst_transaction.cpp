/*
 * Tests the nested transaction layer against a real test database. An Item entity saves and
 * removes itself inside its own level: it snapshots rollback state, writes a settings row, and
 * adds a typed commit record. CommitInfo records then route before- and after-commit notices
 * through per-table callback lists, which init fills with recorders that append text to m_notices.
 * Each test opens, commits or drops levels and compares the notices, the restored object state and
 * what a second connection sees as committed. Scenarios that must end the process run in a forked
 * child whose standard error is captured.
 */
#include "db/core/connection.h"
#include "db/core/errors.h"
#include "db/core/manager.h"
#include "db/core/object.h"
#include "db/core/settings.h"
#include "db/core/transaction.h"
#include "tests/support/testdb.h"

#include "capture.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QtTest>

#include <csignal>
#include <functional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using DB::Internal::Transaction::KeyedObjectCommitInfo;

namespace {

// What a commit callback receives.
struct Notice
{
    // table is the name the record's class was built with and id is the record key; after merging,
    // more than one of the three flags can be set, as in "cu" or "ur".
    QString table;
    int id;
    bool created;
    bool updated;
    bool removed;
};

// Flags are printed in the fixed order c, u, r, each empty when false: {"Item", 1, true, true,
// false} gives "Item:1:cu", and all flags false gives "Item:1:".
QString describe(const Notice &n)
{
    return QString("%1:%2:%3%4%5")
        .arg(n.table)
        .arg(n.id)
        .arg(n.created ? "c" : "")
        .arg(n.updated ? "u" : "")
        .arg(n.removed ? "r" : "");
}

using Callback = std::function<void(const Notice &)>;

// before runs from call_before_commit and after from call_after_commit, each in vector order.
// Tests that add callbacks with insert at begin make them run ahead of the recorders that init
// pushes.
struct Callbacks
{
    std::vector<Callback> before;
    std::vector<Callback> after;
};

// These live at namespace scope because CommitInfo takes them as reference template arguments,
// which need static storage. init and cleanup reset both of them around every test.
Callbacks itemCallbacks;
Callbacks otherCallbacks;

// Each list and table pair makes a distinct class, so Item and Other records of the same key have
// different types. recordsKeptSortedAndMerged relies on this to check ordering and inequality
// across classes. key, created, updated and removed are read from the KeyedObjectCommitInfo<int>
// base.
template <Callbacks &lists, const char *table>
class CommitInfo final : public KeyedObjectCommitInfo<int>
{
public:
    using KeyedObjectCommitInfo<int>::KeyedObjectCommitInfo;

    // Builds a fresh Notice from the record's current, possibly merged, flags for each callback.
    // An exception thrown by a callback propagates out of this call.
    void call_before_commit() const override
    {
        for (const Callback &callback : lists.before)
            callback({table, key, created, updated, removed});
    }
    void call_after_commit() const override
    {
        for (const Callback &callback : lists.after)
            callback({table, key, created, updated, removed});
    }
};

// A constexpr char array has a fixed address, which lets it serve as the table template argument.
constexpr char itemTable[] = "Item";
constexpr char otherTable[] = "Other";
using ItemCommitInfo = CommitInfo<itemCallbacks, itemTable>;
using OtherCommitInfo = CommitInfo<otherCallbacks, otherTable>;

// Defaults of persisted true and mask 0 mean "stored and clean" until Item's save lambda changes
// them. Because that lambda only ORs bits in, two saves in one level with masks 4 and 8 leave 12.
class ItemRestore : public DB::Internal::Transaction::ObjectRestore
{
public:
    bool persisted = true;
    quint32 mask = 0;
};

// A small entity stored as a settings row "item.<id>", saved and removed the
// way the table classes do it: its own level, rollback state recorded in
// every open level before the write, a commit record after it.
class Item : public DB::Object
{
    Q_OBJECT

public:
    // persisted starts false, so the first save takes the create path.
    explicit Item(int id = 0, QString value = QString())
        : id(id)
        , value(std::move(value))
    {
    }

    bool dirty() const override { return mask != 0; }
    // Backs clone(); destroyedObjectLeavesNoTrace checks that the copy is an Item with the same
    // value and no parent.
    DB::Object *m_clone() const override { return new Item(*this); }
    // The static_cast holds because Item records rollback state only through
    // recordObjectRestore<ItemRestore>. Only persisted and mask come back; value keeps whatever
    // was last written.
    void restore_state(const DB::Internal::Transaction::ObjectRestore &record) override
    {
        const auto &restore = static_cast<const ItemRestore &>(record);
        persisted = restore.persisted;
        mask = restore.mask;
    }

    void setValue(const QString &v)
    {
        value = v;
        // Bit 2 stands for the value column; tests set other bits directly to tell saves apart.
        mask |= 2;
    }

    // A stored, clean item returns without opening a level. The snapshot is taken before the
    // write, so a write that throws still leaves the level able to restore the object. The level's
    // destructor then rolls back, as failedSaveRestoresAndPassesErrorOn checks with id -1.
    void save()
    {
        if (persisted && mask == 0)
            return;
        const bool creating = !persisted;
        // The level name appears in the log, for example "Begin db_Item_save_create".
        DB::Transaction transaction(creating ? "db_Item_save_create" : "db_Item_save_update");
        // The lambda never sets persisted back to true. A snapshot made by a create in this level
        // therefore keeps false through later updates, and a rollback undoes the create.
        DB::Internal::Transaction::recordObjectRestore<ItemRestore>(*this, [&](ItemRestore &restore) {
            if (creating)
                restore.persisted = false;
            restore.mask |= mask;
        });
        // A negative id has no key: the NOT NULL column refuses it.
        DB::Settings::setValue(id < 0 ? QString() : key(), value);
        // These change only after the write succeeded; a throwing setValue leaves them as they
        // were.
        mask = 0;
        persisted = true;
        // Inside an enclosing level this record merges with earlier ones for the same key, so a
        // create then an update reads "cu".
        transaction.context().add_commited_record(std::make_unique<ItemCommitInfo>(id, creating, !creating, false));
        // Under an enclosing level this commit announces nothing; notices wait for the outermost
        // commit.
        transaction.commit();
    }

    void remove()
    {
        DB::Transaction transaction("db_Item_remove_hard");
        // Turns foreign-key checks off for the rest of this method, as scopesNest shows for
        // checks_in_effect.
        DB::ForeignKey foreignKey(false);
        // persisted is left alone. If the row was created in an open level, that level's snapshot
        // already holds false and a rollback marks the item as not stored.
        DB::Internal::Transaction::recordObjectRestore<ItemRestore>(
            *this, [&](ItemRestore &restore) { restore.mask |= mask; });
        DB::Settings::resetValue(key());
        // Merged with an earlier create in the same outer level, this reads "cr".
        transaction.context().add_commited_record(std::make_unique<ItemCommitInfo>(id, false, false, true));
        transaction.commit();
    }

    // id 3 gives "item.3" and id -1 gives "item.-1", although save writes a null key for negative
    // ids.
    QString key() const { return QString("item.%1").arg(id); }

    int id;
    QString value;
    bool persisted = false;
    // Each bit is a dirty column; save ORs it into every open level's snapshot and clears it after
    // the write.
    quint32 mask = 0;
};

// Reads through a second connection: what another process would see.
bool committedRow(const QString &path, const QString &key)
{
    // A separate connection named "external" sees only committed data, so rows written inside a
    // still-open level on the main connection are not found. The inner block destroys db and query
    // before removeDatabase, which Qt requires to drop the connection cleanly. The function
    // returns false when the open fails or no row matches.
    bool found = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "external");
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery query(db);
            query.prepare("SELECT 1 FROM Settings WHERE `Key` = :k");
            query.bindValue(":k", key);
            found = query.exec() && query.next();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase("external");
    return found;
}

struct ChildOutcome
{
    // The defaults cover a failed pipe and a child killed by a signal other than SIGABRT.
    bool aborted = false;
    int exitCode = -1;
    QString errorOutput;
};

// Runs `body` in a child process with standard error captured.
ChildOutcome runInChild(const std::function<void()> &body)
{
    ChildOutcome outcome;
    int fds[2];
    // If the pipe cannot be made, the caller gets the default outcome: not aborted, exit code -1.
    if (pipe(fds) != 0)
        return outcome;
    // Flushing before fork keeps buffered output from being written twice, once by each process.
    fflush(stdout);
    fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0) {
        // Expected aborts should not leave core files behind.
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        dup2(fds[1], STDERR_FILENO);
        close(fds[0]);
        close(fds[1]);
        // Restores Qt's default handler in the child, so fatal messages reach the redirected
        // standard error rather than the parent's capture.
        qInstallMessageHandler(nullptr);
        body();
        // _exit skips atexit handlers and static destructors of the state copied from the parent.
        _exit(0);
    }
    // The parent must close its write end, or read never sees end of file after the child exits.
    close(fds[1]);
    QByteArray output;
    char buffer[4096];
    ssize_t n;
    // The loop stops at end of file (0) or on an error (-1).
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
        output.append(buffer, static_cast<int>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // Only death by SIGABRT counts as aborted; a normal exit leaves exitCode set and aborted
    // false.
    outcome.aborted = WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT;
    outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.errorOutput = QString::fromUtf8(output);
    return outcome;
}

// A manager on an in-memory database: enough for savepoints, and nothing
// left behind by a child that aborts.
std::unique_ptr<DB::Manager> memoryManager()
{
    auto manager = DB::Manager::construct();
    // An in-memory database is private to its connection, so an aborting child leaves no file
    // behind.
    manager->setDatabaseName(":memory:");
    DB::Internal::g_connection.database.open();
    return manager;
}

} // namespace

using Scenario = std::function<void()>;
// Lets a std::function be used as a QTest data column in brokenNestingEndsTheProcess_data.
Q_DECLARE_METATYPE(Scenario)

class TestTransaction : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void nestedSavesAnnounceOnceAtOutermost();
    void mergedAnnouncements_data();
    void mergedAnnouncements();
    void outerRollbackRestoresObjects();
    void updateRollbackRestoresMask();
    void failedSaveRestoresAndPassesErrorOn();
    void beforeCommitRunsUntilNoRecordIsAdded();
    void recordsKeptSortedAndMerged();
    void failedRollbackStopsOuterLevels();
    void secondCommitIsRefused();
    void afterCommitFailureStillAnnouncesTheRest();
    void savesInAfterCommitAreAnnounced();
    void beforeCommitFailureKeepsRecords();
    void beforeCommitFailureRollsBackOnDestruction();
    void scopesNest();
    void destroyedObjectLeavesNoTrace();
    void stackDepthCountsCommittedLevels();
    void savepointFailureOpensNoLevel();
    void closedUnopenableDatabase();
    void logLines();
    void brokenNestingEndsTheProcess_data();
    void brokenNestingEndsTheProcess();

private:
    // Holds notices in call order, for example "before Item:1:c".
    QStringList m_notices;
    std::unique_ptr<TestDatabase> m_db;
};

void TestTransaction::init()
{
    m_notices.clear();
    // Each test starts with exactly one recorder per list. Tests then add their own callbacks
    // around these.
    itemCallbacks = {};
    otherCallbacks = {};
    itemCallbacks.before.push_back([this](const Notice &n) { m_notices << "before " + describe(n); });
    itemCallbacks.after.push_back([this](const Notice &n) { m_notices << "after " + describe(n); });
    otherCallbacks.before.push_back([this](const Notice &n) { m_notices << "before " + describe(n); });
    otherCallbacks.after.push_back([this](const Notice &n) { m_notices << "after " + describe(n); });
    m_db = std::make_unique<TestDatabase>();
    // Fails init with the database's own error message when the test database could not be set up.
    QVERIFY2(m_db->isValid(), qPrintable(m_db->error()));
}

void TestTransaction::cleanup()
{
    // By the time cleanup runs, every level a test made has been destroyed, so the stack must be
    // empty.
    QCOMPARE(DB::transactionStackDepth(), 0);
    m_db.reset();
    itemCallbacks = {};
    otherCallbacks = {};
}

void TestTransaction::nestedSavesAnnounceOnceAtOutermost()
{
    Item a(1, "a"), b(2, "b");
    {
        DB::Transaction outer("outer");
        a.save();
        b.save();
        // Inner saves only stack their records while the outer level is open.
        QVERIFY(m_notices.isEmpty());
        // The second connection cannot see the row before the outer commit.
        QVERIFY(!committedRow(m_db->path(), a.key()));
        outer.commit();
    }
    // All before notices come first, then all after notices, each group ordered by key.
    QCOMPARE(m_notices, (QStringList{"before Item:1:c", "before Item:2:c", "after Item:1:c", "after Item:2:c"}));
    QVERIFY(committedRow(m_db->path(), a.key()));
    QVERIFY(committedRow(m_db->path(), b.key()));

    // A save outside any level announces at its own commit.
    m_notices.clear();
    b.setValue("b2");
    // b is stored and has mask 2, so this save takes the update path.
    b.save();
    QCOMPARE(m_notices, (QStringList{"before Item:2:u", "after Item:2:u"}));
}

void TestTransaction::mergedAnnouncements_data()
{
    QTest::addColumn<bool>("removeAfter");
    QTest::addColumn<QString>("expected");
    // Each row gives the merged flags expected from a save followed by an update or a removal in
    // one level.
    QTest::newRow("created then updated") << false << "Item:1:cu";
    QTest::newRow("created then removed") << true << "Item:1:cr";
}

void TestTransaction::mergedAnnouncements()
{
    QFETCH(bool, removeAfter);
    QFETCH(QString, expected);
    Item item(1, "x");
    {
        DB::Transaction outer("outer");
        item.save();
        if (removeAfter) {
            item.remove();
        } else {
            item.setValue("y");
            item.save();
        }
        outer.commit();
    }
    QCOMPARE(m_notices, (QStringList{"before " + expected, "after " + expected}));
}

void TestTransaction::outerRollbackRestoresObjects()
{
    DebugCategories categories({"DB::Transaction"});
    MessageCapture capture;
    Item item(1, "x");
    // Mask 3 goes into the snapshot along with persisted false, so the rollback brings back both.
    item.mask = 3;
    {
        DB::Transaction outer("outer");
        item.save();
        QVERIFY(item.persisted);
        QCOMPARE(item.mask, 0u);
        QCOMPARE(DB::Settings::getValue(item.key()), QString("x"));
    }
    QVERIFY(!item.persisted);
    QCOMPARE(item.mask, 3u);
    QCOMPARE(item.value, QString("x")); // values are not restored
    QVERIFY(!DB::Settings::isSet(item.key()));
    QVERIFY(m_notices.isEmpty());
    QVERIFY(capture.has("[DB::Transaction] Rollback outer"));
    QVERIFY(!capture.has("[DB::Transaction] Commit outer"));
    // The item's own level logs its commit even though the outer rollback then undoes its work.
    QVERIFY(capture.has("[DB::Transaction] Commit db_Item_save_create"));
}

void TestTransaction::updateRollbackRestoresMask()
{
    Item item(1, "x");
    // With no level open, this save commits at once and announces a create.
    item.save();
    m_notices.clear();
    // Mask 4 makes the next save an update instead of an early return.
    item.mask = 4;
    {
        DB::Transaction outer("outer");
        item.save();
        item.mask = 8;
        item.save();
    }
    QVERIFY(item.persisted);
    QCOMPARE(item.mask, 12u); // every column written in the level is dirty again
}

void TestTransaction::failedSaveRestoresAndPassesErrorOn()
{
    Item good(1, "x");
    // Id -1 yields a null key, so the write throws inside save's own level.
    Item bad(-1, "y");
    bad.mask = 6;
    MessageCapture capture;
    DB::Transaction outer("outer");
    good.save();
    QVERIFY_EXCEPTION_THROWN(bad.save(), DB::SqlQueryError);
    QVERIFY(!bad.persisted);
    QCOMPARE(bad.mask, 6u);
    // save's level is gone after the throw; only outer remains open.
    QCOMPARE(DB::transactionStackDepth(), 1);
    // The enclosing level goes on and commits what succeeded.
    outer.commit();
    QVERIFY(committedRow(m_db->path(), good.key()));
    QCOMPARE(m_notices, (QStringList{"before Item:1:c", "after Item:1:c"}));
}

void TestTransaction::beforeCommitRunsUntilNoRecordIsAdded()
{
    Item first(1, "a");
    Item second(2, "b");
    bool touched = false;
    // The touched guard matters. In the second round, "before Item:1:u" would otherwise call
    // setValue and save again, adding a fresh record every round without end.
    itemCallbacks.before.push_back([&](const Notice &n) {
        if (n.id == 1 && !touched) {
            touched = true;
            first.setValue("a2");
            first.save();
            second.save();
        }
    });
    {
        DB::Transaction outer("outer");
        first.save();
        outer.commit();
    }
    // The extra round announces the new records, and the after notices are merged: item 1's create
    // and update read "cu".
    QCOMPARE(m_notices, (QStringList{"before Item:1:c", "before Item:1:u", "before Item:2:c", "after Item:1:cu",
                                     "after Item:2:c"}));
    QVERIFY(committedRow(m_db->path(), second.key()));
}

void TestTransaction::recordsKeptSortedAndMerged()
{
    DB::Transaction level("records");
    auto &context = level.context();
    // Seven adds give four distinct pairs: Item 3 (create, then update), Item -1, Other 1 (update,
    // then removal), and Item 2 twice.
    context.add_commited_record(std::make_unique<ItemCommitInfo>(3, true, false, false));
    context.add_commited_record(std::make_unique<ItemCommitInfo>(-1, true, false, false));
    context.add_commited_record(std::make_unique<OtherCommitInfo>(1, false, true, false));
    context.add_commited_record(std::make_unique<ItemCommitInfo>(2, false, true, false));
    context.add_commited_record(std::make_unique<ItemCommitInfo>(3, false, true, false));
    context.add_commited_record(std::make_unique<OtherCommitInfo>(1, false, false, true));
    context.add_commited_record(std::make_unique<ItemCommitInfo>(2, false, true, false));

    QCOMPARE(context.commitRecords.size(), size_t(4));
    for (size_t i = 1; i < context.commitRecords.size(); ++i) {
        // Neighbours must be strictly ordered and never equal, so no duplicate survived.
        QVERIFY(*context.commitRecords[i - 1] < *context.commitRecords[i]);
        QVERIFY(!(*context.commitRecords[i] < *context.commitRecords[i - 1]));
        QVERIFY(!(*context.commitRecords[i] == *context.commitRecords[i - 1]));
    }
    level.commit();

    // Grouped by class, by signed key within a class; equal records merged.
    const bool itemFirst = typeid(ItemCommitInfo).before(typeid(OtherCommitInfo));
    QStringList items = {"after Item:-1:c", "after Item:2:u", "after Item:3:cu"};
    QStringList others = {"after Other:1:ur"};
    QCOMPARE(m_notices.filter("after"), itemFirst ? items + others : others + items);
    // Records with an equal key of another class are not equal.
    QVERIFY(!(ItemCommitInfo(1) == OtherCommitInfo(1)));
    QVERIFY((ItemCommitInfo(1) < OtherCommitInfo(1)) != (OtherCommitInfo(1) < ItemCommitInfo(1)));
}

void TestTransaction::failedRollbackStopsOuterLevels()
{
    Item saved(1, "x");
    saved.mask = 1;
    MessageCapture capture;
    {
        DB::Transaction outer("outer");
        DB::Settings::setValue("a", "1");
        saved.save();
        {
            DB::Transaction inner("inner");
            DB::Settings::setValue("b", "2");
            // Something released the savepoint behind the level's back: its
            // rollback must fail.
            QSqlQuery sneak(DB::Internal::g_connection.database);
            // Releasing the savepoint directly makes the inner level's rollback fail when it is
            // destroyed.
            QVERIFY(sneak.exec("RELEASE SAVEPOINT inner"));
        }
        // After that failure the connection is closed, and the outer level's work is lost with it.
        QVERIFY(capture.has("[DB::Transaction] Could not ROLLBACK TO SAVEPOINT inner , closing database connection"));
        QVERIFY(!DB::Internal::g_connection.database.isOpen());

        // The outer level's work is gone; nothing may run as if it were not.
        try {
            DB::Settings::setValue("c", "3");
            QFAIL("a write ran after the connection was lost");
        } catch (const DB::SqlQueryError &e) {
            QCOMPARE(QString(e.what()),
                     QString("[DB::Settings::setValue] Open (connection lost inside a transaction, , )"));
        }
        try {
            DB::Transaction another("another");
            QFAIL("a level opened after the connection was lost");
        } catch (const DB::TransactionError &e) {
            QCOMPARE(QString(e.what()), QString("TransactionError[Open] = (connection lost inside a transaction, , )"));
        }
        try {
            outer.commit();
            QFAIL("a level committed after the connection was lost");
        } catch (const DB::TransactionError &e) {
            QCOMPARE(QString(e.what()),
                     QString("TransactionError[RELEASE SAVEPOINT] = (connection lost inside a transaction, , )"));
        }
        QVERIFY(!DB::Internal::g_connection.database.isOpen());
    }
    // Objects are restored as usual.
    QVERIFY(!saved.persisted);
    QCOMPARE(saved.mask, 1u);
    QVERIFY(m_notices.isEmpty());
    // With no level open, the next statement reopens and nothing was committed.
    for (const char *key : {"a", "b", "c", "item.1"})
        QVERIFY2(!DB::Settings::isSet(key), key);
    // With the stack empty, the next statement reopens the connection and commits normally.
    DB::Settings::setValue("d", "4");
    QVERIFY(committedRow(m_db->path(), "d"));
}

void TestTransaction::secondCommitIsRefused()
{
    MessageCapture capture;
    {
        DB::Transaction outer("same");
        DB::Settings::setValue("a", "1");
        {
            // The same name as outer: SQLite releases the most recent savepoint with that name,
            // which is inner's.
            DB::Transaction inner("same");
            DB::Settings::setValue("b", "2");
            inner.commit();
            try {
                // The context remembers that inner's savepoint is released and refuses the second
                // release.
                inner.commit();
                QFAIL("a level committed twice");
            } catch (const DB::TransactionError &e) {
                QCOMPARE(QString(e.what()), QString("TransactionError[RELEASE SAVEPOINT] = (, savepoint already released, )"));
            }
            // The outer level of the same name is still open.
            QVERIFY(!committedRow(m_db->path(), "a"));
        }
        QCOMPARE(DB::Settings::getValue("b"), QString("2"));
    }
    // outer was never committed, so its rollback at scope end also drops b, which inner released
    // into it.
    QVERIFY(!DB::Settings::isSet("a"));
    QVERIFY(!DB::Settings::isSet("b"));
}

void TestTransaction::afterCommitFailureStillAnnouncesTheRest()
{
    // Inserted first, this callback throws before the recorder runs, so "after Item:1:c" is never
    // recorded.
    itemCallbacks.after.insert(itemCallbacks.after.begin(), [](const Notice &n) {
        if (n.id == 1)
            throw std::runtime_error("first failed");
    });
    otherCallbacks.after.insert(otherCallbacks.after.begin(), [](const Notice &) {
        throw std::runtime_error("other failed");
    });
    MessageCapture capture;
    Item a(1, "a"), b(2, "b");
    {
        DB::Transaction outer("outer");
        a.save();
        b.save();
        // The Other record gives a second failing class; which failure is rethrown depends on
        // class order.
        outer.context().add_commited_record(std::make_unique<OtherCommitInfo>(7, true, false, false));
        try {
            outer.commit();
            QFAIL("the failure was swallowed");
        } catch (const std::runtime_error &e) {
            const bool itemFirst = typeid(ItemCommitInfo).before(typeid(OtherCommitInfo));
            QCOMPARE(QString(e.what()), QString(itemFirst ? "first failed" : "other failed"));
        }
        // A level that has committed stays on the stack until it is destroyed.
        QCOMPARE(DB::transactionStackDepth(), 1);
    }
    // The data is committed and every record was announced.
    QVERIFY(committedRow(m_db->path(), a.key()));
    QVERIFY(m_notices.contains("after Item:2:c"));
    // Both failures are logged, and announcing continues past them.
    QCOMPARE(capture.starting("[DB::Transaction] after-commit callback failed:").size(), 2);
    QVERIFY(capture.has("[DB::Transaction] after-commit callback failed: first failed"));
}

void TestTransaction::savesInAfterCommitAreAnnounced()
{
    Item follower(2, "f");
    bool done = false;
    itemCallbacks.after.push_back([&](const Notice &n) {
        if (n.id == 1 && !done) {
            done = true;
            // The follower is saved during the leader's after-commit callback, while the committed
            // outer level is still stacked.
            follower.save();
        }
    });
    Item leader(1, "l");
    {
        DB::Transaction outer("outer");
        leader.save();
        outer.commit();
    }
    // The follower's own before and after notices follow the leader's after notice.
    QCOMPARE(m_notices, (QStringList{"before Item:1:c", "after Item:1:c", "before Item:2:c", "after Item:2:c"}));
    QVERIFY(committedRow(m_db->path(), follower.key()));
}

void TestTransaction::beforeCommitFailureKeepsRecords()
{
    bool fail = true;
    itemCallbacks.before.push_back([&](const Notice &n) {
        if (n.id == 2 && fail)
            throw std::runtime_error("not yet");
    });
    Item a(1, "a"), b(2, "b");
    {
        DB::Transaction outer("outer");
        a.save();
        b.save();
        // A throwing before-commit callback leaves the level uncommitted with both records kept,
        // so a second commit can retry.
        QVERIFY_EXCEPTION_THROWN(outer.commit(), std::runtime_error);
        QVERIFY(!outer.context().committed);
        QCOMPARE(outer.context().commitRecords.size(), size_t(2));
        fail = false;
        m_notices.clear();
        outer.commit();
    }
    // The retry repeats every before notice, because m_notices was cleared just before it.
    QCOMPARE(m_notices, (QStringList{"before Item:1:c", "before Item:2:c", "after Item:1:c", "after Item:2:c"}));
    QVERIFY(committedRow(m_db->path(), b.key()));
}

void TestTransaction::beforeCommitFailureRollsBackOnDestruction()
{
    // Every before callback throws, so the outer level can never commit.
    itemCallbacks.before.push_back([](const Notice &) { throw DB::BaseError("refused"); });
    Item item(1, "a");
    item.mask = 2;
    {
        DB::Transaction outer("outer");
        item.save();
        // When the level goes out of scope uncommitted, it rolls back and restores the item.
        QVERIFY_EXCEPTION_THROWN(outer.commit(), DB::BaseError);
    }
    QVERIFY(!item.persisted);
    QCOMPARE(item.mask, 2u);
    QVERIFY(!DB::Settings::isSet(item.key()));
    QVERIFY(m_notices.filter("after").isEmpty());
}

void TestTransaction::scopesNest()
{
    QVERIFY(!DB::in_dbsync());
    QVERIFY(DB::Internal::ForeignKey::checks_in_effect());
    {
        // Scopes stack, and the innermost one's value decides until it is destroyed.
        DB::DBSync sync(true);
        QVERIFY(DB::in_dbsync());
        {
            DB::DBSync local(false);
            QVERIFY(!DB::in_dbsync());
            {
                DB::DBSync again(true);
                QVERIFY(DB::in_dbsync());
            }
            QVERIFY(!DB::in_dbsync());
        }
        QVERIFY(DB::in_dbsync());
        DB::ForeignKey off(false);
        QVERIFY(!DB::Internal::ForeignKey::checks_in_effect());
        {
            DB::ForeignKey on(true);
            QVERIFY(DB::Internal::ForeignKey::checks_in_effect());
        }
        QVERIFY(!DB::Internal::ForeignKey::checks_in_effect());
    }
    QVERIFY(!DB::in_dbsync());
    QVERIFY(DB::Internal::ForeignKey::checks_in_effect());
    // Every scope pops its entry, so both stacks are empty again.
    QVERIFY(DB::Internal::g_connection.dbSyncStack.empty());
    QVERIFY(DB::Internal::g_connection.foreignKeyStack.empty());
}

void TestTransaction::destroyedObjectLeavesNoTrace()
{
    Item kept(1, "k");
    {
        DB::Transaction outer("outer");
        {
            DB::Transaction middle("middle");
            auto gone = std::make_unique<Item>(2, "g");
            gone->save();
            kept.save();
            // Each open level holds one snapshot per object saved in it.
            QCOMPARE(outer.context().rollbackRecords.size(), size_t(2));
            QCOMPARE(middle.context().rollbackRecords.size(), size_t(2));
            // Destroying an object removes its snapshots from every level, so a rollback never
            // touches freed memory.
            gone.reset();
            QCOMPARE(outer.context().rollbackRecords.size(), size_t(1));
            QCOMPARE(middle.context().rollbackRecords.size(), size_t(1));
            // Snapshots are keyed by object address.
            QVERIFY(outer.context().rollbackRecords.count(&kept));
        }
        // The rollback restores only the object that still exists.
    }
    // Dropping both levels restores kept to not stored.
    QVERIFY(!kept.persisted);
    // A clone is a separate object that no level knows.
    const std::unique_ptr<DB::Object> copy = kept.clone();
    QVERIFY(dynamic_cast<Item *>(copy.get()));
    QCOMPARE(static_cast<Item *>(copy.get())->value, QString("k"));
    QVERIFY(copy->parent() == nullptr);
}

void TestTransaction::stackDepthCountsCommittedLevels()
{
    QCOMPARE(DB::transactionStackDepth(), 0);
    DB::Transaction outer("outer");
    QCOMPARE(DB::transactionStackDepth(), 1);
    {
        DB::Transaction inner("inner");
        QCOMPARE(DB::transactionStackDepth(), 2);
        // Committing does not unstack a level; its destruction does.
        inner.commit();
        QCOMPARE(DB::transactionStackDepth(), 2);
        QCOMPARE(DB::Internal::Transaction::innermost(), &inner.context());
    }
    QCOMPARE(DB::transactionStackDepth(), 1);
    outer.commit();
    QCOMPARE(DB::transactionStackDepth(), 1);
}

void TestTransaction::savepointFailureOpensNoLevel()
{
    try {
        // A name containing spaces is not valid in SAVEPOINT, so SQLite reports a syntax error and
        // no level is pushed.
        DB::Transaction broken("not a name");
        QFAIL("a savepoint with a broken name opened");
    } catch (const DB::TransactionError &e) {
        QVERIFY2(QString(e.what()).startsWith("TransactionError[SAVEPOINT] = ("), e.what());
        QVERIFY(QString(e.what()).contains("syntax error"));
    }
    QCOMPARE(DB::transactionStackDepth(), 0);
    DB::Settings::setValue("after", "1");
    // The connection stays usable after the failed SAVEPOINT.
    QVERIFY(committedRow(m_db->path(), "after"));
}

void TestTransaction::closedUnopenableDatabase()
{
    // The test expects the reopen on the new path to fail inside the Transaction constructor,
    // leaving no level.
    DB::Internal::g_connection.database.close();
    m_db->manager()->setDatabaseName(m_db->directory() + "/gone.sqlite3");
    try {
        DB::Transaction level("level");
        QFAIL("a level opened without a database");
    } catch (const DB::TransactionError &e) {
        QVERIFY2(QString(e.what()).startsWith("TransactionError[Open] = (Error opening database, "), e.what());
    }
    QCOMPARE(DB::transactionStackDepth(), 0);
}

void TestTransaction::logLines()
{
    MessageCapture capture;
    {
        DB::Transaction quiet("quiet");
        quiet.commit();
    }
    // Without the DB::Transaction debug category, nothing is logged.
    QVERIFY(capture.lines.empty());

    DebugCategories categories({"DB::Transaction"});
    Item item(1, "x");
    // The save's own level logs Begin as a debug line and Commit as a warning.
    item.save();
    {
        // A level dropped without a commit logs Begin and then Rollback.
        DB::Transaction dropped("dropped");
    }
    QCOMPARE(capture.lines.size(), size_t(4));
    QCOMPARE(capture.lines[0].type, QtDebugMsg);
    QCOMPARE(capture.lines[0].text, QString("[DB::Transaction] Begin db_Item_save_create"));
    QCOMPARE(capture.lines[1].type, QtWarningMsg);
    QCOMPARE(capture.lines[1].text, QString("[DB::Transaction] Commit db_Item_save_create"));
    QCOMPARE(capture.lines[2].text, QString("[DB::Transaction] Begin dropped"));
    QCOMPARE(capture.lines[3].type, QtWarningMsg);
    QCOMPARE(capture.lines[3].text, QString("[DB::Transaction] Rollback dropped"));
}

void TestTransaction::brokenNestingEndsTheProcess_data()
{
    QTest::addColumn<Scenario>("scenario");
    QTest::addColumn<QString>("line");
    const QString transactionLine = "[DB::Transaction] Invalid Transaction stack state while unstacking context";
    // The outer level is destroyed while inner is still open.
    QTest::newRow("outer destroyed first") << Scenario([] {
        const auto manager = memoryManager();
        auto outer = std::make_unique<DB::Transaction>("outer");
        auto inner = std::make_unique<DB::Transaction>("inner");
        outer.reset();
    }) << transactionLine;
    // The outer level is committed while inner is still open.
    QTest::newRow("outer committed under an open level") << Scenario([] {
        const auto manager = memoryManager();
        DB::Transaction outer("outer");
        DB::Transaction inner("inner");
        outer.commit();
    }) << transactionLine;
    // The same rule applies to scopes that use no database.
    QTest::newRow("foreign-key scope") << Scenario([] {
        auto outer = std::make_unique<DB::ForeignKey>(false);
        auto inner = std::make_unique<DB::ForeignKey>(true);
        outer.reset();
    }) << "[DB::ForeignKey] Invalid ForeignKey stack state while unstacking context";
    QTest::newRow("synchronisation scope") << Scenario([] {
        auto outer = std::make_unique<DB::DBSync>(true);
        auto inner = std::make_unique<DB::DBSync>(false);
        outer.reset();
    }) << "[DB::DBSync] Invalid DBSync stack state while unstacking context";
    // Strict nesting must exit 0; the empty line selects that check.
    QTest::newRow("strict nesting lives") << Scenario([] {
        const auto manager = memoryManager();
        auto outer = std::make_unique<DB::Transaction>("outer");
        auto inner = std::make_unique<DB::Transaction>("inner");
        inner.reset();
        outer.reset();
        DB::DBSync sync(true);
        DB::ForeignKey keys(false);
    }) << QString();
}

void TestTransaction::brokenNestingEndsTheProcess()
{
    QFETCH(Scenario, scenario);
    QFETCH(QString, line);
    // The parent's database is dropped before fork; the child builds its own in memory if it needs
    // one.
    m_db.reset(); // the child makes its own
    const ChildOutcome outcome = runInChild(scenario);
    // An empty expected line means the child must exit cleanly without printing "Invalid".
    if (line.isEmpty()) {
        QCOMPARE(outcome.exitCode, 0);
        QVERIFY(!outcome.errorOutput.contains("Invalid"));
    } else {
        QVERIFY2(outcome.aborted, qPrintable(outcome.errorOutput));
        QVERIFY2(outcome.errorOutput.contains(line), qPrintable(outcome.errorOutput));
    }
}

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestTransaction)
#include "tst_transaction.moc"
