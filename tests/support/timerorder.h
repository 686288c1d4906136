#pragma once

// Waits that hold on a loaded machine. Timers fire in the order they are
// due, however late the machine runs them: a timer of the test's own, armed
// after one of the code's and due no earlier, fires after it. So a test that
// must show what has (or has not) happened once a delay of the code's has
// run out waits for such a timer, instead of measuring wall-clock time or
// sleeping: QTest::qWait may end before a timer running late has fired, and
// a wall-clock bound breaks when the machine is busy.

#include <QObject>
#include <QTimer>
#include <QtTest>

#include <chrono>
#include <functional>

namespace TimerOrder {

// The delay of a timer of the test's own that is due after every timer
// armed before it with `delay`: a coarse timer (QTimer's default) may be
// due up to 5 % late.
inline std::chrono::milliseconds after(std::chrono::milliseconds delay)
{
    return delay + delay / 20 + std::chrono::milliseconds(1);
}

// Runs `step` (while `context` lives) once every timer armed so far with
// `delay` or less has fired.
inline void at(std::chrono::milliseconds delay, QObject *context, std::function<void()> step)
{
    QTimer::singleShot(after(delay), Qt::PreciseTimer, context, std::move(step));
}

// Waits until every timer armed so far with `delay` or less has fired;
// false when that takes longer than `timeoutMs` (a stalled loop).
inline bool waitPast(std::chrono::milliseconds delay, int timeoutMs = 60000)
{
    QObject context;
    bool fired = false;
    at(delay, &context, [&fired] { fired = true; });
    return QTest::qWaitFor([&fired] { return fired; }, timeoutMs);
}

// Waits until every call queued so far for a later turn of the event loop
// (a queued connection, a zero-delay single shot) has run: queued calls run
// in the order they were queued.
inline bool waitForQueued(int timeoutMs = 60000)
{
    QObject context;
    bool ran = false;
    QMetaObject::invokeMethod(&context, [&ran] { ran = true; }, Qt::QueuedConnection);
    return QTest::qWaitFor([&ran] { return ran; }, timeoutMs);
}

} // namespace TimerOrder
