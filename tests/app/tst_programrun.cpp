// A program a test started that does not end when it must (programrunchild):
// killed within a time of its own, never the test's whole wait, and the test
// function fails at its line, saying the program was killed.
#include "programrun.h"
#include "tests/support/childtestlog.h"

#include <QRegularExpression>
#include <QtTest>

namespace {

// What QtTest said of `function` at the child's line that holds `marker`:
// "FAIL!" and "WARNING" entries, one "<kind> <message>" each.
QStringList saidAt(const QString &log, const QString &function, const QString &marker)
{
    const QString place = ChildTestLog::placeOf(QStringLiteral("tests/app/programrunchild.cpp"), marker);
    QStringList said;
    const QList<ChildTestLog::Entry> entries = ChildTestLog::entries(log, QStringLiteral("ProgramRunChild"));
    for (const ChildTestLog::Entry &entry : entries) {
        if (!place.isEmpty() && entry.function == function && entry.place == place
            && (entry.kind == QLatin1String("FAIL!") || entry.kind == QLatin1String("WARNING")))
            said << entry.kind + QLatin1Char(' ') + entry.message;
    }
    return said;
}

} // namespace

class TestProgramRun : public QObject
{
    Q_OBJECT

private slots:
    void killedAndFailsByName_data()
    {
        QTest::addColumn<QString>("function");
        QTest::addColumn<QString>("marker");
        // The child's limit of a wait: 0 for longer than this test waits
        // for the child, so that only the end's own time ends it in time.
        QTest::addColumn<int>("waitLimitMs");
        // Said by the child at the marked line, where its function fails.
        QTest::addColumn<QString>("said");

        const QString killed = QString::fromLatin1(ProgramRun::kKilledMessage);
        QTest::newRow("ProgramRun::until, SIGTERM ignored") << "askedToEnd" << "// the orderly end" << 0 << killed;
        QTest::newRow("ProgramRun::toEnd, never ends")
            << "endsOnItsOwn" << "// the run to its end" << 1500
            << "the limit of a wait (1.5 s); sh did not end on its own and was killed";
        QTest::newRow("a clean-up, SIGTERM ignored")
            << "cleanUp" << "// the clean-up" << 0 << killed + " (sh, given 1 s)";
    }
    void killedAndFailsByName()
    {
        QFETCH(QString, function);
        QFETCH(QString, marker);
        QFETCH(int, waitLimitMs);
        QFETCH(QString, said);

        const ChildTestLog::Run child = ChildTestLog::run(
            QStringLiteral(PROGRAMRUN_CHILD), {function, QStringLiteral("afterThem")},
            {{QStringLiteral("BK_TEST_END_WAIT_MS"), QStringLiteral("1000")},
             {QStringLiteral("BK_TEST_STATE_WAIT_MS"),
              QString::number(waitLimitMs > 0 ? waitLimitMs : 10 * StateWait::limitMs())}});
        const QString &log = child.log;
        QVERIFY2(child.ended, qPrintable("the child test still waits for its program's end\n" + log));
        QCOMPARE(child.status, QProcess::NormalExit);
        QVERIFY2(child.code == 1, qPrintable(log));

        const QStringList entries = saidAt(log, function, marker);
        QVERIFY2(!entries.filter(said).isEmpty(), qPrintable(log));
        QVERIFY2(!entries.filter(QRegularExpression(QStringLiteral("^FAIL! "))).isEmpty(), qPrintable(log));
        QVERIFY2(log.contains(QStringLiteral("PASS   : ProgramRunChild::afterThem()")), qPrintable(log));
    }
};

QTEST_GUILESS_MAIN(TestProgramRun)
#include "tst_programrun.moc"
