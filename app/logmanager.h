#pragma once

#include <QFile>
#include <QObject>
#include <QString>

#include <limits>
#include <memory>

// The message handler of the whole process. It never throws: with no log
// manager (before it exists or after it is gone) ordinary lines still reach
// standard error and traffic lines are dropped.
void logHandler(QtMsgType type, const QMessageLogContext &context, const QString &message);

// Owns the hardware-traffic log and the process's one message handler.
// Lines beginning "RPI>PIC" (frames sent to the interface board) or
// "PIC>RPI" (frames received) go only to the traffic log; every other line
// goes to standard error. Published on the system bus as "/log".
//
// The traffic log is bounded: a line that would take the file over the
// limit first moves it to the same name with ".1" appended (replacing the
// previous one) and starts the file afresh, so the two files together stay
// within twice the limit.
class LogManager : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "pt.norvale.Deskwarden.manager1")

public:
    // Creates the process's log manager; throws std::logic_error when one exists.
    static LogManager *construct(const QString &path);
    // Throws std::logic_error before construct() and once the process's
    // static destruction has destroyed the log manager.
    static LogManager *instance();

    // 16 MiB: at the simulator's idle traffic (about 5 KB/s) close to an
    // hour per file, and never more than 32 MiB on a card shared with the
    // database.
    static constexpr qint64 defaultHardwareLogLimit = 16 * 1024 * 1024;

    // Opens `path` for appending and installs the message handler.
    explicit LogManager(const QString &path, QObject *parent = nullptr);
    // Closes the file and gives the process back Qt's default handler.
    ~LogManager() override;

    // Not a slot: nothing on the bus may change it.
    void setHardwareLogLimit(qint64 bytes) { m_hardwareLogLimit = bytes; }
    qint64 hardwareLogLimit() const { return m_hardwareLogLimit; }

public slots:
    // Moves the traffic log to a regular file, or a new one; anything else
    // (a FIFO, a device, a folder) is refused with a line and the previous
    // file stays.
    void setHardwareLogFile(const QString &filename);
    QString getHardwareLogFile();
    void enableHardwareLogging(bool active);
    bool isHardwareLoggingActive();
    void enableHardwareLogFlush(bool active);
    bool isHardwareLogFlushActive();

private:
    friend void logHandler(QtMsgType, const QMessageLogContext &, const QString &);

    // Writes one traffic line when logging is on and the file is open.
    void writeTrafficLine(const QString &message);
    // Opens the file for appending (emptied when `truncate`) and takes its
    // size. Only a regular file or a new one is taken; false with the reason
    // in `error` when it fails.
    bool openHardwareLog(QString *error = nullptr, bool truncate = false);
    // Moves the full file aside and starts it afresh.
    void rotateHardwareLog();
    // The local time "yyyy-MM-dd hh:mm:ss.zzz" in the local 8-bit encoding.
    QByteArray timeStamp();

    QFile hardwareLogFile;
    // Kept apart: a QFile opened on a descriptor has no name.
    QString m_hardwareLogName;
    bool hardwareLoggingActive = true;
    bool hardwareLogFlushActive = true;
    // Counted as written: asking the file would cost a system call a line.
    qint64 m_hardwareLogSize = 0;
    qint64 m_hardwareLogLimit = defaultHardwareLogLimit;
    // The formatted second of the last time stamp: only the milliseconds
    // change between the lines of one second.
    qint64 m_stampSecond = std::numeric_limits<qint64>::min();
    QByteArray m_stampText;

    static std::unique_ptr<LogManager> mSelf;
};
