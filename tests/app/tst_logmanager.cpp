/*
 * Tests LogManager, whose message handler, logHandler, sends lines that begin with a traffic
 * prefix (exact case, first characters) to a traffic log file behind a time stamp. All other lines
 * go to standard error behind a space, or behind a time stamp on a terminal. Control and direction
 * characters are escaped on both paths. Each test function and each data row gets a fresh
 * temporary directory from init and its own LogManager, whose destruction restores the previous
 * handler. Fatal messages and lines after teardown are checked in a child process.
 * constructOnlyOnce leaves a process-wide manager behind, so it runs last.
 */
#include "app/logmanager.h"
#include "tests/app/stderrcapture.h"

#include <QtTest>

#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <stdexcept>

namespace {

// "[" plus the 23-character time plus "] " makes 26 characters, which is why the message is read
// from offset 26 throughout.
const QRegularExpression kTimePrefix(
    QStringLiteral("^\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\] "));

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Defaults of CrashExit and -1 are what a child that was killed for taking too long reports.
struct ChildResult
{
    QProcess::ExitStatus status = QProcess::CrashExit;
    int code = -1;
    QByteArray out;
    QByteArray err;
};

// A child that does not end within the test's time is killed, said at the
// caller's line.
ChildResult runChild(const QStringList &args, const char *file = __builtin_FILE(), int line = __builtin_LINE())
{
    QProcess child;
    // The first argument is the traffic log path; each later one is a command for the child.
    child.start(QStringLiteral(LOGCHILD_PATH), args);
    ChildResult result;
    // Reports the timeout at the caller's file and line, then returns the defaults.
    if (!StateWait::forEnd(child, file, line))
        return result;
    result.status = child.exitStatus();
    result.code = child.exitCode();
    result.out = child.readAllStandardOutput();
    result.err = child.readAllStandardError();
    return result;
}

} // namespace

class TestLogManager : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void instanceBeforeConstruct();
    void routing_data();
    void routing();
    void terminalGetsTimePrefix();
    void trafficDroppedWhenLoggingOff();
    void withoutFlushLinesWaitInTheBuffer();
    void timeStampIsTheLocalTimeOfTheWrite();
    void rotatesToOnePreviousFile_data();
    void rotatesToOnePreviousFile();
    void rotationThatCannotMoveStartsAfresh();
    void missingDirectoryKeepsPreviousFile();
    void onlyRegularOrNewFilesTaken_data();
    void onlyRegularOrNewFilesTaken();
    void unopenableFileAtStart();
    void defaultHandlerBackAfterDestruction();
    void fatalIsWrittenThenAborts();
    void linesAfterTeardownStillWritten();
    void constructOnlyOnce();

private:
    // A pointer so that init can replace it; replacing it deletes the previous directory and its
    // files.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestLogManager::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

// Must run before constructOnlyOnce, which leaves a log manager for the rest of the process.
void TestLogManager::instanceBeforeConstruct()
{
    try {
        LogManager::instance();
        QFAIL("instance() without a log manager");
    } catch (const std::logic_error &e) {
        QCOMPARE(QString(e.what()), QString("External controller not initialized"));
    }
}

