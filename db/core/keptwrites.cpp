/*
 * Keeps row writes that another connection's lock refused and writes them later, in the order they
 * were asked for. run() writes at once when nothing is kept. Otherwise, or on such a lock, keep()
 * queues the write in m_kept and arms the single-shot timer. The timer calls retry(), and
 * writePass() writes up to kPassRows entries in one transaction, using attempt() to sort each try
 * into written, dropped or locked. The counters add up across passes until the queue empties, when
 * one line reports them and they reset.
 */
#include "db/core/keptwrites.h"

#include "db/core/connection.h"
#include "db/core/entity.h"
#include "db/core/errors.h"
#include "db/core/transaction.h"

#include <QDebug>

#include <exception>
#include <utility>

namespace DB {

KeptWrites::KeptWrites()
{
    m_timer.setSingleShot(true);
    // The timer is the connection's context, so the connection ends with this member and the
    // lambda cannot outlive this.
    QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { retry(); });
}

KeptWrites::~KeptWrites()
{
    // Destruction is the last chance to write the queue, waiting up to m_finalWaitMs.
    if (!m_kept.empty())
        finish();
}

bool KeptWrites::run(const char *what, Write write)
{
    // Inside a transaction the write is part of a larger whole, which a
    // rollback may take back: kept, it would be written all the same. It
    // runs now, ahead of kept rows if there are any.
    if (transactionStackDepth() > 0) {
        write();
        return true;
    }
    // The time is taken now, not when a retry writes the row, so a kept row carries the moment it
    // was asked for.
    Entry entry{what, std::move(write), Internal::Entity::now()};
    // Once anything is kept, new writes queue behind it even if the lock is already gone, so that
    // order holds.
    if (!m_kept.empty()) {
        keep(std::move(entry));
        return false;
    }
    try {
        entry.write();
        return true;
    } catch (const std::exception &error) {
        // Only a lock held by another connection leads to keeping; any other error reaches the
        // caller as if there were no queue.
        if (!isLockedByAnother(error))
            throw;
        qCritical().noquote() << "[DB::KeptWrites] the database is locked by another connection: the rows to write,"
                              << "from this" << what << "row on, are kept in memory until the lock is gone";
    }
    keep(std::move(entry));
    return false;
}

void KeptWrites::keep(Entry entry)
{
    // Past the bound the entry is discarded, and only the first loss is logged. For example, with
    // 10000 kept, three more writes give one line and m_lostCount 3.
    if (m_kept.size() >= kMaxKept) {
        // Said once while the lock lasts; the end line counts them.
        if (m_lostCount++ == 0)
            qCritical().noquote() << "[DB::KeptWrites]" << m_kept.size() << "rows are kept already: from this"
                                  << entry.what
                                  << "row on, rows are lost while there is no room; the line at the lock's end "
                                     "counts them";
        return;
    }
    ++m_keptCount;
    m_kept.push_back(std::move(entry));
    // During a pass the timer is left alone, since writePass() arms it at its end.
    if (!m_timer.isActive() && !m_retrying)
        m_timer.start(m_retryIntervalMs);
}

KeptWrites::Outcome KeptWrites::attempt(Entry &entry)
{
    try {
        const Internal::Entity::ClockAt clock(entry.at);
        entry.write();
        return Outcome::Written;
    } catch (const std::exception &error) {
        // On a lock the caller puts the entry back; any other failure drops only this row.
        if (isLockedByAnother(error))
            return Outcome::Locked;
        qCritical().noquote() << "[DB::KeptWrites] a kept" << entry.what << "row cannot be written and is dropped:"
                              << error.what();
        return Outcome::Dropped;
    } catch (...) {
        qCritical().noquote() << "[DB::KeptWrites] a kept" << entry.what << "row cannot be written and is dropped";
        return Outcome::Dropped;
    }
}

void KeptWrites::retry()
{
    // While the lock lasts, a try costs the screens nothing.
    writePass(0);
}

