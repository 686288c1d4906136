// The limits of a wait for a state (statewait.h), as a failing test meets
// them: a test program whose waits never see their state (statewaitchild)
// is run with short limits. Each wait fails its function at the test's own
// line, saying how long it waited, which limit ended it and what it waited
// for, and the functions after it still run, whether a wait's own limit ran
// out or the test's time.
#include "tests/support/childtestlog.h"

#include <QtTest>

namespace {

using ChildTestLog::Entry;

const Entry *find(const QList<Entry> &all, const QString &kind, const QString &function)
{
    for (const Entry &entry : all) {
        if (entry.kind == kind && entry.function == function)
            return &entry;
    }
    return nullptr;
}

QString placeOf(const QString &marker)
{
    return ChildTestLog::placeOf(QStringLiteral("tests/support/statewaitchild.cpp"), marker);
}

} // namespace

class TestStateWait : public QObject
{
    Q_OBJECT

private slots:
    void failsAtTheWaitingLine_data()
    {
        QTest::addColumn<QString>("waitLimitMs");
        QTest::addColumn<QString>("testTimeMs");
        QTest::addColumn<QString>("why");
        QTest::newRow("a wait's own limit") << "1500" << "" << "the limit of a wait (1.5 s)";
        // The first wait gives up when the test's time (2.7 s of 3 s) is
        // up, the second at once; a state that is already there still
        // passes.
        QTest::newRow("the test's time") << "600000" << "3000" << "the test's time is up (2.7 s from its start, "
                                                                  "CTest's limit is 3 s)";
    }
    void failsAtTheWaitingLine()
    {
        QFETCH(QString, waitLimitMs);
        QFETCH(QString, testTimeMs);
        QFETCH(QString, why);

        QMap<QString, QString> set{{QStringLiteral("BK_TEST_STATE_WAIT_MS"), waitLimitMs}};
        if (!testTimeMs.isEmpty())
            set.insert(QStringLiteral("BK_TEST_TIME_MS"), testTimeMs);
        const ChildTestLog::Run child = ChildTestLog::run(QStringLiteral(BK_STATE_WAIT_CHILD), {}, set);
        const QString &log = child.log;
        QVERIFY2(child.ended, qPrintable("the child test did not end\n" + log));
        QCOMPARE(child.status, QProcess::NormalExit);
        QVERIFY2(child.code == 2, qPrintable(log));

        const QList<Entry> all = ChildTestLog::entries(log, QStringLiteral("StateWaitChild"));
        const struct
        {
            const char *function;
            QString place;
            QString what;
        } stuck[] = {
            {"macroWait", placeOf(QStringLiteral("// the macro's wait")), QString()},
            {"helperWait", placeOf(QStringLiteral("// the helper's wait")), QStringLiteral("; the flag is still down")},
        };
        for (const auto &wait : stuck) {
            QVERIFY(!wait.place.isEmpty());
            const Entry *failed = find(all, QStringLiteral("FAIL!"), wait.function);
            QVERIFY2(failed, qPrintable(log));
            QCOMPARE(failed->place, wait.place);
            const Entry *said = find(all, QStringLiteral("WARNING"), wait.function);
            QVERIFY2(said, qPrintable(log));
            QCOMPARE(said->place, wait.place);
            QVERIFY2(said->message.startsWith(QStringLiteral("gave up waiting after ")), qPrintable(said->message));
            QVERIFY2(said->message.endsWith(QStringLiteral(" s: ") + why + wait.what), qPrintable(said->message));
        }
        QVERIFY2(find(all, QStringLiteral("PASS"), QStringLiteral("afterThem")), qPrintable(log));
    }
};

QTEST_GUILESS_MAIN(TestStateWait)
#include "tst_statewait.moc"
