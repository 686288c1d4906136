// Writes kept while another connection holds the database's write lock: in
// memory, in order, written once the lock is gone; what is not a lock is
// not kept.
#include "db/core/errors.h"
#include "db/core/keptwrites.h"
#include "db/core/settings.h"
#include "db/core/transaction.h"
#include "tests/support/logcapture.h"
#include "tests/support/testdb.h"

#include <QtTest>

#include <memory>
#include <stdexcept>

namespace {

const QString kLockedLine = QStringLiteral("[DB::KeptWrites] the database is locked by another connection: the rows "
                                           "to write, from this Settings row on, are kept in memory until the lock "
                                           "is gone");

} // namespace

class TestKeptWrites : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void keptInOrderUntilTheLockIsGone();
    void writtenInPassesOfOneCommit();
    void notKept_data();
    void notKept();
    void rolledBackWriteNotKept_data();
    void rolledBackWriteNotKept();
    void keptRowThatFailsOtherwiseIsDropped();
    void lastAttemptWhenTheDatabaseCloses_data();
    void lastAttemptWhenTheDatabaseCloses();
    void boundedWhileTheLockLasts_data();
    void boundedWhileTheLockLasts();

private:
    // A write of one settings row that notes, when it runs through, that it
    // did; and counts in `tries` each time it is tried.
    DB::KeptWrites::Write setting(const QString &key, int *tries = nullptr)
    {
        return [this, key, tries] {
            if (tries)
                ++*tries;
            DB::Settings::setValue(key, QStringLiteral("1"));
            m_written << key;
        };
    }

    std::unique_ptr<TestDatabase> m_database;
    DB::KeptWrites *m_kept = nullptr;
    QStringList m_written;
};

void TestKeptWrites::init()
{
    m_database = std::make_unique<TestDatabase>();
    QVERIFY2(m_database->isValid(), qPrintable(m_database->error()));
    m_kept = &m_database->manager()->keptWrites();
    m_kept->setRetryInterval(20);
    m_written.clear();
}

void TestKeptWrites::cleanup()
{
    m_database.reset();
}

void TestKeptWrites::keptInOrderUntilTheLockIsGone()
{
    LogCapture log;
    QVERIFY(m_kept->run("Settings", setting("a")));
    auto lock = std::make_unique<ForeignWriteLock>(m_database->path());
    QVERIFY2(lock->isHeld(), qPrintable(lock->error()));

    int triesOfB = 0;
    QVERIFY(!m_kept->run("Settings", setting("b", &triesOfB)));
    QVERIFY(!m_kept->run("Settings", setting("c")));
    QCOMPARE(m_kept->size(), std::size_t(2));
    QCOMPARE(triesOfB, 1);
    // Tried again meanwhile, more than once, and still kept.
    QTRY_VERIFY(triesOfB >= 3);
    QCOMPARE(m_kept->size(), std::size_t(2));
    QVERIFY(!DB::Settings::isSet(QStringLiteral("b")));
    // Said once; the tries meanwhile say nothing.
    QCOMPARE(log.matching("[DB::KeptWrites]"), QStringList{kLockedLine});
    QCOMPARE(log.lines().size(), 2); // with the statement's own error

    lock.reset();
    QTRY_COMPARE(m_kept->size(), std::size_t(0));
    QCOMPARE(m_written, QStringList({"a", "b", "c"}));
    QVERIFY(DB::Settings::isSet(QStringLiteral("c")));
    QCOMPARE(log.matching("[DB::KeptWrites]"),
             QStringList({kLockedLine, QStringLiteral("[DB::KeptWrites] the database lock is gone: "
                                                      "wrote 2 of the 2 rows kept while it lasted")}));
    QCOMPARE(log.lines().size(), 3);
    // The next write goes through at once again.
    QVERIFY(m_kept->run("Settings", setting("d")));
}

// Many kept rows are written a pass at a time, each pass one commit (one
// disk sync), so that the event loop runs in between.
void TestKeptWrites::writtenInPassesOfOneCommit()
{
    auto lock = std::make_unique<ForeignWriteLock>(m_database->path());
    QVERIFY2(lock->isHeld(), qPrintable(lock->error()));
    const int rows = int(DB::KeptWrites::kPassRows) * 2 + 20;
    for (int i = 0; i < rows; ++i)
        QVERIFY(!m_kept->run("Settings", setting(QString::number(i))));
    CommitCounter commits;
    lock.reset();
    QTRY_COMPARE(m_kept->size(), std::size_t(0));
    QCOMPARE(commits.commits(), 3);
    QCOMPARE(m_written.size(), rows);
    QCOMPARE(m_written.first(), QStringLiteral("0"));
    QCOMPARE(m_written.last(), QString::number(rows - 1));
}

