// The composition root in this process, on the board simulator: what it logs
// when the board starts and when a card is read, how it reloads the board
// after errors, and the reboot command it starts.
#include "app/commonapplication.h"
#include "app/lockerapplication.h"
#include "db/core/connection.h"
#include "db/core/manager.h"
#include "db/core/settings.h"
#include "db/models/doorassignment.h"
#include "hardware/devices/boardcontroller.h"
#include "hardware/devices/idevice.h"
#include "sim/simulator.h"
#include "tests/app/programapplication.h"
#include "tests/hardware/devices/boardrig.h"
#include "tests/support/logcapture.h"
#include "tests/support/testdb.h"
#include "tests/support/timerorder.h"

#include <QSqlQuery>
#include <QTcpServer>
#include <QtTest>

#include <algorithm>
#include <memory>

namespace HI = VT::HardwareInterface;

namespace {

// When the program asked the interface board for its auxiliary boards
// (register 9 of device 0), in ms on the tap's clock: once per device reload.
QList<qint64> reloads(const BoardTest::Tap &tap)
{
    QList<qint64> times;
    for (const BoardTest::Tap::Frame &frame : tap.frames)
        if (BoardTest::Tap::isRead(frame, 0, 9))
            times << frame.at;
    return times;
}

} // namespace

class TestCommonApplication : public QObject
{
    Q_OBJECT

public:
    explicit TestCommonApplication(CommonApplication &root)
        : m_root(root)
    {
    }

private slots:
    void init();
    void cleanup();

    void startedWithoutDevices();
    void errorReloadsTheBoard();
    void twoErrorsTwoReloads();
    void openDoorInStartLines();
    void cardNumberMasked_data();
    void cardNumberMasked();
    void rebootCommand();
    void rebootCommandThatCannotStart();
    void cleanUpOfOldAssignments();

private:
    HI::BoardController &board() { return *m_root.boardController(); }
    HI::HMI::CommandProcessorSimulator &simulator() { return *m_root.simulator(); }
    int linesStartingWith(const QString &prefix) const;
    void invokeOnBoardStarted();

    CommonApplication &m_root;
    std::unique_ptr<LogCapture> m_log;
};

void TestCommonApplication::init()
{
    QVERIFY(m_root.simulator());
    QVERIFY(m_root.simulator()->transport());
    // Every line but the hardware traffic (another log, checked by the link's
    // own tests); all of it still reaches the output.
    m_log = std::make_unique<LogCapture>();
    m_log->keepTraffic = false;
    m_log->passOn = true;
}

void TestCommonApplication::cleanup()
{
    m_log.reset();
    m_root.setBoardErrorReloadDelay(CommonApplication::kBoardErrorReloadDelayMs);
}

int TestCommonApplication::linesStartingWith(const QString &prefix) const
{
    int count = 0;
    for (const QString &line : m_log->lines())
        count += line.startsWith(prefix) ? 1 : 0;
    return count;
}

void TestCommonApplication::invokeOnBoardStarted()
{
    QVERIFY(QMetaObject::invokeMethod(&m_root, "onBoardStarted", Qt::DirectConnection));
}

void TestCommonApplication::startedWithoutDevices()
{
    // Nothing has loaded devices yet; the version arrives on its own.
    QTRY_COMPARE(board().version(), QStringLiteral("0.0.0"));
    QVERIFY(board().devices().empty());
    invokeOnBoardStarted();
    // The link to the (absent) manager node logs its attempts meanwhile.
    QStringList lines = m_log->lines();
    lines.erase(std::remove_if(lines.begin(), lines.end(),
                               [](const QString &line) { return line.startsWith("[ClusterNetwork"); }),
                lines.end());
    QCOMPARE(lines, (QStringList{":: board controller has been started, version: 0.0.0",
                                 "there's no devices detected"}));
}

