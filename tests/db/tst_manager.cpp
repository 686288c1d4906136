/*
 * Tests of DB::Manager: that one instance exists at a time, how the database key is created, kept
 * and renewed, how files that cannot be read or written are refused, the connection's journal and
 * sync settings, odd path names, the clean-up timer, the emptied handle after destruction, and
 * waiting for another connection's lock at start. The tests share the global
 * DB::Internal::g_connection, the Manager singleton and a static clean-up handler that cleanup()
 * clears after every test function. Log output is gathered by MessageCapture and checked by line
 * prefix. Files are read and changed behind the manager's back through TestDatabase helpers and a
 * separate QSQLITE connection.
 */
#include "db/core/connection.h"
#include "db/core/errors.h"
#include "db/core/manager.h"
#include "db/core/settings.h"
#include "tests/support/filemodes.h"
#include "tests/support/testdb.h"

#include "capture.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QtTest>

// Each slot is a QtTest test function; the ones ending in _data fill the rows their namesakes run
// once per row.
class TestManager : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void singleton();
    void databaseKeyCreatedKeptAndRenewed();
    void emptyKeyIsReplaced();
    void missingKeyThrowsOnRead();
    void unusableFiles_data();
    void unusableFiles();
    void writeProbe_data();
    void writeProbe();
    void connectionCommitsThroughTheLog();
    void awkwardPathNames_data();
    void awkwardPathNames();
    void cleanUpTimerIntervals_data();
    void cleanUpTimerIntervals();
    void cleanUpFiresFromTimer();
    void cleanUpFailureKeepsTimerArmed();
    void cleanUpWithoutHandlerSaysSo();
    void unreadableSettingKeepsTimerArmed();
    void destructionEmptiesTheHandle();
    void startWaitsForAForeignLock_data();
    void startWaitsForAForeignLock();
};

namespace {

// A braced, lowercase-hex UUID: 32 hex digits, 4 hyphens and 2 braces, 38 characters in all, which
// is the size checked below.
const QRegularExpression keyPattern(
    "^\\{[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\}$");

// Reads the key straight from the file over its own QSQLITE connection named "reader", so what is
// on disk is checked rather than what the manager holds; gives an empty string if the file does
// not open or no row exists.
QString storedKey(const QString &path)
{
    QString value;
    {
        // The inner scope ends the QSqlDatabase copy before removeDatabase, which Qt needs so the
        // connection is no longer in use when it is removed.
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "reader");
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery query("SELECT Value FROM DatabaseManagerSettings WHERE `Key` = 'DatabaseKey'", db);
            if (query.next())
                value = query.value(0).toString();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase("reader");
    return value;
}

} // namespace

// QtTest calls this after every test function; clearing the static handler keeps a lambda that
// captured a finished test's locals from being called later.
void TestManager::cleanup()
{
    DB::Manager::setAutoCleanUpHandler(nullptr);
}

// instance() throws before any construct() and again after the only owner is gone, a second
// construct() throws while one manager lives, and the failed construct leaves the first instance
// in place.
void TestManager::singleton()
{
    try {
        DB::Manager::instance();
        QFAIL("instance without a manager");
    } catch (const std::logic_error &e) {
        QCOMPARE(QString(e.what()), QString("Using an instance not instantiated"));
    }
    {
        const auto manager = DB::Manager::construct();
        QCOMPARE(&DB::Manager::instance(), manager.get());
        try {
            DB::Manager::construct();
            QFAIL("second manager");
        } catch (const std::logic_error &e) {
            QCOMPARE(QString(e.what()), QString("Reconstructing an instance already constructed"));
        }
        QCOMPARE(&DB::Manager::instance(), manager.get());
    }
    QVERIFY_EXCEPTION_THROWN(DB::Manager::instance(), std::logic_error);
    // A later manager may be built once the first is gone.
    const auto again = DB::Manager::construct();
    QCOMPARE(&DB::Manager::instance(), again.get());
}