bool KeptWrites::writePass(int firstWaitMs)
{
    // Not inside a transaction (a nested event loop under one), nor twice.
    if (m_retrying || transactionStackDepth() > 0) {
        if (!m_kept.empty())
            m_timer.start(m_retryIntervalMs);
        return false;
    }
    m_retrying = true;
    // Both settings are undone after the try block, on every path.
    Internal::g_connection.quietAboutLocks = true;
    Internal::set_busy_timeout(firstWaitMs);
    // Written in this pass: back into line should its commit fail.
    std::deque<Entry> written;
    std::size_t dropped = 0;
    bool stopped = false;
    try {
        Transaction pass("kept_writes");
        // written.size() + dropped counts the rows taken from the queue, so one pass handles at
        // most 50. The timer at 0 then lets the event loop run before the next pass.
        while (!m_kept.empty() && written.size() + dropped < kPassRows) {
            Entry entry = std::move(m_kept.front());
            m_kept.pop_front();
            const Outcome outcome = attempt(entry);
            // The lock is this connection's now.
            if (outcome == Outcome::Written && written.empty())
                Internal::apply_busy_wait();
            // A lost connection fails every write after it: not theirs to drop.
            if (outcome == Outcome::Locked || pass.context().connectionLost) {
                // The entry goes back to the front, so the order holds; rows written earlier in
                // this pass are still committed.
                m_kept.push_front(std::move(entry));
                stopped = true;
                break;
            }
            if (outcome == Outcome::Written)
                written.push_back(std::move(entry));
            else
                ++dropped;
        }
        pass.commit();
    } catch (const std::exception &error) {
        if (!isLockedByAnother(error))
            qCritical().noquote() << "[DB::KeptWrites] writing kept rows failed, tried again later:" << error.what();
        // A failed commit takes back the pass's writes. Pushing them from the back restores their
        // original order ahead of the rest; dropped rows stay dropped.
        while (!written.empty()) {
            m_kept.push_front(std::move(written.back()));
            written.pop_back();
        }
        stopped = true;
    }
    Internal::apply_busy_wait();
    Internal::g_connection.quietAboutLocks = false;
    m_retrying = false;
    m_writtenCount += written.size();
    m_droppedCount += dropped;

    if (!m_kept.empty()) {
        // A full pass goes on at once, while a stopped one waits the interval. Returning false
        // ends finish()'s loop.
        m_timer.start(stopped ? m_retryIntervalMs : 0);
        return !stopped;
    }
    m_timer.stop();
    QString line = QStringLiteral("[DB::KeptWrites] the database lock is gone: wrote %1 of the %2 rows kept while it lasted")
                       .arg(m_writtenCount)
                       .arg(m_keptCount);
    if (m_droppedCount)
        line += QStringLiteral(" (%1 dropped)").arg(m_droppedCount);
    qCritical().noquote() << line + lostText();
    // The next lock starts its counts from zero.
    m_keptCount = m_writtenCount = m_droppedCount = m_lostCount = 0;
    return true;
}

QString KeptWrites::lostText() const
{
    if (!m_lostCount)
        return QString();
    if (m_lostCount == 1)
        return QStringLiteral("; 1 more was lost for want of room");
    return QStringLiteral("; %1 more were lost for want of room").arg(m_lostCount);
}

void KeptWrites::finish(int waitMs)
{
    if (m_kept.empty())
        return;
    // A longer wait than on the event loop: nothing is shown any more.
    const int busyTimeout = Internal::g_connection.busyTimeoutMs;
    // The connection's wait becomes waitMs for these passes and is restored afterwards.
    Internal::g_connection.busyTimeoutMs = waitMs;
    while (!m_kept.empty() && writePass(waitMs)) {
    }
    Internal::g_connection.busyTimeoutMs = busyTimeout;
    Internal::apply_busy_wait();
    m_timer.stop();
    if (m_kept.empty())
        return;
    const QString lost = m_kept.size() == 1 ? QStringLiteral("1 kept row is lost")
                                            : QStringLiteral("%1 kept rows are lost").arg(m_kept.size());
    qCritical().noquote() << "[DB::KeptWrites] the database is still locked by another connection:"
                          << lost + lostText();
    // Rows still locked out are given up, and the counts reset.
    m_kept.clear();
    m_keptCount = m_writtenCount = m_droppedCount = m_lostCount = 0;
}

} // namespace DB
