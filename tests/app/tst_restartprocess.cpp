// The built program on the sample database and the board simulator, linked
// to the fake manager node, asked to restart while another process holds the
// database's write lock: it ends in order with status 1, as a service manager
// expects. The rows it kept meanwhile are written when the lock goes during
// its end, or counted as lost when it outlasts the end's wait; the lock file
// and the simulator's pipe are gone either way. An orderly end (a restart,
// SIGTERM) also writes the event of a door opened by hand shortly before.

#include "tests/app/programdatabase.h"
#include "tests/app/programrun.h"
#include "sim/manager/fakemanagernode.h"
#include "tests/support/pipewriter.h"
#include "tests/support/testdb.h"
#include "tests/support/nodewaits.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

const QString kProgram = QStringLiteral(BAYKEEPER_PATH);
const QByteArray kDoorsLoaded = "[DoorManager] updating doors internal configuration";
const QByteArray kKept = "[DB::KeptWrites] the database is locked by another connection:";
const QByteArray kRestarting = "[App] restarting on the manager node's request\n";
// The door's wait before it writes the event of an opening by hand.
constexpr qint64 kEventTimerMs = 30000;

// "DidOpen,WasRequested" of door 5's access-log rows.
QStringList door5Rows(const QString &database)
{
    return ProgramDatabase::rows(database,
                                 QStringLiteral("SELECT l.`DidOpen`, l.`WasRequested` FROM `DoorAccessLog` l "
                                                "JOIN `Door` d ON d.`Id` = l.`DoorId` WHERE d.`Number` = '5'"));
}

// "Number,Reason" of the OpenDoorEvent rows.
QStringList openDoorEvents(const QString &database)
{
    return ProgramDatabase::rows(database,
                                 QStringLiteral("SELECT d.`Number`, e.`Reason` FROM `OpenDoorEvent` e "
                                                "JOIN `Door` d ON d.`Id` = e.`DoorId` ORDER BY e.`RefEventId`"));
}

// The first stored time of `sql`; null when there is none.
QDateTime storedTime(const QString &database, const QString &sql)
{
    const QStringList times = ProgramDatabase::rows(database, sql);
    return times.isEmpty() ? QDateTime() : QDateTime::fromString(times.first(), Qt::ISODateWithMs);
}

void answerTheLocker(FakeManagerNode &fake)
{
    fake.runTransportHandshake("{11111111-2222-3333-4444-555555555555}");
    fake.runAppHandshake();
    fake.answerResult("DatabaseSynchronization::get_sync_journal_id", 0);
    fake.answerResult("DatabaseSynchronization::sync_journal", QJsonValue(QJsonValue::Null));
    fake.acknowledgeEvents();
}

// The program's working directory: the sample database and a serial code.
// Empty on success, else why not; `file` and `line`: the caller's.
QString prepareDirectory(const QTemporaryDir &dir, const char *file = __builtin_FILE(), int line = __builtin_LINE())
{
    if (!dir.isValid())
        return QStringLiteral("no temporary directory");
    const QString made = ProgramRun::makeSampleDatabase(dir.filePath("baykeeper.sqlite3"), QString(), file, line);
    if (!made.isEmpty())
        return made;
    if (!ProgramRun::writeFile(dir.filePath("serial_code"), "TEST-0052\n"))
        return QStringLiteral("the serial code cannot be written");
    return QString();
}

// `keptRowsWaitMs`: how long the end waits for the database lock to write
// the rows kept under it; 0 leaves the program's own wait (5 s).
void startProgram(QProcess &program, const QString &dir, const FakeManagerNode &fake, int keptRowsWaitMs = 0)
{
    program.setWorkingDirectory(dir);
    QProcessEnvironment env = ProgramRun::environment(dir);
    if (keptRowsWaitMs > 0)
        env.insert(QStringLiteral("BAYKEEPER_KEPT_ROWS_WAIT_MS"), QString::number(keptRowsWaitMs));
    program.setProcessEnvironment(env);
    program.start(kProgram, {"--serial-port", "simulator", "--master-host", "127.0.0.1", "--master-port",
                             QString::number(fake.port()), "--master-ssl", "no"});
}

} // namespace