// The key made on first open is 38 characters, fits the UUID pattern and matches the stored value;
// reopening keeps it, and a renewed key differs, is returned by both the manager and instance(),
// and is on disk once the manager is closed.
void TestManager::databaseKeyCreatedKeptAndRenewed()
{
    TestDatabase db;
    QVERIFY2(db.isValid(), qPrintable(db.error()));
    const QString key = db.manager()->getDatabaseKey();
    QCOMPARE(key.size(), 38);
    QVERIFY2(keyPattern.match(key).hasMatch(), qPrintable(key));
    QCOMPARE(storedKey(db.path()), key);

    QVERIFY(db.openManager());
    QCOMPARE(db.manager()->getDatabaseKey(), key);

    const QString renewed = db.manager()->renewDatabaseKey();
    QVERIFY(renewed != key);
    QVERIFY(keyPattern.match(renewed).hasMatch());
    QCOMPARE(db.manager()->getDatabaseKey(), renewed);
    QCOMPARE(DB::Manager::instance().getDatabaseKey(), renewed);
    db.closeManager();
    QCOMPARE(storedKey(db.path()), renewed);
}

// TestDatabase(false) sets up a database without a stored key, so the empty value inserted here is
// the only one, and the open must replace it with a valid key.
void TestManager::emptyKeyIsReplaced()
{
    TestDatabase db(false);
    QVERIFY2(db.isValid(), qPrintable(db.error()));
    QVERIFY(TestDatabase::execFile(db.path(), "INSERT INTO DatabaseManagerSettings VALUES ('DatabaseKey', '')"));
    QVERIFY(db.openManager());
    QVERIFY(keyPattern.match(db.manager()->getDatabaseKey()).hasMatch());
}

void TestManager::missingKeyThrowsOnRead()
{
    TestDatabase db;
    QVERIFY2(db.isValid(), qPrintable(db.error()));
    // Removing the setting under an open manager makes the next read throw a runtime_error naming
    // both the key and the KeyValue model.
    DB::DatabaseManagerSettings::resetValue("DatabaseKey");
    try {
        db.manager()->getDatabaseKey();
        QFAIL("a missing key was read");
    } catch (const std::runtime_error &e) {
        QCOMPARE(QString(e.what()), QString("Key 'DatabaseKey' from KeyValue Model 'DatabaseManagerSettings' not found"));
    }
}

// A null QByteArray means no file is written at all, while QByteArray("") is empty but not null,
// so the "empty file" row writes a zero-byte file. Only rows with a file expect the key read
// failure to be logged.
void TestManager::unusableFiles_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content"); // null: no file at all
    QTest::addColumn<bool>("logged");
    QTest::newRow("missing file") << "missing.sqlite3" << QByteArray() << false;
    QTest::newRow("missing directory") << "nowhere/missing.sqlite3" << QByteArray() << false;
    QTest::newRow("empty file") << "empty.sqlite3" << QByteArray("") << true;
    QTest::newRow("not a database") << "text.sqlite3" << QByteArray("hello, this is no database\n") << true;
}

// Opening must fail, leave the global handle closed, create no file where none was, and leave any
// existing file byte for byte as it was.
void TestManager::unusableFiles()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(bool, logged);
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    if (!content.isNull()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    MessageCapture capture;
    const auto manager = DB::Manager::construct();
    manager->setDatabaseName(path);
    QVERIFY(!manager->open());
    QVERIFY(!DB::Internal::g_connection.database.isOpen());
    if (content.isNull()) {
        QVERIFY2(!QFile::exists(path), "a missing database file was created");
    } else {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), content);
    }
    QCOMPARE(!capture.starting("[DB::Manager] Could not read the database key:").isEmpty(), logged);
}

