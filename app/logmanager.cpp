#include "app/logmanager.h"

#include <QDateTime>
#include <QDebug>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::unique_ptr<LogManager> LogManager::mSelf;

namespace {

// The manager whose handler is installed; cleared when it goes away.
LogManager *gActive = nullptr;
// What construct() made, and whether mSelf has since destroyed it at exit.
// Plain values, unlike mSelf they stay readable after static destruction, so
// a late caller gets the "not initialized" error instead of reading a
// destroyed holder.
LogManager *gConstructed = nullptr;
bool gTornDown = false;
// Set while a traffic line is written, so that a message raised by that
// write cannot recurse into it.
bool gInHandler = false;

const char kTimeFormat[] = "yyyy-MM-dd hh:mm:ss.zzz";

// A message may carry text from outside (a frame, a door's number, a value
// from the manager node): with every control character, line separator,
// bidirectional control and byte order mark escaped, one message stays one
// line that cannot pass for another, move the cursor, recolour the console
// or show its characters in another order than they are. CR and LF keep
// their short forms.
QString escapedText(const QString &message)
{
    const auto needsEscape = [](ushort c) {
        // Printable ASCII first: nearly every line is nothing else.
        if (c >= 0x20 && c < 0x7f)
            return false;
        // C0, DEL and C1.
        if (c <= 0x9f)
            return true;
        if (c < 0x61c)
            return false;
        return c == 0x61c || c == 0x200e || c == 0x200f || (c >= 0x2028 && c <= 0x202e)
            || (c >= 0x2066 && c <= 0x2069) || c == 0xfeff;
    };
    const QChar *const begin = message.constData();
    const QChar *const end = begin + message.size();
    const QChar *first = begin;
    while (first != end && !needsEscape(first->unicode()))
        ++first;
    if (first == end)
        return message;

    static const char kHex[] = "0123456789abcdef";
    QString text;
    text.reserve(message.size() + 16);
    text.append(begin, int(first - begin));
    for (const QChar *at = first; at != end; ++at) {
        const ushort c = at->unicode();
        if (!needsEscape(c)) {
            text.append(*at);
        } else if (c == '\r') {
            text.append(QLatin1String("\\r"));
        } else if (c == '\n') {
            text.append(QLatin1String("\\n"));
        } else if (c <= 0xff) {
            text.append(QLatin1String("\\x"));
            text.append(QLatin1Char(kHex[c >> 4]));
            text.append(QLatin1Char(kHex[c & 0xf]));
        } else {
            text.append(QLatin1String("\\u"));
            for (int shift = 12; shift >= 0; shift -= 4)
                text.append(QLatin1Char(kHex[(c >> shift) & 0xf]));
        }
    }
    return text;
}

// Every line the log writes, on standard error as in the traffic log: the
// lead (time prefix and blank), the escaped message, a line feed.
QByteArray logLine(const QByteArray &lead, const QString &message)
{
    const QByteArray text = escapedText(message).toLocal8Bit();
    QByteArray line;
    line.reserve(lead.size() + text.size() + 1);
    line += lead;
    line += text;
    line += '\n';
    return line;
}

void writeToStandardError(const QByteArray &line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
}

bool isTrafficLine(const QString &message)
{
    return message.startsWith(QLatin1String("RPI>PIC")) || message.startsWith(QLatin1String("PIC>RPI"));
}

void writeStandardError(const QString &message)
{
    QByteArray lead;
    if (::isatty(STDERR_FILENO))
        lead = QStringLiteral("[%1]")
                   .arg(QDateTime::currentDateTime().toString(QLatin1String(kTimeFormat)))
                   .toUtf8();
    lead += ' ';
    writeToStandardError(logLine(lead, message));
}

} // namespace

LogManager *LogManager::construct(const QString &path)
{
    if (gConstructed)
        throw std::logic_error("External controller already initialized");
    if (gTornDown)
        throw std::logic_error("External controller not initialized");
    mSelf = std::make_unique<LogManager>(path, nullptr);
    gConstructed = mSelf.get();
    return gConstructed;
}

LogManager *LogManager::instance()
{
    if (!gConstructed)
        throw std::logic_error("External controller not initialized");
    return gConstructed;
}

LogManager::LogManager(const QString &path, QObject *parent)
    : QObject(parent)
    , m_hardwareLogName(path)
{
    if (!openHardwareLog()) {
        // Written directly: the handler is not installed yet.
        writeToStandardError(
            logLine(QByteArray(), QStringLiteral("[LogManager] failed to open log file '%1'").arg(path)));
    }
    gActive = this;
    qInstallMessageHandler(logHandler);
}

LogManager::~LogManager()
{
    // Only mSelf destroys the constructed manager, when the process exits.
    if (gConstructed == this) {
        gConstructed = nullptr;
        gTornDown = true;
    }
    if (gActive == this) {
        qInstallMessageHandler(nullptr);
        gActive = nullptr;
    }
}

