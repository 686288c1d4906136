#include "app/logmanager.h"

#include <QDateTime>
#include <QDebug>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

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
// from the manager node): with CR and LF escaped, one message stays one line
// and cannot pass for another.
QString oneLine(const QString &message)
{
    if (!message.contains(QLatin1Char('\r')) && !message.contains(QLatin1Char('\n')))
        return message;
    QString text = message;
    text.replace(QLatin1Char('\r'), QLatin1String("\\r"));
    text.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    return text;
}

bool isTrafficLine(const QString &message)
{
    return message.startsWith(QLatin1String("RPI>PIC")) || message.startsWith(QLatin1String("PIC>RPI"));
}

void writeStandardError(const QString &message)
{
    QByteArray prefix;
    if (::isatty(STDERR_FILENO))
        prefix = QStringLiteral("[%1]")
                     .arg(QDateTime::currentDateTime().toString(QLatin1String(kTimeFormat)))
                     .toUtf8();
    QByteArray line;
    const QByteArray text = oneLine(message).toLocal8Bit();
    line.reserve(prefix.size() + text.size() + 2);
    line += prefix;
    line += ' ';
    line += text;
    line += '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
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
    , hardwareLogFile(path)
{
    if (!openHardwareLog()) {
        // Written directly: the handler is not installed yet.
        std::fprintf(stderr, "[LogManager] failed to open log file '%s'\n", path.toUtf8().constData());
        std::fflush(stderr);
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

bool LogManager::openHardwareLog()
{
    if (!hardwareLogFile.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    m_hardwareLogSize = hardwareLogFile.size();
    return true;
}

void LogManager::rotateHardwareLog()
{
    const QString name = hardwareLogFile.fileName();
    const QString previous = name + QStringLiteral(".1");
    hardwareLogFile.close();
    m_hardwareLogSize = 0;
    // Failures are written straight to standard error: this runs inside the
    // handler, and Qt hands a message raised there to its default handler.
    // rename(2) replaces the previous file in one step; QFile::rename would not.
    if (::rename(QFile::encodeName(name).constData(), QFile::encodeName(previous).constData()) != 0) {
        const int error = errno;
        // Emptied rather than left to grow: the card holds the database too.
        writeStandardError(QStringLiteral("[LogManager] cannot move the traffic log \"%1\" to \"%2\": %3. "
                                          "Starting it afresh")
                               .arg(name, previous, QString::fromLocal8Bit(std::strerror(error))));
        if (hardwareLogFile.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return;
    } else if (openHardwareLog()) {
        return;
    }
    writeStandardError(QStringLiteral("[LogManager] cannot reopen the traffic log \"%1\": %2")
                           .arg(name, hardwareLogFile.errorString()));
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
    QByteArray line = '[' + timeStamp() + "] ";
    line += oneLine(message).toLocal8Bit();
    line += '\n';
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
    const QString previous = hardwareLogFile.fileName();
    hardwareLogFile.close();
    hardwareLogFile.setFileName(filename);
    if (!openHardwareLog()) {
        qCritical() << "Failed to change log file" << filename << ":" << hardwareLogFile.errorString()
                    << ". Falling back to previous";
        hardwareLogFile.setFileName(previous);
        // When even this fails the file stays closed and traffic lines are dropped.
        openHardwareLog();
    }
}

QString LogManager::getHardwareLogFile()
{
    return hardwareLogFile.fileName();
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