void TestManager::writeProbe_data()
{
    QTest::addColumn<int>("fileMode");
    QTest::addColumn<int>("folderMode");
    QTest::addColumn<QString>("reason"); // empty: opens
    QTest::addColumn<bool>("writeAheadLog"); // as the program leaves it; else a rollback journal
    // Besides the database: the files SQLite's read-only connection to a
    // database in write-ahead-log mode leaves for the next writer.
    QTest::addColumn<QStringList>("leftOver");

    // Owner and user bits are both set so the mode means the same to QFile whichever set of bits
    // the platform maps; the folder mode adds the execute bits that let the directory be entered.
    const QFile::Permissions read = QFile::ReadOwner | QFile::ReadUser;
    const QFile::Permissions readWrite = read | QFile::WriteOwner | QFile::WriteUser;
    const QFile::Permissions folder = readWrite | QFile::ExeOwner | QFile::ExeUser;
    const QFile::Permissions readOnlyFolder = folder & ~(QFile::WriteOwner | QFile::WriteUser);
    const QString readOnly = QStringLiteral("attempt to write a readonly database");
    // Each row gives the file mode, folder mode, the expected refusal reason, the journal mode and
    // the extra files expected beside the database afterwards.
    QTest::newRow("writable") << int(readWrite) << int(folder) << QString() << true << QStringList();
    QTest::newRow("read-only file") << int(read) << int(folder) << readOnly << true
                                    << QStringList{"locker.sqlite3-shm", "locker.sqlite3-wal"};
    // The log's files cannot be made beside the database: its first read fails.
    QTest::newRow("read-only folder") << int(readWrite) << int(readOnlyFolder)
                                      << readOnly + " (its write-ahead log cannot be made beside it)"
                                      << true << QStringList();
    QTest::newRow("read-only file, rollback journal")
        << int(read) << int(folder) << readOnly << false << QStringList();
    // The file takes writes, but no journal can be made beside it: only a
    // write shows it, a transaction alone begins.
    QTest::newRow("read-only folder, rollback journal")
        << int(readWrite) << int(readOnlyFolder) << readOnly << false << QStringList();
}

// A database that opens but takes no write (its key already stored, so the
// opening itself writes nothing) is refused at once, with SQLite's reason,
// and the probe leaves the file as it was.
void TestManager::writeProbe()
{
    // The first open writes the key and leaves the file in write-ahead-log mode, so the second
    // open writes nothing and only the probe can show whether writes are refused.
    QFETCH(int, fileMode);
    QFETCH(int, folderMode);
    QFETCH(QString, reason);
    QFETCH(bool, writeAheadLog);
    QFETCH(QStringList, leftOver);
    QTemporaryDir dir;
    const QString path = dir.filePath("locker.sqlite3");
    QVERIFY(TestDatabase::createDatabaseFile(path));
    {
        const auto manager = DB::Manager::construct();
        manager->setDatabaseName(path);
        QVERIFY(manager->open());
    }
    // Rows without a write-ahead log switch the file to a rollback journal after the manager has
    // finished with it.
    if (!writeAheadLog)
        QVERIFY(TestDatabase::execFile(path, "PRAGMA journal_mode = DELETE"));
    // The file's bytes before the probe; an empty snapshot would mean the file could not be read,
    // so the final byte comparison would prove nothing.
    const QByteArray before = [&path] {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    QVERIFY(!before.isEmpty());
    QVERIFY(QFile::setPermissions(path, QFile::Permissions(fileMode)));
    QVERIFY(QFile::setPermissions(dir.path(), QFile::Permissions(folderMode)));

    bool opened = false;
    MessageCapture capture;
    {
        FileModes::ModesBindThisProcess modesBind;
        const auto manager = DB::Manager::construct();
        manager->setDatabaseName(path);
        opened = manager->open();
        QCOMPARE(DB::Internal::g_connection.database.isOpen(), opened);
    }
    // Gives the owner full rights to the folder again so it can be listed below and removed by
    // QTemporaryDir.
    QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    const QStringList refusals = capture.starting("[DB::Manager] The database cannot be written:");
    if (reason.isEmpty()) {
        QVERIFY(opened);
        QVERIFY2(refusals.isEmpty(), qPrintable(refusals.join('\n')));
    } else {
        QVERIFY(!opened);
        // Exactly one refusal line is allowed, with SQLite's reason quoted as a QString is in log
        // output.
        QCOMPARE(refusals, QStringList{"[DB::Manager] The database cannot be written: \"" + reason + "\""});
    }
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll() == before);
    // entryList sorts by name, so the database comes first and then its leftovers, for example
    // locker.sqlite3, locker.sqlite3-shm, locker.sqlite3-wal.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"locker.sqlite3"} + leftOver);
}

namespace {

QString pragma(const char *name)
{
    QSqlQuery query(DB::Internal::g_connection.database);
    if (!query.exec(QStringLiteral("PRAGMA %1").arg(QLatin1String(name))) || !query.next())
        return QStringLiteral("?");
    return query.value(0).toString();
}

} // namespace

