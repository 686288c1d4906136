/*
 * Routes every Qt log message to the innermost live capture, which records it with its arrival
 * time and, when asked, hands it on to the handler that was installed before it. A file-wide
 * pointer names that capture. Each capture remembers the capture and the handler it displaced and
 * puts both back when it ends, so captures must end in the reverse order they began.
 */
#include "logcapture.h"

namespace {

LogCapture *s_current = nullptr;

} // namespace

LogCapture::LogCapture()
    : m_outer(s_current)
{
    s_current = this;
    m_clock.start();
    m_previous = qInstallMessageHandler(&LogCapture::handler);
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(m_previous);
    s_current = m_outer;
}

void LogCapture::handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (s_current)
        s_current->take(type, context, message);
}

void LogCapture::take(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Only traffic lines are ever dropped, and only with keepTraffic false; the stamp is ms since
    // the constructor started the clock.
    if (keepTraffic || !isTraffic(message))
        m_entries.push_back({type, message, m_clock.elapsed()});
    if (!passOn)
        return;
    // The handler before may be this very function, for an outer capture.
    if (m_previous == &LogCapture::handler) {
        if (m_outer)
            m_outer->take(type, context, message);
    } else if (m_previous) {
        m_previous(type, context, message);
    }
}

bool LogCapture::isTraffic(const QString &line)
{
    return line.startsWith(QLatin1String("RPI>PIC")) || line.startsWith(QLatin1String("PIC>RPI"));
}

QStringList LogCapture::lines() const
{
    QStringList result;
    for (const Line &line : m_entries)
        result << line.text;
    return result;
}

QStringList LogCapture::lines(QtMsgType type) const
{
    QStringList result;
    for (const Line &line : m_entries)
        if (line.type == type)
            result << line.text;
    return result;
}

QStringList LogCapture::matching(const QString &prefix) const
{
    QStringList result;
    for (const Line &line : m_entries)
        if (line.text.startsWith(prefix))
            result << line.text;
    return result;
}

bool LogCapture::contains(const QString &line) const
{
    return atMs(line) >= 0;
}

qint64 LogCapture::atMs(const QString &line) const
{
    for (const Line &entry : m_entries)
        if (entry.text == line)
            return entry.atMs;
    return -1;
}

QStringList LogCapture::withoutTraffic() const
{
    QStringList result;
    for (const Line &line : m_entries)
        if (!isTraffic(line.text))
            result << line.text;
    return result;
}
