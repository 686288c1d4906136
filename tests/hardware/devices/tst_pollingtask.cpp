#include "hardware/devices/pollingtask.h"
#include "tests/support/timerorder.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QtTest>

#include <functional>
#include <memory>

using namespace std::chrono_literals;

namespace {

// Records when make_poll comes and, for each cycle, issues `reads` reads
// that complete `latency` later, the way the board controller drives a task.
// With kByHand the reads complete only when the test calls complete().
class Owner : public QObject
{
public:
    static constexpr std::chrono::milliseconds kByHand{-1};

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
            if (latency == kByHand)
                ++byHand;
            else
                QTimer::singleShot(latency, this, [this]() { m_task.decrement(); });
            m_task.increment();
        }
    }

    void complete()
    {
        for (; byHand > 0; --byHand)
            m_task.decrement();
    }

    qint64 sinceFirst(int i) const { return polls.at(i) - polls.at(0); }

    PollingTask &m_task;
    int reads;
    std::chrono::milliseconds latency;
    std::function<int(int)> cycleReads; // reads of cycle n (1-based), if set
    int byHand = 0; // reads waiting for complete()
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
    QVERIFY(TimerOrder::waitPast(200ms));
    QCOMPARE(polls.count(), 0);
}

void TestPollingTask::periodicKeepsItsRhythm()
{
    // Cycles that finish within the period leave the timer alone: the polls
    // keep pace with a plain timer of the same period started beside the
    // task. Both are late together on a loaded machine, so the count is
    // compared, not the time.
    PollingTask task(PollingTask::Mode::Periodic, 100ms);
    Owner owner(task, 2, 50ms);
    QTimer beat;
    beat.setInterval(100ms);
    int beats = 0;
    QList<int> beatsAtPoll;
    connect(&beat, &QTimer::timeout, [&beats] { ++beats; });
    connect(&task, &PollingTask::make_poll, [&] { beatsAtPoll << beats; });
    task.start();
    beat.start();
    QTRY_VERIFY(owner.polls.size() >= 13);
    task.stop();

    // 12 periods are 12 beats, give or take the order of the two timers;
    // restarting the timer on every completion would make 12 x 150 ms, 18.
    const int beatsBetween = beatsAtPoll.at(12) - beatsAtPoll.at(0);
    QVERIFY2(beatsBetween <= 14, qPrintable(QString::number(beatsBetween)));
    QVERIFY2(owner.sinceFirst(12) >= 1080, qPrintable(QString::number(owner.sinceFirst(12))));
}

void TestPollingTask::periodicHeldByOutstandingReads()
{
    // A read still outstanding at a tick skips that cycle and stops the
    // timer; the next cycle begins one period after the read completed and
    // the rhythm goes on from there.
    PollingTask task(PollingTask::Mode::Periodic, 100ms);
    Owner owner(task, 1, Owner::kByHand);
    task.start();
    QTRY_COMPARE(owner.polls.size(), 1);
    QTRY_VERIFY(!task.is_timer_active());
    QCOMPARE(owner.polls.size(), 1);
    QVERIFY(task.is_running());
    QCOMPARE(task.outstanding(), 1);

    owner.latency = 10ms;
    const qint64 completed = owner.clock.elapsed();
    owner.complete();
    QVERIFY(task.is_timer_active());
    QTRY_VERIFY(owner.polls.size() >= 3);
    task.stop();
    // Coarse timers may fire up to 5 % early, each period of a repeating
    // one again. The rhythm counts from the completion: a late cycle does
    // not push back the one after it.
    QVERIFY2(owner.polls.at(1) - completed >= 90, qPrintable(QString::number(owner.polls.at(1) - completed)));
    const qint64 next = owner.polls.at(2) - completed;
    QVERIFY2(next >= 2 * TimerOrder::before(100ms).count(), qPrintable(QString::number(next)));
}