class TestRestartProcess : public QObject
{
    Q_OBJECT

private slots:
    void restartWithKeptRows_data();
    void restartWithKeptRows();
    void orderlyEndWritesAnOpeningsEvent_data();
    void orderlyEndWritesAnOpeningsEvent();
};

void TestRestartProcess::restartWithKeptRows_data()
{
    QTest::addColumn<bool>("releasedDuringTheEnd");
    QTest::newRow("lock gone during the end: rows written") << true;
    QTest::newRow("lock outlasts the end: rows counted as lost") << false;
}

void TestRestartProcess::restartWithKeptRows()
{
    QFETCH(bool, releasedDuringTheEnd);

    QTemporaryDir dir;
    const QString prepared = prepareDirectory(dir);
    QVERIFY2(prepared.isEmpty(), qPrintable(prepared));
    const QString database = dir.filePath("baykeeper.sqlite3");
    const QString lockFile = database + ".lock";
    const QString pipe = dir.filePath("simulator.in");

    FakeManagerNode fake;
    answerTheLocker(fake);
    QVERIFY(fake.listen());

    // The lock goes once the test has seen the end begin: the end waits for
    // it as long as a stalled test may take to get there, not the 5 s a
    // locker gives it (which the other row keeps).
    QProcess program;
    startProgram(program, dir.path(), fake, releasedDuringTheEnd ? StateWait::limitMs() : 0);
    QVERIFY(program.waitForStarted(StateWait::limitMs()));
    QByteArray err;
    const auto logged = [&](const QByteArray &text) {
        err += program.readAllStandardError();
        return err.contains(text);
    };
    QTRY_VERIFY2(logged(kDoorsLoaded) && fake.appHandshakeDone(), err.constData());
    QVERIFY(QFile::exists(lockFile));

    // Another process takes the write lock (a backup, say), once the
    // program's own writes let it; a door opens meanwhile and its rows are
    // kept.
    std::unique_ptr<ForeignWriteLock> lock;
    const auto takeLock = [&] {
        if (!lock || !lock->isHeld())
            lock = std::make_unique<ForeignWriteLock>(database);
        return lock->isHeld();
    };
    QTRY_VERIFY2(takeLock(), qPrintable(lock->error()));
    QVERIFY(PipeWriter::writeToPipe(pipe, "door 5 open\n"));
    QTRY_VERIFY2(logged(kKept), err.constData());

    const FakeManagerNode::AnswerHandle answer = fake.call("App::restart_application");
    QVERIFY(waitForAnswer(answer));
    QCOMPARE(answer->response.value("result"), QJsonValue(QJsonValue::Null));

    QTRY_VERIFY2(logged(kRestarting), err.constData());
    if (releasedDuringTheEnd)
        lock->release();
    // It may have ended already while its line was awaited.
    QVERIFY2(ProgramRun::awaitEnd(program), ProgramRun::kKilledMessage);
    err += program.readAllStandardError();
    lock.reset();

    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 1);
    const QString log = QString::fromUtf8(err);
    if (releasedDuringTheEnd) {
        static const QRegularExpression written(QStringLiteral(
            "\\[DB::KeptWrites\\] the database lock is gone: wrote (\\d+) of the \\1 rows kept while it lasted\\n"));
        QVERIFY2(written.match(log, log.indexOf(QString::fromUtf8(kRestarting))).hasMatch(), err.constData());
        QCOMPARE(door5Rows(database), QStringList{"1,0"});
    } else {
        static const QRegularExpression lost(QStringLiteral(
            "\\[DB::KeptWrites\\] the database is still locked by another connection: (\\d+) kept (rows? (is|are)) lost\\n"));
        const QRegularExpressionMatch match = lost.match(log);
        QVERIFY2(match.hasMatch(), err.constData());
        QCOMPARE(match.captured(2), match.captured(1) == "1" ? QString("row is") : QString("rows are"));
        QCOMPARE(door5Rows(database), QStringList());
    }
    // Taken down as at any orderly end.
    QVERIFY(!QFile::exists(lockFile));
    QVERIFY(!QFile::exists(pipe));
}

