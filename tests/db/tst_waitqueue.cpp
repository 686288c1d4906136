// The journal-id waiter queue on a running event loop: deadline order, first
// come first served on equal deadlines, callbacks never inside the call, a
// stopped timer once the queue is empty, late runs that lose no waiter, and
// waiters left at the application's end.

#include "db/models/syncjournal.h"
#include "db/models/syncjournal_waitqueue_p.h"

#include "tests/support/testdb.h"
#include "tests/support/timerorder.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <QtTest>

#include <climits>

using DB::SyncJournal;
namespace WaitQueue = DB::Internal::WaitQueue;
using std::chrono::milliseconds;

namespace {

// A clock the test moves by hand.
struct ManualClock
{
    WaitQueue::Clock::time_point at = WaitQueue::Clock::time_point(std::chrono::hours(1000));
    void install()
    {
        WaitQueue::setClock([this] { return at; });
    }
};

} // namespace

class TestWaitQueue : public QObject
{
    Q_OBJECT

private slots:
    void cleanup()
    {
        WaitQueue::setClock(nullptr);
        WaitQueue::clear();
    }

    void deadlineOrderNotQueueOrder()
    {
        ManualClock clock;
        clock.install();
        QStringList called;
        auto waiter = [&called](const QString &name) {
            return [&called, name](bool passed) { called << QString("%1:%2").arg(name).arg(passed); };
        };
        // Journal ids in the opposite order: they play no part.
        SyncJournal::wait_for_journal_id(1, milliseconds(1000), waiter("1000ms"));
        SyncJournal::wait_for_journal_id(9, milliseconds(50), waiter("50ms"));
        SyncJournal::wait_for_journal_id(5, milliseconds(100), waiter("tie a"));
        SyncJournal::wait_for_journal_id(2, milliseconds(100), waiter("tie b"));
        SyncJournal::wait_for_journal_id(7, milliseconds(100), waiter("tie c"));
        QCOMPARE(int(WaitQueue::size()), 5);
        clock.at += milliseconds(2000);
        QTRY_COMPARE(called.size(), 5);
        QCOMPARE(called, QStringList({"50ms:1", "tie a:1", "tie b:1", "tie c:1", "1000ms:1"}));
        QCOMPARE(int(WaitQueue::size()), 0);
        QVERIFY(!WaitQueue::timerActive());
    }

    void onlyWhatIsDueExpires()
    {
        ManualClock clock;
        clock.install();
        QStringList called;
        SyncJournal::wait_for_journal_id(1, milliseconds(50), [&](bool) { called << "50ms"; });
        SyncJournal::wait_for_journal_id(2, milliseconds(3600000), [&](bool) { called << "1h"; });
        clock.at += milliseconds(60);
        QTRY_COMPARE(called, QStringList{"50ms"});
        // Armed for the rest of the hour, by the clock the queue reads.
        QVERIFY(WaitQueue::timerActive());
        QCOMPARE(WaitQueue::timerInterval(), 3600000 - 60);
        QCOMPARE(int(WaitQueue::size()), 1);
        // Storing a journal id releases nobody.
        TestDatabase db;
        QVERIFY2(db.isValid(), qPrintable(db.error()));
        auto row = SyncJournal::create();
        row->setId(1);
        row->setLastJournalId(2);
        row->save();
        QVERIFY(TimerOrder::waitForQueued());
        QVERIFY(TimerOrder::waitPast(std::chrono::milliseconds(0)));
        QCOMPARE(called, QStringList{"50ms"});
        QCOMPARE(int(WaitQueue::size()), 1);
    }

    void neverInsideTheCall()
    {
        bool called = false;
        SyncJournal::wait_for_journal_id(1, milliseconds(0), [&](bool passed) { called = passed; });
        QVERIFY(!called);
        QVERIFY(WaitQueue::timerActive());
        QCOMPARE(WaitQueue::timerInterval(), 0);
        QTRY_VERIFY(called);
        QCOMPARE(int(WaitQueue::size()), 0);
        QVERIFY(!WaitQueue::timerActive());
        // A callback may queue the next waiter.
        int calls = 0;
        SyncJournal::wait_for_journal_id(1, milliseconds(-5), [&](bool) {
            ++calls;
            SyncJournal::wait_for_journal_id(2, milliseconds(0), [&](bool) { ++calls; });
        });
        QTRY_COMPARE(calls, 2);
        QVERIFY(!WaitQueue::timerActive());
    }

    void lateRunLosesNoWaiter()
    {
        // One waiter expires per run; with the loop late, the others are due
        // already when the timer is armed again.
        QStringList called;
        for (const char *name : {"a", "b", "c"})
            SyncJournal::wait_for_journal_id(1, milliseconds(0), [&called, name](bool) { called << name; });
        QThread::msleep(20);
        QTRY_COMPARE(called, QStringList({"a", "b", "c"}));
        QVERIFY(!WaitQueue::timerActive());
    }

    void farDeadlines()
    {
        bool called = false;
        SyncJournal::wait_for_journal_id(1, milliseconds::max(), [&](bool) { called = true; });
        SyncJournal::wait_for_journal_id(2, milliseconds(30LL * 24 * 3600 * 1000), [&](bool) { called = true; });
        QTRY_COMPARE(WaitQueue::timerInterval(), INT_MAX);
        QVERIFY(WaitQueue::timerActive());
        QVERIFY(!called);
        QCOMPARE(int(WaitQueue::size()), 2);
        // The most negative timeout is due at once.
        bool early = false;
        SyncJournal::wait_for_journal_id(3, milliseconds::min(), [&](bool) { early = true; });
        QTRY_VERIFY(early);
        QVERIFY(!called);
    }

    void leftAtTheEnd()
    {
        QProcess child;
        child.start(QStringLiteral(WAITQUEUECHILD_PATH), QStringList());
        QVERIFY(StateWait::forEnd(child));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        QCOMPARE(QString::fromUtf8(child.readAllStandardOutput()), QString("left the loop\n"));
        QCOMPARE(QString::fromUtf8(child.readAllStandardError()), QString());
    }
};

QTEST_GUILESS_MAIN(TestWaitQueue)
#include "tst_waitqueue.moc"
