// The built program and the files it starts on: a database it can open but
// not write ends the start at once; a database or identity key that other
// users can read is warned about, and the program goes on; the icons are
// found under the installation prefix; a database file that another program
// runs on ends the start of a second one, by whatever name, and so does a
// lock file that cannot be made, after the database was opened and then
// closed in order; another process's write lock on the database holds the
// start until it is gone.
#include "programdir.h"
#include "programrun.h"
#include "tests/support/filemodes.h"

#include <QDir>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

using ProgramRun::logLine;
using ProgramRun::Run;

namespace {

const QString kProgram = QStringLiteral(BAYKEEPER_PATH);
const QByteArray kDatabaseFailure = ":: failed to open connection with database. aborting";
const QByteArray kMasterSsl = ":: master ssl:";
const QByteArray kBoardStarted = ":: board controller has been started, version: 0.0.0";

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Waits until `program` has logged `text`, its log gathered in `err`: false,
// said at the caller's line, when it ended first or the wait gave up.
bool runsAndLogs(QProcess &program, const QByteArray &text, QByteArray *err, const char *file = __builtin_FILE(),
                 int line = __builtin_LINE())
{
    StateWait::until(
        [&] {
            *err += program.readAllStandardError();
            return err->contains(text) || program.state() == QProcess::NotRunning;
        },
        [&] { return QStringLiteral("the program to log \"%1\"").arg(QString::fromUtf8(text)); }, file, line);
    return program.state() == QProcess::Running && err->contains(text);
}

} // namespace

class TestStartFiles : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void unwritableDatabase_data();
    void unwritableDatabase();
    void filesReadableByOthers_data();
    void filesReadableByOthers();
    void installationPrefix_data();
    void installationPrefix();
    void secondProgramOnTheDatabase_data();
    void secondProgramOnTheDatabase();
    void startUnderAForeignWriteLock();
    void lockFileThatCannotBeMade();

private:
    std::unique_ptr<ProgramDir> m_dir;
};

void TestStartFiles::init()
{
    m_dir = std::make_unique<ProgramDir>();
    QVERIFY(m_dir->isValid());
    QVERIFY(m_dir->writeSerialCode());
}

void TestStartFiles::unwritableDatabase_data()
{
    QTest::addColumn<bool>("folderReadOnly"); // else the file is
    QTest::addColumn<QByteArray>("reason");
    QTest::newRow("read-only file") << false << QByteArray("attempt to write a readonly database");
    QTest::newRow("read-only folder") << true << QByteArray("attempt to write a readonly database");
}

// With its key stored, opening the database writes nothing: only the probe
// finds that no access-log row, event or journal entry could be recorded.
void TestStartFiles::unwritableDatabase()
{
    QFETCH(bool, folderReadOnly);
    QFETCH(QByteArray, reason);
    QCOMPARE(m_dir->makeDatabase("INSERT INTO DatabaseManagerSettings VALUES ('DatabaseKey', "
                                 "'{6f1c1d2e-8f0a-4d0e-9a55-0b8f4c2d7e11}');"),
             QString());
    const QString database = m_dir->filePath("baykeeper.sqlite3");
    const QByteArray before = readFile(database);
    const QStringList entries = m_dir->entries();
    const QFile::Permissions ownerFolder = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    if (folderReadOnly)
        QVERIFY(QFile::setPermissions(m_dir->path(), QFile::ReadOwner | QFile::ExeOwner));
    else
        QVERIFY(QFile::setPermissions(database, QFile::ReadOwner));

    const auto command = FileModes::modesBind(kProgram, {"--serial-port", "simulator"});
    const Run run = ProgramRun::toEnd(command.first, m_dir->path(), command.second);
    QVERIFY(QFile::setPermissions(m_dir->path(), ownerFolder));

    QVERIFY2(run.finished, run.err.constData());
    QCOMPARE(run.status, QProcess::NormalExit);
    QCOMPARE(run.code, 1);
    QVERIFY2(run.err.contains(logLine("[DB::Manager] The database cannot be written: \"" + reason + "\"")
                              + logLine(kDatabaseFailure)
                              + logLine(":: the database \"" + QFileInfo(database).absoluteFilePath().toUtf8()
                                        + "\" cannot be written: " + reason)),
             run.err.constData());
    QVERIFY(!run.err.contains(kMasterSsl));
    QCOMPARE(m_dir->entries(), entries);
    QVERIFY(readFile(database) == before);
}

