// A small program that logs through the real log manager, so that tests can
// look at its standard error (pipe or terminal), its traffic file and its
// exit status. Usage: logchild <traffic file> <command>...
//   crit:T debug:T info:T warn:T fatal:T   log T at that level
//   logging:0|1  flush:0|1                 the two switches
//   setfile:P                              switch the traffic file
//   getfile  size                          print the file name / its size on disk
//   late:T                                 log T after the log manager is gone
#include "app/logmanager.h"

#include <QDebug>
#include <QFileInfo>

#include <cstdio>
#include <stdexcept>

namespace {

QByteArray gLateLine;

// Built before the log manager's holder is set up, so it ends after the log
// manager has been destroyed at exit.
struct LateLogger
{
    LateLogger() { gLateLine.clear(); }
    ~LateLogger()
    {
        if (gLateLine.isEmpty())
            return;
        try {
            LogManager::instance();
            std::printf("manager alive\n");
        } catch (const std::logic_error &) {
            std::printf("manager gone\n");
        }
        std::fflush(stdout);
        qCritical().noquote() << QString::fromUtf8(gLateLine);
        logHandler(QtCriticalMsg, QMessageLogContext(), QStringLiteral("direct ") + QString::fromUtf8(gLateLine));
        logHandler(QtCriticalMsg, QMessageLogContext(), QStringLiteral("RPI>PIC dropped"));
    }
} gLateLogger;

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: logchild <traffic file> <command>...\n");
        return 2;
    }
    LogManager *manager = LogManager::construct(QString::fromLocal8Bit(argv[1]));
    for (int i = 2; i < argc; ++i) {
        const QString command = QString::fromLocal8Bit(argv[i]);
        const int colon = command.indexOf(QLatin1Char(':'));
        const QString verb = colon < 0 ? command : command.left(colon);
        const QString arg = colon < 0 ? QString() : command.mid(colon + 1);
        if (verb == QLatin1String("crit"))
            qCritical().noquote() << arg;
        else if (verb == QLatin1String("debug"))
            qDebug().noquote() << arg;
        else if (verb == QLatin1String("info"))
            qInfo().noquote() << arg;
        else if (verb == QLatin1String("warn"))
            qWarning().noquote() << arg;
        else if (verb == QLatin1String("fatal"))
            qFatal("%s", qPrintable(arg));
        else if (verb == QLatin1String("logging"))
            manager->enableHardwareLogging(arg == QLatin1String("1"));
        else if (verb == QLatin1String("flush"))
            manager->enableHardwareLogFlush(arg == QLatin1String("1"));
        else if (verb == QLatin1String("setfile"))
            manager->setHardwareLogFile(arg);
        else if (verb == QLatin1String("getfile"))
            std::printf("file=%s\n", qPrintable(manager->getHardwareLogFile()));
        else if (verb == QLatin1String("size"))
            std::printf("size=%lld\n", QFileInfo(manager->getHardwareLogFile()).size());
        else if (verb == QLatin1String("late"))
            gLateLine = arg.toUtf8();
        else {
            std::fprintf(stderr, "unknown command %s\n", argv[i]);
            return 2;
        }
        std::fflush(stdout);
    }
    return 0;
}
