// The lock that keeps one program per database file: taken once, refused to
// a second holder with the first one's process id, whatever name of the file
// it comes by, released (its lock file removed) when its holder goes; never
// a link or a folder in the lock file's place.
#include "db/core/databaselock.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <unistd.h>

using DB::DatabaseLock;

class TestDatabaseLock : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void oneHolderAtATime();
    void besideTheFileTheDatabaseLinksTo();
    void secondNameOfTheFile();
    void noDatabaseFileYet();
    void whatIsNoLockFile_data();
    void whatIsNoLockFile();
    void removedWithItsHolder();
    void scriptsSeeTheLock_data();
    void scriptsSeeTheLock();

private:
    QString m_startDir;
};

namespace {

bool makeFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write("SQLite format 3") == 15;
}

} // namespace

void TestDatabaseLock::initTestCase()
{
    m_startDir = QDir::currentPath();
}

// Each test leaves the working directory as it found it: the next one's
// relative names would otherwise point into a folder that is gone.
void TestDatabaseLock::cleanup()
{
    QCOMPARE(QDir::currentPath(), m_startDir);
}

void TestDatabaseLock::oneHolderAtATime()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString database = dir.filePath("baykeeper.sqlite3");
    auto first = std::make_unique<DatabaseLock>(database);
    QCOMPARE(first->state(), DatabaseLock::State::Held);
    QCOMPARE(first->lockFile(), dir.filePath("baykeeper.sqlite3.lock"));

    // Another opening of the file, as a second program's would be.
    DatabaseLock second(database);
    QCOMPARE(second.state(), DatabaseLock::State::HeldByOther);
    QCOMPARE(second.holderId(), qint64(::getpid()));

    first.reset();
    QVERIFY(!QFile::exists(dir.filePath("baykeeper.sqlite3.lock")));
    DatabaseLock third(database);
    QCOMPARE(third.state(), DatabaseLock::State::Held);
}

void TestDatabaseLock::besideTheFileTheDatabaseLinksTo()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkdir("data"));
    const QString real = dir.filePath("data/locker.sqlite3");
    QFile file(real);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QVERIFY(QFile::link(real, dir.filePath("link.sqlite3")));
    // The working directory as the test found it, however the test ends, and
    // before the folder goes.
    struct RestoreCurrent
    {
        const QString path = QDir::currentPath();
        ~RestoreCurrent() { QDir::setCurrent(path); }
    } restore;
    QVERIFY(QDir::setCurrent(dir.path()));

    const DatabaseLock byLink(QStringLiteral("link.sqlite3"));
    QCOMPARE(byLink.state(), DatabaseLock::State::Held);
    QCOMPARE(byLink.lockFile(), QFileInfo(real).canonicalFilePath() + ".lock");
    const DatabaseLock byFile(QStringLiteral("data/locker.sqlite3"));
    QCOMPARE(byFile.state(), DatabaseLock::State::HeldByOther);
}

// A hard link is a second name of the database file: the name has a lock
// file of its own, the file has one lock. The one turned away names the
// holder and leaves no lock file behind.
void TestDatabaseLock::secondNameOfTheFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString database = dir.filePath("baykeeper.sqlite3");
    const QString other = dir.filePath("other.sqlite3");
    QVERIFY(makeFile(database));
    QCOMPARE(::link(QFile::encodeName(database).constData(), QFile::encodeName(other).constData()), 0);

    auto first = std::make_unique<DatabaseLock>(database);
    QCOMPARE(first->state(), DatabaseLock::State::Held);
    {
        const DatabaseLock second(other);
        QCOMPARE(second.state(), DatabaseLock::State::HeldByOther);
        QCOMPARE(second.holderId(), qint64(::getpid()));
        QCOMPARE(second.lockFile(), other + ".lock");
        QVERIFY(!QFile::exists(other + ".lock"));
    }
    QVERIFY(QFile::exists(database + ".lock"));

    first.reset();
    const DatabaseLock third(other);
    QCOMPARE(third.state(), DatabaseLock::State::Held);
    QVERIFY(QFile::exists(other + ".lock"));
    const DatabaseLock fourth(database);
    QCOMPARE(fourth.state(), DatabaseLock::State::HeldByOther);
    QCOMPARE(fourth.holderId(), qint64(::getpid()));
    QVERIFY(!QFile::exists(database + ".lock"));
}