void TestStartFiles::filesReadableByOthers_data()
{
    QTest::addColumn<int>("databaseMode");
    QTest::addColumn<int>("keyMode"); // 0: no client.key
    QTest::addColumn<QStringList>("warned");

    QTest::newRow("owner only") << 0600 << 0600 << QStringList{};
    QTest::newRow("owner only, no key") << 0600 << 0 << QStringList{};
    QTest::newRow("database read by group") << 0640 << 0600 << QStringList{"\"baykeeper.sqlite3\" (mode 0640)"};
    QTest::newRow("both read by everyone") << 0644 << 0644
                                           << QStringList{"\"baykeeper.sqlite3\" (mode 0644)",
                                                          "\"client.key\" (mode 0644)"};
    QTest::newRow("key read by others only") << 0600 << 0604 << QStringList{"\"client.key\" (mode 0604)"};
}

void TestStartFiles::filesReadableByOthers()
{
    QFETCH(int, databaseMode);
    QFETCH(int, keyMode);
    QFETCH(QStringList, warned);
    QCOMPARE(m_dir->makeDatabase(), QString());
    const QString database = m_dir->filePath("baykeeper.sqlite3");
    QVERIFY(::chmod(QFile::encodeName(database).constData(), mode_t(databaseMode)) == 0);
    if (keyMode) {
        const QString key = m_dir->filePath("client.key");
        QVERIFY(ProgramRun::writeFile(key, "not read here\n"));
        QVERIFY(::chmod(QFile::encodeName(key).constData(), mode_t(keyMode)) == 0);
    }

    const Run run = ProgramRun::until(kProgram, m_dir->path(), {"--serial-port", "simulator"}, kMasterSsl);
    QVERIFY2(!run.killed, ProgramRun::kKilledMessage);
    QVERIFY2(!run.finished, run.err.constData());
    QList<QByteArray> warnings;
    for (const QByteArray &line : run.err.split('\n'))
        if (line.startsWith(" :: warning: "))
            warnings << line;
    QStringList expected;
    for (const QString &file : warned) {
        const int mode = file.indexOf(" (mode ");
        expected << " :: warning: " + file.left(mode) + " can be read by group or others" + file.mid(mode)
                        + ": only its owner should read it";
    }
    QStringList got;
    for (const QByteArray &line : warnings)
        got << QString::fromUtf8(line);
    QCOMPARE(got, expected);
    // Warned before the program goes on to its link.
    if (!warnings.isEmpty())
        QVERIFY(run.err.indexOf(warnings.last()) < run.err.indexOf(kMasterSsl));
}

void TestStartFiles::installationPrefix_data()
{
    QTest::addColumn<QString>("prefix");   // BAYKEEPER_PREFIX, "%DIR%" the working directory
    QTest::addColumn<bool>("iconsThere");  // the built icons copied to <prefix>/icons-white.rcc
    QTest::addColumn<bool>("iconSetting"); // "icon.path" on the built icons
    QTest::addColumn<QByteArray>("line");  // logged; "%DIR%" the working directory

    // A built-in theme's choice leaves no "icon.path": the start finds the
    // icons under the prefix.
    QTest::newRow("icons under the prefix") << "%DIR%/installed" << true << false
                                            << QByteArray(":: installed files under %DIR%/installed (BAYKEEPER_PREFIX)");
    QTest::newRow("prefix without icons")
        << "%DIR%/installed" << false << false
        << QByteArray("Unable to register resource file:  \"%DIR%/installed/icons-white.rcc\"");
    QTest::newRow("relative prefix refused")
        << "installed" << false << true
        << QByteArray(":: BAYKEEPER_PREFIX \"installed\" is not an absolute path: the installed files are looked "
                      "for under /usr/lib/Deskwarden");
}

