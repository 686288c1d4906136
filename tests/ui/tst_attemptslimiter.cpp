// The failed-attempt counter behind the PIN login: blocks, their lazy end,
// and blocks that grow while nobody gets a PIN right. Time comes from a
// clock the test moves.
#include "ui/attemptslimiter.h"

#include <QDateTime>
#include <QString>
#include <QtTest>

#include <climits>

namespace {

// A limiter with settable limits and a clock that moves only when told.
struct LimiterRig
{
    int maxTries = 3;
    int blockSeconds = 30;
    int maxTriesReads = 0;
    int blockSecondsReads = 0;
    QDateTime now = QDateTime(QDate(2026, 3, 1), QTime(9, 0, 0, 900), Qt::UTC);
    AttemptsLimiter<QString> limiter{[this] { ++maxTriesReads; return maxTries; },
                                     [this] { ++blockSecondsReads; return blockSeconds; },
                                     [this] { return now; }};

    void advanceMs(qint64 ms) { now = now.addMSecs(ms); }
    // Fails until a block starts; the number of failures it took.
    int failUntilBlocked(const QString &key = QString())
    {
        for (int failures = 1; failures < 1000; ++failures)
            if (limiter.fail(key))
                return failures;
        return -1;
    }
};

} // namespace

class TestAttemptsLimiter : public QObject
{
    Q_OBJECT

private slots:
    void thirdFailureBlocksForTheBaseTime();
    void elapsedBlockEndsOnReadAndRestartsTheCount();
    void successResetsTheCount();
    void limitsAreReadWhenUsed();
    void remainingTimeTruncatesBothEnds();
    void blocksGrowUntilAPinIsAccepted();
    void grownBlockLength_data();
    void grownBlockLength();
    void keysCountSeparately();
    void entryIsCreatedByARead();
};

void TestAttemptsLimiter::thirdFailureBlocksForTheBaseTime()
{
    LimiterRig rig;
    QVERIFY(!rig.limiter.fail(QString()));
    QVERIFY(!rig.limiter.fail(QString()));
    QVERIFY(!rig.limiter.isBlocked(QString()));
    QVERIFY(rig.limiter.fail(QString()));
    QVERIFY(rig.limiter.isBlocked(QString()));
    QCOMPARE(rig.limiter.remainingSeconds(QString()), 30);
    QCOMPARE(rig.limiter.entry(QString()).blockedUntil, rig.now.addSecs(30));

    // One millisecond short of the end it still holds.
    rig.advanceMs(30 * 1000 - 1);
    QVERIFY(rig.limiter.isBlocked(QString()));
}

void TestAttemptsLimiter::elapsedBlockEndsOnReadAndRestartsTheCount()
{
    LimiterRig rig;
    QCOMPARE(rig.failUntilBlocked(), 3);
    rig.advanceMs(30 * 1000);
    QVERIFY(!rig.limiter.isBlocked(QString()));
    QCOMPARE(rig.limiter.entry(QString()).attempts, 0);
    QCOMPARE(rig.limiter.remainingSeconds(QString()), 0);
    // The count starts from nothing: three more to the next block.
    QCOMPARE(rig.failUntilBlocked(), 3);
}

void TestAttemptsLimiter::successResetsTheCount()
{
    LimiterRig rig;
    rig.limiter.fail(QString());
    rig.limiter.fail(QString());
    rig.limiter.succeed(QString());
    QVERIFY(!rig.limiter.fail(QString()));
    QVERIFY(!rig.limiter.fail(QString()));
    QVERIFY(rig.limiter.fail(QString()));
}

void TestAttemptsLimiter::limitsAreReadWhenUsed()
{
    LimiterRig rig;
    rig.limiter.fail(QString());
    QCOMPARE(rig.maxTriesReads, 1);
    QCOMPARE(rig.blockSecondsReads, 0);
    // A lower limit applies to the very next failure.
    rig.maxTries = 2;
    QVERIFY(rig.limiter.fail(QString()));
    QCOMPARE(rig.blockSecondsReads, 1);

    // A new base length applies to the next block that starts.
    rig.advanceMs(60 * 1000);
    rig.limiter.succeed(QString());
    rig.blockSeconds = 5;
    rig.maxTries = 1;
    QVERIFY(rig.limiter.fail(QString()));
    QCOMPARE(rig.limiter.remainingSeconds(QString()), 5);
}

