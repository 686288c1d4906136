// The pipe that feeds the board simulator: the line grammar, and a real pipe
// read by a running board controller.

#include "hardware/devices/boardcontroller.h"
#include "hardware/devices/boardcontrollerimpl.h"
#include "hardware/hmi/simulator.h"
#include "hardware/hmi/simulatorfifo.h"
#include "tests/support/logcapture.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace HI = VT::HardwareInterface;
using HI::HMI::CommandProcessorSimulator;
using HI::HMI::SimulatorFifo;

namespace {

// Opens the write end without blocking, so the call returns false at once when nothing reads the
// pipe instead of waiting for a reader. A short write also counts as a failure. Closing the end
// after each call means every write ends one writer session, which the reader has to survive.
bool writeToPipe(const QString &path, const QByteArray &text)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, text.constData(), size_t(text.size())) == text.size();
    ::close(fd);
    return written;
}

} // namespace

class TestSimulatorFifo : public QObject
{
    Q_OBJECT

private slots:
    void lines_data();
    void lines();
    void pipeFeedsTheBoard();
    void foreignFileIsLeftAlone();
};

// Each row pairs one line of pipe text with the frame it must become. An empty expected frame
// means the line must be rejected with a reason. Accepted rows show that surrounding spaces and
// the $ and # around a raw frame are dropped. Rejected rows cover card 0, a hex card number,
// missing or extra words, a door number of 256, an unknown state word, a control character, an
// unknown command and a 606-byte line.
void TestSimulatorFifo::lines_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("frame"); // empty: malformed
    QTest::newRow("card") << QByteArray("card 18") << CommandProcessorSimulator::card_frame(18);
    QTest::newRow("card, spaces") << QByteArray("  card   18 ") << CommandProcessorSimulator::card_frame(18);
    QTest::newRow("button down") << QByteArray("button down") << QByteArray("0,99,0,17,0,1");
    QTest::newRow("button up") << QByteArray("button up") << QByteArray("0,99,0,17,0,0");
    QTest::newRow("door open") << QByteArray("door 5 open") << QByteArray("0,100,0,10,5,1");
    QTest::newRow("door closed") << QByteArray("door 20 closed") << QByteArray("0,100,0,10,20,0");
    QTest::newRow("reset") << QByteArray("reset") << QByteArray("0,100,0,2,0");
    QTest::newRow("frame") << QByteArray("frame 0,99,0,17,0,1") << QByteArray("0,99,0,17,0,1");
    QTest::newRow("frame with ends") << QByteArray("frame $0,100,0,2,0#") << QByteArray("0,100,0,2,0");

    QTest::newRow("card zero") << QByteArray("card 0") << QByteArray();
    QTest::newRow("card hex") << QByteArray("card 0x12") << QByteArray();
    QTest::newRow("card missing") << QByteArray("card") << QByteArray();
    QTest::newRow("card extra") << QByteArray("card 1 2") << QByteArray();
    QTest::newRow("button sideways") << QByteArray("button left") << QByteArray();
    QTest::newRow("door beyond 255") << QByteArray("door 256 open") << QByteArray();
    QTest::newRow("door half open") << QByteArray("door 5 ajar") << QByteArray();
    QTest::newRow("reset with argument") << QByteArray("reset now") << QByteArray();
    QTest::newRow("two frames") << QByteArray("frame 0,1#$0,2") << QByteArray();
    QTest::newRow("empty frame") << QByteArray("frame") << QByteArray();
    QTest::newRow("control character") << QByteArray("door 5 open\x1b") << QByteArray();
    QTest::newRow("unknown") << QByteArray("rm -rf /") << QByteArray();
    QTest::newRow("too long") << QByteArray("frame ") + QByteArray(600, '1') << QByteArray();
}

// frameForLine hands back a result that is tested for presence and then dereferenced, and it fills
// `reason` through the pointer. Every rejected row must leave a non-empty reason. An accepted row
// prints that reason on failure.
void TestSimulatorFifo::lines()
{
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, frame);
    QString reason;
    const auto result = SimulatorFifo::frameForLine(line, &reason);
    if (frame.isEmpty()) {
        QVERIFY(!result);
        QVERIFY(!reason.isEmpty());
        // A card number is never repeated in the reason.
        QVERIFY(!reason.contains("0x12"));
    } else {
        QVERIFY2(result, qPrintable(reason));
        QCOMPARE(*result, frame);
    }
}

// The simulator's transport drives a real BoardController, and a spy counts its incomingRFIDCard
// signals. This follows text from the pipe through the simulator to the controller's card signal.
void TestSimulatorFifo::pipeFeedsTheBoard()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QString::fromLatin1(SimulatorFifo::kDefaultName));
    CommandProcessorSimulator simulator;
    auto controller = std::make_shared<HI::BoardController>(simulator.get_transport());
    QSignalSpy cards(controller.get(), &HI::BoardController::incomingRFIDCard);
    {
        SimulatorFifo fifo(simulator, path);
        QVERIFY(fifo.isOpen());
        // The path must be an actual FIFO with permissions 0600, not a regular file.
        struct stat info;
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
        QVERIFY(S_ISFIFO(info.st_mode));
        QCOMPARE(int(info.st_mode & 0777), 0600);

        // Started after the pipe is open, so only lines that arrive through the pipe are counted.
        LogCapture log;
        // Each write closes its end; the stream goes on.
        QVERIFY(writeToPipe(path, "card 18\n"));
        QTRY_COMPARE(cards.count(), 1);
        QCOMPARE(cards.at(0).at(0).toLongLong(), 18LL);
        // One write holds a CRLF line, a malformed line and a partial "ca"; the next write
        // completes it as "card 19". So the partial line must be kept across the writer closing,
        // and the malformed line costs exactly one log entry.
        QVERIFY(writeToPipe(path, "card 4711\r\nnonsense here\nca"));
        QVERIFY(writeToPipe(path, "rd 19\n"));
        QTRY_COMPARE(cards.count(), 3);
        QCOMPARE(cards.at(1).at(0).toLongLong(), 4711LL);
        QCOMPARE(cards.at(2).at(0).toLongLong(), 19LL);
        QCOMPARE(log.matching("[SimulatorFifo] dropped a malformed line").size(), 1);
    }
    // The controller is dropped after the fifo's scope has ended, and the shared g_board is reset
    // as well.
    controller.reset();
    HI::g_board.reset();
}

// A regular file already sits at the path. The fifo must refuse it, stay closed, log under its
// tag, and leave the file's contents as they were.
void TestSimulatorFifo::foreignFileIsLeftAlone()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("simulator.in");
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("keep");
    }
    CommandProcessorSimulator simulator;
    LogCapture log;
    SimulatorFifo fifo(simulator, path);
    QVERIFY(!fifo.isOpen());
    QVERIFY(!log.matching("[SimulatorFifo]").isEmpty());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("keep"));
}

QTEST_MAIN(TestSimulatorFifo)
#include "tst_hmi_simulatorfifo.moc"
