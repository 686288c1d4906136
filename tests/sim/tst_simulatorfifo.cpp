// The pipe that feeds the board simulator: the line grammar, where a
// screenshot may be written, and a real pipe read by a running board
// controller and by a receiver of the screen commands.

#include "hardware/devices/boardcontroller.h"
#include "hardware/devices/boardcontrollerimpl.h"
#include "sim/simulator.h"
#include "sim/simulatorfifo.h"
#include "tests/support/logcapture.h"
#include "tests/support/pipewriter.h"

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

using PipeWriter::writeToPipe;

// Tests SimulatorFifo, which reads text lines from a named pipe and turns each into either a frame
// injected into a CommandProcessorSimulator or a screen command (tap, screenshot) emitted as a
// signal. parseLine and screenshotTarget are checked alone against tables. The other tests create
// a real pipe through SimulatorFifo and write to it with writeToPipe. They then watch a
// BoardController's card signal, the connected receivers, the log, and answers read back from an
// AnswerPipe named by a leading "@name". They also check the pipe's mode and its removal when the
// SimulatorFifo is destroyed, and that files found under the names used are left unchanged.
bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    // True only when the file opened, was truncated and took every byte.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

// A parsed line as text, for the table: "frame:<frame>", "screenshot:<file>",
// "tap:<x>,<y>".
QString render(const SimulatorFifo::Command &command)
{
    // The switch covers each kind; the final empty return is reached only for a value outside
    // them.
    switch (command.kind) {
    case SimulatorFifo::Command::Frame:
        return "frame:" + QString::fromLatin1(command.frame);
    case SimulatorFifo::Command::Screenshot:
        return "screenshot:" + command.file;
    case SimulatorFifo::Command::Tap:
        return QStringLiteral("tap:%1,%2").arg(command.x).arg(command.y);
    }
    return QString();
}

// The same text render gives for a Frame command, so table rows can be built from the frame
// builders.
QString frameText(const QByteArray &frame)
{
    return "frame:" + QString::fromLatin1(frame);
}

// A pipe the test reads answers from, as tools/simulate makes one: held open
// for reading and writing, so that neither side waits to open it.
class AnswerPipe
{
public:
    explicit AnswerPipe(const QString &path)
        : m_path(path)
    {
        // If mkfifo fails, for instance because the name already exists, nothing is opened and
        // isOpen stays false.
        if (::mkfifo(QFile::encodeName(path).constData(), 0600) == 0)
            m_fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    }
    ~AnswerPipe()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        ::unlink(QFile::encodeName(m_path).constData());
    }
    bool isOpen() const { return m_fd >= 0; }
    // What has come so far.
    QByteArray read()
    {
        char chunk[512];
        // One non-blocking read of up to 512 bytes; with nothing queued it returns -1 and the text
        // so far comes back unchanged. The text accumulates, so QTRY_COMPARE, which calls read
        // again and again, compares the whole answer stream.
        const ssize_t got = ::read(m_fd, chunk, sizeof chunk);
        if (got > 0)
            m_text.append(chunk, int(got));
        return m_text;
    }

private:
    QString m_path;
    int m_fd = -1;
    QByteArray m_text;
};

} // namespace

class TestSimulatorFifo : public QObject
{
    Q_OBJECT

private slots:
    void lines_data();
    void lines();
    void screenshotTargets_data();
    void screenshotTargets();
    void pipeFeedsTheBoard();
    void screenCommandsGoToTheirReceiver();
    void answers_data();
    void answers();
    void answerGoesOnlyToAPipeOfThisUser();
    void pipeIsRemovedWhenDone();
    void foreignFileIsLeftAlone();
};

