// The serial transport on a pseudo-terminal: the test plays the board on the
// master side, the transport opens the slave device like a serial port.

#include "hardware/hmi/rs232.h"
#include "tests/hardware/hmi/hmitestsupport.h"
#include "tests/support/timerorder.h"

#include <QtTest>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>

using VT::HardwareInterface::HMI::Transport::RS232;

namespace {

// The board's end of the line.
class BoardSide
{
public:
    BoardSide()
    {
        if (::openpty(&m_master, &m_slave, nullptr, nullptr, nullptr) != 0)
            return;
        // Raw before anything is written, or the line discipline echoes and
        // translates line ends.
        termios mode{};
        ::tcgetattr(m_slave, &mode);
        ::cfmakeraw(&mode);
        ::tcsetattr(m_slave, TCSANOW, &mode);
        m_path = QString::fromLocal8Bit(::ttyname(m_slave));
        ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
    }
    ~BoardSide()
    {
        closeMaster();
        if (m_slave >= 0)
            ::close(m_slave);
    }
    BoardSide(const BoardSide &) = delete;
    BoardSide &operator=(const BoardSide &) = delete;

    bool ok() const { return m_master >= 0 && !m_path.isEmpty(); }
    QString path() const { return m_path; }

    // False when the line is broken, or stays full for the whole limit
    // (said at the caller's line).
    bool send(const QByteArray &bytes, const char *file = __builtin_FILE(), int line = __builtin_LINE())
    {
        int done = 0;
        const StateWait::Clock clock(file, line);
        while (done < bytes.size()) {
            const ssize_t n = ::write(m_master, bytes.constData() + done, size_t(bytes.size() - done));
            if (n > 0) {
                done += int(n);
            } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                return false;
            } else {
                if (!clock.goesOn()) {
                    clock.sayGaveUp(QStringLiteral("the line took %1 of %2 bytes").arg(done).arg(bytes.size()));
                    return false;
                }
                QTest::qWait(5); // let the transport drain the line
            }
        }
        return true;
    }

    // What has arrived once `expected` bytes have, or the limit ran out
    // (said at the caller's line).
    QByteArray receive(int expected, const char *file = __builtin_FILE(), int line = __builtin_LINE())
    {
        QByteArray data;
        const StateWait::Clock clock(file, line);
        while (data.size() < expected && clock.goesOn()) {
            pollfd p{m_master, POLLIN, 0};
            if (::poll(&p, 1, 20) > 0 && (p.revents & POLLIN)) {
                char buffer[512];
                const ssize_t n = ::read(m_master, buffer, sizeof buffer);
                if (n > 0)
                    data.append(buffer, int(n));
            }
            QCoreApplication::processEvents();
        }
        if (data.size() < expected)
            clock.sayGaveUp(QStringLiteral("%1 of %2 bytes arrived").arg(data.size()).arg(expected));
        return data;
    }

    void closeMaster()
    {
        if (m_master >= 0)
            ::close(m_master);
        m_master = -1;
    }

private:
    int m_master = -1;
    int m_slave = -1;
    QString m_path;
};

std::unique_ptr<RS232> openTransport(const QString &path)
{
    return std::make_unique<RS232>(path, QSerialPort::Baud115200, QSerialPort::Data8, QSerialPort::NoFlowControl,
                                   QSerialPort::OneStop, QSerialPort::NoParity);
}

// A board side with the transport open on it, collecting the frames.
struct Line
{
    Line()
    {
        if (!board.ok())
            return;
        transport = openTransport(board.path());
        QObject::connect(transport.get(), &RS232::nextMessage, [this](QByteArray frame) { frames << frame; });
    }

    bool ok() const { return board.ok() && transport && transport->isOpen(); }

    BoardSide board;
    std::unique_ptr<RS232> transport;
    QList<QByteArray> frames;
};

} // namespace

class TestHmiRs232 : public QObject
{
    Q_OBJECT

private slots:
    void frameExtraction_data();
    void frameExtraction();
    void writesArriveUnchanged();
    void trafficLines();
    void badFrameDoesNotHoldBackTheNext();
    void receiveBufferIsBounded();
    void closedBoardSideClosesThePort();
    void portThatFailsToOpen();
};