void TestLogManager::routing_data()
{
    // The message type goes in as an int; the switch in routing maps it back to a QtMsgType.
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("expectedStderr");
    QTest::addColumn<QString>("expectedFile");

    // Standard error lines carry no type name, only a leading space; an empty expectedFile means
    // nothing may reach the traffic log.
    QTest::newRow("critical line") << int(QtCriticalMsg) << "[DoorManager] x"
                                   << " [DoorManager] x\n" << "";
    QTest::newRow("debug line, no type written") << int(QtDebugMsg) << "Begin db_x"
                                                 << " Begin db_x\n" << "";
    QTest::newRow("info line") << int(QtInfoMsg) << "i" << " i\n" << "";
    QTest::newRow("warning line") << int(QtWarningMsg) << "Commit db_x" << " Commit db_x\n" << "";
    // Prefixed lines go only to the file, whatever their type.
    QTest::newRow("frame sent") << int(QtCriticalMsg) << "RPI>PIC $0,1#" << "" << "RPI>PIC $0,1#";
    QTest::newRow("frame received, warning") << int(QtWarningMsg) << "PIC>RPI $1#" << ""
                                             << "PIC>RPI $1#";
    // Escaped as text, so one message stays one line of the file.
    QTest::newRow("CR and LF escaped") << int(QtCriticalMsg) << "RPI>PIC a\r\nb\n" << ""
                                       << "RPI>PIC a\\r\\nb\\n";
    QTest::newRow("other case is ordinary") << int(QtCriticalMsg) << "rpi>pic x"
                                            << " rpi>pic x\n" << "";
    QTest::newRow("prefix not at the start") << int(QtCriticalMsg) << " PIC>RPI x"
                                             << "  PIC>RPI x\n" << "";
    // Text from outside (here a door's number) cannot start a line of its own.
    QTest::newRow("line break forges no line")
        << int(QtCriticalMsg) << "[DoorManager] Warning, Door without locks/reeds, number = 7\n:: new card detected"
        << " [DoorManager] Warning, Door without locks/reeds, number = 7\\n:: new card detected\n" << "";
    QTest::newRow("CR and LF escaped on standard error") << int(QtWarningMsg) << "a\r\nb\r" << " a\\r\\nb\\r\n"
                                                         << "";
    // Every other control character and the line separators, from outside
    // values: none moves the cursor, clears or recolours the console, or
    // starts a line.
    const char16_t raw[] = u"a\v\f\u001b[2J\u0085\u2028\u2029\b\t\u007f\u0000\u009bz";
    const QString controls = QString::fromUtf16(raw, int(sizeof raw / sizeof *raw) - 1);
    const QString escaped = QStringLiteral("a\\x0b\\x0c\\x1b[2J\\x85\\u2028\\u2029\\x08\\x09\\x7f\\x00\\x9bz");
    QTest::newRow("controls escaped on standard error") << int(QtCriticalMsg) << "[Door] " + controls
                                                        << " [Door] " + escaped + "\n" << "";
    QTest::newRow("controls escaped in the traffic log") << int(QtCriticalMsg) << "PIC>RPI " + controls << ""
                                                         << "PIC>RPI " + escaped;
    // A backslash sequence already in the text passes through unchanged.
    QTest::newRow("other text unchanged") << int(QtCriticalMsg) << QString::fromUtf16(u"caf\u00e9 \\x41 ~")
                                          << QString::fromUtf16(u" caf\u00e9 \\x41 ~\n") << "";
    // Bidirectional controls and the byte order mark would show a line's
    // characters in another order than they are (a card's digits, a path).
    const char16_t bidiRaw[] = u"1\u202e2\u202a3\u202b4\u202c5\u202d6"
                               u"\u2066x\u2067y\u2068z\u2069\u200e\u200f\u061c\ufeff.";
    const QString bidi = QString::fromUtf16(bidiRaw, int(sizeof bidiRaw / sizeof *bidiRaw) - 1);
    const QString bidiEscaped = QStringLiteral("1\\u202e2\\u202a3\\u202b4\\u202c5\\u202d6\\u2066x\\u2067y\\u2068z"
                                               "\\u2069\\u200e\\u200f\\u061c\\ufeff.");
    QTest::newRow("bidi controls escaped on standard error") << int(QtWarningMsg) << "[Door] " + bidi
                                                             << " [Door] " + bidiEscaped + "\n" << "";
    QTest::newRow("bidi controls escaped in the traffic log") << int(QtCriticalMsg) << "RPI>PIC " + bidi << ""
                                                              << "RPI>PIC " + bidiEscaped;
    // Their neighbours are text: joiners, spaces, letters, the replacement
    // character.
    const char16_t nearRaw[] = u"\u061b\u061d\u200d\u2010\u2027\u202f\u2065\u206a\ufefe\ufffd\u00a0\u00ff";
    const QString near = QString::fromUtf16(nearRaw, int(sizeof nearRaw / sizeof *nearRaw) - 1);
    QTest::newRow("their neighbours unchanged") << int(QtCriticalMsg) << near << " " + near + "\n" << "";
}

