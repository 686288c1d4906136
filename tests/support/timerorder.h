#pragma once

// Waits that hold on a loaded machine. The timers of one thread fire in the
// order they are due, however late the machine runs them: a timer of the
// test's own, armed after one of the code's and due later, fires after it,
// even when a stall has made both overdue; one armed before the code's and
// due earlier fires before it. So a test that must show what has
// (or has not) happened once a delay of the code's has run out waits for
// such a timer, instead of measuring wall-clock time or sleeping:
// QTest::qWait may end before a timer running late has fired, and a
// wall-clock bound breaks when the machine is busy.
//
// What this covers, and what it does not:
// - Timers of the thread the test waits in, armed before the test's own.
//   A timer that a firing timer arms, or a call it queues, may come after
//   the test's step: wait for those in a further step (waitForQueued for a
//   queued call).
// - Precise timers, and coarse ones (QTimer's default) of less than 20 s.
//   A very coarse timer, which is what a coarse one of 20 s or more
//   becomes, is due up to a second off and is not covered.
// - A QML Timer counts on the animation clock, whose count may have begun
//   up to 50 ms before the Timer started: it may end that much early
//   whatever its interval, which before() covers from 1 s on. It is not
//   among the thread's timers, so no timer of the test's fires in order
//   with it.
// - Timers of another thread are not covered at all.

#include "tests/support/statewait.h"

#include <QObject>
#include <QTimer>
#include <QtTest>

#include <chrono>
#include <functional>

namespace TimerOrder {

// The delay of a timer of the test's own that is due after every timer
// armed before it with `delay` or less: a coarse timer may be due up to 5 %
// late (or early).
inline std::chrono::milliseconds after(std::chrono::milliseconds delay)
{
    return delay + delay / 20 + std::chrono::milliseconds(1);
}

// The delay of a timer of the test's own that is due before every timer
// armed with `delay` no sooner than it: a coarse timer may also be due up to
// 5 % early, and its due time is cut to the millisecond. It is also the
// least that a QElapsedTimer started before such a timer was armed reads
// once it has fired (its milliseconds are cut too); n times it after n
// of them one after the other, each armed no sooner than the one before
// was due (a repeating timer's periods are). A clock started after the
// timer was armed is owed nothing.
inline std::chrono::milliseconds before(std::chrono::milliseconds delay)
{
    return delay - delay / 20 - std::chrono::milliseconds(2);
}

// Runs `step` (while `context` lives) once every timer armed so far with
// `delay` or less has fired (within the limits above).
inline void at(std::chrono::milliseconds delay, QObject *context, std::function<void()> step)
{
    QTimer::singleShot(after(delay), Qt::PreciseTimer, context, std::move(step));
}

// Waits until every timer armed so far with `delay` or less has fired;
// false when that takes longer than the limit of a wait for a state.
inline bool waitPast(std::chrono::milliseconds delay, const char *file = __builtin_FILE(), int line = __builtin_LINE())
{
    QObject context;
    bool fired = false;
    at(delay, &context, [&fired] { fired = true; });
    return StateWait::until([&fired] { return fired; }, file, line);
}

// Waits until every call queued so far for a later turn of this thread's
// event loop (a queued connection, a zero-delay single shot) has run:
// queued calls run in the order they were queued.
inline bool waitForQueued(const char *file = __builtin_FILE(), int line = __builtin_LINE())
{
    QObject context;
    bool ran = false;
    QMetaObject::invokeMethod(&context, [&ran] { ran = true; }, Qt::QueuedConnection);
    return StateWait::until([&ran] { return ran; }, file, line);
}

} // namespace TimerOrder