// No database file yet: only the lock file is taken; no database is made
// (the program refuses to open a missing one).
void TestDatabaseLock::noDatabaseFileYet()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString database = dir.filePath("baykeeper.sqlite3");
    {
        const DatabaseLock lock(database);
        QCOMPARE(lock.state(), DatabaseLock::State::Held);
        QVERIFY(QFile::exists(database + ".lock"));
        QVERIFY(!QFile::exists(database));
    }
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

void TestDatabaseLock::whatIsNoLockFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("error");
    QTest::newRow("link") << "link" << "cannot be opened: Too many levels of symbolic links";
    QTest::newRow("folder") << "folder" << "cannot be opened: Is a directory";
}

// Whatever is in the lock file's place is left as it is.
void TestDatabaseLock::whatIsNoLockFile()
{
    QFETCH(QString, kind);
    QFETCH(QString, error);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString lockFile = dir.filePath("baykeeper.sqlite3.lock");
    const QString target = dir.filePath("elsewhere");
    if (kind == "link") {
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("kept\n") == 5);
        file.close();
        QVERIFY(QFile::link(target, lockFile));
    } else {
        QVERIFY(QDir(dir.path()).mkdir("baykeeper.sqlite3.lock"));
    }

    DatabaseLock lock(dir.filePath("baykeeper.sqlite3"));
    QCOMPARE(lock.state(), DatabaseLock::State::Failed);
    QCOMPARE(lock.error(), error);
    if (kind == "link") {
        QFile file(target);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("kept\n"));
    }
}

// A file left by a killed holder is taken over, and goes with the new one;
// a file put in the place of a held one is not this lock's to remove.
void TestDatabaseLock::removedWithItsHolder()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString database = dir.filePath("baykeeper.sqlite3");
    const QString lockFile = dir.filePath("baykeeper.sqlite3.lock");
    QFile left(lockFile);
    QVERIFY(left.open(QIODevice::WriteOnly) && left.write("4242\n") == 5);
    left.close();
    {
        const DatabaseLock lock(database);
        QCOMPARE(lock.state(), DatabaseLock::State::Held);
    }
    QVERIFY(!QFile::exists(lockFile));

    {
        const DatabaseLock lock(database);
        QCOMPARE(lock.state(), DatabaseLock::State::Held);
        QVERIFY(QFile::remove(lockFile));
        QFile other(lockFile);
        QVERIFY(other.open(QIODevice::WriteOnly));
    }
    QVERIFY(QFile::exists(lockFile));
}

void TestDatabaseLock::scriptsSeeTheLock_data()
{
    QTest::addColumn<QString>("tested");
    QTest::newRow("lock file") << "baykeeper.sqlite3.lock";
    QTest::newRow("database") << "baykeeper.sqlite3";
    QTest::newRow("database by a second name") << "other.sqlite3";
}

// flock(1) sees the lock, on the lock file or on the database by any of its
// names, and the lock file names its holder.
void TestDatabaseLock::scriptsSeeTheLock()
{
    QFETCH(QString, tested);
    const QString flock = QStandardPaths::findExecutable("flock");
    if (flock.isEmpty())
        QSKIP("no flock(1) on this machine");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString database = dir.filePath("baykeeper.sqlite3");
    QVERIFY(makeFile(database));
    QCOMPARE(::link(QFile::encodeName(database).constData(), QFile::encodeName(dir.filePath("other.sqlite3")).constData()),
             0);
    const auto tryLock = [&] { return QProcess::execute(flock, {"-n", dir.filePath(tested), "true"}); };
    {
        const DatabaseLock lock(database);
        QVERIFY(lock.state() == DatabaseLock::State::Held);
        QCOMPARE(tryLock(), 1);
        QFile file(lock.lockFile());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray::number(qint64(::getpid())) + '\n');
    }
    QCOMPARE(tryLock(), 0);
}

QTEST_GUILESS_MAIN(TestDatabaseLock)
#include "tst_databaselock.moc"