void TestLogManager::routing()
{
    QFETCH(int, type);
    QFETCH(QString, message);
    QFETCH(QString, expectedStderr);
    QFETCH(QString, expectedFile);

    const QString path = m_dir->filePath("traffic.log");
    QByteArray err;
    {
        // Built before the capture, so the capture ends first and the manager's destruction is not
        // captured.
        LogManager manager(path);
        StderrToFile capture;
        const QMessageLogger logger;
        switch (QtMsgType(type)) {
        case QtDebugMsg: logger.debug().noquote() << message; break;
        case QtInfoMsg: logger.info().noquote() << message; break;
        case QtWarningMsg: logger.warning().noquote() << message; break;
        // Critical and every other type; no row uses fatal, which would abort.
        default: logger.critical().noquote() << message; break;
        }
        err = capture.text();
    }
    QCOMPARE(QString::fromLocal8Bit(err), expectedStderr);

    const QString file = QString::fromLocal8Bit(readFile(path));
    // A missing file also reads as empty, so this passes whether or not the file was created.
    if (expectedFile.isEmpty()) {
        QCOMPARE(file, QString());
    } else {
        // Exactly one line, after the 26-character stamp.
        QCOMPARE(file.count(QLatin1Char('\n')), 1);
        QVERIFY2(kTimePrefix.match(file).hasMatch(), qPrintable(file));
        QCOMPARE(file.mid(26), expectedFile + "\n");
    }
}

