#pragma once

#include <QDateTime>
#include <QHash>

#include <algorithm>
#include <functional>
#include <utility>

// Counts consecutive failed attempts per key and blocks a key for a while
// once the count reaches the limit. In memory only: a restart clears it.
//
// Blocks grow: each block that starts with no accepted attempt since the
// previous one lasts twice as long as that one (30 s, 60 s, 120 s ... with a
// 30 s base), up to an hour, so guessing a short PIN at an unattended
// terminal takes months rather than a day. An accepted attempt resets the
// growth; the counter itself restarts after every block, as before.
//
// An elapsed block is noticed lazily, by the next attempt or read.
template <typename Key>
class AttemptsLimiter
{
public:
    struct Entry
    {
        // Consecutive failures since the last success or the end of the last block.
        int attempts = 0;
        bool blocked = false;
        // UTC; null until the first block.
        QDateTime blockedUntil;
        // Blocks started since the last accepted attempt.
        int blocksInARow = 0;
    };

    using Count = std::function<int()>;
    using Clock = std::function<QDateTime()>;

    // The longest block that growth reaches (a longer base stays as it is).
    static constexpr int kMaxGrownBlockSeconds = 3600;

    // `maxTries` is asked at every failure and `blockSeconds` when a block
    // starts, so a changed setting takes effect at once. `clock` gives the
    // current UTC time (the system clock when empty).
    AttemptsLimiter(Count maxTries, Count blockSeconds, Clock clock = {})
        : m_maxTries(std::move(maxTries))
        , m_blockSeconds(std::move(blockSeconds))
    {
        setClock(std::move(clock));
    }

    void setClock(Clock clock)
    {
        m_clock = clock ? std::move(clock) : Clock([] { return QDateTime::currentDateTimeUtc(); });
    }

    QDateTime now() const { return m_clock(); }

    // The key's entry, created on first access. A block whose time is up
    // ends here, and the counter starts again from 0.
    Entry &entry(const Key &key)
    {
        Entry &current = m_entries[key];
        if (current.blocked && now() >= current.blockedUntil) {
            current.attempts = 0;
            current.blocked = false;
        }
        return current;
    }

    bool isBlocked(const Key &key) { return entry(key).blocked; }

    // Whole seconds until the key's block ends; 0 when not blocked.
    int remainingSeconds(const Key &key)
    {
        const Entry &current = entry(key);
        if (!current.blocked)
            return 0;
        return int(current.blockedUntil.toMSecsSinceEpoch() / 1000 - now().toMSecsSinceEpoch() / 1000);
    }

    // Counts a failure; true when it started a block.
    bool fail(const Key &key)
    {
        Entry &current = entry(key);
        ++current.attempts;
        if (current.attempts < m_maxTries())
            return false;
        current.blockedUntil = now().addSecs(grownBlockSeconds(m_blockSeconds(), current.blocksInARow));
        current.blocked = true;
        ++current.blocksInARow;
        return true;
    }

    // An accepted attempt: the counter and the growth start again.
    void succeed(const Key &key)
    {
        Entry &current = entry(key);
        current.attempts = 0;
        current.blocked = false;
        current.blocksInARow = 0;
    }

    // The length of the block that follows `blocksBefore` blocks without an
    // accepted attempt in between.
    static qint64 grownBlockSeconds(int baseSeconds, int blocksBefore)
    {
        const qint64 base = baseSeconds;
        const qint64 cap = std::max<qint64>(base, kMaxGrownBlockSeconds);
        qint64 length = base;
        for (int i = 0; i < blocksBefore && length > 0 && length < cap; ++i)
            length *= 2;
        return std::min(length, cap);
    }

private:
    Count m_maxTries;
    Count m_blockSeconds;
    Clock m_clock;
    QHash<Key, Entry> m_entries;
};