void TestHmiRs232::frameExtraction_data()
{
    // Each chunk is written on its own; after it the transport has handed on
    // `frames` frames in all and keeps `pending` bytes.
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QList<int>>("framesAfter");
    QTest::addColumn<QList<int>>("pendingAfter");
    QTest::addColumn<QList<QByteArray>>("expected");

    using B = QList<QByteArray>;
    using I = QList<int>;
    QTest::newRow("junk before $") << B{"xx$0,1,3,0#"} << I{1} << I{1} << B{"0,1,3,0"};
    QTest::newRow("frame split across reads") << B{"$0,1,3,0", "#"} << I{0, 1} << I{8, 1} << B{"0,1,3,0"};
    QTest::newRow("two frames in one read") << B{"$0,1,3,0#$0,2,4,0,3,1#"} << I{2} << I{1}
                                            << B{"0,1,3,0", "0,2,4,0,3,1"};
    QTest::newRow("# without $ waits for a $") << B{"ab#cd", "$0,4,5,0,1.2#"} << I{0, 1} << I{5, 1}
                                               << B{"0,4,5,0,1.2"};
    QTest::newRow("stray $ inside a frame") << B{"$0,1$0,2,3#"} << I{1} << I{1} << B{"0,1$0,2,3"};
    QTest::newRow("empty frame") << B{"$#"} << I{1} << I{1} << B{""};
    QTest::newRow("junk kept until both marks") << B{"zz", "$0,1", ",3,0#"} << I{0, 0, 1} << I{2, 6, 1}
                                                << B{"0,1,3,0"};
    QTest::newRow("leading # of the last frame goes") << B{"$0,1,3,0#", "$0,1,4,0#"} << I{1, 2} << I{1, 1}
                                                      << B{"0,1,3,0", "0,1,4,0"};
    QTest::newRow("binary noise") << B{QByteArray("\x00\xff$0,1,3,0#\r\n", 13)} << I{1} << I{3} << B{"0,1,3,0"};
}

void TestHmiRs232::frameExtraction()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QList<int>, framesAfter);
    QFETCH(QList<int>, pendingAfter);
    QFETCH(QList<QByteArray>, expected);

    LogCapture log;
    Line line;
    QVERIFY(line.ok());
    for (int i = 0; i < chunks.size(); ++i) {
        QVERIFY(line.board.send(chunks.at(i)));
        QTRY_COMPARE((QPair<int, int>(line.frames.size(), line.transport->pendingBytes())),
                     (QPair<int, int>(framesAfter.at(i), pendingAfter.at(i))));
    }
    QCOMPARE(line.frames, expected);
}

void TestHmiRs232::writesArriveUnchanged()
{
    LogCapture log;
    BoardSide board;
    QVERIFY(board.ok());
    auto transport = openTransport(board.path());
    QVERIFY(transport->isOpen());

    transport->writeMessage("$0,4,1,0#");
    QCOMPARE(board.receive(9), QByteArray("$0,4,1,0#"));

    const QByteArray binary("$0,1,2,3,4,\x00\r\n\xff\"#", 16);
    transport->writeMessage(binary);
    QCOMPARE(board.receive(binary.size()), binary);
}

void TestHmiRs232::trafficLines()
{
    LogCapture log;
    Line line;
    QVERIFY(line.ok());
    line.transport->writeMessage("$0,4,1,0#");
    QVERIFY(line.board.send("$0,1,3,0#$0,99,0,15,30304131#$a\"b\r#"));
    QTRY_COMPARE(line.frames.size(), 3);
    // The card reaches the listener whole; only the log hides it.
    QCOMPARE(line.frames.at(1), QByteArray("0,99,0,15,30304131"));
    QCOMPARE(log.lines(), (QStringList{"RPI>PIC  \"$0,4,1,0#\"", "PIC>RPI  \"0,1,3,0\"",
                                       "PIC>RPI  \"0,99,... (5 fields, 18 bytes)\"",
                                       "PIC>RPI  \"**** (1 field, 4 bytes)\""}));
}

