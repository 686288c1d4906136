// The board controller on the board simulator: start-up, discovery passes
// and their failures, polling, a lock opened through its handle and seen
// through its reed, temperatures, channel lookups with malformed addresses,
// the keep-alive tables and the raw frames.

#include "hardware/devices/boardcontroller.h"
#include "tests/hardware/devices/boardrig.h"
#include "tests/hardware/devices/devicetestsupport.h"
#include "tests/support/timerorder.h"

#include <QSignalSpy>
#include <QtTest>

#include <set>
#include <stdexcept>

using namespace std::chrono_literals;
using namespace VT::HardwareInterface;
using VT::HardwareInterface::Devices::IDevice;
using VT::HardwareInterface::Devices::LockerAux;
using VT::HardwareInterface::Devices::ModbusLocker;
using BoardTest::Rig;
using BoardTest::Tap;

namespace {

// The controller's signals in the order they came.
struct ControllerLog
{
    explicit ControllerLog(BoardController *controller)
    {
        clock.start();
        const auto track = [&](void (BoardController::*signal)(), const char *name) {
            QObject::connect(controller, signal, [this, name]() {
                entries << QString::fromLatin1(name);
                times << clock.elapsed();
            });
        };
        track(&BoardController::started, "started");
        track(&BoardController::operationalChanged, "operationalChanged");
        track(&BoardController::firmwareReset, "firmwareReset");
        track(&BoardController::error, "error");
        track(&BoardController::devicesChanged, "devicesChanged");
        track(&BoardController::versionChanged, "versionChanged");
        track(&BoardController::installationMenu, "installationMenu");
    }

    int count(const QString &name) const { return entries.count(name); }
    qint64 timeOf(const QString &name) const { return times.value(entries.indexOf(name), -1); }

    QElapsedTimer clock;
    QStringList entries;
    QList<qint64> times;
};

std::set<int> auxAddresses()
{
    std::set<int> result;
    for (const auto &entry : LockerAux::g_devices_locker_aux)
        result.insert(entry.first);
    return result;
}

std::set<int> keptAuxAddresses()
{
    std::set<int> result;
    for (const auto &entry : g_board->auxBoards)
        result.insert(entry.first);
    return result;
}

bool isReedRead(const Tap::Frame &frame)
{
    return frame.fields.value(1) == "2" && frame.fields.value(4) == "3";
}

bool isTemperatureRead(const Tap::Frame &frame)
{
    return frame.fields.value(1) == "2" && frame.fields.value(4) == "11";
}

// A controller on the simulator whose polls start soon and whose simulated
// doors close soon: the tests follow the order of what happens, not the
// length of the delays (their defaults: tst_boardcontrollerevents).
struct PollingRig
{
    static constexpr std::chrono::milliseconds doorCloseDelay{1000};

    // The frames are in the tap; the log keeps the rest.
    struct Log : LogCapture
    {
        Log() { keepTraffic = false; }
    };

    PollingRig()
        : signalLog(rig.controller.get())
    {
        timings.pollStart = std::chrono::milliseconds(300);
        timings.temperaturePoll = std::chrono::milliseconds(1000);
        rig.controller->setTimings(timings);
        rig.simulator->setDoorCloseDelay(doorCloseDelay);
    }

    // For a test that times the polls from the pass: the controller armed a
    // delayed start of its polls when it was made, with the default delay
    // (the timings above came later), and a stop does not cancel it. Once
    // it has fired the polls are stopped, so that only the pass starts
    // them. Before the pass there are no devices: the polls read nothing.
    bool waitOutConstructionStart(const char *file = __builtin_FILE(), int line = __builtin_LINE())
    {
        if (!TimerOrder::waitPast(BoardController::pollStartDelay, file, line))
            return false;
        rig.board().reedPoll.stop();
        rig.board().tempPoll.stop();
        return true;
    }

