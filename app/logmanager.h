#pragma once

#include <QFile>
#include <QObject>
#include <QString>

#include <memory>

// The message handler of the whole process. It never throws: with no log
// manager (before it exists or after it is gone) ordinary lines still reach
// standard error and traffic lines are dropped.
void logHandler(QtMsgType type, const QMessageLogContext &context, const QString &message);

// Owns the hardware-traffic log and the process's one message handler.
// Lines beginning "RPI>PIC" (frames sent to the interface board) or
// "PIC>RPI" (frames received) go only to the traffic log; every other line
// goes to standard error. Published on the system bus as "/log".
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

    // Opens `path` for appending and installs the message handler.
    explicit LogManager(const QString &path, QObject *parent = nullptr);
    // Closes the file and gives the process back Qt's default handler.
    ~LogManager() override;

public slots:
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

    QFile hardwareLogFile;
    bool hardwareLoggingActive = true;
    bool hardwareLogFlushActive = true;

    static std::unique_ptr<LogManager> mSelf;
};