void TestHmiRs232::badFrameDoesNotHoldBackTheNext()
{
    LogCapture log;
    BoardSide board;
    QVERIFY(board.ok());
    auto transport = openTransport(board.path());
    QList<QByteArray> frames;
    connect(transport.get(), &RS232::nextMessage, this, [&frames](QByteArray frame) {
        frames << frame;
        if (frames.size() == 1)
            throw std::runtime_error("listener failed");
    });
    QVERIFY(board.send("$0,1,3,0#$0,1,4,0#"));
    QTRY_COMPARE(frames.size(), 2);
    QCOMPARE(frames.at(1), QByteArray("0,1,4,0"));
    QCOMPARE(log.matching("[RS232]"), QStringList{"[RS232] frame handling failed: listener failed"});
}

void TestHmiRs232::receiveBufferIsBounded()
{
    LogCapture log;
    Line line;
    QVERIFY(line.ok());
    BoardSide &board = line.board;
    RS232 *transport = line.transport.get();

    // Noise without any "$" is dropped once it passes the bound.
    QVERIFY(board.send(QByteArray(5000, 'x')));
    QTRY_VERIFY(!log.matching("[RS232] receive buffer overflow").isEmpty());
    QTRY_COMPARE(transport->pendingBytes(), 0);

    // A "$" whose "#" never comes does not grow the buffer for ever; the
    // last "$" is kept, so the frame it starts still comes through.
    QVERIFY(board.send(QByteArray(5000, 'y') + "$0,1"));
    QTRY_COMPARE(transport->pendingBytes(), 4);
    QVERIFY(transport->pendingBytes() <= RS232::maxReceiveBuffer);
    QVERIFY(board.send(",3,0#"));
    QTRY_COMPARE(line.frames, QList<QByteArray>{"0,1,3,0"});

    const QStringList overflow = log.matching("[RS232] receive buffer overflow");
    QVERIFY(overflow.size() >= 2);
    QVERIFY2(overflow.first().startsWith("[RS232] receive buffer overflow, dropped "), qPrintable(overflow.first()));
}

void TestHmiRs232::closedBoardSideClosesThePort()
{
    LogCapture log;
    BoardSide board;
    QVERIFY(board.ok());
    auto transport = openTransport(board.path());
    QVERIFY(transport->isOpen());

    board.closeMaster(); // the cable is pulled
    QTRY_VERIFY(!transport->isOpen());
    // The error is reported once; the event loop does not keep spinning on
    // it (a spinning one would report again on each later turn).
    QVERIFY(TimerOrder::waitForQueued());
    QVERIFY(TimerOrder::waitPast(std::chrono::milliseconds(0)));
    const QStringList errors = log.matching("[RS232] serial port error, closing");
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors.first().startsWith(QString("[RS232] serial port error, closing \"%1\"").arg(board.path())),
             qPrintable(errors.first()));
    QCOMPARE(log.matching(":: the interface board is unreachable from now on").size(), 1);

    // Writes are dropped quietly after the traffic line.
    log.clear();
    transport->writeMessage("$0,4,1,0#");
    QCOMPARE(log.lines(), QStringList{"RPI>PIC  \"$0,4,1,0#\""});
}

void TestHmiRs232::portThatFailsToOpen()
{
    LogCapture log;
    const QString path = QDir::temp().filePath("no-such-serial-device-for-the-locker");
    auto transport = openTransport(path);
    QVERIFY(!transport->isOpen());
    // Said once, with the reason and what follows from it.
    QCOMPARE(log.lines(),
             (QStringList{QString(":: failed to open serial port \"%1\"").arg(path),
                          ":: the interface board is unreachable: No such file or directory - the program goes on "
                          "without it, retrying, and logs no more failed requests"}));
    log.clear();
    transport->writeMessage("$0,4,1,0#");
    QCOMPARE(log.lines(), QStringList{"RPI>PIC  \"$0,4,1,0#\""});
}

QTEST_GUILESS_MAIN(TestHmiRs232)
#include "tst_hmi_rs232.moc"
