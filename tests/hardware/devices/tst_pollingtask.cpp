#include "hardware/devices/pollingtask.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QtTest>

#include <functional>
#include <memory>

using namespace std::chrono_literals;

namespace {

// Records when make_poll comes and, for each cycle, issues `reads` reads
// that complete `latency` later, the way the board controller drives a task.
class Owner : public QObject
{
public:
    Owner(PollingTask &task, int reads, std::chrono::milliseconds latency)
        : m_task(task), reads(reads), latency(latency)
    {
        clock.start();
        connect(&task, &PollingTask::make_poll, this, &Owner::poll);
    }

    void poll()
    {
        polls << clock.elapsed();
        const int n = cycleReads ? cycleReads(polls.size()) : reads;
        for (int i = 0; i < n; ++i) {
            QTimer::singleShot(latency, this, [this]() { m_task.decrement(); });
            m_task.increment();
        }
    }

    qint64 sinceFirst(int i) const { return polls.at(i) - polls.at(0); }

    PollingTask &m_task;
    int reads;
    std::chrono::milliseconds latency;
    std::function<int(int)> cycleReads; // reads of cycle n (1-based), if set
    QElapsedTimer clock;
    QList<qint64> polls;
};

} // namespace

class TestPollingTask : public QObject
{
    Q_OBJECT

private slots:
    void constructedIdle_data();
    void constructedIdle();
    void periodicKeepsItsRhythm();
    void periodicHeldByOutstandingReads();
    void periodicStaysHeldUntilTheReadCompletes();
    void stopWithReadsOutstanding();
    void delayedStartSurvivesStop();
    void everyDelayedStartFires();
    void delayedStartDroppedWithTheTask();
    void decrementAtZero();
    void sleepWaitsForTheLastRead();
    void sleepCycleWithoutReadsEnds();
};

void TestPollingTask::constructedIdle_data()
{
    QTest::addColumn<PollingTask::Mode>("mode");
    QTest::newRow("periodic") << PollingTask::Mode::Periodic;
    QTest::newRow("sleep") << PollingTask::Mode::Sleep;
}

void TestPollingTask::constructedIdle()
{
    QFETCH(PollingTask::Mode, mode);
    PollingTask task(mode, 50ms);
    QSignalSpy polls(&task, &PollingTask::make_poll);
    QVERIFY(!task.is_running());
    QVERIFY(!task.is_timer_active());
    QCOMPARE(task.outstanding(), 0);
    QCOMPARE(task.period(), 50ms);
    QTest::qWait(200);
    QCOMPARE(polls.count(), 0);
}

void TestPollingTask::periodicKeepsItsRhythm()
{
    // Cycles that finish within the period leave the timer alone: the
    // polls stay 100 ms apart instead of drifting by the read time.
    PollingTask task(PollingTask::Mode::Periodic, 100ms);
    Owner owner(task, 2, 60ms);
    task.start();
    QTRY_VERIFY_WITH_TIMEOUT(owner.polls.size() >= 9, 5000);
    task.stop();

    // A tick delayed by a loaded machine is followed by a shorter one (the
    // timer keeps its schedule), so the rhythm is checked over all periods.
    QVERIFY2(owner.sinceFirst(8) >= 720, qPrintable(QString::number(owner.sinceFirst(8))));
    // 8 periods; restarting the timer on every completion would make 8 x 160.
    QVERIFY2(owner.sinceFirst(8) < 1100, qPrintable(QString::number(owner.sinceFirst(8))));
}

void TestPollingTask::periodicHeldByOutstandingReads()
{
    // The first cycle's read takes 250 ms: the tick at +100 ms is skipped and
    // stops the timer, there is no tick at +200 ms, the next cycle begins one
    // period after the read completed (+350 ms) and the rhythm goes on.
    PollingTask task(PollingTask::Mode::Periodic, 100ms);
    Owner owner(task, 1, 250ms);
    QSignalSpy spy(&task, &PollingTask::make_poll);
    task.start();
    QVERIFY(spy.wait(5000));
    owner.latency = 10ms;

    QTest::qWait(int(qMax<qint64>(0, owner.polls.first() + 170 - owner.clock.elapsed())));
    QCOMPARE(owner.polls.size(), 1);
    QVERIFY(task.is_running());
    QVERIFY(!task.is_timer_active());
    QCOMPARE(task.outstanding(), 1);

    QTRY_VERIFY_WITH_TIMEOUT(owner.polls.size() >= 3, 5000);
    task.stop();
    QVERIFY2(owner.sinceFirst(1) >= 340 && owner.sinceFirst(1) < 600,
             qPrintable(QString::number(owner.sinceFirst(1))));
    const qint64 next = owner.polls.at(2) - owner.polls.at(1);
    QVERIFY2(next >= 90 && next < 300, qPrintable(QString::number(next)));
}