void TestCommonApplication::errorReloadsTheBoard()
{
    BoardTest::Tap tap(simulator().transport());
    QSignalSpy errors(&board(), &HI::BoardController::error);
    QSignalSpy started(&board(), &HI::BoardController::started);

    // A board that does not answer: the discovery ends in an error. From
    // then on the board answers, and the test looks at the line with a
    // timer of its own armed after the reload's and due after it.
    tap.intercept = [](const BoardTest::Tap::Frame &) { return true; };
    // The reload's delay is timed on this log's clock, from the line the
    // board controller logs just before it signals the error: the program's
    // slot, which arms the reload's timer, comes before any of the test's.
    LogCapture timed;
    timed.passOn = true;
    QObject watch;
    qint64 errorAt = -1;
    int readsBefore = -1;
    int framesAtError = -1;
    int framesAfterDelay = -1;
    connect(&board(), &HI::BoardController::error, &watch, [&] {
        if (errorAt >= 0)
            return;
        errorAt = tap.clock.elapsed();
        readsBefore = reloads(tap).size();
        framesAtError = tap.frames.size();
        tap.intercept = nullptr;
        TimerOrder::at(std::chrono::milliseconds(m_root.boardErrorReloadDelay()), &watch,
                       [&] { framesAfterDelay = tap.frames.size(); });
    });
    board().reloadDevices();
    QTRY_COMPARE(errors.count(), 1);

    // The next discovery starts 2000 ms after the error, and now succeeds.
    QTRY_COMPARE(started.count(), 1);
    QCOMPARE(errors.count(), 1);
    QCOMPARE(reloads(tap).size(), readsBefore + 1);
    const qint64 errorLogged = timed.atMs("[BoardController] error: unable to query number of locker aux devices");
    QVERIFY(errorLogged >= 0);
    qint64 reloadLogged = -1;
    for (const LogCapture::Line &line : timed.entries())
        if (line.text.startsWith("RPI>PIC") && line.text.endsWith(",0,9#\""))
            reloadLogged = line.atMs;
    // A coarse timer (2000 ms): up to 5 % early.
    const qint64 delay = reloadLogged - errorLogged;
    QVERIFY2(delay >= TimerOrder::before(std::chrono::milliseconds(m_root.boardErrorReloadDelay())).count(),
             QByteArray::number(delay).constData());
    // It had begun (the board's version asked) once the delay ran out.
    QTRY_VERIFY(framesAfterDelay >= 0);
    QVERIFY2(framesAfterDelay > framesAtError, qPrintable(QString("%1 frames at the error, %2 after the delay")
                                                              .arg(framesAtError)
                                                              .arg(framesAfterDelay)));

    // The start lines: the version, then each board's one reed.
    const int versionAt = m_log->lines().indexOf(":: board controller has been started, version: 0.0.0");
    QVERIFY2(versionAt >= 0, qPrintable(m_log->lines().join('\n')));
    QStringList devices = m_log->lines().mid(versionAt + 1, 20);
    std::sort(devices.begin(), devices.end());
    QStringList expected;
    for (int n = 1; n <= 20; ++n)
        expected << QStringLiteral("device number: lockeraux:%1 index 0 state: closed").arg(n);
    std::sort(expected.begin(), expected.end());
    QCOMPARE(devices, expected);
}

void TestCommonApplication::twoErrorsTwoReloads()
{
    // Not about the delay's length (errorReloadsTheBoard is): a short one.
    const int delay = 300;
    m_root.setBoardErrorReloadDelay(delay);
    BoardTest::Tap tap(simulator().transport());
    QSignalSpy started(&board(), &HI::BoardController::started);

    // The second error arrives while the first one's reload is pending: a
    // timer armed before that reload's and due before it fires before it.
    // Each error's time is taken before the error arms its reload.
    const qint64 first = tap.clock.elapsed();
    qint64 second = -1;
    QTimer::singleShot(delay / 3, Qt::PreciseTimer, &board(), [&] {
        second = tap.clock.elapsed();
        emit board().error();
    });
    emit board().error();
    QTRY_VERIFY(second >= 0);
    QCOMPARE(reloads(tap).size(), 0);

    QTRY_COMPARE(reloads(tap).size(), 2);
    // A coarse timer may fire up to 5 % early.
    const qint64 firstDelay = reloads(tap).at(0) - first;
    const qint64 secondDelay = reloads(tap).at(1) - second;
    QVERIFY2(firstDelay >= delay * 9 / 10, QByteArray::number(firstDelay).constData());
    QVERIFY2(secondDelay >= delay * 9 / 10, QByteArray::number(secondDelay).constData());
    QTRY_COMPARE(started.count(), 2);

    // Each error armed one reload, no more.
    QVERIFY(TimerOrder::waitPast(std::chrono::milliseconds(delay)));
    QCOMPARE(reloads(tap).size(), 2);
}

void TestCommonApplication::openDoorInStartLines()
{
    QVERIFY(simulator().inject(HI::HMI::CommandProcessorSimulator::door_state_frame(7, true)));
    HI::Devices::IDevice *seven = nullptr;
    for (HI::Devices::IDevice *device : board().devices()) {
        if (device->address() == QLatin1String("lockeraux:7"))
            seven = device;
    }
    QVERIFY(seven);
    QTRY_VERIFY(seven->get_reed_value(0));

    invokeOnBoardStarted();
    QVERIFY(m_log->lines().contains("device number: lockeraux:7 index 0 state: opened"));
    QCOMPARE(linesStartingWith("device number: "), 20);
    QCOMPARE(linesStartingWith("device number: lockeraux:7 "), 1);

    QVERIFY(simulator().inject(HI::HMI::CommandProcessorSimulator::door_state_frame(7, false)));
    QTRY_VERIFY(!seven->get_reed_value(0));
}

