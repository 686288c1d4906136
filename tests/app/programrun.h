#pragma once

// The built program run as a process, as a user runs it: to its end, or until
// it has logged a line and is then stopped; and the sample database it runs
// on under the run command.

#include "tests/support/statewait.h"
#include "tests/support/testpaths.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>

namespace ProgramRun {

struct Run
{
    bool finished = false; // ended on its own (else it was stopped)
    // It did not end in time, asked to or on its own, and was killed: the
    // caller fails on it (kKilledMessage), or a program that hangs at its end
    // would pass.
    bool killed = false;
    QProcess::ExitStatus status = QProcess::CrashExit;
    int code = -1;
    QByteArray out;
    QByteArray err;
};

constexpr char kKilledMessage[] = "the program did not end when asked and was killed";

// `busAddress`: the system bus to use; by default none at all (never the
// machine's own).
inline QProcessEnvironment environment(const QString &dir, const QString &busAddress = QString())
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DBUS_SYSTEM_BUS_ADDRESS", busAddress.isEmpty() ? "unix:path=" + dir + "/no-bus" : busAddress);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("QT_QUICK_BACKEND", "software");
    return env;
}

// Gives `process`, asked to end (SIGTERM, or a restart it was told to make),
// StateWait::endMs() for an orderly end, and kills it when it has not ended
// by then. False when it had to be killed. Waits in the event loop, so that
// servers of the test process (a fake manager node) answer the program's end.
inline bool awaitEnd(QProcess &process)
{
    if (process.state() != QProcess::NotRunning) {
        QEventLoop loop;
        QObject::connect(&process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), &loop,
                         &QEventLoop::quit);
        QTimer::singleShot(StateWait::endMs(), Qt::PreciseTimer, &loop, &QEventLoop::quit);
        loop.exec();
    }
    if (process.state() == QProcess::NotRunning)
        return true;
    process.kill();
    process.waitForFinished(StateWait::endMs());
    return false;
}

// Asks `process` to end (SIGTERM) and awaits that as awaitEnd() does.
inline bool end(QProcess &process)
{
    if (process.state() != QProcess::NotRunning)
        process.terminate();
    return awaitEnd(process);
}

// end() for a clean-up (a scope guard, a destructor), which cannot fail its
// test with QVERIFY: a program that had to be killed fails the running test
// function at `file`:`line`, the caller's (StateWait::failInCleanUp).
inline void endInCleanUp(QProcess &process, const char *file = __builtin_FILE(), int line = __builtin_LINE())
{
    if (end(process))
        return;
    StateWait::failInCleanUp(QByteArray(kKilledMessage) + " ("
                                 + QFile::encodeName(QFileInfo(process.program()).fileName()) + ", given "
                                 + QByteArray::number(StateWait::endMs() / 1000.0) + " s)",
                             file, line);
}

// Runs the program to its end. One that has not ended within the test's time
// is killed (`killed`), said at `file`:`line`, the caller's.
inline Run toEnd(const QString &program, const QString &dir, const QStringList &args,
                 const char *file = __builtin_FILE(), int line = __builtin_LINE())
{
    QProcess process;
    process.setWorkingDirectory(dir);
    process.setProcessEnvironment(environment(dir));
    process.start(program, args);
    Run run;
    run.killed = !StateWait::forEnd(process, file, line);
    run.finished = !run.killed && process.error() != QProcess::FailedToStart;
    run.status = process.exitStatus();
    run.code = process.exitCode();
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

namespace detail {

// The last lines of a program's log, for a wait that gave up on it.
inline QString lastLines(const QByteArray &err, int count = 12)
{
    QList<QByteArray> lines = err.trimmed().split('\n');
    if (lines.size() > count)
        lines = lines.mid(lines.size() - count);
    return QString::fromUtf8(lines.join('\n'));
}

// `waitedFor`: what the program did not log when the wait gives up.
inline Run until(const QString &program, const QString &dir, const QStringList &args,
                 const std::function<bool(const QByteArray &err)> &done, const QString &waitedFor, int lingerMs,
                 const QString &busAddress, const char *file, int line)
{
    QProcess process;
    process.setWorkingDirectory(dir);
    process.setProcessEnvironment(environment(dir, busAddress));
    process.start(program, args);
    Run run;
    StateWait::Clock clock(file, line);
    // Waits in the event loop, so that servers of the test process (a fake
    // manager node) keep answering the program meanwhile.
    QEventLoop loop;
    QTimer tick;
    QObject::connect(&process, &QProcess::readyReadStandardError, &loop, &QEventLoop::quit);
    QObject::connect(&process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), &loop,
                     &QEventLoop::quit);
    QObject::connect(&tick, &QTimer::timeout, &loop, &QEventLoop::quit);
    tick.start(100);
    bool isDone = false;
    while (!(isDone = done(run.err)) && process.state() != QProcess::NotRunning && clock.goesOn()) {
        loop.exec();
        run.err += process.readAllStandardError();
    }
    // Still running and not there: the wait gave up, which fails the test
    // at the caller's line, before the program is asked to end.
    if (!isDone && process.state() != QProcess::NotRunning) {
        clock.failGaveUp(QStringLiteral("%1 did not log %2; its last lines:\n%3")
                             .arg(QFileInfo(program).fileName(), waitedFor, lastLines(run.err)));
    } else {
        QElapsedTimer linger;
        linger.start();
        while (process.state() != QProcess::NotRunning && linger.elapsed() < lingerMs)
            loop.exec();
    }
    run.finished = process.state() == QProcess::NotRunning;
    if (!run.finished)
        run.killed = !end(process);
    run.status = process.exitStatus();
    run.code = process.exitCode();
    run.out = process.readAllStandardOutput();
    run.err += process.readAllStandardError();
    return run;
}

} // namespace detail

