// The program as the run command starts it (the board simulator, offscreen,
// the sample database, a layout file), driven only through its pipe: the
// sample card with a permanent locker opens door 4, a tap on the open-door
// page brings the greeting back, screenshots are written along the way, bad
// screen commands are logged and change nothing, and no QML warning shows.

#include "tests/app/programdatabase.h"
#include "tests/app/programrun.h"
#include "tests/support/pipewriter.h"
#include "tests/support/testpaths.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {

using PipeWriter::writeToPipe;
using ProgramDatabase::rows;

const QString kProgram = QStringLiteral(BAYKEEPER_PATH);
const QByteArray kDoorsLoaded = "[DoorManager] updating doors internal configuration";
const QByteArray kGreeting = " user has been logged out\n";
const QByteArray kOpening = "[Door::open] opening door";

int countOf(const QByteArray &text, const QByteArray &part)
{
    int count = 0;
    for (int at = text.indexOf(part); at >= 0; at = text.indexOf(part, at + part.size()))
        ++count;
    return count;
}

// "DidOpen,door of the assignment" of door 4's access-log rows.
QStringList door4Log(const QString &database)
{
    return rows(database, QStringLiteral("SELECT l.`DidOpen`, a.`DoorId` FROM `DoorAccessLog` l "
                                         "JOIN `Door` d ON d.`Id` = l.`DoorId` "
                                         "LEFT JOIN `DoorAssignment` a ON a.`Id` = l.`DoorAssignmentId` "
                                         "WHERE d.`Number` = '4' ORDER BY l.`Id`"));
}

// Lines of a QML warning: a message about a screen file, or the engine's
// own failures.
QStringList qmlWarnings(const QByteArray &log)
{
    static const QRegularExpression warning(
        QStringLiteral("(qrc:|file:)\\S*\\.(qml|js)|QQmlApplicationEngine|QQmlComponent|TypeError|ReferenceError"
                       "|Binding loop|non-NOTIFYable"));
    QStringList found;
    for (const QByteArray &line : log.split('\n'))
        if (warning.match(QString::fromUtf8(line)).hasMatch())
            found << QString::fromUtf8(line);
    return found;
}

} // namespace

class TestScreenProcess : public QObject
{
    Q_OBJECT

private slots:
    void cardOpensItsDoorThroughThePipe();
};

void TestScreenProcess::cardOpensItsDoorThroughThePipe()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString database = dir.filePath("baykeeper.sqlite3");
    const QString made = ProgramRun::makeSampleDatabase(database, QStringLiteral(BK_HASHPIN_PATH));
    QVERIFY2(made.isEmpty(), qPrintable(made));
    // The sample card user holds door 4 for good.
    const QStringList holder = rows(database, "SELECT p.`UserId` FROM `PermanentDoorAssignment` p JOIN `DoorAssignment` a"
                                              " ON a.`Id` = p.`RefDoorAssignmentId` WHERE a.`DoorId` = 4");
    QCOMPARE(holder.size(), 1);
    QCOMPARE(holder, rows(database, "SELECT `UserId` FROM `Access` JOIN `AccessCard` ON `RefAccessId` = `Id`"
                                    " WHERE `Number` = '4242'"));
    QVERIFY(ProgramRun::writeFile(dir.filePath("serial_code"), "TEST-0001\n"));
    QVERIFY(QFile::copy(TestPaths::source("tools/sample-door-layout.json"), dir.filePath("layout-spec.json")));

    const QString pipe = dir.filePath("simulator.in");
    enum Step { Starting, Opening, Leaving, Closing, Done };
    Step step = Starting;
    QElapsedTimer sinceTap;
    QStringList logWhenBack;
    const ProgramRun::Run run = ProgramRun::until(
        kProgram, dir.path(), {"--serial-port", "simulator"},
        [&](const QByteArray &err) {
            switch (step) {
            case Starting:
                // The doors are loaded and the greeting is up.
                if (!err.contains(kDoorsLoaded) || countOf(err, kGreeting) < 1)
                    return false;
                if (writeToPipe(pipe, "screenshot ../escape.png\ntap 5000 5000\n"
                                      "screenshot 01-greeting.png\ncard 4242\n"))
                    step = Opening;
                return false;
            case Opening:
                // Opened, and the simulated door reads open.
                if (!err.contains(kOpening) || door4Log(database).isEmpty())
                    return false;
                if (writeToPipe(pipe, "screenshot 02-door-open.png\n")) {
                    step = Leaving;
                    sinceTap.invalidate();
                }
                return false;
            case Leaving:
                // A touch on the open-door page brings the greeting back; on
                // the greeting, this point is the language bar's empty end.
                if (countOf(err, kGreeting) >= 2) {
                    logWhenBack = door4Log(database);
                    step = writeToPipe(pipe, "screenshot 03-greeting-again.png\n") ? Closing : Leaving;
                } else if (!sinceTap.isValid() || sinceTap.elapsed() > 500) {
                    // Retried: a touch during the page's entry is not taken.
                    writeToPipe(pipe, "tap 800 730\n");
                    sinceTap.start();
                }
                return false;
            case Closing:
                if (!err.contains("written to " + QFile::encodeName(QFileInfo(dir.path()).canonicalFilePath())
                                  + "/03-greeting-again.png"))
                    return false;
                step = Done;
                return true;
            case Done:
                return true;
            }
            return false;
        },
        300);
    QVERIFY2(!run.killed, ProgramRun::kKilledMessage);
    QVERIFY2(!run.finished, run.err.right(4000).constData());
    QVERIFY2(step == Done, qPrintable(QStringLiteral("stopped at step %1:\n").arg(step) + run.err.right(4000)));

    // The card's door was opened.
    QVERIFY(QRegularExpression(QStringLiteral("\\[Door::open\\] opening door +4\\n"))
                .match(QString::fromUtf8(run.err))
                .hasMatch());
    // The card's door read open, under the card user's assignment.
    QCOMPARE(door4Log(database).value(0), QStringLiteral("1,4"));
    // The tap, not the door closing, brought the greeting back.
    QCOMPARE(logWhenBack, QStringList{"1,4"});
    QVERIFY(run.err.contains("[Screen] tap at 800,730\n"));

    for (const char *name : {"01-greeting.png", "02-door-open.png", "03-greeting-again.png"}) {
        QImage image;
        QVERIFY2(image.load(dir.filePath(name), "PNG"), name);
        QCOMPARE(image.size(), QSize(1280, 800));
    }
    // The open-door page does not look like the greeting.
    QVERIFY(QImage(dir.filePath("02-door-open.png")) != QImage(dir.filePath("01-greeting.png")));

    // Bad words are logged and leave nothing behind.
    QVERIFY(run.err.contains("[SimulatorFifo] dropped a malformed line: screenshot: "));
    QVERIFY(run.err.contains("[Screen] tap at 5000,5000 is outside the window (1280x800); ignored"));
    QVERIFY(!QFile::exists(QFileInfo(dir.path()).dir().filePath("escape.png")));

    const QStringList warnings = qmlWarnings(run.err);
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join('\n')));
}

QTEST_GUILESS_MAIN(TestScreenProcess)
#include "tst_screenprocess.moc"
