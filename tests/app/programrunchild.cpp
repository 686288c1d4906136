// A test program whose programs do not end when they must, run by
// tst_programrun with a short end wait: each is killed, and its test
// function fails at its own line, saying so; the function after it still
// runs.
#include "programrun.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {

// Ignores SIGTERM, as a program that hangs at its end does.
const QString kIgnoresTerm = QStringLiteral("trap '' TERM; echo ready >&2; exec sleep 120");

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
