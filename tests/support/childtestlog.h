#pragma once

// A QtTest program a test runs as a child, and its log read back: what it
// said of which function, and at which line of its source.

#include "tests/support/statewait.h"
#include "tests/support/testpaths.h"

#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace ChildTestLog {

struct Run
{
    bool ended = false; // else it was still running at the end of the test's time, and was killed
    QProcess::ExitStatus status = QProcess::CrashExit;
    int code = -1;
    QString log; // standard output and error
};

// Runs the test program `program` on `arguments` (its functions) in this
// test's environment with `set` added. The test's own time and QtTest's
// watchdog are this test's, not the child's: left out unless set. One that
// has not ended within this test's time is killed, said at the caller's
// line.
inline Run run(const QString &program, const QStringList &arguments, const QMap<QString, QString> &set,
               const char *file = __builtin_FILE(), int line = __builtin_LINE())
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("BK_TEST_TIME_MS"));
    env.remove(QStringLiteral("QTEST_FUNCTION_TIMEOUT"));
    for (auto it = set.begin(); it != set.end(); ++it)
        env.insert(it.key(), it.value());
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(program, arguments);
    Run run;
    run.ended = StateWait::forEnd(child, file, line);
    run.log = QString::fromUtf8(child.readAll());
    run.status = child.exitStatus();
    run.code = child.exitCode();
    return run;
}

// One entry of the log about a test function.
struct Entry
{
    QString kind; // "PASS", "FAIL!", "WARNING", ...
    QString function;
    QString message;
    QString place; // "statewaitchild.cpp(27)", empty where the log names none
};

inline QList<Entry> entries(const QString &log, const QString &testClass)
{
    const QRegularExpression head(QStringLiteral("^([A-Z!]+)\\s*: %1::(\\w+)\\(\\) ?(.*)$").arg(testClass));
    static const QRegularExpression loc(QStringLiteral("^\\s+Loc: \\[.*/([^/]+\\(\\d+\\))\\]$"));
    QList<Entry> found;
    for (const QString &line : log.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch isHead = head.match(line);
        if (isHead.hasMatch()) {
            found.append({isHead.captured(1), isHead.captured(2), isHead.captured(3), QString()});
            continue;
        }
        const QRegularExpressionMatch isLoc = loc.match(line);
        if (isLoc.hasMatch() && !found.isEmpty())
            found.last().place = isLoc.captured(1);
    }
    return found;
}

// The place of the line of `source` (from the tree's top) that holds
// `marker`, as the log names it; empty if no line does.
inline QString placeOf(const QString &source, const QString &marker)
{
    QFile file(TestPaths::source(source));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        if (lines.at(i).contains(marker))
            return QStringLiteral("%1(%2)").arg(QFileInfo(source).fileName()).arg(i + 1);
    }
    return QString();
}

} // namespace ChildTestLog
