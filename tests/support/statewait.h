#pragma once

// How long a test waits for a state that must come: a page, a signal, a row,
// a line of a program, a connection; and for a program that must end on its
// own once its work is done. Every source of the tests' own code gets this
// header first (the build includes it, in the tests' precompiled header or
// on the command line), so that QTRY_VERIFY, QTRY_VERIFY2 and QTRY_COMPARE
// wait this long instead of QtTest's five seconds.
//
// A limit is how long a stalled machine may take, never a check. These hold,
// all set by the build for each test and three times longer in the
// sanitized build:
// - one wait for a state gives up after a fifth of the test's CTest limit
//   (BK_TEST_STATE_WAIT_MS), so that a state that never comes fails its
//   test function at the line that waits, and the functions after it run;
// - a program's work (a configure, a build, a tool, a child test program)
//   gets the rest of the test's own time: a slow machine makes the test
//   slower, and only a program that never ends fails it;
// - no wait goes on past the test's own time, which ends a tenth of CTest's
//   limit before CTest would (BK_TEST_TIME_MS, counted from the start of the
//   test program), so that even a run of slow waits fails at a line, with
//   time left for the program to clean up, and CTest's limit stays a last
//   resort.
// A wait that passes costs what it did: it ends as soon as its state is
// there. One that gives up says so at the waiting line, how long it waited
// and which limit ended it; a helper that waits takes its caller's file and
// line, so that this is the test's own line. BK_TEST_STATE_WAIT_MS=5000 on
// the command line makes a failing wait fail within five seconds.
//
// A wait meant to show that something does not happen is another thing: it
// waits for a timer of its own (timerorder.h), never for this limit.

#include <QByteArray>
#include <QDeadlineTimer>
#include <QProcess>
#include <QString>
#include <QtGlobal>
#include <QtTest/qsignalspy.h>
#include <QtTest/qtestcase.h>
// QTest::qWait from QtCore: QtTest's qtestsystem.h asks whether QtGui is
// there, which would keep the tests' precompiled header from every test
// that links QtGui.
#include <QtCore/qtestsupport_core.h>

#include <functional>

namespace StateWait {

// The limit of one wait that starts now, in milliseconds: a wait's own
// limit, or what is left of the test's time when that is less (0 once it is
// up). For a QSignalSpy::wait, a QProcess wait, a rig's wait.
int limitMs();

// The limit of a wait for a program's work that starts now, in
// milliseconds: what is left of the test's own time; in a test program run
// by hand, which has no time of its own, the own time of a test of the
// default limit (270 s, 810 s sanitized) from the wait's start.
int workLimitMs();

// How long a program the test asked to end (SIGTERM) is given for an
// orderly end before it is killed (BK_TEST_END_WAIT_MS): a sanitized build's
// leak check on a busy machine fits.
int endMs();

// Fails the running test function at `file`:`line` with `text`, where
// QVERIFY cannot (a clean-up, a destructor); outside a test function, says
// it on standard error.
void failInCleanUp(const QByteArray &text, const char *file, int line);

// The clock of one wait: runs out at limitMs() as it was when the wait began,
// or, made by forWork(), at workLimitMs().
class Clock
{
public:
    explicit Clock(const char *file = __builtin_FILE(), int line = __builtin_LINE());
    static Clock forWork(const char *file = __builtin_FILE(), int line = __builtin_LINE());

    bool goesOn() const { return !m_deadline.hasExpired(); }
    int remainingMs() const { return int(m_deadline.remainingTime()); }
    // Said once the wait has given up: as a warning, for the caller's check
    // to fail at the same line, or as the failure itself.
    void sayGaveUp(const QString &what = QString()) const;
    void failGaveUp(const QString &what = QString()) const;

private:
    enum class Limit { Wait, Work, TestTime };
    Clock(int limit, Limit why, const char *file, int line);
    QByteArray gaveUpText(const QString &what) const;

    QDeadlineTimer m_deadline;
    qint64 m_startedMs;
    Limit m_why;
    const char *m_file;
    int m_line;
};

// Runs the event loop until `done()` holds; false, said at the caller's
// line with `what()`, when the limit ran out first. QtTest's own wait does
// the polling, a second at a time, so that one that passes costs what it
// did.
template<typename Done>
bool until(Done done, const std::function<QString()> &what, const char *file = __builtin_FILE(),
           int line = __builtin_LINE())
{
    if (done())
        return true;
    Clock clock(file, line);
    do {
        if (QTest::qWaitFor(done, qBound(0, clock.remainingMs(), 1000)))
            return true;
    } while (clock.goesOn());
    if (done())
        return true;
    clock.sayGaveUp(what ? what() : QString());
    return false;
}

template<typename Done>
bool until(Done done, const char *file = __builtin_FILE(), int line = __builtin_LINE())
{
    return until(done, std::function<QString()>(), file, line);
}

// Waits until `spy` has caught `count` signals in all (QSignalSpy::wait
// says nothing when it runs out, and waits for one more than it has).
inline bool forSignals(const QSignalSpy &spy, int count = 1, const char *file = __builtin_FILE(),
                       int line = __builtin_LINE())
{
    return until([&] { return spy.count() >= count; },
                 [&] {
                     return QStringLiteral("%1 of %2 signals %3 caught")
                         .arg(spy.count())
                         .arg(count)
                         .arg(QString::fromLatin1(spy.signal()));
                 },
                 file, line);
}

// Waits for `process`, which must end on its own once its work is done (a
// tool, a configure, a build, a child test program), blocking
// (QProcess::waitForFinished), for the rest of the test's own time
// (workLimitMs()). One still running then is killed, said at the caller's
// line; false when it was. A program the test asked to end is given endMs()
// instead (ProgramRun::awaitEnd).
inline bool forEnd(QProcess &process, const char *file = __builtin_FILE(), int line = __builtin_LINE())
{
    if (process.state() == QProcess::NotRunning)
        return true;
    const Clock clock = Clock::forWork(file, line);
    if (process.waitForFinished(qMax(1, clock.remainingMs())) || process.state() == QProcess::NotRunning)
        return true;
    process.kill();
    process.waitForFinished(endMs());
    clock.sayGaveUp(process.program().section(QLatin1Char('/'), -1)
                    + QStringLiteral(" did not end on its own and was killed"));
    return false;
}

} // namespace StateWait

// QtTest's waits with the limits above: what is already queued is handled
// first, then the state is checked every 50 ms, as QtTest's do. Unlike
// QtTest's, a wait that runs out fails at once (QtTest's waits twice as
// long again to say how long would have done), saying how long it waited.
#define BK_STATE_WAIT_LOOP(expr)                                                                                   \
    if (!(expr))                                                                                                   \
        QTest::qWait(0);                                                                                           \
    if (!(expr)) {                                                                                                 \
        const StateWait::Clock bk_state_clock(__FILE__, __LINE__);                                                 \
        do                                                                                                         \
            QTest::qWait(qBound(0, bk_state_clock.remainingMs(), 50));                                             \
        while (!(expr) && bk_state_clock.goesOn());                                                                \
        if (!(expr))                                                                                               \
            bk_state_clock.sayGaveUp();                                                                            \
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
