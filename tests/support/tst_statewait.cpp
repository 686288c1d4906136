// The limits of a wait for a state (statewait.h), as a failing test meets
// them: a test program whose waits never see their state (statewaitchild)
// is run with short limits. Each wait fails its function at the test's own
// line, saying how long it waited, which limit ended it and what it waited
// for, and the functions after it still run, whether a wait's own limit ran
// out or the test's time.
#include "tests/support/testpaths.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

namespace {

// One line of QtTest's log about a test function, with the place it names.
struct Entry
{
    QString kind; // "PASS", "FAIL!", "WARNING", ...
    QString function;
    QString message;
    QString place; // "statewaitchild.cpp(27)"
};

QList<Entry> entries(const QString &log)
{
    static const QRegularExpression head(QStringLiteral("^([A-Z!]+)\\s*: StateWaitChild::(\\w+)\\(\\) ?(.*)$"));
    static const QRegularExpression loc(QStringLiteral("^\\s+Loc: \\[.*/([^/]+\\(\\d+\\))\\]$"));
    QList<Entry> found;
    for (const QString &line : log.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch isHead = head.match(line);
        if (isHead.hasMatch()) {
            found.append({isHead.captured(1), isHead.captured(2), isHead.captured(3), QString()});
            continue;
        }
        const QRegularExpressionMatch isLoc = loc.match(line);
        if (isLoc.hasMatch() && !found.isEmpty())
            found.last().place = isLoc.captured(1);
    }
    return found;
}

// The place of the child's line that holds `marker`.
QString placeOf(const QString &marker)
{
    QFile source(TestPaths::source(QStringLiteral("tests/support/statewaitchild.cpp")));
    if (!source.open(QIODevice::ReadOnly))
        return QString();
    const QStringList lines = QString::fromUtf8(source.readAll()).split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        if (lines.at(i).contains(marker))
            return QStringLiteral("statewaitchild.cpp(%1)").arg(i + 1);
    }
    return QString();
}

const Entry *find(const QList<Entry> &all, const QString &kind, const QString &function)
{
    for (const Entry &entry : all) {
        if (entry.kind == kind && entry.function == function)
            return &entry;
    }
    return nullptr;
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

        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("BK_TEST_STATE_WAIT_MS"), waitLimitMs);
        env.remove(QStringLiteral("BK_TEST_TIME_MS"));
        if (!testTimeMs.isEmpty())
            env.insert(QStringLiteral("BK_TEST_TIME_MS"), testTimeMs);
        env.remove(QStringLiteral("QTEST_FUNCTION_TIMEOUT"));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QStringLiteral(BK_STATE_WAIT_CHILD), QStringList());
        QVERIFY2(child.waitForFinished(StateWait::limitMs()), "the child test did not end");
        const QString log = QString::fromUtf8(child.readAll());
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QVERIFY2(child.exitCode() == 2, qPrintable(log));

        const QList<Entry> all = entries(log);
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
