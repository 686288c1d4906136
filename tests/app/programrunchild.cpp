// A test program whose programs do not end when they must, or never log
// what it waits for, run by tst_programrun with a short end wait and short
// limits: each is killed or stopped, and its test function fails at its own
// line, saying so; the function after it still runs. A program's work that
// outlasts the limit of a wait for a state still ends in time.
#include "programrun.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {

// Ignores SIGTERM, as a program that hangs at its end does.
const QString kIgnoresTerm = QStringLiteral("trap '' TERM; echo ready >&2; exec sleep 120");
// Says one line, then says nothing more until it is asked to end.
const QString kSaysReady = QStringLiteral("echo ready >&2; exec sleep 120");

} // namespace

class ProgramRunChild : public QObject
{
    Q_OBJECT

private slots:
    void askedToEnd()
    {
        QTemporaryDir dir;
        const ProgramRun::Run run = ProgramRun::until("sh", dir.path(), {"-c", kIgnoresTerm}, QByteArray("ready"));
        QVERIFY2(!run.killed, ProgramRun::kKilledMessage); // the orderly end
    }
    void endsOnItsOwn()
    {
        QTemporaryDir dir;
        QVERIFY(ProgramRun::toEnd("sh", dir.path(), {"-c", "exec sleep 120"}).finished); // the run to its end
    }
    void untilGivesUpOnALine()
    {
        QTemporaryDir dir;
        const QStringList args{"-c", kSaysReady};
        static_cast<void>(ProgramRun::until("sh", dir.path(), args, QByteArray("never said"))); // the wait for a line
    }
    void untilGivesUpOnAState()
    {
        QTemporaryDir dir;
        const QStringList args{"-c", kSaysReady};
        const auto never = [](const QByteArray &) { return false; };
        static_cast<void>(ProgramRun::until("sh", dir.path(), args, never)); // the wait for a state
    }
    void workOutlastsAWait()
    {
        QTemporaryDir dir;
        const ProgramRun::Run run = ProgramRun::toEnd("sh", dir.path(), {"-c", "sleep 3"});
        QVERIFY(run.finished);
        QCOMPARE(run.code, 0);
    }
    void cleanUp()
    {
        QProcess program;
        program.start("sh", {"-c", kIgnoresTerm});
        QByteArray err;
        QTRY_VERIFY((err += program.readAllStandardError()).contains("ready"));
        ProgramRun::endInCleanUp(program); // the clean-up
    }
    void afterThem() {}
};

QTEST_GUILESS_MAIN(ProgramRunChild)
#include "programrunchild.moc"