void TestRestartProcess::orderlyEndWritesAnOpeningsEvent_data()
{
    QTest::addColumn<bool>("restart");
    QTest::addColumn<int>("status");
    QTest::newRow("SIGTERM") << false << 0;
    QTest::newRow("restart from the manager node") << true << 1;
}

// A door opened by hand waits 30 s for its event's row; the program ends in
// order well within that, and the row is there all the same, dated before
// the door's timer could have written it.
void TestRestartProcess::orderlyEndWritesAnOpeningsEvent()
{
    QFETCH(bool, restart);
    QFETCH(int, status);

    QTemporaryDir dir;
    const QString prepared = prepareDirectory(dir);
    QVERIFY2(prepared.isEmpty(), qPrintable(prepared));
    const QString database = dir.filePath("baykeeper.sqlite3");
    QVERIFY(openDoorEvents(database).isEmpty());

    FakeManagerNode fake;
    answerTheLocker(fake);
    QVERIFY(fake.listen());
    QProcess program;
    startProgram(program, dir.path(), fake);
    QVERIFY(program.waitForStarted(StateWait::limitMs()));
    QByteArray err;
    const auto logged = [&](const QByteArray &text) {
        err += program.readAllStandardError();
        return err.contains(text);
    };
    QTRY_VERIFY2(logged(kDoorsLoaded) && fake.appHandshakeDone(), err.constData());

    // Rounded down to the second, as the program stores its times.
    QDateTime beforeOpening = QDateTime::currentDateTimeUtc();
    beforeOpening = beforeOpening.addMSecs(-beforeOpening.time().msec());
    QElapsedTimer sinceOpening;
    sinceOpening.start();
    QVERIFY(PipeWriter::writeToPipe(dir.filePath("simulator.in"), "door 5 open\n"));
    // The access-log row is written as the door takes the opening for one
    // without a command; its event then waits for its timer.
    QTRY_VERIFY2(door5Rows(database) == QStringList{"1,0"}, err.constData());
    QVERIFY(openDoorEvents(database).isEmpty());

    if (restart) {
        const FakeManagerNode::AnswerHandle answer = fake.call("App::restart_application");
        QVERIFY(waitForAnswer(answer));
        QTRY_VERIFY2(logged(kRestarting), err.constData());
    } else {
        program.terminate();
    }
    // The restart may have ended it while its line was awaited.
    QVERIFY2(ProgramRun::awaitEnd(program), ProgramRun::kKilledMessage);
    const qint64 endedWithinMs = sinceOpening.elapsed();
    err += program.readAllStandardError();
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), status);
    QVERIFY2(openDoorEvents(database) == QStringList{"5,1"}, err.right(3000).constData());

    // The row is dated as written, to the second: the timer's would be its
    // delay or more after the opening, so an earlier one is the end's.
    const QDateTime written = storedTime(database, QStringLiteral("SELECT v.`CreatedAt` FROM `Event` v JOIN "
                                                                  "`OpenDoorEvent` e ON e.`RefEventId` = v.`Id`"));
    QVERIFY(written.isValid());
    // A machine that stalled the run that long leaves the two alike. Both
    // times are cut to the second, so an end 29.x s after the opening may
    // store a row dated 30 s after it.
    if (beforeOpening.msecsTo(written) >= kEventTimerMs && endedWithinMs >= kEventTimerMs - 1000)
        QSKIP(qPrintable(QStringLiteral("the program ended %1 s after the opening, within a second of the door's "
                                        "%2 s or past them: its timer may have written the row, which then cannot "
                                        "be told from the end's, as times are stored to the second")
                             .arg(endedWithinMs / 1000.0, 0, 'f', 1)
                             .arg(kEventTimerMs / 1000)));
    QVERIFY2(beforeOpening.msecsTo(written) < kEventTimerMs,
             qPrintable(QStringLiteral("the event is dated %1 s after the opening: the door's timer may have written it")
                            .arg(beforeOpening.secsTo(written))));
}

QTEST_GUILESS_MAIN(TestRestartProcess)
#include "tst_restartprocess.moc"