// Runs the program until `done` holds for what it has logged, or it has
// ended, then asks it to end (SIGTERM), which it must within endMs() (end()).
// `lingerMs` after `done` it must still be running for `finished` to stay
// false. One that neither got there nor ended within the limit of a wait
// fails the test at `file`:`line`, the caller's, with the log's last lines.
inline Run until(const QString &program, const QString &dir, const QStringList &args,
                 const std::function<bool(const QByteArray &err)> &done, int lingerMs = 300,
                 const QString &busAddress = QString(), const char *file = __builtin_FILE(),
                 int line = __builtin_LINE())
{
    return detail::until(program, dir, args, done, QStringLiteral("what the test waits for"), lingerMs, busAddress,
                         file, line);
}

// until() for a program that logs `marker`; one that gives up names it.
inline Run until(const QString &program, const QString &dir, const QStringList &args, const QByteArray &marker,
                 int lingerMs = 300, const char *file = __builtin_FILE(), int line = __builtin_LINE())
{
    return detail::until(
        program, dir, args, [marker](const QByteArray &err) { return err.contains(marker); },
        QLatin1Char('"') + QString::fromUtf8(marker) + QLatin1Char('"'), lingerMs, QString(), file, line);
}

inline bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(content) == content.size();
}

// A log line as it reaches a standard error that is not a terminal.
inline QByteArray logLine(const QByteArray &text)
{
    return " " + text + "\n";
}

#if defined(BK_DB_SCHEMA_FILE) && defined(BK_SAMPLE_LANGUAGES_FILE) && defined(BK_ICONS_WHITE_FILE)
// The sample database of the run command, made at `output` by its tool
// (tools/make-sample-db) from the build's schema, languages and icons; with
// `hashpin` (bk-hashpin) it also holds the two users with a PIN. Empty on
// success, else why not; a tool that does not end within the test's time is
// killed, said at `file`:`line`, the caller's.
inline QString makeSampleDatabase(const QString &output, const QString &hashpin = QString(),
                                  const char *file = __builtin_FILE(), int line = __builtin_LINE())
{
    QStringList args{TestPaths::source(QStringLiteral("tools/make-sample-db")),
                     QStringLiteral("--schema"),
                     QStringLiteral(BK_DB_SCHEMA_FILE),
                     QStringLiteral("--languages"),
                     QStringLiteral(BK_SAMPLE_LANGUAGES_FILE),
                     QStringLiteral("--icons"),
                     QStringLiteral(BK_ICONS_WHITE_FILE)};
    if (!hashpin.isEmpty())
        args << QStringLiteral("--hashpin") << hashpin;
    args << QStringLiteral("--output") << output;
    QProcess process;
    process.start(QStringLiteral("python3"), args);
    if (!StateWait::forEnd(process, file, line))
        return QStringLiteral("make-sample-db did not end on its own and was killed: ")
               + QString::fromUtf8(process.readAllStandardError());
    if (process.error() == QProcess::FailedToStart)
        return QStringLiteral("make-sample-db did not run: ") + process.errorString();
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return QStringLiteral("make-sample-db ended with status %1: ").arg(process.exitCode())
               + QString::fromUtf8(process.readAllStandardError());
    return QString();
}
#endif

} // namespace ProgramRun