void TestAttemptsLimiter::remainingTimeTruncatesBothEnds()
{
    LimiterRig rig; // the clock stands at .900 of a second
    rig.failUntilBlocked();
    QCOMPARE(rig.limiter.remainingSeconds(QString()), 30);
    rig.advanceMs(99); // .999: same second
    QCOMPARE(rig.limiter.remainingSeconds(QString()), 30);
    rig.advanceMs(1); // next whole second
    QCOMPARE(rig.limiter.remainingSeconds(QString()), 29);
    rig.advanceMs(28 * 1000 + 999);
    QCOMPARE(rig.limiter.remainingSeconds(QString()), 1);
}

void TestAttemptsLimiter::blocksGrowUntilAPinIsAccepted()
{
    LimiterRig rig;
    const int expected[] = {30, 60, 120, 240, 480, 960, 1920, 3600, 3600};
    for (int length : expected) {
        QCOMPARE(rig.failUntilBlocked(), 3);
        QCOMPARE(rig.limiter.remainingSeconds(QString()), length);
        rig.advanceMs(qint64(length) * 1000);
        QVERIFY(!rig.limiter.isBlocked(QString()));
    }

    // An accepted PIN (between blocks) brings the base length back.
    rig.limiter.succeed(QString());
    QCOMPARE(rig.failUntilBlocked(), 3);
    QCOMPARE(rig.limiter.remainingSeconds(QString()), 30);
    rig.advanceMs(30 * 1000);
    QCOMPARE(rig.failUntilBlocked(), 3);
    QCOMPARE(rig.limiter.remainingSeconds(QString()), 60);
}

void TestAttemptsLimiter::grownBlockLength_data()
{
    QTest::addColumn<int>("base");
    QTest::addColumn<int>("blocksBefore");
    QTest::addColumn<qint64>("expected");

    QTest::newRow("first block") << 30 << 0 << qint64(30);
    QTest::newRow("second") << 30 << 1 << qint64(60);
    QTest::newRow("seventh") << 30 << 6 << qint64(1920);
    QTest::newRow("capped at an hour") << 30 << 7 << qint64(3600);
    QTest::newRow("long after the cap") << 30 << 1000 << qint64(3600);
    QTest::newRow("one second base") << 1 << 11 << qint64(2048);
    QTest::newRow("one second base capped") << 1 << 12 << qint64(3600);
    QTest::newRow("base above the cap stays") << 7200 << 3 << qint64(7200);
    QTest::newRow("largest base") << INT_MAX << 5 << qint64(INT_MAX);
}

void TestAttemptsLimiter::grownBlockLength()
{
    QFETCH(int, base);
    QFETCH(int, blocksBefore);
    QFETCH(qint64, expected);
    QCOMPARE(AttemptsLimiter<QString>::grownBlockSeconds(base, blocksBefore), expected);
}

void TestAttemptsLimiter::keysCountSeparately()
{
    LimiterRig rig;
    rig.failUntilBlocked(QStringLiteral("a"));
    QVERIFY(rig.limiter.isBlocked(QStringLiteral("a")));
    QVERIFY(!rig.limiter.isBlocked(QStringLiteral("b")));
    QVERIFY(!rig.limiter.fail(QStringLiteral("b")));
}

void TestAttemptsLimiter::entryIsCreatedByARead()
{
    LimiterRig rig;
    const AttemptsLimiter<QString>::Entry &entry = rig.limiter.entry(QStringLiteral("new"));
    QCOMPARE(entry.attempts, 0);
    QVERIFY(!entry.blocked);
    QVERIFY(entry.blockedUntil.isNull());
}

QTEST_APPLESS_MAIN(TestAttemptsLimiter)
#include "tst_attemptslimiter.moc"
