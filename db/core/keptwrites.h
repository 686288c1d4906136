#pragma once

#include <QDateTime>
#include <QTimer>

#include <cstddef>
#include <deque>
#include <functional>

namespace DB {

// Writes of rows that record what happened (a door's access log, its events;
// DB::KeptRows lists them all) that another connection's lock on the
// database kept from being written.
// Such a write fails after the connection's brief wait instead of holding the
// screens, and is kept in memory, in order, with the time it was asked for;
// a timer tries the kept writes again, oldest first, and writes them, with
// that time, once the lock is gone: kPassRows at a time in one commit (one
// disk sync), the event loop running between passes. Later writes queue
// behind kept ones, so the rows reach the database in the order they
// happened. One line says that rows are being kept, one how many were
// written once the lock went.
class KeptWrites
{
public:
    // One row's write, in a transaction of its own.
    using Write = std::function<void()>;

    static constexpr int kRetryIntervalMs = 1000;
    // Rows written in one commit, before the event loop runs again.
    static constexpr std::size_t kPassRows = 50;
    // A bound on memory for a lock that is never released.
    static constexpr std::size_t kMaxKept = 10000;
    // How long the last attempt, as the database closes, waits for the lock,
    // unless setFinalWait() says otherwise.
    static constexpr int kFinalWaitMs = 5000;

    KeptWrites();
    // Makes the last attempt (finish()) if rows are still kept.
    ~KeptWrites();
    KeptWrites(const KeptWrites &) = delete;
    KeptWrites &operator=(const KeptWrites &) = delete;

    // Runs `write` now, unless earlier writes are kept: then, or when the
    // database turns out to be locked by another connection, keeps it.
    // True when it was written now. Any other failure is thrown as it comes.
    // Inside an open transaction it always runs now, and any failure is
    // thrown: its work is the transaction's, which a rollback takes back.
    // Past kMaxKept kept rows a write is lost: one line says so when that
    // starts, the line at the lock's end counts them. `what` names the row
    // for the log; a literal.
    bool run(const char *what, Write write);

    std::size_t size() const { return m_kept.size(); }

    void setRetryInterval(int ms) { m_retryIntervalMs = ms; }
    int retryInterval() const { return m_retryIntervalMs; }
    void setFinalWait(int ms) { m_finalWaitMs = ms; }
    int finalWait() const { return m_finalWaitMs; }

    // Writes the kept rows, oldest first, a pass at a time, until one finds
    // the database still locked; the timer tries again later. A kept row
    // that fails otherwise is logged and dropped, as it would have been at
    // once.
    void retry();
    // The last attempt: waits up to `waitMs` (finish(): finalWait()) for
    // the lock, then says how many kept rows are lost.
    void finish() { finish(m_finalWaitMs); }
    void finish(int waitMs);

private:
    struct Entry
    {
        const char *what;
        Write write;
        QDateTime at;
    };
    enum class Outcome { Written, Dropped, Locked };

    Outcome attempt(Entry &entry);
    void keep(Entry entry);
    // Writes one pass of kept rows in order and arms the timer for the next
    // (at once while rows are left, after the interval while the lock
    // lasts); the first try waits `firstWaitMs` for the lock. False when the
    // pass wrote nothing for the lock or a failed commit.
    bool writePass(int firstWaitMs);
    // The end lines' count of the rows lost past kMaxKept; empty for none.
    QString lostText() const;

    std::deque<Entry> m_kept;
    QTimer m_timer;
    int m_retryIntervalMs = kRetryIntervalMs;
    int m_finalWaitMs = kFinalWaitMs;
    bool m_retrying = false;
    // Since the lock was first met: rows kept, written later and dropped.
    std::size_t m_keptCount = 0;
    std::size_t m_writtenCount = 0;
    std::size_t m_droppedCount = 0;
    // Not kept for want of room.
    std::size_t m_lostCount = 0;
};

} // namespace DB