void TestSimulatorFifo::lines_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("command"); // empty: malformed
    // Extra spaces before, between and after the words are ignored; each valid line becomes
    // exactly one frame or screen command.
    QTest::newRow("card") << QByteArray("card 18") << frameText(CommandProcessorSimulator::card_frame(18));
    QTest::newRow("card, spaces") << QByteArray("  card   18 ") << frameText(CommandProcessorSimulator::card_frame(18));
    QTest::newRow("button down") << QByteArray("button down") << "frame:0,99,0,17,0,1";
    QTest::newRow("button up") << QByteArray("button up") << "frame:0,99,0,17,0,0";
    QTest::newRow("door open") << QByteArray("door 5 open") << "frame:0,100,0,10,5,1";
    QTest::newRow("door closed") << QByteArray("door 20 closed") << "frame:0,100,0,10,20,0";
    QTest::newRow("reset") << QByteArray("reset") << "frame:0,100,0,2,0";
    QTest::newRow("frame") << QByteArray("frame 0,99,0,17,0,1") << "frame:0,99,0,17,0,1";
    // A leading "$" and a trailing "#" are dropped, so both written forms give the same frame.
    QTest::newRow("frame with ends") << QByteArray("frame $0,100,0,2,0#") << "frame:0,100,0,2,0";
    QTest::newRow("screenshot") << QByteArray("screenshot menu.png") << "screenshot:menu.png";
    QTest::newRow("screenshot in a folder") << QByteArray("screenshot shots/step-1_a.png")
                                            << "screenshot:shots/step-1_a.png";
    QTest::newRow("tap") << QByteArray("tap 640 400") << "tap:640,400";
    QTest::newRow("tap at the origin") << QByteArray(" tap  0 0 ") << "tap:0,0";
    // 100000 is the largest coordinate taken; 100001 is refused below.
    QTest::newRow("tap, largest") << QByteArray("tap 100000 7") << "tap:100000,7";

    // Malformed rows follow. A card must be decimal and above zero, a door address must fit 1..255
    // and be followed by open or closed, and commands must have exactly their own arguments.
    QTest::newRow("card zero") << QByteArray("card 0") << QString();
    QTest::newRow("card hex") << QByteArray("card 0x12") << QString();
    QTest::newRow("card missing") << QByteArray("card") << QString();
    QTest::newRow("card extra") << QByteArray("card 1 2") << QString();
    QTest::newRow("button sideways") << QByteArray("button left") << QString();
    QTest::newRow("door beyond 255") << QByteArray("door 256 open") << QString();
    QTest::newRow("door half open") << QByteArray("door 5 ajar") << QString();
    QTest::newRow("reset with argument") << QByteArray("reset now") << QString();
    // A frame holding a "#$" join of two frames is refused, as are a line with a control character
    // and the 606-byte line of the last row.
    QTest::newRow("two frames") << QByteArray("frame 0,1#$0,2") << QString();
    QTest::newRow("empty frame") << QByteArray("frame") << QString();
    QTest::newRow("control character") << QByteArray("door 5 open\x1b") << QString();
    QTest::newRow("unknown") << QByteArray("rm -rf /") << QString();
    QTest::newRow("too long") << QByteArray("frame ") + QByteArray(600, '1') << QString();

    // A screenshot name must be one relative path ending in lower-case ".png". It may have no
    // leading "/" or "~", no ".", ".." or empty component, no hidden name and no shell characters.
    // The 201-character name below is also refused.
    QTest::newRow("screenshot without a file") << QByteArray("screenshot") << QString();
    QTest::newRow("screenshot of two files") << QByteArray("screenshot a.png b.png") << QString();
    QTest::newRow("screenshot, absolute") << QByteArray("screenshot /tmp/a.png") << QString();
    QTest::newRow("screenshot, up and out") << QByteArray("screenshot ../a.png") << QString();
    QTest::newRow("screenshot, up inside") << QByteArray("screenshot shots/../a.png") << QString();
    QTest::newRow("screenshot, dot folder") << QByteArray("screenshot ./a.png") << QString();
    QTest::newRow("screenshot, hidden") << QByteArray("screenshot .a.png") << QString();
    QTest::newRow("screenshot, only the end") << QByteArray("screenshot .png") << QString();
    QTest::newRow("screenshot, empty folder") << QByteArray("screenshot shots//a.png") << QString();
    QTest::newRow("screenshot, a folder") << QByteArray("screenshot shots/") << QString();
    QTest::newRow("screenshot, not png") << QByteArray("screenshot baykeeper.sqlite3") << QString();
    QTest::newRow("screenshot, upper-case end") << QByteArray("screenshot a.PNG") << QString();
    QTest::newRow("screenshot, home") << QByteArray("screenshot ~/a.png") << QString();
    QTest::newRow("screenshot, shell") << QByteArray("screenshot $(id).png") << QString();
    QTest::newRow("screenshot, too long") << QByteArray("screenshot ") + QByteArray(197, 'a') + ".png" << QString();
    // A tap needs exactly two plain decimal numbers from 0 to 100000. Signs, fractions, hex,
    // larger values and a number too large for any integer type are refused.
    QTest::newRow("tap without y") << QByteArray("tap 10") << QString();
    QTest::newRow("tap, three numbers") << QByteArray("tap 1 2 3") << QString();
    QTest::newRow("tap, words") << QByteArray("tap x y") << QString();
    QTest::newRow("tap, negative") << QByteArray("tap -1 5") << QString();
    QTest::newRow("tap, signed") << QByteArray("tap +1 5") << QString();
    QTest::newRow("tap, fraction") << QByteArray("tap 1.5 5") << QString();
    QTest::newRow("tap, hex") << QByteArray("tap 0x10 5") << QString();
    QTest::newRow("tap, too far") << QByteArray("tap 100001 5") << QString();
    QTest::newRow("tap, overflowing") << QByteArray("tap 5 99999999999999999999") << QString();
}