void TestKeptWrites::notKept_data()
{
    QTest::addColumn<bool>("locked");
    QTest::addColumn<bool>("inTransaction");
    QTest::addColumn<bool>("otherFailure");
    // A write inside a transaction is part of a whole that cannot be split.
    QTest::newRow("inside a transaction") << true << true << false;
    QTest::newRow("other failure") << false << false << true;
    QTest::newRow("other failure, inside a transaction") << false << true << true;
}

void TestKeptWrites::notKept()
{
    QFETCH(bool, locked);
    QFETCH(bool, inTransaction);
    QFETCH(bool, otherFailure);
    std::unique_ptr<ForeignWriteLock> lock;
    if (locked) {
        lock = std::make_unique<ForeignWriteLock>(m_database->path());
        QVERIFY2(lock->isHeld(), qPrintable(lock->error()));
    }
    LogCapture log;
    bool lockError = false;
    bool thrown = false;
    {
        std::unique_ptr<DB::Transaction> transaction;
        if (inTransaction)
            transaction = std::make_unique<DB::Transaction>("outer");
        try {
            m_kept->run("Settings", otherFailure ? DB::KeptWrites::Write([] { throw std::runtime_error("broken"); })
                                                 : setting("a"));
        } catch (const std::exception &error) {
            thrown = true;
            lockError = DB::isLockedByAnother(error);
        }
    }
    QVERIFY(thrown);
    QCOMPARE(lockError, locked);
    QCOMPARE(m_kept->size(), std::size_t(0));
    QVERIFY2(log.matching("[DB::KeptWrites]").isEmpty(), qPrintable(log.text()));
}

void TestKeptWrites::rolledBackWriteNotKept_data()
{
    QTest::addColumn<bool>("lockHeld"); // else gone, the kept rows not yet written
    QTest::newRow("lock held") << true;
    QTest::newRow("lock gone") << false;
}

// A write inside a transaction is never kept, even behind kept rows: it is
// the transaction's, so it runs now (failing at once while the lock lasts)
// and goes with the rollback; kept, it would be written later all the same.
void TestKeptWrites::rolledBackWriteNotKept()
{
    QFETCH(bool, lockHeld);
    m_kept->setRetryInterval(60000);
    auto lock = std::make_unique<ForeignWriteLock>(m_database->path());
    QVERIFY2(lock->isHeld(), qPrintable(lock->error()));
    QVERIFY(!m_kept->run("Settings", setting("a")));
    if (!lockHeld)
        lock.reset();
    bool written = false;
    bool lockError = false;
    {
        DB::Transaction transaction("outer");
        try {
            written = m_kept->run("Settings", setting("b"));
        } catch (const std::exception &error) {
            lockError = DB::isLockedByAnother(error);
        }
    }
    QCOMPARE(written, !lockHeld);
    QCOMPARE(lockError, lockHeld);
    QCOMPARE(m_kept->size(), std::size_t(1));

    lock.reset();
    m_kept->retry();
    QCOMPARE(m_kept->size(), std::size_t(0));
    QVERIFY(DB::Settings::isSet(QStringLiteral("a")));
    QVERIFY(!DB::Settings::isSet(QStringLiteral("b")));
}

// A kept write that fails for another reason once the lock is gone is said
// and dropped; those after it are written.
void TestKeptWrites::keptRowThatFailsOtherwiseIsDropped()
{
    auto lock = std::make_unique<ForeignWriteLock>(m_database->path());
    QVERIFY2(lock->isHeld(), qPrintable(lock->error()));
    LogCapture log;
    QVERIFY(!m_kept->run("Settings", setting("a")));
    QVERIFY(!m_kept->run("Broken", [] { throw std::runtime_error("broken"); }));
    QVERIFY(!m_kept->run("Settings", setting("c")));
    lock.reset();
    QTRY_COMPARE(m_kept->size(), std::size_t(0));
    QCOMPARE(m_written, QStringList({"a", "c"}));
    QCOMPARE(log.matching("[DB::KeptWrites]").mid(1), QStringList({"[DB::KeptWrites] a kept Broken row cannot be written and is dropped: broken",
                                              "[DB::KeptWrites] the database lock is gone: wrote 2 of the 3 rows kept "
                                              "while it lasted (1 dropped)"}));
}

