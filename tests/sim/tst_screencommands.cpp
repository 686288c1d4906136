// The simulator pipe's screen commands carried out on a QML window
// (offscreen): taps reach the items under the point, also below a touch area
// that lets presses through; screenshots are PNGs of the window; bad
// coordinates and files are logged and change nothing; the handler goes
// with its window.
#include "sim/screencommandhandler.h"
#include "sim/simulator.h"
#include "sim/simulatorfifo.h"
#include "tests/support/logcapture.h"
#include "tests/support/pipewriter.h"
#include "tests/support/qmlwarnings.h"
#include "tests/support/timerorder.h"

#include <QDir>
#include <QImage>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using VT::HardwareInterface::HMI::CommandProcessorSimulator;
using VT::HardwareInterface::HMI::SimulatorFifo;

namespace {

using PipeWriter::writeToPipe;

// Red on the left, blue on the right; a button in the red half; a touch
// area over everything that counts presses and lets them through, as the
// application window's does.
const QByteArray kWindow = R"qml(
import QtQuick 2.12
import QtQuick.Window 2.2
Window {
    width: 200
    height: 100
    visible: true
    color: "blue"
    property int presses: 0
    property int clicks: 0
    property point clickedAt
    Rectangle {
        width: 100
        height: 100
        color: "red"
        MouseArea {
            anchors.fill: parent
            onClicked: { clicks += 1; clickedAt = Qt.point(mouse.x, mouse.y) }
        }
    }
    MouseArea {
        anchors.fill: parent
        z: 1000
        onPressed: { presses += 1; mouse.accepted = false }
    }
}
)qml";

} // namespace

// Qt Test runs init before and cleanup after every slot, so each test gets its own temporary
// directory, pipe, engine and window, and nothing carries over between tests.
class TestScreenCommands : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void tapThroughThePipe();
    void tapOutside_data();
    void tapOutside();
    void screenshotThroughThePipe();
    void screenshotThatCannotBeWritten();
    void handlerGoesWithTheWindow();

private:
    // Holds the pipe and every screenshot; it is reset last in cleanup, after the working
    // directory has been moved out of it.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_previousDir;
    std::unique_ptr<CommandProcessorSimulator> m_simulator;
    std::unique_ptr<SimulatorFifo> m_fifo;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    std::unique_ptr<QmlWarnings> m_warnings;
    // A QPointer becomes null once the window is deleted, as handlerGoesWithTheWindow does, so the
    // later delete in cleanup does nothing.
    QPointer<QQuickWindow> m_window;
    // Not owned here: the handler is destroyed together with its window, so it must not be deleted
    // by the fixture.
    ScreenCommandHandler *m_handler = nullptr;

    QString pipe() const { return m_fifo->path(); }
};

void TestScreenCommands::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_previousDir = QDir::currentPath();
    // Screenshots are named relative to the working directory.
    QVERIFY(QDir::setCurrent(m_dir->path()));
    m_simulator = std::make_unique<CommandProcessorSimulator>();
    m_fifo = std::make_unique<SimulatorFifo>(*m_simulator, m_dir->filePath("simulator.in"));
    QVERIFY(m_fifo->isOpen());

    m_engine = std::make_unique<QQmlApplicationEngine>();
    // Capturing is deferred, so whatever the engine prints while loading the window is kept out of
    // the lines that cleanup checks.
    m_warnings = std::make_unique<QmlWarnings>(*m_engine, QmlWarnings::CaptureLater);
    m_engine->loadData(kWindow);
    QCOMPARE(m_engine->rootObjects().size(), 1);
    m_window = qobject_cast<QQuickWindow *>(m_engine->rootObjects().first());
    QVERIFY(m_window);
    QVERIFY(QTest::qWaitForWindowExposed(m_window, StateWait::limitMs()));
    // Waits for one swapped frame after exposure, so the window has real content before the
    // handler is attached and a screenshot is taken.
    QSignalSpy drawn(m_window.data(), &QQuickWindow::frameSwapped);
    m_window->update();
    QVERIFY(StateWait::until([&drawn] { return drawn.count() > 0; }));
    m_handler = ScreenCommandHandler::attach(*m_fifo, *m_window);
    m_warnings->captureLog();
}

void TestScreenCommands::cleanup()
{
    // The negative lookahead matches any captured line that begins with neither "[Screen]" nor
    // "[SimulatorFifo]"; one such line fails the test, and all lines are printed.
    if (m_warnings)
        QVERIFY2(m_warnings->lines().filter(QRegularExpression("^(?!\\[Screen\\]|\\[SimulatorFifo\\])")).isEmpty(),
                 qPrintable(m_warnings->lines().join('\n')));
    m_warnings.reset();
    // The window goes before the engine that created it; the fifo goes before the simulator it was
    // built on.
    delete m_window;
    m_engine.reset();
    m_fifo.reset();
    m_simulator.reset();
    // The old directory is restored first, so the temporary directory is not the current one when
    // it is removed.
    QVERIFY(QDir::setCurrent(m_previousDir));
    m_dir.reset();
}

