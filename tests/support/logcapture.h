#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <vector>

// Collects every Qt log message written while it lives, instead of printing
// it. Captures nest: the innermost one records, and the one before is
// installed again when it goes.
class LogCapture
{
public:
    struct Line
    {
        QtMsgType type;
        QString text;
        qint64 atMs; // since the capture began
    };

    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    // False drops the hardware link's traffic lines ("RPI>PIC", "PIC>RPI")
    // from the record (long runs).
    bool keepTraffic = true;
    // True hands every message on to the handler installed before, so that
    // it still reaches the output.
    bool passOn = false;

    const std::vector<Line> &entries() const { return m_entries; }
    QStringList lines() const;
    QStringList lines(QtMsgType type) const;
    // The lines joined by newlines (for failure messages).
    QString text() const { return lines().join(QLatin1Char('\n')); }
    // Lines that start with the prefix.
    QStringList matching(const QString &prefix) const;
    bool contains(const QString &line) const;
    // When the first line equal to `line` came, in ms since the capture
    // began; -1 if none did.
    qint64 atMs(const QString &line) const;
    // Lines other than the hardware link's traffic lines.
    QStringList withoutTraffic() const;
    void clear() { m_entries.clear(); }

    static bool isTraffic(const QString &line);

private:
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &message);
    void take(QtMsgType type, const QMessageLogContext &context, const QString &message);

    QtMessageHandler m_previous = nullptr;
    LogCapture *m_outer = nullptr;
    QElapsedTimer m_clock;
    std::vector<Line> m_entries;
};