    // Runs a discovery pass; false, said at the caller's line, when it never
    // says it started.
    bool runPass(const char *file = __builtin_FILE(), int line = __builtin_LINE())
    {
        // Taken before the pass: each device it makes arms a start of the
        // polls before it says it started, so delays measured from here are
        // lower bounds.
        passAt = rig.tap->clock.elapsed();
        rig.controller->reloadDevices();
        return StateWait::until(
            [this] { return signalLog.count("started") == 1; },
            [this] { return QStringLiteral("the controller's signals: [%1]").arg(signalLog.entries.join(", ")); },
            file, line);
    }

    Log log;
    Rig rig;
    ControllerLog signalLog;
    BoardController::Timings timings;
    qint64 passAt = -1; // on the tap's clock
};

} // namespace

Q_DECLARE_METATYPE(std::set<int>)

class TestBoardController : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();

    void discoveryPass();
    void reedFollowsALockOpening();
    void temperaturePollReadsEveryBoard();
    void twoPassesInQuickSuccession();
    void auxiliaryBoardList_data();
    void auxiliaryBoardList();
    void silentBoard_data();
    void silentBoard();
    void lookups();
    void malformedAddresses_data();
    void malformedAddresses();
    void keptBoards();
    void rawFrames();
    void cardsAndDoorStates();
    void withoutTransport();
};

void TestBoardController::cleanup()
{
    QVERIFY(releaseAllDevices());
}

void TestBoardController::discoveryPass()
{
    PollingRig pass;
    Rig &rig = pass.rig;
    Tap &tap = *rig.tap;
    const ControllerLog &signalLog = pass.signalLog;

    // At first only the board-info request; the polls have not started.
    QCOMPARE(tap.frames.size(), 1);
    QCOMPARE(tap.frames.first().text, QByteArray("$0,4,1,0#"));
    QVERIFY(!rig.board().reedPoll.is_running());
    QVERIFY(!rig.board().tempPoll.is_running());
    QVERIFY(!rig.controller->getOperational());

    QVERIFY(pass.runPass());
    QCOMPARE(signalLog.entries.mid(signalLog.entries.indexOf("started")),
             QStringList({"started", "operationalChanged", "devicesChanged"}));
    QCOMPARE(rig.controller->version(), QStringLiteral("0.0.0"));
    QVERIFY(signalLog.count("versionChanged") >= 1);
    QVERIFY(rig.controller->getOperational());
    QCOMPARE(rig.controller->getDevicesCount(), 20u);
    QCOMPARE(rig.controller->property("devicesCount").toUInt(), 20u);
    QCOMPARE(keptAuxAddresses().size(), 20u);

    // Every board identifies itself.
    QTRY_VERIFY([&]() {
        for (IDevice *device : rig.controller->devices())
            if (device->state() != IDevice::State::OPERATIONAL)
                return false;
        return true;
    }());
    for (IDevice *device : rig.controller->devices()) {
        QCOMPARE(device->firmwareVersion(), QStringLiteral("0.0.0"));
        QCOMPARE(device->bus(), QStringLiteral("i2c"));
    }

    QCOMPARE(signalLog.count("started"), 1);
    QCOMPARE(signalLog.count("error"), 0);
    QVERIFY(pass.log.matching(QStringLiteral("[PollingTask]")).isEmpty());
}