void TestLogManager::terminalGetsTimePrefix()
{
    int master = -1, slave = -1;
    // A pseudo-terminal makes standard error a terminal, which switches the stderr path to a
    // time-stamped format.
    QVERIFY(::openpty(&master, &slave, nullptr, nullptr, nullptr) == 0);
    termios raw{};
    ::tcgetattr(slave, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(slave, TCSANOW, &raw);
    {
        LogManager manager(m_dir->filePath("traffic.log"));
        StderrRedirect redirect(slave);
        qCritical().noquote() << "[DoorManager] x";
        // A traffic line, which must not show on the terminal.
        qCritical().noquote() << "RPI>PIC never on the terminal";
    }
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    char buffer[4096];
    // One read is expected to take all of the output; both lines together fit in 4096 bytes.
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    ::close(slave);
    ::close(master);
    QVERIFY(n > 0);
    const QString text = QString::fromLocal8Bit(buffer, int(n));
    QVERIFY2(kTimePrefix.match(text).hasMatch(), qPrintable(text));
    QCOMPARE(text.mid(26), QString("[DoorManager] x\n"));
}

void TestLogManager::trafficDroppedWhenLoggingOff()
{
    const QString path = m_dir->filePath("traffic.log");
    QByteArray err;
    {
        LogManager manager(path);
        // Logging is on from construction.
        QVERIFY(manager.isHardwareLoggingActive());
        StderrToFile capture;
        manager.enableHardwareLogging(false);
        QVERIFY(!manager.isHardwareLoggingActive());
        // Dropped entirely: it reaches neither the file nor standard error.
        qCritical().noquote() << "RPI>PIC off";
        manager.enableHardwareLogging(true);
        qCritical().noquote() << "RPI>PIC on";
        err = capture.text();
    }
    QCOMPARE(err, QByteArray());
    const QByteArray file = readFile(path);
    QVERIFY(!file.contains("off"));
    QVERIFY(file.contains("] RPI>PIC on\n"));
}

void TestLogManager::withoutFlushLinesWaitInTheBuffer()
{
    const QString path = m_dir->filePath("traffic.log");
    {
        LogManager manager(path);
        QVERIFY(manager.isHardwareLogFlushActive());
        manager.enableHardwareLogFlush(false);
        QVERIFY(!manager.isHardwareLogFlushActive());
        qCritical().noquote() << "RPI>PIC buffered";
        // With flush off, the line stays in the buffer, so the file is still zero bytes.
        QCOMPARE(QFileInfo(path).size(), qint64(0));
        manager.enableHardwareLogFlush(true);
        qCritical().noquote() << "PIC>RPI flushed";
        const QByteArray file = readFile(path);
        QVERIFY(file.indexOf("RPI>PIC buffered") >= 0);
        // Turning flush back on and writing pushes out both lines in order.
        QVERIFY(file.indexOf("RPI>PIC buffered") < file.indexOf("PIC>RPI flushed"));
    }
}

// The stamp's second is formatted once and reused: every line, across a
// change of second, still carries the local time at which it was written.
void TestLogManager::timeStampIsTheLocalTimeOfTheWrite()
{
    const QString path = m_dir->filePath("traffic.log");
    LogManager manager(path);
    QVector<QPair<QDateTime, QDateTime>> bounds;
    QSet<qint64> seconds;
    // Writes until lines fall in two different seconds, or at most 500 times at about 20 ms each.
    for (int i = 0; seconds.size() < 2 && i < 500; ++i) {
        const QDateTime before = QDateTime::currentDateTime();
        qCritical().noquote() << "PIC>RPI" << i;
        const QDateTime after = QDateTime::currentDateTime();
        bounds.append({before, after});
        seconds.insert(before.toMSecsSinceEpoch() / 1000);
        QTest::qSleep(20);
    }
    const QList<QByteArray> lines = readFile(path).split('\n');
    // The last LF leaves an empty final element, so there is one more element than lines.
    QCOMPARE(lines.size(), bounds.size() + 1);
    for (int i = 0; i < bounds.size(); ++i) {
        // Characters 1 to 23 are the time, between the brackets.
        const QDateTime stamp =
            QDateTime::fromString(QString::fromLatin1(lines.at(i).mid(1, 23)), "yyyy-MM-dd hh:mm:ss.zzz");
        QVERIFY2(stamp.isValid(), lines.at(i).constData());
        // The stamp must lie between the local times read just before and just after the write.
        QVERIFY2(bounds.at(i).first <= stamp && stamp <= bounds.at(i).second, lines.at(i).constData());
        QVERIFY(lines.at(i).endsWith("] PIC>RPI " + QByteArray::number(i)));
    }
}

// Lines of 53 bytes ("[" + 23-byte time + "] " + 26-byte message + LF)
// against a limit of 120: two lines to a file, the third starts a new one.
void TestLogManager::rotatesToOnePreviousFile_data()
{
    QTest::addColumn<QByteArray>("existing");
    QTest::addColumn<int>("lines");
    QTest::addColumn<QVector<int>>("previous");
    QTest::addColumn<QVector<int>>("current");

    // Two lines take 106 bytes; a third would reach 159, above 120.
    QTest::newRow("under the limit") << QByteArray() << 2 << QVector<int>{} << QVector<int>{0, 1};
    QTest::newRow("one rotation") << QByteArray() << 3 << QVector<int>{0, 1} << QVector<int>{2};
    QTest::newRow("the previous file is replaced") << QByteArray() << 5 << QVector<int>{2, 3} << QVector<int>{4};
    // A file left over from a run without a limit goes aside at the first line.
    QTest::newRow("oversized file at start") << QByteArray(1000, 'x') << 1 << QVector<int>{} << QVector<int>{0};
}

void TestLogManager::rotatesToOnePreviousFile()
{
    QFETCH(QByteArray, existing);
    QFETCH(int, lines);
    QFETCH(QVector<int>, previous);
    QFETCH(QVector<int>, current);

    const QString path = m_dir->filePath("traffic.log");
    // The one previous file is the path with ".1" appended.
    const QString previousPath = path + ".1";
    if (!existing.isEmpty()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(existing);
    }
    QByteArray err;
    {
        StderrToFile capture;
        LogManager manager(path);
        // The default limit holds until it is set.
        QCOMPARE(manager.hardwareLogLimit(), LogManager::defaultHardwareLogLimit);
        manager.setHardwareLogLimit(120);
        for (int i = 0; i < lines; ++i)
            qCritical().noquote() << QStringLiteral("RPI>PIC line %1 of the log").arg(i, 2, 10, QLatin1Char('0'));
        err = capture.text();
    }
    // Rotating prints nothing.
    QCOMPARE(err, QByteArray());

    const auto expected = [](const QVector<int> &numbers) {
        QStringList text;
        for (int i : numbers)
            text << QStringLiteral("RPI>PIC line %1 of the log").arg(i, 2, 10, QLatin1Char('0'));
        return text;
    };
    const auto messages = [](const QByteArray &file) {
        QStringList text;
        for (const QByteArray &line : file.split('\n'))
            if (!line.isEmpty())
                text << QString::fromLocal8Bit(line.mid(26));
        return text;
    };
    const QByteArray currentText = readFile(path);
    QCOMPARE(messages(currentText), expected(current));
    QVERIFY(currentText.size() <= 120);
    if (!existing.isEmpty()) {
        QCOMPARE(readFile(previousPath), existing);
    } else if (previous.isEmpty()) {
        QVERIFY(!QFile::exists(previousPath));
    } else {
        QCOMPARE(messages(readFile(previousPath)), expected(previous));
        QVERIFY(readFile(previousPath).size() <= 120);
    }
}

// The previous name is taken by a directory: the file cannot go aside, so
// it is emptied instead of growing past the limit, and the failure is logged.
void TestLogManager::rotationThatCannotMoveStartsAfresh()
{
    const QString path = m_dir->filePath("traffic.log");
    // A directory with content in it occupies the previous file's name, so the log cannot be
    // renamed over it.
    QVERIFY(QDir(m_dir->path()).mkpath("traffic.log.1/occupied"));
    QByteArray err;
    {
        LogManager manager(path);
        manager.setHardwareLogLimit(120);
        StderrToFile capture;
        for (int i = 0; i < 3; ++i)
            qCritical().noquote() << QStringLiteral("RPI>PIC line %1 of the log").arg(i, 2, 10, QLatin1Char('0'));
        err = capture.text();
        // Written after err was taken, so only one failure line is expected; 03 fits beside 02 at
        // 106 bytes.
        qCritical().noquote() << "RPI>PIC line 03 of the log";
    }
    QVERIFY2(err.startsWith(" [LogManager] cannot move the traffic log \"" + path.toLocal8Bit() + "\" to \""
                            + path.toLocal8Bit() + ".1\": "),
             err.constData());
    QVERIFY2(err.endsWith(". Starting it afresh\n"), err.constData());
    QCOMPARE(err.count('\n'), 1);
    const QByteArray text = readFile(path);
    QCOMPARE(text.count('\n'), 2);
    QVERIFY(text.contains("] RPI>PIC line 02 of the log\n"));
    QVERIFY(text.endsWith("] RPI>PIC line 03 of the log\n"));
    QVERIFY(QFileInfo(path + ".1").isDir());
}

void TestLogManager::missingDirectoryKeepsPreviousFile()
{
    const QString first = m_dir->filePath("first.log");
    const QString missing = m_dir->filePath("no-such-dir/second.log");
    const QString third = m_dir->filePath("third.log");
    QByteArray err;
    {
        LogManager manager(first);
        QCOMPARE(manager.getHardwareLogFile(), first);
        qCritical().noquote() << "PIC>RPI one";
        StderrToFile capture;
        // The directory is missing, so the open fails, a failure line is printed and the first
        // file stays in use.
        manager.setHardwareLogFile(missing);
        err = capture.text();
        QCOMPARE(manager.getHardwareLogFile(), first);
        qCritical().noquote() << "PIC>RPI two";

        manager.enableHardwareLogging(false);
        // A file can be switched while logging is off.
        manager.setHardwareLogFile(third);
        QCOMPARE(manager.getHardwareLogFile(), third);
        // Switching the file leaves the switches alone.
        QVERIFY(!manager.isHardwareLoggingActive());
        manager.enableHardwareLogging(true);
        qCritical().noquote() << "PIC>RPI three";
    }
    QVERIFY2(err.startsWith(" Failed to change log file \"" + missing.toLocal8Bit() + "\" : \""),
             err.constData());
    QVERIFY2(err.endsWith("\" . Falling back to previous\n"), err.constData());
    QVERIFY(!QFile::exists(missing));

    const QByteArray firstText = readFile(first);
    QCOMPARE(firstText.count('\n'), 2);
    QVERIFY(firstText.contains("] PIC>RPI one\n"));
    QVERIFY(firstText.contains("] PIC>RPI two\n"));
    // Line three went to the third file only, so the first holds exactly lines one and two.
    QVERIFY(readFile(third).endsWith("] PIC>RPI three\n"));
}

void TestLogManager::onlyRegularOrNewFilesTaken_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("taken");

    QTest::newRow("FIFO without a reader") << "fifo" << false;
    QTest::newRow("FIFO with a reader") << "fifo with reader" << false;
    QTest::newRow("link to a FIFO") << "link to fifo" << false;
    QTest::newRow("character device") << "device" << false;
    QTest::newRow("folder") << "folder" << false;
    QTest::newRow("new file") << "new" << true;
    QTest::newRow("regular file") << "regular" << true;
    QTest::newRow("link to a regular file") << "link to regular" << true;
}

