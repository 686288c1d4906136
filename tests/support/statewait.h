#pragma once

// How long a test waits for a state that must come: a page, a signal, a row,
// a line of a program, a connection. Every source of the tests' own code
// gets this header first (the build includes it, in the tests' precompiled
// header or on the command line), so that QTRY_VERIFY, QTRY_VERIFY2 and
// QTRY_COMPARE wait this long instead of QtTest's five seconds.
//
// The limit is the test's own CTest limit (BK_TEST_STATE_WAIT_MS, which the
// build sets for each test; three times longer in the sanitized build): a
// limit is how long a stalled machine may take, never a check, so only
// CTest's limit ends a slow test. A wait that passes costs what it did: it
// ends as soon as its state is there. A wait that has gone on for a minute
// says once, on standard error, where it is, so that a test CTest ends
// names the wait it was in. BK_TEST_STATE_WAIT_MS=5000 on the command line
// makes a failing wait fail fast, with its line.
//
// A wait meant to show that something does not happen is another thing: it
// waits for a timer of its own (timerorder.h), never for this limit.

#include <QDeadlineTimer>
#include <QtGlobal>
#include <QtTest/qtestcase.h>
// QTest::qWait from QtCore: QtTest's qtestsystem.h asks whether QtGui is
// there, which would keep the tests' precompiled header from every test
// that links QtGui.
#include <QtCore/qtestsupport_core.h>

#include <cstdio>

namespace StateWait {

// The limit, in milliseconds (bk_testsupport).
int limitMs();

// The clock of one wait: runs out at the limit, and says where it waits
// once it has waited a minute.
class Clock
{
public:
    explicit Clock(const char *file = __builtin_FILE(), int line = __builtin_LINE())
        : m_deadline(limitMs(), Qt::PreciseTimer)
        , m_file(file)
        , m_line(line)
    {
    }

    bool goesOn()
    {
        if (m_deadline.hasExpired())
            return false;
        if (!m_said && limitMs() - m_deadline.remainingTime() >= kSayAfterMs) {
            m_said = true;
            std::fprintf(stderr, "still waiting at %s:%d after %d s (the limit is %d s)\n", m_file, m_line,
                         kSayAfterMs / 1000, limitMs() / 1000);
        }
        return true;
    }

private:
    static constexpr int kSayAfterMs = 60000;
    QDeadlineTimer m_deadline;
    const char *m_file;
    int m_line;
    bool m_said = false;
};

// Runs the event loop until `done()` holds; false when the limit ran out
// first. The caller's line is the one said. QtTest's own wait does the
// polling, a second at a time, so that one that passes costs what it did.
template<typename Done>
bool until(Done done, const char *file = __builtin_FILE(), int line = __builtin_LINE())
{
    if (done())
        return true;
    Clock clock(file, line);
    do {
        if (QTest::qWaitFor(done, 1000))
            return true;
    } while (clock.goesOn());
    return done();
}

} // namespace StateWait

// QtTest's waits with the limit above: what is already queued is handled
// first, then the state is checked every 50 ms, as QtTest's do.
// Unlike QtTest's, a wait that runs out fails at once (QtTest's waits twice
// as long again to say how long would have done).
#define BK_STATE_WAIT_LOOP(expr)                                                                                   \
    if (!(expr))                                                                                                   \
        QTest::qWait(0);                                                                                           \
    if (!(expr)) {                                                                                                 \
        StateWait::Clock bk_state_clock(__FILE__, __LINE__);                                                       \
        do                                                                                                         \
            QTest::qWait(50);                                                                                      \
        while (!(expr) && bk_state_clock.goesOn());                                                                \
    }

#undef QTRY_VERIFY
#define QTRY_VERIFY(expr)                                                                                          \
    do {                                                                                                           \
        BK_STATE_WAIT_LOOP(expr)                                                                                   \
        QVERIFY(expr);                                                                                             \
    } while (false)

#undef QTRY_VERIFY2
#define QTRY_VERIFY2(expr, messageExpression)                                                                      \
    do {                                                                                                           \
        BK_STATE_WAIT_LOOP(expr)                                                                                   \
        QVERIFY2(expr, messageExpression);                                                                         \
    } while (false)

#undef QTRY_COMPARE
#define QTRY_COMPARE(expr, expected)                                                                               \
    do {                                                                                                           \
        BK_STATE_WAIT_LOOP(((expr) == (expected)))                                                                 \
        QCOMPARE((expr), expected);                                                                                \
    } while (false)