void TestBoardController::reedFollowsALockOpening()
{
    PollingRig pass;
    Rig &rig = pass.rig;
    Tap &tap = *rig.tap;
    QVERIFY(pass.waitOutConstructionStart());
    // No reed cycle before the poll-start delay has run out: a timer of the
    // test's own, armed before the pass arms its starts and due no later
    // than them, fires before them.
    QObject watch;
    QSignalSpy reedCycles(&rig.board().reedPoll, &PollingTask::make_poll);
    int reedCyclesAtPollStart = -1;
    QTimer::singleShot(pass.timings.pollStart, Qt::PreciseTimer, &watch,
                       [&] { reedCyclesAtPollStart = reedCycles.count(); });
    QVERIFY(pass.runPass());

    // The reed polls begin a poll-start delay after the pass.
    QTRY_VERIFY(!tap.matching(isReedRead).isEmpty());
    const qint64 firstPoll = tap.matching(isReedRead).first().at - pass.passAt;
    QVERIFY2(firstPoll >= 250, qPrintable(QString::number(firstPoll)));
    QTRY_VERIFY(reedCyclesAtPollStart >= 0);
    QCOMPARE(reedCyclesAtPollStart, 0);

    // A door's lock opens board 5; its reed reports the opening and, once
    // the simulated door closes after the opening command, the closing.
    auto lock = rig.controller->get_lock_with_address(QStringLiteral("/i2c/lockeraux:5/0"));
    auto reed = rig.controller->get_reed_with_address(QStringLiteral("/i2c/lockeraux:5/0"));
    auto sensor = rig.controller->get_temp_with_address(QStringLiteral("/i2c/lockeraux:5/0"));
    QCOMPARE(rig.controller->getDevicesCount(), 20u);
    QCOMPARE(lock->address(), QStringLiteral("lockeraux:5/0"));
    QSignalSpy opened(lock.get(), &Interface::Lock::openedUpdated);
    struct ReedChange
    {
        qint64 at;
        bool open;
        int frames; // written by then
    };
    QList<ReedChange> reedChanges;
    connect(reed.get(), &Interface::Reed::valueChanged, &watch,
            [&]() { reedChanges << ReedChange{tap.clock.elapsed(), reed->value(), int(tap.frames.size())}; });
    // Each reed read of board 5 as it reached the simulator: its place
    // among the frames, and whether the simulated door was open then (the
    // simulator answers from that state).
    QList<QPair<int, bool>> doorAtRead;
    tap.intercept = [&](const Tap::Frame &frame) {
        if (Tap::isRead(frame, 5, 3))
            doorAtRead << qMakePair(int(tap.frames.size()) - 1, rig.simulator->aux_board(5).doorOpen);
        return false;
    };

    lock->activate_async();
    QTRY_COMPARE(opened.count(), 1);
    const auto openings = tap.matching([](const Tap::Frame &f) { return Tap::isWrite(f, 5, 2); });
    QCOMPARE(openings.size(), 1);
    QCOMPARE(openings.first().fields.value(5), QByteArray("1"));
    const auto lockTime = tap.matching([](const Tap::Frame &f) { return Tap::isWrite(f, 5, 4); });
    QCOMPARE(lockTime.size(), 1);
    QCOMPARE(lockTime.first().fields.value(5), QByteArray("2"));
    const qint64 openedAt = openings.first().at;

    QTRY_COMPARE(reedChanges.size(), 1);
    QCOMPARE(reedChanges.at(0).open, true);
    QCOMPARE(rig.controller->getDoorsOpen(), 1u);
    QTRY_COMPARE(reedChanges.size(), 2);
    QCOMPARE(reedChanges.at(1).open, false);
    const qint64 closedAfter = reedChanges.at(1).at - openedAt;
    QVERIFY2(closedAfter >= 950, qPrintable(QString::number(closedAfter)));
    QCOMPARE(rig.controller->getDoorsOpen(), 0u);
    // The first read to find the door closed again told of it: no other
    // read of board 5 went out before the change.
    int closedRead = -1;
    bool seenOpen = false;
    for (const auto &read : doorAtRead) {
        seenOpen = seenOpen || read.second;
        if (seenOpen && !read.second) {
            closedRead = read.first;
            break;
        }
    }
    QVERIFY(closedRead >= 0);
    int readsFromClose = 0;
    for (int i = closedRead; i < reedChanges.at(1).frames; ++i)
        readsFromClose += Tap::isRead(tap.frames.at(i), 5, 3) ? 1 : 0;
    QCOMPARE(readsFromClose, 1);
    tap.intercept = nullptr;

    QCOMPARE(pass.signalLog.count("started"), 1);
    QCOMPARE(pass.signalLog.count("error"), 0);
    QVERIFY(pass.log.matching(QStringLiteral("[PollingTask]")).isEmpty());
}