void TestStartFiles::installationPrefix()
{
    QFETCH(QString, prefix);
    QFETCH(bool, iconsThere);
    QFETCH(bool, iconSetting);
    QFETCH(QByteArray, line);

    const QString dir = m_dir->path();
    prefix.replace("%DIR%", dir);
    line.replace("%DIR%", dir.toUtf8());
    QVERIFY(QDir(dir).mkpath("installed"));
    if (iconsThere)
        QVERIFY(QFile::copy(QStringLiteral(BK_ICONS_WHITE_FILE), m_dir->filePath("installed/icons-white.rcc")));
    QCOMPARE(m_dir->makeDatabase(QString(), "baykeeper.sqlite3", iconSetting), QString());

    qputenv("BAYKEEPER_PREFIX", prefix.toUtf8());
    const Run run = ProgramRun::until(kProgram, dir, {"--serial-port", "simulator"}, kBoardStarted);
    qunsetenv("BAYKEEPER_PREFIX");
    QVERIFY2(!run.killed, ProgramRun::kKilledMessage);
    QVERIFY2(run.err.contains(logLine(line)), run.err.constData());
    const bool starts = iconsThere || iconSetting;
    QCOMPARE(run.finished, !starts);
    if (starts) {
        QVERIFY2(run.err.contains(kBoardStarted), run.err.constData());
    } else {
        QCOMPARE(run.status, QProcess::NormalExit);
        QCOMPARE(run.code, 1);
    }
}

void TestStartFiles::secondProgramOnTheDatabase_data()
{
    QTest::addColumn<QString>("secondName");
    QTest::newRow("same name") << "baykeeper.sqlite3";
    QTest::newRow("hard link") << "linked.sqlite3";
}

// A second program on the same database file, by its name or by a hard link,
// ends at its start, naming the database and the first one's process; it
// leaves the first one's pipe alone, and makes no lock file or log of its
// own. Once the first is killed, its lock is gone with it.
void TestStartFiles::secondProgramOnTheDatabase()
{
    QFETCH(QString, secondName);
    QCOMPARE(m_dir->makeDatabase(), QString());
    const QString database = m_dir->filePath("baykeeper.sqlite3");
    const QString second = m_dir->filePath(secondName);
    if (second != database)
        QCOMPARE(::link(QFile::encodeName(database).constData(), QFile::encodeName(second).constData()), 0);
    const QStringList args{"--serial-port", "simulator"};
    QProcess first;
    first.setWorkingDirectory(m_dir->path());
    first.setProcessEnvironment(ProgramRun::environment(m_dir->path()));
    first.start(kProgram, args);
    QByteArray firstErr;
    QVERIFY2(runsAndLogs(first, kMasterSsl, &firstErr), firstErr.constData());
    QTRY_VERIFY(QFile::exists(m_dir->filePath("simulator.in")));
    const QStringList entries = m_dir->entries();

    const QStringList secondArgs = args + QStringList{"--database", secondName};
    const Run run = ProgramRun::toEnd(kProgram, m_dir->path(), secondArgs);
    QVERIFY2(run.finished, run.err.constData());
    QCOMPARE(run.status, QProcess::NormalExit);
    QCOMPARE(run.code, 1);
    QVERIFY2(run.err.contains(logLine(":: the database \"" + QFileInfo(second).absoluteFilePath().toUtf8()
                                      + "\" is used by another program (process "
                                      + QByteArray::number(first.processId()) + "): this one ends")),
             run.err.constData());
    QVERIFY(!run.err.contains(kMasterSsl));
    QCOMPARE(m_dir->entries(), entries);
    QCOMPARE(first.state(), QProcess::Running);

    first.kill();
    QVERIFY(StateWait::forEnd(first));
    const Run third = ProgramRun::until(kProgram, m_dir->path(), secondArgs, kMasterSsl);
    QVERIFY2(!third.killed, ProgramRun::kKilledMessage);
    QVERIFY2(!third.finished, third.err.constData());
    QVERIFY(!third.err.contains("is used by another program"));
}