void TestPollingTask::periodicStaysHeldUntilTheReadCompletes()
{
    PollingTask task(PollingTask::Mode::Periodic, 50ms);
    QSignalSpy polls(&task, &PollingTask::make_poll);
    task.start();
    QVERIFY(polls.wait(2000));
    task.increment(); // a read that does not complete for now

    QTest::qWait(200);
    QVERIFY(!task.is_timer_active());
    // start() restarts the timer, but its next tick finds the read and stops again.
    task.start();
    QVERIFY(task.is_timer_active());
    QTest::qWait(200);
    QVERIFY(!task.is_timer_active());
    QCOMPARE(polls.count(), 1);

    task.decrement();
    QVERIFY(task.is_timer_active());
    QVERIFY(polls.wait(2000));
    task.stop();
}

void TestPollingTask::stopWithReadsOutstanding()
{
    PollingTask task(PollingTask::Mode::Periodic, 50ms);
    Owner owner(task, 3, 100ms);
    task.start();
    QTRY_VERIFY_WITH_TIMEOUT(owner.polls.size() == 1, 5000);
    task.stop();
    QCOMPARE(task.outstanding(), 3);

    QTRY_COMPARE_WITH_TIMEOUT(task.outstanding(), 0, 5000);
    QTest::qWait(200);
    QCOMPARE(owner.polls.size(), 1);
    QVERIFY(!task.is_running());
    QVERIFY(!task.is_timer_active());
}

void TestPollingTask::delayedStartSurvivesStop()
{
    // A stop does not cancel a start that is already pending.
    PollingTask task(PollingTask::Mode::Periodic, 100ms);
    Owner owner(task, 0, 0ms);
    task.start(2000ms);
    QTest::qWait(1000);
    QVERIFY(!task.is_running());
    task.stop();

    QTRY_VERIFY_WITH_TIMEOUT(owner.polls.size() >= 1, 5000);
    task.stop();
    // Started at about 2000 ms (coarse timer), first poll one period later.
    QVERIFY2(owner.polls.first() >= 1900 && owner.polls.first() < 3000,
             qPrintable(QString::number(owner.polls.first())));
}

void TestPollingTask::everyDelayedStartFires()
{
    PollingTask task(PollingTask::Mode::Periodic, 1000ms);
    task.start(100ms);
    task.start(300ms);
    QTRY_VERIFY_WITH_TIMEOUT(task.is_running(), 2000);
    task.stop();
    QTest::qWait(50);
    QVERIFY(!task.is_running());
    QTRY_VERIFY_WITH_TIMEOUT(task.is_running(), 2000);
    QVERIFY(task.is_timer_active());
    task.stop();
}

void TestPollingTask::delayedStartDroppedWithTheTask()
{
    QPointer<PollingTask> task = new PollingTask(PollingTask::Mode::Periodic, 10ms);
    task->start(50ms);
    delete task;
    QTest::qWait(150); // a dangling start would touch freed memory here
    QVERIFY(task.isNull());
}

void TestPollingTask::decrementAtZero()
{
    PollingTask task(PollingTask::Mode::Periodic, 100ms);
    QTest::ignoreMessage(QtCriticalMsg, "[PollingTask] trying to decrement below 0");
    task.decrement();
    QCOMPARE(task.outstanding(), 0);

    task.increment();
    task.decrement();
    QCOMPARE(task.outstanding(), 0);
    QVERIFY(!task.is_timer_active()); // not running: nothing is started
}

void TestPollingTask::sleepWaitsForTheLastRead()
{
    // Each cycle begins one period after the last read of the one before.
    PollingTask task(PollingTask::Mode::Sleep, 100ms);
    Owner owner(task, 2, 150ms);
    task.start();
    QTRY_VERIFY_WITH_TIMEOUT(owner.polls.size() >= 3, 5000);
    task.stop();

    for (int i = 1; i < owner.polls.size(); ++i) {
        const qint64 gap = owner.polls.at(i) - owner.polls.at(i - 1);
        QVERIFY2(gap >= 240 && gap < 600, qPrintable(QString::number(gap)));
    }
}

void TestPollingTask::sleepCycleWithoutReadsEnds()
{
    PollingTask task(PollingTask::Mode::Sleep, 50ms);
    Owner owner(task, 1, 10ms);
    owner.cycleReads = [](int cycle) { return cycle < 3 ? 1 : 0; };
    task.start();
    QTRY_VERIFY_WITH_TIMEOUT(owner.polls.size() == 3, 5000);
    QTest::qWait(300);
    QCOMPARE(owner.polls.size(), 3);
    QVERIFY(task.is_running());
    QVERIFY(!task.is_timer_active());

    // Only a new start brings it back.
    task.start();
    QTRY_VERIFY_WITH_TIMEOUT(owner.polls.size() == 4, 2000);
    task.stop();
}

QTEST_GUILESS_MAIN(TestPollingTask)
#include "tst_pollingtask.moc"