void TestBoardController::temperaturePollReadsEveryBoard()
{
    PollingRig pass;
    Rig &rig = pass.rig;
    Tap &tap = *rig.tap;
    QVERIFY(pass.waitOutConstructionStart());

    // Whether the temperature poll had begun its first cycle once a period
    // had passed after its start: the test follows the poll's own timers
    // with timers of its own, each armed after the poll's and due after it
    // (timers fire in the order they are due, however late).
    QObject watch;
    QSignalSpy temperatureCycles(&rig.board().tempPoll, &PollingTask::make_poll);
    int temperatureCyclesAfterAPeriod = -1;
    connect(rig.controller.get(), &BoardController::started, &watch, [&] {
        // Queued: the pass starts its polls after it says it started.
        QTimer::singleShot(0, &watch, [&] {
            TimerOrder::at(pass.timings.pollStart, &watch, [&] {
                TimerOrder::at(pass.timings.temperaturePoll, &watch,
                               [&] { temperatureCyclesAfterAPeriod = temperatureCycles.count(); });
            });
        });
    });
    QVERIFY(pass.runPass());

    // The first cycle, one period after the poll started, reads every
    // board: the simulator's boards read -100 degrees.
    QTRY_VERIFY(tap.matching(isTemperatureRead).size() >= 20);
    // One read per board in the first cycle.
    std::set<QByteArray> firstCycle;
    for (const Tap::Frame &frame : tap.matching(isTemperatureRead).mid(0, 20))
        firstCycle.insert(frame.fields.value(3));
    QCOMPARE(firstCycle.size(), std::size_t(20));
    const qint64 firstTemperature = tap.matching(isTemperatureRead).first().at - pass.passAt;
    QVERIFY2(firstTemperature >= 1100, qPrintable(QString::number(firstTemperature)));
    QTRY_VERIFY(temperatureCyclesAfterAPeriod >= 0);
    QCOMPARE(temperatureCyclesAfterAPeriod, 1);
    // The reed poll, ten times as frequent, read first.
    const auto firstFrame = [&](const std::function<bool(const Tap::Frame &)> &isOne) {
        for (int i = 0; i < tap.frames.size(); ++i)
            if (isOne(tap.frames.at(i)))
                return i;
        return -1;
    };
    QVERIFY(firstFrame(isReedRead) < firstFrame(isTemperatureRead));
    auto sensor = rig.controller->get_temp_with_address(QStringLiteral("/i2c/lockeraux:5/0"));
    QTRY_COMPARE(sensor->value(), -100.0);
    QTRY_VERIFY([&]() {
        for (IDevice *device : rig.controller->devices())
            if (device->get_temp_value(0) != -100.0 || device->get_temp_error(0) != IDevice::TempError::NO_ERROR)
                return false;
        return true;
    }());

    QCOMPARE(pass.signalLog.count("started"), 1);
    QCOMPARE(pass.signalLog.count("error"), 0);
    QVERIFY(pass.log.matching(QStringLiteral("[PollingTask]")).isEmpty());
}

void TestBoardController::twoPassesInQuickSuccession()
{
    Rig rig;
    ControllerLog signalLog(rig.controller.get());
    rig.controller->reloadDevices();
    rig.controller->reloadDevices();
    QTRY_COMPARE(signalLog.count("started"), 2);
    QCOMPARE(signalLog.count("devicesChanged"), 2);
    QCOMPARE(rig.controller->getDevicesCount(), 20u);
    QCOMPARE(LockerAux::g_devices_locker_aux.size(), 20u);
}

void TestBoardController::auxiliaryBoardList_data()
{
    QTest::addColumn<QByteArray>("values");
    QTest::addColumn<std::set<int>>("kept");

    QTest::newRow("5,0,7,x") << QByteArray("5,0,7,x") << std::set<int>{5, 7};
    QTest::newRow("261 is board 5") << QByteArray("261,7") << std::set<int>{5, 7};
    QTest::newRow("nothing usable") << QByteArray("0,x") << std::set<int>{};
}