void TestSimulatorFifo::lines()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, command);
    QString reason;
    // On a malformed line parseLine returns an empty optional and fills reason; rows with an empty
    // command mark those lines.
    const auto result = SimulatorFifo::parseLine(line, &reason);
    if (command.isEmpty()) {
        // If a line parses when it should not, the failure message shows what it parsed to.
        QVERIFY2(!result, qPrintable(result ? render(*result) : QString()));
        QVERIFY(!reason.isEmpty());
        // A card number is never repeated in the reason.
        QVERIFY(!reason.contains("0x12"));
    } else {
        QVERIFY2(result, qPrintable(reason));
        QCOMPARE(render(*result), command);
    }
}

void TestSimulatorFifo::screenshotTargets_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("target"); // relative to the working directory; empty: refused

    // A missing file may be created, and an existing regular file may be replaced.
    QTest::newRow("new file") << "shot.png" << "shot.png";
    QTest::newRow("regular file replaced") << "old.png" << "old.png";
    QTest::newRow("in a folder") << "shots/one.png" << "shots/one.png";
    // A link is followed when what it resolves to stays inside: "inner" points at "shots", so
    // inner/two.png lands in shots/two.png.
    QTest::newRow("through a link that stays inside") << "inner/two.png" << "shots/two.png";

    // Refused: a folder that does not exist, a link leading outside or to nothing, a name already
    // taken by a folder or a pipe, and names that leave the folder or are not .png.
    QTest::newRow("missing folder") << "nowhere/one.png" << QString();
    QTest::newRow("folder linked outside") << "outside/one.png" << QString();
    QTest::newRow("file linked outside") << "escape.png" << QString();
    QTest::newRow("dangling link") << "dangling.png" << QString();
    QTest::newRow("a folder of that name") << "folder.png" << QString();
    QTest::newRow("a pipe of that name") << "pipe.png" << QString();
    QTest::newRow("up and out") << "../shot.png" << QString();
    QTest::newRow("absolute") << "/tmp/shot.png" << QString();
    QTest::newRow("not png") << "shot.jpg" << QString();
}

void TestSimulatorFifo::screenshotTargets()
{
    QFETCH(QString, file);
    QFETCH(QString, target);

    // The working directory: a folder, a link to it, a regular file, and
    // names that must not be written through.
    QTemporaryDir work;
    QTemporaryDir elsewhere;
    QVERIFY(work.isValid() && elsewhere.isValid());
    const QDir dir(work.path());
    QVERIFY(dir.mkdir("shots"));
    QVERIFY(dir.mkdir("folder.png"));
    // inner links to the shots folder inside, and outside links to the other temporary folder.
    QVERIFY(QFile::link(work.filePath("shots"), work.filePath("inner")));
    QVERIFY(QFile::link(elsewhere.path(), work.filePath("outside")));
    const QString victim = elsewhere.filePath("victim.png");
    QVERIFY(writeFile(victim, "keep"));
    // escape.png points at a file elsewhere whose content, "keep", is checked afterwards to be
    // unchanged.
    QVERIFY(QFile::link(victim, work.filePath("escape.png")));
    QVERIFY(QFile::link(elsewhere.filePath("missing.png"), work.filePath("dangling.png")));
    QVERIFY(writeFile(work.filePath("old.png"), "old"));
    // pipe.png is a fifo, a name no screenshot may be written to.
    QCOMPARE(::mkfifo(QFile::encodeName(work.filePath("pipe.png")).constData(), 0600), 0);

    QString reason;
    // screenshotTarget only decides. Given the working directory, it returns an absolute path or
    // fills reason with a "screenshot: " prefix.
    const std::optional<QString> result = SimulatorFifo::screenshotTarget(file, work.path(), &reason);
    if (target.isEmpty()) {
        QVERIFY2(!result, qPrintable(result.value_or(QString())));
        QVERIFY(reason.startsWith("screenshot: "));
    } else {
        QVERIFY2(result, qPrintable(reason));
        // The result has every link in the temporary path resolved, so the expected path is built
        // in canonical form as well.
        QCOMPARE(*result, QFileInfo(work.path()).canonicalFilePath() + '/' + target);
    }
    // Asking writes nothing.
    QFile kept(victim);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("keep"));
    QVERIFY(!QFile::exists(work.filePath("shot.png")));
}