// The first start on a database that never ran, while another process (a
// backup, an administrator's sqlite3 shell) holds its write lock: the start
// says what it waits for and waits; once the lock is gone it goes on and
// writes its rows.
void TestStartFiles::startUnderAForeignWriteLock()
{
    QCOMPARE(m_dir->makeDatabase(), QString());
    const QString database = m_dir->filePath("baykeeper.sqlite3");
    auto lock = std::make_unique<ForeignWriteLock>(database);
    QVERIFY2(lock->isHeld(), qPrintable(lock->error()));

    const QByteArray waiting = logLine("[DB::Manager] the database is locked by another connection: waiting up to 30 s "
                                       "for it at start");
    QProcess program;
    program.setWorkingDirectory(m_dir->path());
    program.setProcessEnvironment(ProgramRun::environment(m_dir->path()));
    program.start(kProgram, {"--serial-port", "simulator"});
    const auto stop = qScopeGuard([&program] {
        program.kill();
        program.waitForFinished(StateWait::limitMs());
    });
    QByteArray err;
    QVERIFY2(runsAndLogs(program, waiting, &err), err.constData());

    lock.reset();
    const QString pipe = m_dir->filePath("simulator.in");
    QVERIFY2(StateWait::until(
                 [&] {
                     err += program.readAllStandardError();
                     return QFile::exists(pipe) || program.state() == QProcess::NotRunning;
                 },
                 [&] { return "the program's start once the lock is gone; it said:\n" + QString::fromUtf8(err); })
                 && program.state() == QProcess::Running && QFile::exists(pipe),
             err.constData());
    err += program.readAllStandardError();
    QCOMPARE(err.count(waiting), 1);
    QVERIFY2(!err.contains("SQL Error"), err.constData());
    QVERIFY2(ProgramRun::end(program), ProgramRun::kKilledMessage);
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);

    QSqlDatabase check = QSqlDatabase::addDatabase("QSQLITE", "check");
    check.setDatabaseName(database);
    QVERIFY(check.open());
    {
        QSqlQuery rows(check);
        QVERIFY(rows.exec("SELECT (SELECT COUNT(*) FROM ClusterNode WHERE Id = 1), (SELECT COUNT(*) FROM "
                          "DatabaseManagerSettings WHERE `Key` = 'DatabaseKey')"));
        QVERIFY(rows.next());
        QCOMPARE(rows.value(0).toInt(), 1);
        QCOMPARE(rows.value(1).toInt(), 1);
    }
    check.close();
    check = QSqlDatabase();
    QSqlDatabase::removeDatabase("check");
}

// A lock file that cannot be made (a folder of that name) ends the start
// after the database was opened: with status 1 and the reason, the database
// closed in order (no write-ahead log or shared-memory file left beside it).
void TestStartFiles::lockFileThatCannotBeMade()
{
    QCOMPARE(m_dir->makeDatabase(), QString());
    QVERIFY(QDir(m_dir->path()).mkdir("baykeeper.sqlite3.lock"));
    const QStringList entries = m_dir->entries();

    const Run run = ProgramRun::toEnd(kProgram, m_dir->path(), {"--serial-port", "simulator"});
    QVERIFY2(run.finished, run.err.constData());
    QCOMPARE(run.status, QProcess::NormalExit);
    QCOMPARE(run.code, 1);
    const QString database = QFileInfo(m_dir->filePath("baykeeper.sqlite3")).absoluteFilePath();
    QVERIFY2(run.err.contains(logLine(":: the database \"" + database.toUtf8()
                                      + "\" cannot be kept to this program: its lock file \""
                                      + database.toUtf8() + ".lock\" cannot be opened: Is a directory")),
             run.err.constData());
    QVERIFY(!run.err.contains(kMasterSsl));
    QCOMPARE(m_dir->entries(), entries);
}

QTEST_GUILESS_MAIN(TestStartFiles)
#include "tst_startfiles.moc"