void TestBoardController::auxiliaryBoardList()
{
    QFETCH(QByteArray, values);
    QFETCH(std::set<int>, kept);

    Rig rig;
    LogCapture log;
    log.keepTraffic = false;
    ControllerLog signalLog(rig.controller.get());
    rig.tap->intercept = [&rig, values](const Tap::Frame &frame) {
        if (!Tap::isRead(frame, 0, 10))
            return false;
        rig.tap->reply(frame, "0,10," + values);
        return true;
    };
    rig.controller->add_i2c_lockeraux(9);
    QCOMPARE(keptAuxAddresses(), std::set<int>{9});

    rig.controller->reloadDevices();
    QTRY_COMPARE(signalLog.count("started"), 1);
    QCOMPARE(keptAuxAddresses(), kept);
    // Nothing else held board 9: it is gone.
    QCOMPARE(auxAddresses(), kept);
    QCOMPARE(rig.controller->getDevicesCount(), unsigned(kept.size()));
    QCOMPARE(log.matching(QStringLiteral("[BoardController] lost reference to locker aux address ")),
             QStringList({"[BoardController] lost reference to locker aux address  9"}));
    QVERIFY(rig.controller->getOperational());
}

void TestBoardController::silentBoard_data()
{
    QTest::addColumn<int>("reg");
    QTest::addColumn<QByteArray>("answer"); // empty: no answer at all; SEQ is the request's number
    QTest::addColumn<QString>("line");

    QTest::newRow("register 9 silent") << 9 << QByteArray()
                                       << QStringLiteral("[BoardController] error: unable to query number of locker aux devices");
    QTest::newRow("register 10 silent") << 10 << QByteArray()
                                        << QStringLiteral("[BoardController] error: unable to query locker aux devices");
    QTest::newRow("register 10 not understood") << 10 << QByteArray("0,0,SEQ,1")
                                                << QStringLiteral("[BoardController] error: unable to query locker aux devices");
}

void TestBoardController::silentBoard()
{
    QFETCH(int, reg);
    QFETCH(QByteArray, answer);
    QFETCH(QString, line);

    Rig rig;
    LogCapture log;
    log.keepTraffic = false;
    ControllerLog signalLog(rig.controller.get());
    rig.controller->add_i2c_lockeraux(9);
    rig.tap->intercept = [&rig, reg, answer](const Tap::Frame &frame) {
        if (!Tap::isRead(frame, 0, reg))
            return false;
        if (!answer.isEmpty())
            rig.tap->send(QByteArray(answer).replace("SEQ", frame.fields.value(2)));
        return true;
    };

    rig.controller->reloadDevices();
    QTRY_COMPARE(signalLog.count("error"), 1);
    QVERIFY(log.contains(line));
    QVERIFY(TimerOrder::waitForQueued());
    QCOMPARE(signalLog.count("started"), 0);
    QVERIFY(!rig.controller->getOperational());
    // The boards kept so far stay.
    QCOMPARE(keptAuxAddresses(), std::set<int>{9});
}

