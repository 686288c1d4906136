// The journal-id waiter queue: waiters ordered by deadline (equal deadlines
// in the order queued) and by journal id, expired one per run of a single-shot
// timer, their callbacks posted to a later turn of the event loop.

#include "db/models/syncjournal.h"
#include "db/models/syncjournal_waitqueue_p.h"

#include <QCoreApplication>
#include <QDebug>
#include <QTimer>

#include <climits>
#include <limits>
#include <list>
#include <map>
#include <memory>
#include <utility>

namespace DB {

namespace {

using Clock = Internal::WaitQueue::Clock;
using TimePoint = Clock::time_point;

struct waitQueueEntry;
using DeadlineIndex = std::multimap<TimePoint, waitQueueEntry *>;
using JournalIdIndex = std::multimap<long long, waitQueueEntry *>;

struct waitQueueEntry
{
    std::function<void(bool)> callback;
    long long journalId = 0;
    TimePoint deadline;
    DeadlineIndex::iterator deadlineNode;
    JournalIdIndex::iterator journalIdNode;
    std::list<std::unique_ptr<waitQueueEntry>>::iterator entryNode;
};

// `entries` owns the records in the order queued; the two indexes hold them
// by deadline and by journal id. A multimap inserts an equal key after those
// already there, which keeps equal deadlines first come, first served.
// The timer is made on first use, once an application exists, and deleted
// while the application goes away (it needs the event dispatcher to stop).
struct WaitQueue
{
    std::list<std::unique_ptr<waitQueueEntry>> entries;
    DeadlineIndex byDeadline;
    JournalIdIndex byJournalId;
    QTimer *timer = nullptr;
    std::function<TimePoint()> clock;
};

WaitQueue waitQueue;

TimePoint now()
{
    return waitQueue.clock ? waitQueue.clock() : Clock::now();
}

// now + timeout, held at the clock's range instead of overflowing.
TimePoint deadlineAfter(TimePoint start, std::chrono::milliseconds timeout)
{
    using D = Clock::duration;
    const auto widest = std::chrono::duration_cast<std::chrono::milliseconds>(D::max());
    if (timeout >= widest)
        return TimePoint::max();
    if (timeout <= -widest)
        return TimePoint::min();
    const D step = std::chrono::duration_cast<D>(timeout);
    const D since = start.time_since_epoch();
    if (step > D::zero() && since > D::max() - step)
        return TimePoint::max();
    if (step < D::zero() && since < D::min() - step)
        return TimePoint::min();
    return start + step;
}

// Whole milliseconds from `from` to `to`, truncated, within [0, INT_MAX]: a
// deadline already passed runs the handler again on the next turn, a far one
// re-arms the timer when it fires.
int intervalUntil(TimePoint to, TimePoint from)
{
    if (to <= from)
        return 0;
    using D = Clock::duration;
    const D::rep a = to.time_since_epoch().count();
    const D::rep b = from.time_since_epoch().count();
    if (b < 0 && a > std::numeric_limits<D::rep>::max() + b)
        return INT_MAX;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(D(a - b)).count();
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

void waitQueueDestroyEntries()
{
    waitQueue.byJournalId.clear();
    waitQueue.byDeadline.clear();
    waitQueue.entries.clear();
}

// Run while the application object goes away: the waiters left are dropped
// without their callbacks, and the next use after another application
// starts makes a new timer.
void waitQueueDestroy()
{
    delete waitQueue.timer;
    waitQueue.timer = nullptr;
    waitQueueDestroyEntries();
}

void waitQueueNotify(const std::function<void(bool)> &callback)
{
    callback(true);
}

void waitQueueTimeout()
{
    if (!waitQueue.byDeadline.empty()) {
        waitQueueEntry *first = waitQueue.byDeadline.begin()->second;
        if (now() >= first->deadline) {
            waitQueue.byDeadline.erase(first->deadlineNode);
            waitQueue.byJournalId.erase(first->journalIdNode);
            std::function<void(bool)> callback = std::move(first->callback);
            waitQueue.entries.erase(first->entryNode);
            QTimer::singleShot(0, [callback = std::move(callback)]() { waitQueueNotify(callback); });
        }
    }
    if (!waitQueue.timer)
        return;
    if (waitQueue.byDeadline.empty()) {
        waitQueue.timer->stop();
        return;
    }
    waitQueue.timer->start(intervalUntil(waitQueue.byDeadline.begin()->first, now()));
}

QTimer *waitQueueTimer()
{
    if (!waitQueue.timer && QCoreApplication::instance()) {
        waitQueue.timer = new QTimer;
        waitQueue.timer->setSingleShot(true);
        QObject::connect(waitQueue.timer, &QTimer::timeout, waitQueueTimeout);
        qAddPostRoutine(waitQueueDestroy);
    }
    return waitQueue.timer;
}

} // namespace

void SyncJournal::wait_for_journal_id(long long journalId, std::chrono::milliseconds timeout,
                                      std::function<void(bool)> callback)
{
    auto entry = std::make_unique<waitQueueEntry>();
    entry->callback = std::move(callback);
    entry->journalId = journalId;
    entry->deadline = deadlineAfter(now(), timeout);
    waitQueueEntry *record = entry.get();
    waitQueue.entries.push_back(std::move(entry));
    record->entryNode = std::prev(waitQueue.entries.end());
    record->deadlineNode = waitQueue.byDeadline.insert({record->deadline, record});
    record->journalIdNode = waitQueue.byJournalId.insert({record->journalId, record});
    QTimer *timer = waitQueueTimer();
    if (!timer) {
        // Without an application there is no event loop to run the timer on.
        qCritical() << "[DB::SyncJournal::wait_for_journal_id] No application object: the waiter for journal id"
                    << journalId << "stays queued until a call made with one starts the timer";
        return;
    }
    timer->start(0);
}

namespace Internal {
namespace WaitQueue {

std::size_t size()
{
    return waitQueue.entries.size();
}

bool timerActive()
{
    return waitQueue.timer && waitQueue.timer->isActive();
}

int timerInterval()
{
    return waitQueue.timer ? waitQueue.timer->interval() : -1;
}

void setClock(std::function<Clock::time_point()> clock)
{
    waitQueue.clock = std::move(clock);
}

void clear()
{
    if (waitQueue.timer)
        waitQueue.timer->stop();
    waitQueueDestroyEntries();
}

} // namespace WaitQueue
} // namespace Internal

} // namespace DB