// Every commit of the program's connection is on the disk when it returns,
// written with one sync: a write-ahead log (no rollback journal is made) and
// synchronous = FULL, at the open and again when a statement reopens the
// connection.
void TestManager::connectionCommitsThroughTheLog()
{
    TestDatabase db(false);
    QVERIFY2(db.isValid(), qPrintable(db.error()));
    const auto manager = DB::Manager::construct();
    manager->setDatabaseName(db.path());
    QVERIFY(manager->open());
    QCOMPARE(pragma("journal_mode"), QString("wal"));
    // In SQLite, synchronous reads back as a number, and 2 is FULL.
    QCOMPARE(pragma("synchronous"), QString("2"));
    DB::Settings::setValue("k", "v");
    // The write must have gone to a -wal file beside the database, with no -journal file made.
    QVERIFY(QFile::exists(db.path() + "-wal"));
    QVERIFY(!QFile::exists(db.path() + "-journal"));

    // Turning sync off and then closing the handle makes the next Settings call reopen it; the
    // checks after it show the reopen applied FULL and the log mode again.
    QVERIFY(QSqlQuery(DB::Internal::g_connection.database).exec("PRAGMA synchronous = OFF"));
    DB::Internal::g_connection.database.close();
    QCOMPARE(DB::Settings::getValue("k"), QString("v"));
    QCOMPARE(pragma("synchronous"), QString("2"));
    QCOMPARE(pragma("journal_mode"), QString("wal"));
}

// Names with a blank, a question mark with text like a URI parameter, a hash, a percent escape and
// non-ASCII letters; each must be used as a plain file name.
void TestManager::awkwardPathNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("blank") << "my locker.sqlite3";
    QTest::newRow("question mark") << "what?mode=rwc.sqlite3";
    QTest::newRow("hash and percent") << "a#b%20c.sqlite3";
    QTest::newRow("non-ASCII") << QString::fromUtf8("cacifo-ação.sqlite3");
}

void TestManager::awkwardPathNames()
{
    QFETCH(QString, name);
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    QVERIFY(TestDatabase::createDatabaseFile(path));
    {
        const auto manager = DB::Manager::construct();
        manager->setDatabaseName(path);
        QVERIFY(manager->open());
        DB::Settings::setValue("k", "v");
    }
    QVERIFY(keyPattern.match(storedKey(path)).hasMatch());
    // The database must be made under exactly that name, with no other file in the folder.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{name});

    // Relative names resolve against the working directory, as before.
    const QString previous = QDir::currentPath();
    QDir::setCurrent(dir.path());
    {
        const auto manager = DB::Manager::construct();
        manager->setDatabaseName(name);
        // The value is read and the working directory restored before any check, because a failing
        // QVERIFY returns at once and would leave the process in the temporary folder.
        const bool opened = manager->open();
        const QString value = opened ? DB::Settings::getValue("k") : QString();
        QDir::setCurrent(previous);
        QVERIFY(opened);
        QCOMPARE(value, QString("v"));
    }
    QDir::setCurrent(previous);
}

// Intervals are in milliseconds: 3600000 is one hour, kept when no valid age is stored, and
// 28800000 is eight hours, used once an age has been read. days is the age the cutoff lies behind
// the current time.
void TestManager::cleanUpTimerIntervals_data()
{
    QTest::addColumn<QString>("age"); // null: not stored
    QTest::addColumn<int>("interval");
    QTest::addColumn<int>("days");    // cutoff age handed to the clean-up, 0: not called
    QTest::addColumn<bool>("logged");
    QTest::newRow("absent") << QString() << 3600000 << 0 << false;
    QTest::newRow("zero") << "0" << 3600000 << 0 << false;
    QTest::newRow("not a number") << "abc" << 3600000 << 0 << true;
    QTest::newRow("negative") << "-5" << 3600000 << 0 << true;
    QTest::newRow("thirty") << "30" << 28800000 << 30 << false;
    QTest::newRow("one") << "1" << 28800000 << 1 << false;
}

