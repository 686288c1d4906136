// The program on the sample database and the board simulator: the door
// manager loads the sample doors, and the simulator's pipe drives a door.

#include "tests/app/programdatabase.h"
#include "tests/app/programrun.h"
#include "tests/support/pipewriter.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

using PipeWriter::writeToPipe;

// The path comes from a macro that the build defines.
const QString kProgram = QStringLiteral(BAYKEEPER_PATH);
// Printed on standard error each time the door manager rebuilds its doors; the stop condition
// waits for it before feeding the pipe.
const QByteArray kReloadLine = "[DoorManager] updating doors internal configuration";

// "DidOpen,WasRequested" of door 5's access-log rows, read beside the program.
QStringList door5Rows(const QString &database)
{
    return ProgramDatabase::rows(database,
                                 QStringLiteral("SELECT l.`DidOpen`, l.`WasRequested` FROM `DoorAccessLog` l "
                                                "JOIN `Door` d ON d.`Id` = l.`DoorId` WHERE d.`Number` = '5'"));
}

} // namespace

class TestDoorProcess : public QObject
{
    Q_OBJECT

private slots:
    void sampleDoorsAndThePipe();
};

void TestDoorProcess::sampleDoorsAndThePipe()
{
    // The temporary directory serves as the program's working directory, holding the sample
    // database, the serial_code file and the simulator's input pipe.
    QTemporaryDir dir;
    const QString database = dir.filePath("baykeeper.sqlite3");
    const QString made = ProgramRun::makeSampleDatabase(database);
    QVERIFY2(made.isEmpty(), qPrintable(made));
    QVERIFY(ProgramRun::writeFile(dir.filePath("serial_code"), "TEST-0001\n"));

    const QString pipe = dir.filePath("simulator.in");
    bool fed = false;
    QStringList rows;
    const ProgramRun::Run run = ProgramRun::until(
        kProgram, dir.path(), {"--serial-port", "simulator"},
        [&](const QByteArray &err) {
            // The callback receives the standard error gathered so far. It returns true to stop
            // the program, and it keeps its own state across calls.
            if (!err.contains(kReloadLine))
                return false;
            if (!fed) {
                // If the write fails, fed stays false, so a later call tries to feed the pipe
                // again.
                fed = writeToPipe(pipe, "door 5 ajar\ndoor 5 open\n");
                return false;
            }
            // The rows are read again on every call, so the comparison at the end sees the last
            // read.
            rows = door5Rows(database);
            // The run stops only once a door-5 row exists and the simulator has dropped a line, so
            // one of the two fed lines is expected to be rejected.
            return !rows.isEmpty() && err.contains("[SimulatorFifo] dropped a malformed line");
        },
        500);
    // The run must be ended by the callback, neither killed nor exiting on its own. If it exits,
    // the last 3000 bytes of its error output explain why.
    QVERIFY2(!run.killed, ProgramRun::kKilledMessage);
    QVERIFY2(!run.finished, run.err.right(3000).constData());
    QVERIFY(fed);
    QVERIFY(run.err.contains(kReloadLine));
    QVERIFY(!run.err.contains("Door without locks/reeds"));
    // Exactly one row is expected, with DidOpen 1 and WasRequested 0: the door opened without a
    // request.
    QCOMPARE(rows, QStringList{"1,0"});
}

QTEST_MAIN(TestDoorProcess)
#include "tst_doorprocess.moc"
