// The program as the run command starts it (the board simulator, offscreen,
// the sample database, a layout file), driven only through its pipe: the
// sample card with a permanent locker opens door 4, a tap on the open-door
// page brings the greeting back, screenshots are written along the way, bad
// screen commands are logged and change nothing, and no QML warning shows.
// The simulated door closes by itself 5 s after it opened, which brings the
// greeting back too: the log tells the two apart.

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
const QByteArray kGreeting = "[Screen] page: greeting";
const QByteArray kOpenDoorPage = "[Screen] page: OpenLocker";
const QByteArray kOpening = "[Door::open] opening door";
const QByteArray kTap = "[Screen] tap at 800,730";
// Logged under the debug rule of the test (debug_rules.txt) as an access-log
// row is written: the door's opening, then its closing, which nothing else
// in the log tells.
const QByteArray kAccessLogRow = "SQL: INSERT INTO `DoorAccessLog` ";
// Tries in which the door closed before the tap took effect, after which the
// test gives up: a tap that is never taken shows this way.
constexpr int kTries = 3;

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

// The steps `log` tells, in short (a failure's message is cut at 1 kB):
// pages, taps, the door's opening and its access-log rows.
QString stepsOf(const QByteArray &log)
{
    static const QRegularExpression page(QStringLiteral("\\[Screen\\] page: (\\S+)"));
    QStringList found;
    for (const QByteArray &line : log.split('\n')) {
        const QRegularExpressionMatch isPage = page.match(QString::fromUtf8(line));
        if (isPage.hasMatch())
            found << isPage.captured(1);
        else if (line.contains(kTap))
            found << QStringLiteral("tap");
        else if (line.contains(kOpening))
            found << QStringLiteral("opening");
        else if (line.contains(kAccessLogRow))
            found << QStringLiteral("row");
    }
    return found.join(QStringLiteral(", "));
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

    // The database's statements are logged: the access-log rows say when
    // the door opened and closed, in order with the pages and the taps.
    QVERIFY(ProgramRun::writeFile(dir.filePath("debug_rules.txt"), "DB::SqlQuery::stmt\n"));

    const QString pipe = dir.filePath("simulator.in");
    enum Step { Starting, Opening, Leaving, Reopening, Closing, Done, GaveUp };
    Step step = Starting;
    QElapsedTimer sinceTap;
    int tryFrom = 0; // where the log of the try begins
    int pageAt = 0; // the try's open-door page
    QStringList missed; // the tries whose greeting the door's closing may have brought back
    const ProgramRun::Run run = ProgramRun::until(
        kProgram, dir.path(), {"--serial-port", "simulator"},
        [&](const QByteArray &err) {
            switch (step) {
            case Starting:
                // The doors are loaded and the greeting is up.
                if (!err.contains(kDoorsLoaded) || countOf(err, kGreeting) < 1)
                    return false;
                tryFrom = err.size();
                if (writeToPipe(pipe, "screenshot ../escape.png\ntap 5000 5000\n"
                                      "screenshot 01-greeting.png\ncard 4242\n"))
                    step = Opening;
                return false;
            case Opening:
                // Opened, and the open-door page is up.
                pageAt = err.indexOf(kOpenDoorPage, tryFrom);
                if (pageAt < 0)
                    return false;
                if (writeToPipe(pipe, "screenshot 02-door-open.png\n")) {
                    step = Leaving;
                    sinceTap.invalidate();
                }
                return false;
            case Leaving: {
                // A touch on the open-door page brings the greeting back; on
                // the greeting, this point is the language bar's empty end.
                const int backAt = err.indexOf(kGreeting, pageAt);
                if (backAt < 0) {
                    // Retried: a touch during the page's entry is not taken.
                    if (!sinceTap.isValid() || sinceTap.elapsed() > 500) {
                        writeToPipe(pipe, "tap 800 730\n");
                        sinceTap.start();
                    }
                    return false;
                }
                // The tap's, when the door had not closed yet (no row after
                // the opening's).
                if (err.mid(pageAt, backAt - pageAt).contains(kTap)
                    && countOf(err.mid(tryFrom, backAt - tryFrom), kAccessLogRow) < 2) {
                    step = writeToPipe(pipe, "screenshot 03-greeting-again.png\n") ? Closing : Leaving;
                    return false;
                }
                // Not this case: the door closed first, on a machine slow
                // enough to take its 5 s. Again, once it is closed.
                missed << stepsOf(err.mid(tryFrom, backAt + kGreeting.size() - tryFrom));
                step = missed.size() < kTries ? Reopening : GaveUp;
                return step == GaveUp;
            }
            case Reopening:
                if (countOf(err.mid(tryFrom), kAccessLogRow) < 2)
                    return false;
                tryFrom = err.size();
                if (writeToPipe(pipe, "card 4242\n"))
                    step = Opening;
                return false;
            case Closing:
                if (!err.contains("written to " + QFile::encodeName(QFileInfo(dir.path()).canonicalFilePath())
                                  + "/03-greeting-again.png"))
                    return false;
                step = Done;
                return true;
            case Done:
            case GaveUp:
                return true;
            }
            return false;
        },
        300);
    const auto steps = [&] {
        return QStringLiteral("stopped at step %1; door 4's access-log rows (did open, door of the assignment): "
                              "%2\ntries whose greeting the door's closing may have brought back:\n%3\nthe last "
                              "try: %4")
            .arg(step)
            .arg(door4Log(database).join(QStringLiteral("; ")), missed.join('\n'), stepsOf(run.err.mid(tryFrom)));
    };
    QVERIFY2(!run.killed, ProgramRun::kKilledMessage);
    QVERIFY2(!run.finished, run.err.right(4000).constData());
    QVERIFY2(step == Done, qPrintable(steps()));

    // The card's door was opened.
    QVERIFY(QRegularExpression(QStringLiteral("\\[Door::open\\] opening door +4\\n"))
                .match(QString::fromUtf8(run.err))
                .hasMatch());
    // The card's door read open, under the card user's assignment.
    QVERIFY2(door4Log(database).value(0) == QStringLiteral("1,4"), qPrintable(steps()));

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