void TestSimulatorFifo::pipeFeedsTheBoard()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QString::fromLatin1(SimulatorFifo::kDefaultName));
    CommandProcessorSimulator simulator;
    // The controller takes the simulator's only transport, so cards injected through the fifo come
    // out as incomingRFIDCard.
    auto controller = std::make_shared<HI::BoardController>(simulator.get_transport());
    QSignalSpy cards(controller.get(), &HI::BoardController::incomingRFIDCard);
    {
        SimulatorFifo fifo(simulator, path);
        QVERIFY(fifo.isOpen());
        struct stat info;
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
        QVERIFY(S_ISFIFO(info.st_mode));
        // The fifo is made with mode 0600, readable and writable by its owner only.
        QCOMPARE(int(info.st_mode & 0777), 0600);

        LogCapture log;
        // Each write closes its end; the stream goes on.
        QVERIFY(writeToPipe(path, "card 18\n"));
        QTRY_COMPARE(cards.count(), 1);
        QCOMPARE(cards.at(0).at(0).toLongLong(), 18LL);
        // "\r\n" ends a line just as "\n" does. The trailing "ca" stays buffered and joins "rd 19"
        // from the next write to give card 19, while "nonsense here" is logged once and dropped.
        QVERIFY(writeToPipe(path, "card 4711\r\nnonsense here\nca"));
        QVERIFY(writeToPipe(path, "rd 19\n"));
        QTRY_COMPARE(cards.count(), 3);
        QCOMPARE(cards.at(1).at(0).toLongLong(), 4711LL);
        QCOMPARE(cards.at(2).at(0).toLongLong(), 19LL);
        QCOMPARE(log.matching("[SimulatorFifo] dropped a malformed line").size(), 1);
    }
    // Released only after the fifo is gone: the controller first, then the global HI::g_board.
    controller.reset();
    HI::g_board.reset();
}

void TestSimulatorFifo::screenCommandsGoToTheirReceiver()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString previous = QDir::currentPath();
    // Screenshot targets are resolved against the current directory, so the test moves into its
    // temporary folder and moves back at the end.
    QVERIFY(QDir::setCurrent(dir.path()));
    const QString path = dir.filePath(QString::fromLatin1(SimulatorFifo::kDefaultName));
    CommandProcessorSimulator simulator;
    SimulatorFifo fifo(simulator, path);
    QVERIFY(fifo.isOpen());
    LogCapture log;

    // Nobody shows the screens yet: said, and dropped.
    QVERIFY(writeToPipe(path, "tap 1 2\nscreenshot a.png\n"));
    // With no receiver connected, each of the two lines is logged and dropped.
    QTRY_COMPARE(log.matching("[SimulatorFifo] no window takes").size(), 2);
    log.clear();

    {
        auto receiver = std::make_unique<QObject>();
        QList<QPoint> taps;
        QStringList shots;
        // receiver is the context of both connections, so they end when it is destroyed at the end
        // of this block.
        connect(&fifo, &SimulatorFifo::tapRequested, receiver.get(), [&](int x, int y) { taps << QPoint(x, y); });
        connect(&fifo, &SimulatorFifo::screenshotRequested, receiver.get(), [&](const QString &file) { shots << file; });

        // Of these five lines, the tap and a.png go through and "../b.png" fails the grammar.
        // "none/c.png" passes the grammar but has no folder there, and "tap 3" lacks its y, which
        // makes three log lines.
        QVERIFY(writeToPipe(path, "tap 10 20\nscreenshot a.png\nscreenshot ../b.png\nscreenshot none/c.png\ntap 3\n"));
        QTRY_COMPARE(log.matching("[SimulatorFifo] ").size(), 3);
        QCOMPARE(taps, QList<QPoint>{QPoint(10, 20)});
        // Absolute, in the working directory of the moment.
        QCOMPARE(shots, QStringList{QFileInfo(dir.path()).canonicalFilePath() + "/a.png"});
        QCOMPARE(log.matching("[SimulatorFifo] dropped a malformed line: screenshot:").size(), 1);
        QCOMPARE(log.matching("[SimulatorFifo] screenshot refused: screenshot: no folder").size(), 1);
        QCOMPARE(log.matching("[SimulatorFifo] dropped a malformed line: tap:").size(), 1);
        // The receiver goes: its connections end with it.
    }
    log.clear();
    QVERIFY(writeToPipe(path, "tap 1 2\n"));
    // With the receiver gone, a tap is again logged as having no window.
    QTRY_COMPARE(log.matching("[SimulatorFifo] no window takes taps").size(), 1);
    QVERIFY(QDir::setCurrent(previous));
}