void TestManager::cleanUpTimerIntervals()
{
    QFETCH(QString, age);
    QFETCH(int, interval);
    QFETCH(int, days);
    QFETCH(bool, logged);
    TestDatabase db;
    QVERIFY2(db.isValid(), qPrintable(db.error()));
    // Before any timeout the timer is a single shot armed for 60000 ms, one minute.
    const QTimer &timer = db.manager()->cleanUpTimer();
    QVERIFY(timer.isActive());
    QVERIFY(timer.isSingleShot());
    QCOMPARE(timer.interval(), 60000);

    if (!age.isNull())
        DB::DatabaseManagerSettings::setValue("auto_cleanup_age_days", age);
    QList<QDateTime> cutoffs;
    // The handler records every cutoff it is given so the test can count the calls and check each
    // value.
    DB::Manager::setAutoCleanUpHandler([&](const QDateTime &cutoff) { cutoffs << cutoff; });

    MessageCapture capture;
    // The timestamps bracket the call; for the "thirty" row the cutoff must lie between before and
    // after, each moved back 30 days, and be in UTC.
    const QDateTime before = QDateTime::currentDateTimeUtc();
    db.manager()->autoCleanUpTimeout();
    const QDateTime after = QDateTime::currentDateTimeUtc();

    QVERIFY(timer.isActive());
    QCOMPARE(timer.interval(), interval);
    QCOMPARE(!capture.starting("[DB::Manager] invalid auto_cleanup_age_days:").isEmpty(), logged);
    if (days == 0) {
        QVERIFY(cutoffs.isEmpty());
    } else {
        QCOMPARE(cutoffs.size(), 1);
        QCOMPARE(cutoffs[0].timeSpec(), Qt::UTC);
        QVERIFY(cutoffs[0] >= before.addDays(-days));
        QVERIFY(cutoffs[0] <= after.addDays(-days));
    }
}

// Calling the timer's timeout signal directly shows it is connected to the clean-up, which runs at
// once in this thread and then re-arms the timer for eight hours.
void TestManager::cleanUpFiresFromTimer()
{
    TestDatabase db;
    QVERIFY2(db.isValid(), qPrintable(db.error()));
    DB::DatabaseManagerSettings::setValue("auto_cleanup_age_days", "30");
    int calls = 0;
    DB::Manager::setAutoCleanUpHandler([&](const QDateTime &) { ++calls; });
    // cleanUpTimer() hands out a const reference, so the cast is needed to invoke the signal on
    // it.
    QTimer &timer = const_cast<QTimer &>(db.manager()->cleanUpTimer());
    QVERIFY(QMetaObject::invokeMethod(&timer, "timeout"));
    QCOMPARE(calls, 1);
    QCOMPARE(timer.interval(), 28800000);
    QVERIFY(timer.isActive());
}

// The handler's exception leaves autoCleanUpTimeout, yet the timer is still active at the
// eight-hour interval, so a failed clean-up does not stop later runs.
void TestManager::cleanUpFailureKeepsTimerArmed()
{
    TestDatabase db;
    QVERIFY2(db.isValid(), qPrintable(db.error()));
    DB::DatabaseManagerSettings::setValue("auto_cleanup_age_days", "30");
    DB::Manager::setAutoCleanUpHandler([](const QDateTime &) { throw DB::BaseError("removal failed"); });
    QVERIFY_EXCEPTION_THROWN(db.manager()->autoCleanUpTimeout(), DB::BaseError);
    QVERIFY(db.manager()->cleanUpTimer().isActive());
    QCOMPARE(db.manager()->cleanUpTimer().interval(), 28800000);
}

// A valid age with no registered handler logs exactly one line and still moves the timer to the
// eight-hour interval.
void TestManager::cleanUpWithoutHandlerSaysSo()
{
    TestDatabase db;
    QVERIFY2(db.isValid(), qPrintable(db.error()));
    DB::DatabaseManagerSettings::setValue("auto_cleanup_age_days", "30");
    MessageCapture capture;
    db.manager()->autoCleanUpTimeout();
    QCOMPARE(capture.starting("[DB::Manager] No clean-up of door assignments is registered").size(), 1);
    QCOMPARE(db.manager()->cleanUpTimer().interval(), 28800000);
}

void TestManager::unreadableSettingKeepsTimerArmed()
{
    TestDatabase db;
    QVERIFY2(db.isValid(), qPrintable(db.error()));
    // The table is dropped over another connection, and the program's handle is closed so its next
    // statement opens again and sees the table gone.
    QVERIFY(TestDatabase::execFile(db.path(), "DROP TABLE DatabaseManagerSettings"));
    DB::Internal::g_connection.database.close();
    MessageCapture capture;
    QVERIFY_EXCEPTION_THROWN(db.manager()->autoCleanUpTimeout(), DB::SqlQueryError);
    QVERIFY(db.manager()->cleanUpTimer().isActive());
    // Reading the setting throws a SqlQueryError, and the timer stays active at the one-hour
    // interval.
    QCOMPARE(db.manager()->cleanUpTimer().interval(), 3600000);
}

