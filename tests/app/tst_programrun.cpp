// A program a test started that does not end when it must, or never logs
// what the test waits for (programrunchild): killed within a time of its
// own, or stopped at the limit of a wait, and the test function fails at its
// line, saying why. A program's work gets the test's time, not a state's.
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
        // CTest's limit of the child, 0 for none.
        QTest::addColumn<int>("testTimeMs");
        // Said by the child at the marked line, where its function fails.
        QTest::addColumn<QString>("said");
        // In the child's log after it, or empty.
        QTest::addColumn<QString>("then");

        const QString killed = QString::fromLatin1(ProgramRun::kKilledMessage);
        QTest::newRow("ProgramRun::until, SIGTERM ignored")
            << "askedToEnd" << "// the orderly end" << 0 << 0 << killed << QString();
        // Not the wait's 1.5 s: the rest of the test's time (18 s from its start).
        QTest::newRow("ProgramRun::toEnd, never ends")
            << "endsOnItsOwn" << "// the run to its end" << 1500 << 20000
            << "the test's time is up (18 s from its start, CTest's limit is 20 s); sh did not end on its own and "
               "was killed"
            << QString();
        QTest::newRow("a clean-up, SIGTERM ignored")
            << "cleanUp" << "// the clean-up" << 0 << 0 << killed + " (sh, given 1 s)" << QString();
        QTest::newRow("ProgramRun::until, a line never logged")
            << "untilGivesUpOnALine" << "// the wait for a line" << 1500 << 0
            << "the limit of a wait (1.5 s); sh did not log \"never said\"; its last lines:"
            << "its last lines:\nready\n";
        QTest::newRow("ProgramRun::until, a state never there")
            << "untilGivesUpOnAState" << "// the wait for a state" << 1500 << 0
            << "the limit of a wait (1.5 s); sh did not log what the test waits for; its last lines:"
            << "its last lines:\nready\n";
    }
    void killedAndFailsByName()
    {
        QFETCH(QString, function);
        QFETCH(QString, marker);
        QFETCH(int, waitLimitMs);
        QFETCH(int, testTimeMs);
        QFETCH(QString, said);
        QFETCH(QString, then);

        QMap<QString, QString> set{{QStringLiteral("BK_TEST_END_WAIT_MS"), QStringLiteral("1000")},
                                   {QStringLiteral("BK_TEST_STATE_WAIT_MS"),
                                    QString::number(waitLimitMs > 0 ? waitLimitMs : 10 * StateWait::limitMs())}};
        if (testTimeMs > 0)
            set.insert(QStringLiteral("BK_TEST_TIME_MS"), QString::number(testTimeMs));
        const ChildTestLog::Run child =
            ChildTestLog::run(QStringLiteral(PROGRAMRUN_CHILD), {function, QStringLiteral("afterThem")}, set);
        const QString &log = child.log;
        QVERIFY2(child.ended, qPrintable("the child test still waits for its program's end\n" + log));
        QCOMPARE(child.status, QProcess::NormalExit);
        QVERIFY2(child.code == 1, qPrintable(log));

        const QStringList entries = saidAt(log, function, marker);
        QVERIFY2(!entries.filter(said).isEmpty(), qPrintable(log));
        QVERIFY2(!entries.filter(QRegularExpression(QStringLiteral("^FAIL! "))).isEmpty(), qPrintable(log));
        QVERIFY2(log.contains(then), qPrintable(log));
        QVERIFY2(log.contains(QStringLiteral("PASS   : ProgramRunChild::afterThem()")), qPrintable(log));
    }

    // A program's work longer than the limit of a wait for a state (3 s of
    // work, 1 s limit) ends in time: it has the test's.
    void workOutlastsAWait()
    {
        const ChildTestLog::Run child = ChildTestLog::run(
            QStringLiteral(PROGRAMRUN_CHILD), {QStringLiteral("workOutlastsAWait")},
            {{QStringLiteral("BK_TEST_STATE_WAIT_MS"), QStringLiteral("1000")},
             {QStringLiteral("BK_TEST_TIME_MS"), QString::number(qMax(60000, 2 * StateWait::limitMs()))}});
        QVERIFY2(child.ended, qPrintable(child.log));
        QVERIFY2(child.code == 0, qPrintable(child.log));
        QVERIFY2(child.log.contains(QStringLiteral("PASS   : ProgramRunChild::workOutlastsAWait()")),
                 qPrintable(child.log));
    }
};

QTEST_GUILESS_MAIN(TestProgramRun)
#include "tst_programrun.moc"