// As the database closes, the kept rows get a last, longer chance; a lock
// that outlasts it loses them, and says how many.
void TestKeptWrites::lastAttemptWhenTheDatabaseCloses_data()
{
    QTest::addColumn<QStringList>("keys"); // kept under the lock
    QTest::addColumn<QString>("lost");     // the end of the line
    QTest::newRow("one row") << QStringList{"a"} << "1 kept row is lost";
    QTest::newRow("two rows") << QStringList{"a", "b"} << "2 kept rows are lost";
}

void TestKeptWrites::lastAttemptWhenTheDatabaseCloses()
{
    QFETCH(QStringList, keys);
    QFETCH(QString, lost);
    auto lock = std::make_unique<ForeignWriteLock>(m_database->path());
    QVERIFY2(lock->isHeld(), qPrintable(lock->error()));
    for (const QString &key : keys)
        QVERIFY(!m_kept->run("Settings", setting(key)));
    LogCapture log;
    m_kept->finish(50);
    QCOMPARE(m_kept->size(), std::size_t(0));
    QCOMPARE(log.lines(), QStringList{"[DB::KeptWrites] the database is still locked by another connection: " + lost});

    QVERIFY(!m_kept->run("Settings", setting("c")));
    lock.reset();
    m_kept->finish(50);
    QCOMPARE(m_written, QStringList{"c"});
}

void TestKeptWrites::boundedWhileTheLockLasts_data()
{
    QTest::addColumn<bool>("released"); // else the database closes under the lock
    QTest::addColumn<int>("over");      // rows asked for past the bound
    QTest::addColumn<QString>("lost");  // the end lines' end
    QTest::newRow("lock gone") << true << 100 << "100 more were lost for want of room";
    QTest::newRow("lock gone, one over") << true << 1 << "1 more was lost for want of room";
    QTest::newRow("closed while locked") << false << 100 << "100 more were lost for want of room";
}

// Past the bound, rows are lost: one line when that starts, whatever the
// number, and the count in the line at the end.
void TestKeptWrites::boundedWhileTheLockLasts()
{
    QFETCH(bool, released);
    QFETCH(int, over);
    QFETCH(QString, lost);
    auto lock = std::make_unique<ForeignWriteLock>(m_database->path());
    QVERIFY2(lock->isHeld(), qPrintable(lock->error()));
    QVERIFY(!m_kept->run("Settings", setting("first")));
    for (std::size_t i = 1; i < DB::KeptWrites::kMaxKept; ++i)
        QVERIFY(!m_kept->run("Settings", [] {}));
    LogCapture log;
    QVERIFY(!m_kept->run("Settings", setting("over")));
    for (int i = 1; i < over; ++i)
        QVERIFY(!m_kept->run("OpenDoorEvent", [] {}));
    QCOMPARE(m_kept->size(), DB::KeptWrites::kMaxKept);
    QCOMPARE(log.lines(), QStringList{QStringLiteral("[DB::KeptWrites] %1 rows are kept already: from this Settings "
                                                     "row on, rows are lost while there is no room; the line at the "
                                                     "lock's end counts them")
                                          .arg(DB::KeptWrites::kMaxKept)});
    log.clear();
    if (released) {
        lock.reset();
        QTRY_COMPARE(m_kept->size(), std::size_t(0));
        QCOMPARE(log.lines(), QStringList{QStringLiteral("[DB::KeptWrites] the database lock is gone: wrote %1 of "
                                                         "the %1 rows kept while it lasted; %2")
                                              .arg(DB::KeptWrites::kMaxKept)
                                              .arg(lost)});
        QCOMPARE(m_written, QStringList{"first"});
    } else {
        m_kept->finish(50);
        QCOMPARE(log.lines(), QStringList{QStringLiteral("[DB::KeptWrites] the database is still locked by another "
                                                         "connection: %1 kept rows are lost; %2")
                                              .arg(DB::KeptWrites::kMaxKept)
                                              .arg(lost)});
        lock.reset();
    }
    // The next lock starts the count again.
    lock = std::make_unique<ForeignWriteLock>(m_database->path());
    QVERIFY(!m_kept->run("Settings", setting("again")));
    lock.reset();
    log.clear();
    QTRY_COMPARE(m_kept->size(), std::size_t(0));
    QCOMPARE(log.lines(), QStringList{"[DB::KeptWrites] the database lock is gone: wrote 1 of the 1 rows kept while it "
                                      "lasted"});
}

QTEST_GUILESS_MAIN(TestKeptWrites)
#include "tst_keptwrites.moc"