// A FIFO without a reader would hold the open, and the event loop with it,
// for good; one with a reader, or a device, would take the traffic away.
// Only a regular file, or a new one, is taken; anything else is refused with
// the failure line, and the traffic stays in the previous file.
void TestLogManager::onlyRegularOrNewFilesTaken()
{
    QFETCH(QString, kind);
    QFETCH(bool, taken);

    const QString first = m_dir->filePath("first.log");
    const QString fifo = m_dir->filePath("traffic.fifo");
    const QString regular = m_dir->filePath("regular.log");
    // The FIFO and the regular file with "kept" are created for every row, whichever the row
    // targets.
    QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
    QFile existing(regular);
    QVERIFY(existing.open(QIODevice::WriteOnly));
    existing.write("kept\n");
    existing.close();
    // The "new" row keeps this path, which does not exist yet.
    QString target = m_dir->filePath("new.log");
    if (kind.startsWith("fifo"))
        target = fifo;
    else if (kind == "device")
        target = "/dev/null";
    else if (kind == "folder")
        target = m_dir->path();
    else if (kind == "regular")
        target = regular;
    else if (kind.startsWith("link")) {
        target = m_dir->filePath("link.log");
        // A link is judged by what it points to: one to the regular file is taken, one to the FIFO
        // is refused.
        QVERIFY(QFile::link(kind.endsWith("fifo") ? fifo : regular, target));
    }
    // Opened without waiting, so that a wrong open cannot hang the test.
    const int reader = kind == "fifo with reader" ? ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK)
                                                  : -1;

    QByteArray err;
    {
        LogManager manager(first);
        StderrToFile capture;
        // The target is opened here, while standard error is captured.
        manager.setHardwareLogFile(target);
        err = capture.text();
        qCritical().noquote() << "PIC>RPI after";
        QCOMPARE(manager.getHardwareLogFile(), taken ? target : first);
    }
    char buffer[64];
    if (reader >= 0) {
        // A read of 0 means no data reached the reader and no writer is left open on the FIFO.
        QCOMPARE(::read(reader, buffer, sizeof buffer), ssize_t(0));
        ::close(reader);
    }
    if (taken) {
        QCOMPARE(err, QByteArray());
        QVERIFY(readFile(target).endsWith("] PIC>RPI after\n"));
        // An existing file is appended to, not truncated, also when reached through a link.
        QVERIFY(kind == "new" || readFile(target).startsWith("kept\n"));
        // After a switch, nothing goes to the first file.
        QCOMPARE(readFile(first), QByteArray());
        return;
    }
    // Every refused kind, the device and the folder included, gives the same reason text.
    QCOMPARE(err, " Failed to change log file \"" + target.toLocal8Bit()
                      + "\" : \"not a regular file\" . Falling back to previous\n");
    QVERIFY(readFile(first).endsWith("] PIC>RPI after\n"));
    QCOMPARE(readFile(regular), QByteArray("kept\n"));
}