void TestBoardController::lookups()
{
    Rig rig;
    ControllerLog signalLog(rig.controller.get());

    // Reed and temperature lookups say nothing; every lock lookup announces
    // a possible change of the devices, also for a known device.
    auto reed = rig.controller->get_reed_with_address(QStringLiteral("/modbus/locker:1-2/0"));
    auto sensor = rig.controller->get_temp_with_address(QStringLiteral("any/modbus:2/locker:1-2/1"));
    QCOMPARE(signalLog.count("devicesChanged"), 0);
    auto lock = rig.controller->get_lock_with_address(QStringLiteral("/modbus/locker:1-2/3"));
    auto lock2 = rig.controller->get_lock_with_address(QStringLiteral("/modbus/locker:1-2/3"));
    QCOMPARE(signalLog.count("devicesChanged"), 2);

    // One device for all of them.
    QCOMPARE(rig.controller->getDevicesCount(), 1u);
    QCOMPARE(ModbusLocker::g_devices_modbus_locker.size(), 1u);
    QCOMPARE(lock->address(), QStringLiteral("locker:1-2/3"));
    QCOMPARE(reed->address(), QStringLiteral("locker:1-2/0"));
    QCOMPARE(sensor->address(), QStringLiteral("locker:1-2/1"));
    IDevice *device = rig.controller->devices().front();
    QCOMPARE(device->bus(), QStringLiteral("modbus"));
    QCOMPARE(device->state(), IDevice::State::DETECTING);

    // The lookups keep nothing in the controller: the last handle ends the
    // device, and the next lookup makes a new one.
    lock.reset();
    lock2.reset();
    reed.reset();
    QCOMPARE(rig.controller->getDevicesCount(), 1u);
    sensor.reset();
    QCOMPARE(rig.controller->getDevicesCount(), 0u);
    QVERIFY(ModbusLocker::g_devices_modbus_locker.empty());

    auto again = rig.controller->get_reed_with_address(QStringLiteral("/i2c/lockeraux:33/0"));
    QCOMPARE(rig.controller->getDevicesCount(), 1u);
    QVERIFY(g_board->auxBoards.empty());
}

void TestBoardController::malformedAddresses_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("reason");

    // A channel that is missing or not a whole number would otherwise drive
    // channel 0, another door's lock.
    QTest::newRow("empty channel") << "/i2c/lockeraux:42/" << "': invalid channel";
    QTest::newRow("no channel") << "/i2c/lockeraux:42" << "': invalid channel";
    QTest::newRow("letters") << "/i2c/lockeraux:42/a" << "': invalid channel";
    QTest::newRow("negative") << "/modbus/locker:4-2/-1" << "': invalid channel";
    QTest::newRow("blank") << "/modbus/locker:4-2/ 1" << "': invalid channel";
    QTest::newRow("fraction") << "/modbus/locker:4-2/1.5" << "': invalid channel";
    QTest::newRow("too long") << "/modbus/locker:4-2/99999999999" << "': invalid channel";
    QTest::newRow("unknown bus") << "x/usb/lockeraux:42/0" << "': unknown bus";
    QTest::newRow("aux board on Modbus") << "/modbus/lockeraux:42/0" << "': invalid locker addr format";
}

void TestBoardController::malformedAddresses()
{
    QFETCH(QString, address);
    QFETCH(QString, reason);

    Rig rig;
    ControllerLog signalLog(rig.controller.get());
    const QString expected = "Invalid HW URI '" + address + reason;
    const auto message = [](const std::function<void()> &lookup) {
        try {
            lookup();
        } catch (const std::runtime_error &e) {
            return QString::fromUtf8(e.what());
        }
        return QStringLiteral("accepted");
    };
    QCOMPARE(message([&]() { rig.controller->get_lock_with_address(address); }), expected);
    QCOMPARE(message([&]() { rig.controller->get_reed_with_address(address); }), expected);
    QCOMPARE(message([&]() { rig.controller->get_temp_with_address(address); }), expected);
    QCOMPARE(rig.controller->getDevicesCount(), 0u);
    QVERIFY(LockerAux::g_devices_locker_aux.empty());
    QVERIFY(ModbusLocker::g_devices_modbus_locker.empty());
    QCOMPARE(signalLog.count("devicesChanged"), 0);
}

void TestBoardController::keptBoards()
{
    Rig rig;
    ControllerLog signalLog(rig.controller.get());

    rig.controller->add_i2c_lockeraux(30);
    rig.controller->add_modbus_locker(3, 4);
    QCOMPARE(rig.controller->getDevicesCount(), 2u);
    QCOMPARE(g_board->auxBoards.count(30), 1u);
    QCOMPARE(g_board->lockBoards.count({3, 4}), 1u);
    // Adding again keeps the same device.
    IDevice *aux = g_board->auxBoards.at(30).get();
    rig.controller->add_i2c_lockeraux(30);
    QCOMPARE(g_board->auxBoards.at(30).get(), aux);

    // A lock board still used by a door keeps working when the controller
    // lets it go.
    auto lock = rig.controller->get_lock_with_address(QStringLiteral("/modbus/locker:3-4/0"));
    rig.controller->del_modbus_locker(3, 4);
    rig.controller->del_modbus_locker(9, 9); // not there: nothing happens
    QVERIFY(g_board->lockBoards.empty());
    QCOMPARE(rig.controller->getDevicesCount(), 2u);
    QCOMPARE(lock->address(), QStringLiteral("locker:3-4/0"));
    lock.reset();
    QCOMPARE(rig.controller->getDevicesCount(), 1u);

    rig.controller->del_i2c_lockeraux(30);
    QCOMPARE(rig.controller->getDevicesCount(), 0u);
    // Only the lock lookup spoke.
    QCOMPARE(signalLog.entries.count("devicesChanged"), 1);
}