bool LogManager::openHardwareLog(QString *error, bool truncate)
{
    const auto fail = [error](const QString &reason) {
        if (error)
            *error = reason;
        return false;
    };
    const QString notRegular = QStringLiteral("not a regular file");
    const QByteArray name = QFile::encodeName(m_hardwareLogName);
    if (name.isEmpty())
        return fail(QStringLiteral("no file name"));
    // Only a regular file, or a new one, takes the traffic. Asked before the
    // open, which may act on a device; and again on the open descriptor,
    // opened without waiting, so that a FIFO put in its place meanwhile
    // cannot hold the event loop either.
    struct stat status {};
    if (::stat(name.constData(), &status) == 0 && !S_ISREG(status.st_mode))
        return fail(notRegular);
    const int flags = O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (truncate ? O_TRUNC : 0);
    const int fd = ::open(name.constData(), flags, 0666);
    if (fd < 0)
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return fail(notRegular);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (!hardwareLogFile.open(fd, QIODevice::WriteOnly | QIODevice::Append, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return fail(hardwareLogFile.errorString());
    }
    m_hardwareLogSize = qint64(status.st_size);
    return true;
}

void LogManager::rotateHardwareLog()
{
    const QString name = m_hardwareLogName;
    const QString previous = name + QStringLiteral(".1");
    hardwareLogFile.close();
    m_hardwareLogSize = 0;
    QString reason;
    // Failures are written straight to standard error: this runs inside the
    // handler, and Qt hands a message raised there to its default handler.
    // rename(2) replaces the previous file in one step; QFile::rename would not.
    if (::rename(QFile::encodeName(name).constData(), QFile::encodeName(previous).constData()) != 0) {
        const int error = errno;
        // Emptied rather than left to grow: the card holds the database too.
        writeStandardError(QStringLiteral("[LogManager] cannot move the traffic log \"%1\" to \"%2\": %3. "
                                          "Starting it afresh")
                               .arg(name, previous, QString::fromLocal8Bit(std::strerror(error))));
        if (openHardwareLog(&reason, true))
            return;
    } else if (openHardwareLog(&reason)) {
        return;
    }
    writeStandardError(QStringLiteral("[LogManager] cannot reopen the traffic log \"%1\": %2").arg(name, reason));
}

QByteArray LogManager::timeStamp()
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    qint64 millisecond = now % 1000;
    if (millisecond < 0)
        millisecond += 1000; // before 1970
    const qint64 second = (now - millisecond) / 1000;
    if (second != m_stampSecond) {
        m_stampSecond = second;
        m_stampText = QDateTime::fromMSecsSinceEpoch(second * 1000, Qt::LocalTime)
                          .toString(QStringLiteral("yyyy-MM-dd hh:mm:ss."))
                          .toLocal8Bit();
    }
    QByteArray stamp = m_stampText;
    stamp += char('0' + millisecond / 100);
    stamp += char('0' + millisecond / 10 % 10);
    stamp += char('0' + millisecond % 10);
    return stamp;
}

void LogManager::writeTrafficLine(const QString &message)
{
    if (!hardwareLoggingActive || !hardwareLogFile.isOpen())
        return;
    // "[%1] %2\n": the local time and the message.
    const QByteArray line = logLine('[' + timeStamp() + "] ", message);
    if (m_hardwareLogSize > 0 && m_hardwareLogSize + line.size() > m_hardwareLogLimit) {
        rotateHardwareLog();
        if (!hardwareLogFile.isOpen())
            return;
    }
    const qint64 written = hardwareLogFile.write(line);
    if (written > 0)
        m_hardwareLogSize += written;
    if (hardwareLogFlushActive)
        hardwareLogFile.flush();
}

void LogManager::setHardwareLogFile(const QString &filename)
{
    const QString previous = m_hardwareLogName;
    hardwareLogFile.close();
    m_hardwareLogName = filename;
    QString reason;
    if (!openHardwareLog(&reason)) {
        qCritical() << "Failed to change log file" << filename << ":" << reason << ". Falling back to previous";
        m_hardwareLogName = previous;
        // When even this fails the file stays closed and traffic lines are dropped.
        openHardwareLog();
    }
}

QString LogManager::getHardwareLogFile()
{
    return m_hardwareLogName;
}

void LogManager::enableHardwareLogging(bool active)
{
    hardwareLoggingActive = active;
}

bool LogManager::isHardwareLoggingActive()
{
    return hardwareLoggingActive;
}

void LogManager::enableHardwareLogFlush(bool active)
{
    hardwareLogFlushActive = active;
}

bool LogManager::isHardwareLogFlushActive()
{
    return hardwareLogFlushActive;
}

void logHandler(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    try {
        if (isTrafficLine(message)) {
            // Never to standard error, whatever its type; a message raised
            // while writing one is dropped rather than recursing.
            if (!gInHandler && gActive) {
                gInHandler = true;
                gActive->writeTrafficLine(message);
                gInHandler = false;
            }
        } else {
            switch (type) {
            case QtDebugMsg:
            case QtInfoMsg:
            case QtWarningMsg:
            case QtCriticalMsg:
            case QtFatalMsg:
                writeStandardError(message);
                break;
            }
        }
    } catch (...) {
        gInHandler = false;
    }
    if (type == QtFatalMsg)
        std::abort();
}
