#include "tests/support/statewait.h"

#include <QByteArray>
#include <QElapsedTimer>

#include <cstdio>

namespace StateWait {
namespace {

int fromEnvironment(const char *name, int fallback)
{
    bool ok = false;
    const int set = qEnvironmentVariableIntValue(name, &ok);
    return ok && set > 0 ? set : fallback;
}

// A wait's own limit.
int waitLimitMs()
{
    static const int limit = fromEnvironment("BK_TEST_STATE_WAIT_MS", BK_TEST_STATE_WAIT_DEFAULT_MS);
    return limit;
}

// CTest's limit of the test, as the build gives it; 0 for none (a test
// program run by hand).
int testTimeMs()
{
    static const int time = fromEnvironment("BK_TEST_TIME_MS", 0);
    return time;
}

// The own time of a test of the default limit, in ms: a program's work in a
// test program run by hand.
int defaultTestTimeEndMs()
{
    return BK_TEST_TIME_DEFAULT_MS - BK_TEST_TIME_DEFAULT_MS / 10;
}

// Counts from the start of the test program (its static objects are made
// before main), as CTest's limit does.
const QElapsedTimer programClock = [] {
    QElapsedTimer clock;
    clock.start();
    return clock;
}();

// The test's own time, in ms from the program's start: a tenth of CTest's
// limit before it, for the failure to be written and the program to end.
qint64 testTimeEndMs()
{
    return testTimeMs() - testTimeMs() / 10;
}

QByteArray seconds(qint64 ms)
{
    return QByteArray::number(double(ms) / 1000);
}

// In the test's log at `file`:`line`, as a failure of the running test
// function or a warning; outside a test function (a helper's thread, a
// program's end), on standard error.
void say(bool fails, const QByteArray &text, const char *file, int line)
{
    if (!QTest::currentTestFunction())
        std::fprintf(stderr, "%s at %s:%d\n", text.constData(), file, line);
    else if (fails)
        QTest::qFail(text.constData(), file, line);
    else
        QTest::qWarn(text.constData(), file, line);
}

} // namespace

int limitMs()
{
    if (testTimeMs() <= 0)
        return waitLimitMs();
    const qint64 left = testTimeEndMs() - programClock.elapsed();
    return int(qBound<qint64>(0, left, waitLimitMs()));
}

int workLimitMs()
{
    if (testTimeMs() <= 0)
        return defaultTestTimeEndMs();
    return int(qMax<qint64>(0, testTimeEndMs() - programClock.elapsed()));
}

int endMs()
{
    static const int limit = fromEnvironment("BK_TEST_END_WAIT_MS", BK_TEST_END_WAIT_DEFAULT_MS);
    return limit;
}

void failInCleanUp(const QByteArray &text, const char *file, int line)
{
    say(true, text, file, line);
}

Clock::Clock(const char *file, int line)
    : Clock(limitMs(), Limit::Wait, file, line)
{
}

Clock Clock::forWork(const char *file, int line)
{
    return Clock(workLimitMs(), testTimeMs() > 0 ? Limit::TestTime : Limit::Work, file, line);
}

Clock::Clock(int limit, Limit why, const char *file, int line)
    : m_deadline(limit, Qt::PreciseTimer)
    , m_startedMs(programClock.elapsed())
    // A wait for a state whose limit is less than its own ends with the test's time.
    , m_why(why == Limit::Wait && limit < waitLimitMs() ? Limit::TestTime : why)
    , m_file(file)
    , m_line(line)
{
}

// How long the wait waited, which limit ended it and `what` (may be empty:
// what it waited for, or what was there instead).
QByteArray Clock::gaveUpText(const QString &what) const
{
    const qint64 waitedMs = programClock.elapsed() - m_startedMs;
    QByteArray text = "gave up waiting after " + QByteArray::number(double(waitedMs) / 1000, 'f', 1) + " s: ";
    switch (m_why) {
    case Limit::Wait:
        text += "the limit of a wait (" + seconds(waitLimitMs()) + " s)";
        break;
    case Limit::Work:
        text += "the limit of a program's work (" + seconds(defaultTestTimeEndMs()) + " s)";
        break;
    case Limit::TestTime:
        text += "the test's time is up (" + seconds(testTimeEndMs()) + " s from its start, CTest's limit is "
                + seconds(testTimeMs()) + " s)";
        break;
    }
    if (!what.isEmpty())
        text += "; " + what.toUtf8();
    return text;
}

void Clock::sayGaveUp(const QString &what) const
{
    say(false, gaveUpText(what), m_file, m_line);
}

void Clock::failGaveUp(const QString &what) const
{
    say(true, gaveUpText(what), m_file, m_line);
}

} // namespace StateWait
