#pragma once

// The journal-id waiter queue behind DB::SyncJournal::wait_for_journal_id, as
// its tests see it. Not for the program's own use.

#include <chrono>
#include <cstddef>
#include <functional>

namespace DB {
namespace Internal {
namespace WaitQueue {

using Clock = std::chrono::steady_clock;

// Waiters queued and not yet expired.
std::size_t size();
// Whether the queue's timer exists and runs, and its interval in ms (-1
// without a timer).
bool timerActive();
int timerInterval();
// The clock deadlines are taken from and compared with; an empty function
// restores the steady clock.
void setClock(std::function<Clock::time_point()> now);
// Drops every waiter without calling it, as at the application's end.
void clear();

} // namespace WaitQueue
} // namespace Internal
} // namespace DB