void TestLogManager::unopenableFileAtStart()
{
    const QString missing = m_dir->filePath("no-such-dir/traffic.log");
    const QString later = m_dir->filePath("later.log");
    QByteArray err;
    {
        // Started before construction, to catch the constructor's failure line, which has no
        // leading space.
        StderrToFile capture;
        LogManager manager(missing);
        // With no file open, traffic lines are dropped, not sent to standard error.
        qCritical().noquote() << "RPI>PIC lost";
        qCritical().noquote() << "still logged";
        manager.setHardwareLogFile(later);
        qCritical().noquote() << "RPI>PIC kept";
        err = capture.text();
    }
    QCOMPARE(err, "[LogManager] failed to open log file '" + missing.toUtf8() + "'\n still logged\n");
    QVERIFY(readFile(later).endsWith("] RPI>PIC kept\n"));
    QVERIFY(!readFile(later).contains("lost"));
}

namespace {
// Does nothing; it is installed only so that qInstallMessageHandler hands back the handler it
// replaces.
void probeHandler(QtMsgType, const QMessageLogContext &, const QString &) {}
} // namespace

void TestLogManager::defaultHandlerBackAfterDestruction()
{
    {
        LogManager manager(m_dir->filePath("traffic.log"));
        // Swaps in the probe to learn the installed handler, then puts that one back.
        const QtMessageHandler installed = qInstallMessageHandler(probeHandler);
        QVERIFY(installed == &logHandler);
        qInstallMessageHandler(installed);
    }
    const QtMessageHandler afterwards = qInstallMessageHandler(probeHandler);
    // A null handler restores Qt's default.
    qInstallMessageHandler(nullptr);
    QVERIFY(afterwards != &logHandler);
    QVERIFY(afterwards != &probeHandler);

    // Called with no log manager it neither throws nor writes traffic anywhere.
    QByteArray err;
    {
        StderrToFile capture;
        // Without a manager, an ordinary line still reaches standard error and a traffic line is
        // dropped.
        logHandler(QtCriticalMsg, QMessageLogContext(), QStringLiteral("no manager"));
        logHandler(QtCriticalMsg, QMessageLogContext(), QStringLiteral("RPI>PIC no manager"));
        err = capture.text();
    }
    QCOMPARE(err, QByteArray(" no manager\n"));
}