void TestManager::destructionEmptiesTheHandle()
{
    {
        TestDatabase db;
        QVERIFY2(db.isValid(), qPrintable(db.error()));
        QVERIFY(DB::Internal::g_connection.database.isOpen());
    }
    // Once the manager inside TestDatabase is gone the global handle is not even valid, so a
    // statement fails while opening and its error names the calling method.
    QVERIFY(!DB::Internal::g_connection.database.isValid());
    try {
        DB::Settings::isSet("k");
        QFAIL("a statement ran without a database");
    } catch (const DB::SqlQueryError &e) {
        QVERIFY2(QString(e.what()).startsWith("[DB::Settings::isSet] Open ("), e.what());
    }
}

void TestManager::startWaitsForAForeignLock_data()
{
    // false: the key is not stored, so the opening itself is the write that meets the lock; true:
    // the key is stored, so the opening writes nothing and a later Settings write meets it.
    QTest::addColumn<bool>("keyStored");
    QTest::newRow("the key written as the database opens") << false;
    QTest::newRow("a write after the opening") << true;
}

// At the start, a write that meets another connection's write lock waits,
// saying so once, until the start's limit for all its writes together, then
// fails with SQLite's reason. Once the start is over, writes wait briefly
// again, and say nothing of it.
void TestManager::startWaitsForAForeignLock()
{
    QFETCH(bool, keyStored);
    constexpr int kLimitMs = 300;
    const QString waiting = QStringLiteral("[DB::Manager] the database is locked by another connection: waiting up to "
                                           "0.3 s for it at start");
    TestDatabase db(keyStored);
    QVERIFY2(db.isValid(), qPrintable(db.error()));
    // The manager is closed before the lock is taken; with the key stored it is reopened first, so
    // only the later write is left to meet the lock.
    db.closeManager();
    if (keyStored)
        QVERIFY(db.openManager());
    ForeignWriteLock lock(db.path());
    QVERIFY2(lock.isHeld(), qPrintable(lock.error()));
    MessageCapture capture;
    // The start's write: the opening that writes the key, or a later write.
    const auto attempt = [&db, keyStored]() -> QString {
        if (!keyStored)
            return db.openManager() ? QStringLiteral("written") : db.manager()->openError();
        try {
            DB::Settings::setValue(QStringLiteral("a"), QStringLiteral("1"));
        } catch (const std::exception &error) {
            return DB::isLockedByAnother(error) ? QStringLiteral("locked") : QString::fromUtf8(error.what());
        }
        return QStringLiteral("written");
    };
    // The two cases report the lock differently: the opening through the manager's open error, the
    // later write through an exception that isLockedByAnother recognises.
    const QString failed = keyStored ? QStringLiteral("locked")
                                     : QStringLiteral("cannot be written: database is locked");
    {
        // The wait limit belongs to this StartWait object; the expected message gives 300 ms as
        // 0.3 s.
        const DB::StartWait start(kLimitMs);
        QElapsedTimer waited;
        waited.start();
        QCOMPARE(attempt(), failed);
        // The first attempt must have waited at least the whole limit before failing.
        QVERIFY2(waited.elapsed() >= kLimitMs, qPrintable(QString::number(waited.elapsed())));
        // The limit is the start's, not each write's: no second wait.
        QCOMPARE(attempt(), failed);
        // The waiting message appears once for both attempts.
        QCOMPARE(capture.starting("[DB::Manager] the database is locked"), QStringList{waiting});
    }
    // After the StartWait is gone the capture is cleared, so only messages from the next attempt
    // are checked.
    capture.clear();
    QCOMPARE(attempt(), failed);
    QVERIFY2(!capture.text().contains("waiting"), qPrintable(capture.text()));
    lock.release();
    // With the foreign lock released the same write goes through, showing the failures came from
    // the lock alone.
    QCOMPARE(attempt(), QStringLiteral("written"));
}

QTEST_GUILESS_MAIN(TestManager)
#include "tst_manager.moc"