void TestSimulatorFifo::answers_data()
{
    // Each line is sent with an answer pipe named "answer". The expected answer is "ok\n" or
    // "refused: " plus the reason, and cards counts what reached the board.
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("cards"); // cards the board received
    QTest::newRow("card") << QByteArray("card 18") << QByteArray("ok\n") << 1;
    // A line that already names its answer pipe is sent as it is, with blanks around it allowed.
    QTest::newRow("blanks around") << QByteArray("   @answer   card 18  ") << QByteArray("ok\n") << 1;
    QTest::newRow("malformed") << QByteArray("door 999 open")
                               << QByteArray("refused: door: expected an address 1..255 and \"open\" or \"closed\"\n")
                               << 0;
    QTest::newRow("unknown") << QByteArray("jump")
                             << QByteArray("refused: unknown command (card, button, door, reset, frame, screenshot, "
                                           "tap)\n")
                             << 0;
    // The empty line becomes "@answer " alone and is refused as empty.
    QTest::newRow("empty") << QByteArray("") << QByteArray("refused: an empty line\n") << 0;
    // The receiver of the screen commands refuses this one.
    QTest::newRow("tap refused by the window") << QByteArray("tap 5000 1")
                                               << QByteArray("refused: outside, 5000\n") << 0;
    // A tap the connected slot lets through is answered ok, and taps bring no cards.
    QTest::newRow("tap carried out") << QByteArray("tap 5 1") << QByteArray("ok\n") << 0;
    // No screenshot receiver is connected, so the screenshot is refused in the answer.
    QTest::newRow("screenshot, no window") << QByteArray("screenshot a.png")
                                           << QByteArray("refused: no window takes screenshots\n") << 0;
}

void TestSimulatorFifo::answers()
{
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, answer);
    QFETCH(int, cards);
    QTemporaryDir dir;
    const QString path = dir.filePath(QString::fromLatin1(SimulatorFifo::kDefaultName));
    CommandProcessorSimulator simulator;
    auto controller = std::make_shared<HI::BoardController>(simulator.get_transport());
    QSignalSpy received(controller.get(), &HI::BoardController::incomingRFIDCard);
    {
        SimulatorFifo fifo(simulator, path);
        QVERIFY(fifo.isOpen());
        // A window that takes taps inside 1280 columns.
        connect(&fifo, &SimulatorFifo::tapRequested, &fifo, [&fifo](int x, int) {
            if (x >= 1280)
                fifo.refuseCurrent(QStringLiteral("outside, %1").arg(x));
        });
        // The answer pipe sits beside the fifo under the plain name "answer", the form the fifo
        // accepts.
        AnswerPipe pipe(dir.filePath("answer"));
        QVERIFY(pipe.isOpen());
        const bool named = line.trimmed().startsWith('@');
        // Lines without a name get "@answer " in front, and a newline ends each line.
        QVERIFY(writeToPipe(path, (named ? line : "@answer " + line) + "\n"));
        QTRY_COMPARE(pipe.read(), answer);
        // A later card reaches the board after any the line gave: once it
        // is there, the line's cards are all counted.
        QVERIFY(writeToPipe(path, "@answer card 77\n"));
        QTRY_COMPARE(pipe.read(), answer + "ok\n");
        QTRY_VERIFY(!received.isEmpty() && received.last().at(0).toLongLong() == 77);
        QCOMPARE(received.count(), cards + 1);
        // A line without "@" gets no answer, as before.
        if (!named) {
            QVERIFY(writeToPipe(path, line + "\n@answer reset\n"));
            QTRY_COMPARE(pipe.read(), answer + "ok\nok\n");
        }
    }
    controller.reset();
    HI::g_board.reset();
}

