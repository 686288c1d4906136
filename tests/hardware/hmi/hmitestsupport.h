#pragma once

#include "hardware/hmi/itransport.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>

// Collects every Qt message while it lives, instead of printing it.
class LogCapture
{
public:
    LogCapture()
    {
        s_current = this;
        m_previous = qInstallMessageHandler(&LogCapture::handler);
    }
    ~LogCapture()
    {
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    QStringList lines() const { return m_lines; }
    QStringList lines(QtMsgType type) const
    {
        QStringList result;
        for (const auto &entry : m_entries)
            if (entry.first == type)
                result << entry.second;
        return result;
    }
    // Lines that start with the prefix.
    QStringList matching(const QString &prefix) const
    {
        QStringList result;
        for (const QString &line : m_lines)
            if (line.startsWith(prefix))
                result << line;
        return result;
    }
    bool contains(const QString &line) const { return m_lines.contains(line); }
    // Lines other than the traffic lines of the transport.
    QStringList withoutTraffic() const
    {
        QStringList result;
        for (const QString &line : m_lines)
            if (!line.startsWith(QLatin1String("RPI>PIC")) && !line.startsWith(QLatin1String("PIC>RPI")))
                result << line;
        return result;
    }
    // False drops the transport's traffic lines (long runs).
    bool keepTraffic = true;

    void clear()
    {
        m_lines.clear();
        m_entries.clear();
    }

private:
    static void handler(QtMsgType type, const QMessageLogContext &, const QString &message)
    {
        if (!s_current)
            return;
        if (!s_current->keepTraffic
            && (message.startsWith(QLatin1String("RPI>PIC")) || message.startsWith(QLatin1String("PIC>RPI"))))
            return;
        s_current->m_lines << message;
        s_current->m_entries << qMakePair(type, message);
    }

    static inline LogCapture *s_current = nullptr;
    QtMessageHandler m_previous = nullptr;
    QStringList m_lines;
    QList<QPair<QtMsgType, QString>> m_entries;
};

// A transport held in memory: it records what is written, and the test
// delivers the board's frames with next().
class MemoryTransport : public VT::HardwareInterface::HMI::ITransport
{
public:
    void write(const QByteArray &bytes) override
    {
        written << bytes;
        if (onWrite)
            onWrite(bytes);
    }

    QList<QByteArray> written;
    std::function<void(const QByteArray &)> onWrite;
};
