#pragma once

// The log of a QtTest program a test runs as a child, read back: what it
// said of which function, and at which line of its source.

#include "tests/support/testpaths.h"

#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace ChildTestLog {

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