void TestScreenCommands::tapThroughThePipe()
{
    // (30,40) lies in the red half: the topmost touch area (z 1000) counts the press and leaves it
    // unaccepted, so the button below gets the click.
    QVERIFY(writeToPipe(pipe(), "tap 30 40\n"));
    QTRY_COMPARE(m_window->property("clicks").toInt(), 1);
    QCOMPARE(m_window->property("clickedAt").toPointF(), QPointF(30, 40));
    // The touch area saw the press and still let it through.
    QCOMPARE(m_window->property("presses").toInt(), 1);

    // In the blue half nothing is there to click: only the touch area hears it.
    QVERIFY(writeToPipe(pipe(), "tap 150 99\ntap 0 0\n"));
    // (150,99) hits only blue: presses goes to 2 and clicks stays at 1. (0,0) is red: presses goes
    // to 3, clicks to 2, and clickedAt becomes (0,0).
    QTRY_COMPARE(m_window->property("presses").toInt(), 3);
    QCOMPARE(m_window->property("clicks").toInt(), 2);
    QCOMPARE(m_window->property("clickedAt").toPointF(), QPointF(0, 0));
}

void TestScreenCommands::tapOutside_data()
{
    QTest::addColumn<int>("x");
    QTest::addColumn<int>("y");
    // The window is 200x100, so the valid pixels run from 0 to 199 and from 0 to 99; 200 and 100
    // are the first values outside.
    QTest::newRow("right edge") << 200 << 0;
    QTest::newRow("bottom edge") << 0 << 100;
    QTest::newRow("far away") << 100000 << 5;
    QTest::newRow("negative") << -1 << 5;
}

void TestScreenCommands::tapOutside()
{
    QFETCH(int, x);
    QFETCH(int, y);
    LogCapture log;
    // The handler is called directly rather than through the pipe. It returns false and logs
    // exactly one line that names the point and the window size.
    QVERIFY(!m_handler->tap(x, y));
    QCOMPARE(log.lines(),
             QStringList{QStringLiteral("[Screen] tap at %1,%2 is outside the window (200x100); ignored").arg(x).arg(y)});
    // Lets any queued events run, so a press that had been delivered by mistake would show up in
    // the counts below.
    QVERIFY(TimerOrder::waitForQueued());
    QCOMPARE(m_window->property("presses").toInt(), 0);
    QCOMPARE(m_window->property("clicks").toInt(), 0);
}

void TestScreenCommands::screenshotThroughThePipe()
{
    QVERIFY(QDir().mkdir("shots"));
    QFile old(m_dir->filePath("shots/old.png"));
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("an old screenshot");
    old.close();

    // The second command targets an existing file that holds no image, so the check below shows
    // that it gets replaced by a real PNG.
    QVERIFY(writeToPipe(pipe(), "screenshot first.png\nscreenshot shots/old.png\n"));
    QTRY_VERIFY(m_warnings->messages().filter("[Screen] screenshot").size() == 2);
    for (const QString &name : {QStringLiteral("first.png"), QStringLiteral("shots/old.png")}) {
        QImage image;
        QVERIFY2(image.load(m_dir->filePath(name), "PNG"), qPrintable(name));
        QCOMPARE(image.size(), QSize(200, 100));
        // x=10 lies in the red left half and x=190 in the blue right half, so the check confirms
        // the image is not mirrored or blank.
        QCOMPARE(QColor(image.pixel(10, 50)), QColor(Qt::red));
        QCOMPARE(QColor(image.pixel(190, 50)), QColor(Qt::blue));
    }
    QVERIFY(m_warnings->messages().contains(
        "[Screen] screenshot 200x100 written to " + QFileInfo(m_dir->path()).canonicalFilePath() + "/first.png"));
    // Nothing half-written is left behind.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
             (QStringList{"first.png", "simulator.in"}));
    // Only the final file is left in "shots", so any temporary file used while writing has been
    // removed.
    QCOMPARE(QDir(m_dir->filePath("shots")).entryList(QDir::Files | QDir::Hidden), QStringList{"old.png"});
}

void TestScreenCommands::screenshotThatCannotBeWritten()
{
    // The folder went after the pipe checked the name.
    LogCapture log;
    // The parent folder "gone" does not exist, so the write fails before any file is created.
    QVERIFY(!m_handler->screenshot(m_dir->filePath("gone/shot.png")));
    QCOMPARE(log.lines().size(), 1);
    QVERIFY2(log.lines().first().startsWith("[Screen] cannot write a screenshot in "), qPrintable(log.text()));

    // A folder took the file's name meanwhile: it stays.
    QVERIFY(QDir().mkpath("taken.png/inside"));
    log.clear();
    // The target name is taken by a directory; the call fails and must leave that directory and
    // its contents as they are.
    QVERIFY(!m_handler->screenshot(m_dir->filePath("taken.png")));
    QVERIFY2(log.lines().value(0).startsWith("[Screen] failed to write the screenshot "), qPrintable(log.text()));
    QVERIFY(QFileInfo(m_dir->filePath("taken.png/inside")).isDir());
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList{"simulator.in"});
}

void TestScreenCommands::handlerGoesWithTheWindow()
{
    // A QPointer to the handler shows whether deleting the window also deleted it.
    QPointer<ScreenCommandHandler> handler = m_handler;
    delete m_window;
    QVERIFY(!handler);
    LogCapture log;
    QVERIFY(writeToPipe(pipe(), "tap 1 1\nscreenshot late.png\n"));
    // Both lines still reach the fifo, and it logs once for each command that has no window to
    // take it.
    QTRY_COMPARE(log.matching("[SimulatorFifo] no window takes").size(), 2);
    QVERIFY(!QFile::exists(m_dir->filePath("late.png")));
}

QTEST_MAIN(TestScreenCommands)
#include "tst_screencommands.moc"