void TestLogManager::fatalIsWrittenThenAborts()
{
    // Going by the expected output, the child writes "first" and "the end", then aborts before
    // "never".
    const auto result = runChild({m_dir->filePath("traffic.log"), "crit:first", "fatal:the end",
                                  "crit:never"});
    QCOMPARE(result.status, QProcess::CrashExit);
    QCOMPARE(result.err, QByteArray(" first\n the end\n"));
}

void TestLogManager::linesAfterTeardownStillWritten()
{
    const QString path = m_dir->filePath("traffic.log");
    const auto result = runChild({path, "flush:0", "crit:RPI>PIC at exit", "size",
                                  "late:after teardown"});
    QCOMPARE(result.status, QProcess::NormalExit);
    QCOMPARE(result.code, 0);
    // A size of 0 shows the line was still in the buffer when the size was read.
    QCOMPARE(result.out, QByteArray("size=0\nmanager gone\n"));
    QVERIFY2(result.err.contains("after teardown\n"), result.err.constData());
    QVERIFY2(result.err.contains(" direct after teardown\n"), result.err.constData());
    QVERIFY(!result.err.contains("RPI>PIC"));
    // The buffered line reached the file when the log manager was destroyed.
    QVERIFY(readFile(path).endsWith("] RPI>PIC at exit\n"));
}

void TestLogManager::constructOnlyOnce()
{
    const QString path = m_dir->filePath("traffic.log");
    // construct makes the process-wide manager that instance returns.
    LogManager *manager = LogManager::construct(path);
    QVERIFY(manager);
    QCOMPARE(LogManager::instance(), manager);
    QCOMPARE(manager->getHardwareLogFile(), path);
    try {
        // A second construct throws and leaves the first manager and its file in place.
        LogManager::construct(m_dir->filePath("other.log"));
        QFAIL("second construct accepted");
    } catch (const std::logic_error &e) {
        QCOMPARE(QString(e.what()), QString("External controller already initialized"));
    }
    QCOMPARE(LogManager::instance(), manager);
    QCOMPARE(manager->getHardwareLogFile(), path);
    // Stays until the process exits; let the test log go to stderr again.
    qInstallMessageHandler(nullptr);
}

// The log manager needs only a core application, not a GUI one.
QTEST_GUILESS_MAIN(TestLogManager)
#include "tst_logmanager.moc"