void TestCommonApplication::cardNumberMasked_data()
{
    QTest::addColumn<qlonglong>("card");
    QTest::addColumn<QString>("shown");

    QTest::newRow("ten digits") << qlonglong(1234567890) << "****7890";
    QTest::newRow("long") << qlonglong(987654321012345) << "****2345";
    QTest::newRow("five digits") << qlonglong(50001) << "****0001";
}

void TestCommonApplication::cardNumberMasked()
{
    QFETCH(qlonglong, card);
    QFETCH(QString, shown);
    QSignalSpy cards(&board(), &HI::BoardController::incomingRFIDCard);

    QVERIFY(simulator().inject(HI::HMI::CommandProcessorSimulator::card_frame(card)));
    QTRY_COMPARE(cards.count(), 1);
    QCOMPARE(cards.first().first().toLongLong(), card);

    QVERIFY2(m_log->lines().contains(":: new card detected, number is:  " + shown), qPrintable(m_log->lines().join('\n')));
    for (const QString &line : m_log->lines())
        QVERIFY2(!line.contains(QString::number(card)), qPrintable(line));
}

void TestCommonApplication::rebootCommand()
{
    // A stand-in "sudo", alone on PATH, that records its arguments.
    QTemporaryDir bin;
    QVERIFY(bin.isValid());
    const QString record = bin.filePath("arguments");
    QFile stub(bin.filePath("sudo"));
    QVERIFY(stub.open(QIODevice::WriteOnly));
    stub.write("#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + record.toUtf8() + ".tmp\"\nmv \"" + record.toUtf8()
               + ".tmp\" \"" + record.toUtf8() + "\"\n");
    stub.close();
    QVERIFY(stub.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(bin.path()) + ":/bin:/usr/bin");
    CommonApplication::runRebootCommand();
    qputenv("PATH", path);

    QTRY_VERIFY(QFile::exists(record));
    QFile arguments(record);
    QVERIFY(arguments.open(QIODevice::ReadOnly));
    QCOMPARE(arguments.readAll(), QByteArray("/usr/bin/reboot\n"));
    QVERIFY(!m_log->lines().join('\n').contains("failed to start reboot command"));
}

void TestCommonApplication::rebootCommandThatCannotStart()
{
    QTemporaryDir empty;
    QVERIFY(empty.isValid());
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(empty.path()));
    CommonApplication::runRebootCommand();
    qputenv("PATH", path);

    QCOMPARE(linesStartingWith("[App] failed to start reboot command:"), 1);
}

void TestCommonApplication::cleanUpOfOldAssignments()
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    {
        DB::DBSync sync(true);
        auto old = DB::DynamicDoorAssignment::create();
        old->setId(81);
        old->setDoorId(1);
        old->setUserId(5);
        old->setRuleId(9);
        old->setIsDeleted(true);
        old->setDeletedAt(now.addDays(-8));
        old->save();
        auto young = DB::PermanentDoorAssignment::create();
        young->setId(82);
        young->setDoorId(2);
        young->setUserId(5);
        young->setIsDeleted(true);
        young->setDeletedAt(now.addDays(-6));
        young->save();
    }
    DB::DatabaseManagerSettings::setValue(QStringLiteral("auto_cleanup_age_days"), QStringLiteral("7"));

    // The manager's timer slot, as the timer runs it.
    DB::Manager::instance().autoCleanUpTimeout();

    QVERIFY(!DB::DoorAssignment::findByPk(81, DB::Flags(DB::Flag::IncludeDeleted)));
    QVERIFY(DB::DoorAssignment::findByPk(82, DB::Flags(DB::Flag::IncludeDeleted)));
    QSqlQuery links(DB::Internal::g_connection.database);
    QVERIFY(links.exec("SELECT RefDynamicDoorAssignmentId FROM MainJournalDynamicDoorAssignment"));
    QVERIFY(links.next());
    QCOMPARE(links.value(0).toInt(), 81);
    QVERIFY(!links.next());
    QCOMPARE(linesStartingWith("[DB::Manager]"), 0);
}

int main(int argc, char *argv[])
{
    // The program's own command line: the simulator, a database made from
    // the schema, a serial code.
    QTemporaryDir dir;
    const QString database = dir.filePath("locker.db");
    QString error;
    if (!dir.isValid() || !TestDatabase::createDatabaseFile(database, &error)) {
        std::fprintf(stderr, "cannot make the test database: %s\n", qPrintable(error));
        return 1;
    }
    QDir::setCurrent(dir.path());

    // The link goes to a closed loopback port.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    const QByteArray closedPort = QByteArray::number(probe.serverPort());
    probe.close();
    ProgramApplication program({QByteArray(argv[0]), "--serial-port", "simulator", "--database",
                                QFile::encodeName(database), "--serial-code", "TEST-0001", "--master-host",
                                "127.0.0.1", "--master-port", closedPort});

    CommonApplication root(program.application());
    TestCommonApplication test(root);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_commonapplication.moc"