void TestPollingTask::periodicStaysHeldUntilTheReadCompletes()
{
    PollingTask task(PollingTask::Mode::Periodic, 50ms);
    QSignalSpy polls(&task, &PollingTask::make_poll);
    task.start();
    QVERIFY(polls.wait(StateWait::limitMs()));
    task.increment(); // a read that does not complete for now

    QTRY_VERIFY(!task.is_timer_active());
    // start() restarts the timer, but its next tick finds the read and stops again.
    task.start();
    QVERIFY(task.is_timer_active());
    QTRY_VERIFY(!task.is_timer_active());
    QCOMPARE(polls.count(), 1);

    task.decrement();
    QVERIFY(task.is_timer_active());
    QVERIFY(polls.wait(StateWait::limitMs()));
    task.stop();
}

void TestPollingTask::stopWithReadsOutstanding()
{
    PollingTask task(PollingTask::Mode::Periodic, 50ms);
    Owner owner(task, 3, Owner::kByHand);
    task.start();
    QTRY_VERIFY(owner.polls.size() == 1);
    task.stop();
    QCOMPARE(task.outstanding(), 3);

    owner.complete();
    QCOMPARE(task.outstanding(), 0);
    QVERIFY(!task.is_timer_active());
    QVERIFY(TimerOrder::waitPast(200ms));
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
    QVERIFY(!task.is_running());
    task.stop();

    QTRY_VERIFY(owner.polls.size() >= 1);
    task.stop();
    // Started at about 2000 ms (a coarse timer, up to 5 % early), first poll
    // one period later.
    QVERIFY2(owner.polls.first() >= 1900, qPrintable(QString::number(owner.polls.first())));
}

void TestPollingTask::everyDelayedStartFires()
{
    PollingTask task(PollingTask::Mode::Periodic, 1000ms);
    task.start(100ms);
    // The test looks between the two starts with a timer of its own, armed
    // between them: timers fire in the order they are due, however late a
    // loaded machine runs them.
    bool looked = false;
    bool runningBetween = false;
    QTimer::singleShot(800ms, Qt::PreciseTimer, &task, [&] {
        looked = true;
        runningBetween = task.is_running();
        task.stop();
    });
    task.start(1500ms);
    QTRY_VERIFY(looked);
    QVERIFY(runningBetween);
    QVERIFY(!task.is_running());
    QTRY_VERIFY(task.is_running());
    QVERIFY(task.is_timer_active());
    task.stop();
}

void TestPollingTask::delayedStartDroppedWithTheTask()
{
    QPointer<PollingTask> task = new PollingTask(PollingTask::Mode::Periodic, 10ms);
    task->start(50ms);
    delete task;
    QVERIFY(TimerOrder::waitPast(50ms)); // a dangling start would touch freed memory here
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
    QTRY_VERIFY(owner.polls.size() >= 3);
    task.stop();

    for (int i = 1; i < owner.polls.size(); ++i) {
        const qint64 gap = owner.polls.at(i) - owner.polls.at(i - 1);
        QVERIFY2(gap >= 240, qPrintable(QString::number(gap)));
    }
}

void TestPollingTask::sleepCycleWithoutReadsEnds()
{
    PollingTask task(PollingTask::Mode::Sleep, 50ms);
    Owner owner(task, 1, 10ms);
    owner.cycleReads = [](int cycle) { return cycle < 3 ? 1 : 0; };
    task.start();
    QTRY_VERIFY(owner.polls.size() == 3);
    // A period after the third cycle: no fourth.
    QVERIFY(TimerOrder::waitPast(50ms));
    QCOMPARE(owner.polls.size(), 3);
    QVERIFY(task.is_running());
    QVERIFY(!task.is_timer_active());

    // Only a new start brings it back.
    task.start();
    QTRY_VERIFY(owner.polls.size() == 4);
    task.stop();
}

QTEST_GUILESS_MAIN(TestPollingTask)
#include "tst_pollingtask.moc"