void TestSimulatorFifo::answerGoesOnlyToAPipeOfThisUser()
{
    QTemporaryDir dir;
    QTemporaryDir elsewhere;
    const QString path = dir.filePath(QString::fromLatin1(SimulatorFifo::kDefaultName));
    CommandProcessorSimulator simulator;
    SimulatorFifo fifo(simulator, path);
    QVERIFY(fifo.isOpen());
    // A regular file, a link to a file in the other folder, and a pipe in that folder: none of
    // them may receive an answer.
    QVERIFY(writeFile(dir.filePath("plain"), "keep"));
    QVERIFY(writeFile(elsewhere.filePath("victim"), "keep"));
    QVERIFY(QFile::link(elsewhere.filePath("victim"), dir.filePath("link")));
    AnswerPipe outside(elsewhere.filePath("answer"));
    QVERIFY(outside.isOpen());
    LogCapture log;

    // Names that are not a plain name of the folder: the line is not carried
    // out, since nobody could learn of it.
    for (const QByteArray &name : {QByteArray("../x"), QByteArray("/tmp/x"), QByteArray(".hidden")})
        QVERIFY(writeToPipe(path, "@" + name + " reset\n"));
    // Each of the three lines is dropped whole, reset included, and logged once.
    QTRY_COMPARE(log.matching("[SimulatorFifo] dropped a line whose answer pipe").size(), 3);
    // A plain file, a link, a missing name: carried out, the answer dropped.
    log.clear();
    // These names are plain, so each reset is carried out; only its answer is dropped with a log.
    QVERIFY(writeToPipe(path, "@plain reset\n@link reset\n@missing reset\n"));
    QTRY_COMPARE(log.matching("[SimulatorFifo] no answer pipe").size(), 3);
    // Neither the plain file nor the link's target was written to.
    for (const QString &file : {dir.filePath("plain"), elsewhere.filePath("victim")}) {
        QFile kept(file);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("keep"));
    }
    // Nothing reached the pipe in the other folder either.
    QCOMPARE(outside.read(), QByteArray());

    // A pipe nobody reads: no wait, the answer is dropped.
    log.clear();
    // A fifo made by the test itself, so it belongs to the running user, but with no reader open.
    QCOMPARE(::mkfifo(QFile::encodeName(dir.filePath("unread")).constData(), 0600), 0);
    QVERIFY(writeToPipe(path, "@unread reset\n"));
    QTRY_COMPARE(log.matching("[SimulatorFifo] answer pipe \"unread\" cannot be written").size(), 1);
}

void TestSimulatorFifo::pipeIsRemovedWhenDone()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QString::fromLatin1(SimulatorFifo::kDefaultName));
    CommandProcessorSimulator simulator;
    {
        // The fifo lives only for this block, and its destructor removes the pipe it made.
        SimulatorFifo fifo(simulator, path);
        QVERIFY(fifo.isOpen());
    }
    // A writer now finds no pipe, rather than one nobody reads.
    QVERIFY(!QFileInfo::exists(path));

    // A file that took the pipe's name meanwhile is someone else's.
    {
        SimulatorFifo fifo(simulator, path);
        QVERIFY(fifo.isOpen());
        // The pipe is swapped for a regular file of the same name while the fifo is open; the
        // destructor must leave that file in place.
        QVERIFY(QFile::remove(path));
        QVERIFY(writeFile(path, "keep"));
    }
    QFile kept(path);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("keep"));
}

void TestSimulatorFifo::foreignFileIsLeftAlone()
{
    QTemporaryDir dir;
    // A regular file already holds the name the fifo is asked for.
    const QString path = dir.filePath("simulator.in");
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("keep");
    }
    CommandProcessorSimulator simulator;
    LogCapture log;
    SimulatorFifo fifo(simulator, path);
    // The fifo declines it: isOpen is false, a line is logged, and the file's content stays as it
    // was.
    QVERIFY(!fifo.isOpen());
    QVERIFY(!log.matching("[SimulatorFifo]").isEmpty());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("keep"));
}

QTEST_MAIN(TestSimulatorFifo)
#include "tst_simulatorfifo.moc"