void TestBoardController::rawFrames()
{
    Rig rig;
    Tap &tap = *rig.tap;
    rig.controller->buzzer();
    rig.controller->sendDebugCommand(QStringLiteral("$0,7,9999,3#"));
    rig.controller->reset();
    QVERIFY(QMetaObject::invokeMethod(rig.controller.get(), "buzzer"));
    // None of them is answered: each holds the line for its time-out.
    QTRY_COMPARE(tap.frames.size(), 5);
    QCOMPARE(tap.frames.at(1).text, QByteArray("$0,7,9999,1#"));
    QCOMPARE(tap.frames.at(2).text, QByteArray("$0,7,9999,3#"));
    QCOMPARE(tap.frames.at(3).text, QByteArray("$0,5,4,0,100#"));
    QCOMPARE(tap.frames.at(4).text, QByteArray("$0,7,9999,1#"));
}

void TestBoardController::cardsAndDoorStates()
{
    Rig rig;
    QSignalSpy cards(rig.controller.get(), &BoardController::incomingRFIDCard);
    QVERIFY(rig.inject(HMI::CommandProcessorSimulator::card_frame(18)));
    QTRY_COMPARE(cards.count(), 1);
    QCOMPARE(cards.first().first().toLongLong(), 18LL);

    rig.controller->add_i2c_lockeraux(5);
    rig.controller->add_i2c_lockeraux(6);
    QTRY_VERIFY(g_board->auxBoards.at(6)->state() == IDevice::State::OPERATIONAL);
    QCOMPARE(rig.controller->getDoorsOpen(), 0u);
    QVERIFY(rig.inject(HMI::CommandProcessorSimulator::door_state_frame(5, true)));
    QTRY_COMPARE(rig.controller->getDoorsOpen(), 1u);
    QVERIFY(g_board->auxBoards.at(5)->get_reed_value(0));
    QVERIFY(!g_board->auxBoards.at(6)->get_reed_value(0));
    QCOMPARE(rig.controller->property("doorsOpen").toUInt(), 1u);
}

void TestBoardController::withoutTransport()
{
    LogCapture log;
    BoardController controller(nullptr);
    ControllerLog signalLog(&controller);
    QVERIFY(!g_board->processor);
    controller.reloadDevices();
    controller.buzzer();
    QVERIFY(TimerOrder::waitForQueued());
    QVERIFY(signalLog.entries.isEmpty());
    QCOMPARE(controller.version(), QString());
    QVERIFY(log.contains(QStringLiteral("[BoardController] no link to the interface board: nothing to discover")));

    // Handles still work; with nothing to ask, the board ends in ERROR.
    auto reed = controller.get_reed_with_address(QStringLiteral("/i2c/lockeraux:2/0"));
    QCOMPARE(controller.getDevicesCount(), 1u);
    IDevice *device = controller.devices().front();
    QTRY_COMPARE(device->state(), IDevice::State::ERROR);
    QCOMPARE(device->firmwareVersion(), QStringLiteral("failed"));
    reed->get_reed_async();
    QTRY_COMPARE(reed->error(), Interface::Reed::Error::REED_COMMAND_FAILED);
}

QTEST_GUILESS_MAIN(TestBoardController)
#include "tst_boardcontroller.moc"
