// Lock, reed and temperature handles over a two-channel lock board: each
// handle hears only its own channel, forwards its calls with its own index,
// survives moves, and keeps its device alive.

#include "hardware/devices/lock.h"
#include "hardware/devices/reed.h"
#include "hardware/devices/temperaturesensor.h"
#include "tests/hardware/devices/devicetestsupport.h"
#include "tests/hardware/devices/lockboardline.h"
#include "tests/support/timerorder.h"

#include <QSignalSpy>
#include <QtTest>

using namespace std::chrono_literals;
using namespace VT::HardwareInterface;
using VT::HardwareInterface::Devices::IDevice;
using VT::HardwareInterface::Devices::ModbusLocker;
using LockBoardTest::Line;
using TOF = LockerBoardFixture::TOF;
using Answer = LockerBoardFixture::Answer;

namespace {

// Builds a handle over a shared Impl made from the device and a channel index; the unique_ptr lets
// a test destroy one handle at a time, which lastHandleEndsTheDevice relies on.
template <typename Handle>
std::unique_ptr<Handle> handle(const std::shared_ptr<IDevice> &device, int index)
{
    return std::make_unique<Handle>(std::make_shared<typename Handle::Impl>(device, index));
}

} // namespace

class TestChannelHandles : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();

    void addresses();
    void locksHearTheirOwnChannel();
    void reedsHearTheirOwnChannel();
    void temperatureSensor();
    void movesKeepTheWiring();
    void lastHandleEndsTheDevice();
};

// Runs after every test; a false result from releaseAllDevices fails the test that just ran.
void TestChannelHandles::cleanup()
{
    QVERIFY(releaseAllDevices());
}

// An address joins the two numbers given to create with the handle's index: create(..., 1, 2) and
// index 17 give "locker:1-2/17", whatever the handle's type.
void TestChannelHandles::addresses()
{
    Line line;
    auto device = ModbusLocker::create(line.processor, QStringLiteral("modbus"), 1, 2);
    QCOMPARE(handle<Interface::Lock>(device, 3)->address(), QStringLiteral("locker:1-2/3"));
    QCOMPARE(handle<Interface::Reed>(device, 0)->address(), QStringLiteral("locker:1-2/0"));
    QCOMPARE(handle<Interface::TemperatureSensor>(device, 17)->address(), QStringLiteral("locker:1-2/17"));
    QCOMPARE(handle<Interface::Lock>(device, 3)->property("address").toString(), QStringLiteral("locker:1-2/3"));

    // A default-constructed handle tests false; one made over a device tests true.
    Interface::Lock empty;
    QVERIFY(!empty);
    QVERIFY(*handle<Interface::Lock>(device, 0));
}

void TestChannelHandles::locksHearTheirOwnChannel()
{
    Line line;
    auto device = line.identified(0);
    QVERIFY(device);
    auto lock0 = handle<Interface::Lock>(device, 0);
    auto lock1 = handle<Interface::Lock>(device, 1);
    QSignalSpy updated0(lock0.get(), &Interface::Lock::openedUpdated);
    QSignalSpy updated1(lock1.get(), &Interface::Lock::openedUpdated);
    QSignalSpy failed0(lock0.get(), &Interface::Lock::openedError);
    QSignalSpy failed1(lock1.get(), &Interface::Lock::openedError);

    // A door opens with 1000 ms: ten tenths of a second on the wire.
    lock1->activate_async();
    QTRY_COMPARE(updated1.count(), 1);
    // Payload byte 0 carries the channel (1 here, not 0), and byte 2 carries the open time in
    // tenths of a second.
    const auto writes = line.boards->requests(TOF::WRITE_LOCK);
    QCOMPARE(writes.size(), 1);
    QCOMPARE(writes.first().payloadAt(0), 1);
    QCOMPARE(writes.first().payloadAt(2), 10);

    // 2500 ms becomes 25 tenths on the wire, as the check on the last write shows.
    lock1->set_lock_timeout(2500ms);
    // The board leaves the next write unanswered, so this activation ends in openedError, on
    // channel 1 only.
    line.boards->answerNext(TOF::WRITE_LOCK, Answer::silent());
    lock1->activate_async();
    QTRY_COMPARE(failed1.count(), 1);
    QCOMPARE(line.boards->requests(TOF::WRITE_LOCK).last().payloadAt(2), 25);

    // Lets any queued signal deliveries run first, so the zero counts on channel 0 are not just
    // early.
    QVERIFY(TimerOrder::waitForQueued());
    QCOMPARE(updated0.count(), 0);
    QCOMPARE(failed0.count(), 0);
    QCOMPARE(updated1.count(), 1);
}

void TestChannelHandles::reedsHearTheirOwnChannel()
{
    Line line;
    auto device = line.identified(0);
    QVERIFY(device);
    auto reed0 = handle<Interface::Reed>(device, 0);
    auto reed1 = handle<Interface::Reed>(device, 1);
    QSignalSpy changed0(reed0.get(), &Interface::Reed::valueChanged);
    QSignalSpy updated0(reed0.get(), &Interface::Reed::valueUpdated);
    QSignalSpy errors0(reed0.get(), &Interface::Reed::errorChanged);
    QSignalSpy changed1(reed1.get(), &Interface::Reed::valueChanged);
    QSignalSpy updated1(reed1.get(), &Interface::Reed::valueUpdated);
    QSignalSpy errors1(reed1.get(), &Interface::Reed::errorChanged);

    // The board's door state for channel 1 is what the next read returns; channel 0 keeps its own
    // and reads false.
    line.board().doors[1] = 1;
    reed1->get_reed_async();
    QTRY_COMPARE(updated1.count(), 1);
    QCOMPARE(changed1.count(), 1);
    QVERIFY(reed1->value());
    QVERIFY(reed1->when().isValid());
    QCOMPARE(reed1->error(), Interface::Reed::Error::NO_ERROR);
    QVERIFY(!reed0->value());

    // Every failed read raises errorChanged, also with the same error;
    // valueChanged follows only a change of the value.
    line.board().doors[1] = 255;
    // Reading the same failing state twice raises errorChanged twice, so the count must reach 1
    // and then 2.
    for (int i = 1; i <= 2; ++i) {
        reed1->get_reed_async(20);
        QTRY_COMPARE(errors1.count(), i);
    }
    QCOMPARE(reed1->error(), Interface::Reed::Error::REED_COMMAND_FAILED);
    QCOMPARE(reed1->property("error").value<Interface::Reed::Error>(), Interface::Reed::Error::REED_COMMAND_FAILED);
    // A failed read leaves the last good value in place, so valueChanged stays at its single
    // emission.
    QVERIFY(reed1->value());
    QCOMPARE(changed1.count(), 1);

    QVERIFY(TimerOrder::waitForQueued());
    QCOMPARE(changed0.count(), 0);
    QCOMPARE(updated0.count(), 0);
    QCOMPARE(errors0.count(), 0);
    // Each READ_DOOR request carried channel 1, so reed0 never sent a read of its own.
    for (const auto &request : line.boards->requests(TOF::READ_DOOR))
        QCOMPARE(request.payloadAt(0), 1);
}

void TestChannelHandles::temperatureSensor()
{
    Line line;
    auto device = line.identified(0);
    QVERIFY(device);
    auto sensor = handle<Interface::TemperatureSensor>(device, 1);
    auto reed = handle<Interface::Reed>(device, 1);
    QSignalSpy changed(sensor.get(), &Interface::TemperatureSensor::valueChanged);
    QSignalSpy updated(sensor.get(), &Interface::TemperatureSensor::valueUpdated);
    QSignalSpy errors(sensor.get(), &Interface::TemperatureSensor::errorChanged);

    // The test expects a raw value of 400 on channel 1 to read as 25.0, with valueChanged and
    // valueUpdated once each.
    line.board().temperatures[1].t_val = 400;
    sensor->get_temp_async();
    QTRY_COMPARE(updated.count(), 1);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(sensor->value(), 25.0);
    QCOMPARE(sensor->error(), Interface::TemperatureSensor::Error::NO_ERROR);

    // Reed news is not temperature news.
    line.board().doors[1] = 1;
    reed->get_reed_async();
    QTRY_VERIFY(reed->value());
    QCOMPARE(changed.count(), 1);

    // This raw value is expected to yield TEMP_NO_SENSOR while the sensor keeps its earlier 25.0.
    line.board().temperatures[1].t_val = 0x7FFF;
    sensor->get_temp_async();
    QTRY_COMPARE(errors.count(), 1);
    QCOMPARE(sensor->error(), Interface::TemperatureSensor::Error::TEMP_NO_SENSOR);
    QCOMPARE(sensor->value(), 25.0);
}

void TestChannelHandles::movesKeepTheWiring()
{
    Line line;
    auto device = line.identified(0);
    QVERIFY(device);
    auto first = handle<Interface::Reed>(device, 1);
    // Move construction takes the wiring: the source tests false afterwards and hears nothing
    // more.
    Interface::Reed moved(std::move(*first));
    QVERIFY(!*first);
    QVERIFY(moved);
    // The spy sits on the moved-from object, which is still a live QObject, to prove no signal
    // reaches it.
    QSignalSpy oldChanged(first.get(), &Interface::Reed::valueChanged);
    QSignalSpy movedChanged(&moved, &Interface::Reed::valueChanged);

    line.board().doors[1] = 1;
    moved.get_reed_async();
    QTRY_COMPARE(movedChanged.count(), 1);
    QCOMPARE(oldChanged.count(), 0);

    // Move assignment also takes the wiring, leaving moved empty; movedChanged stays at 1 after
    // the next read.
    Interface::Reed assigned;
    assigned = std::move(moved);
    QVERIFY(!moved);
    QSignalSpy assignedChanged(&assigned, &Interface::Reed::valueChanged);
    line.board().doors[1] = 0;
    assigned.get_reed_async();
    QTRY_COMPARE(assignedChanged.count(), 1);
    QCOMPARE(movedChanged.count(), 1);
    // The address travels with the moves, still naming device 1-2 and channel 1.
    QCOMPARE(assigned.address(), QStringLiteral("locker:1-2/1"));
}

void TestChannelHandles::lastHandleEndsTheDevice()
{
    Line line;
    // The factory's pointer, a lock handle and a reed handle share the device, so it lives until
    // all three are gone.
    auto device = ModbusLocker::create(line.processor, QStringLiteral("modbus"), 4, 5);
    auto lock = handle<Interface::Lock>(device, 0);
    auto reed = handle<Interface::Reed>(device, 0);
    // Kept only to look the device up in liveDevices; it is never dereferenced.
    IDevice *raw = device.get();
    device.reset();
    lock.reset();
    // After the factory pointer and the lock go, the reed handle alone still holds the device.
    QVERIFY(g_board->liveDevices.count(raw));
    reed.reset();
    // The last handle's destruction ends the device and leaves the modbus locker registry empty.
    QVERIFY(!g_board->liveDevices.count(raw));
    QVERIFY(ModbusLocker::g_devices_modbus_locker.empty());
}

QTEST_GUILESS_MAIN(TestChannelHandles)
#include "tst_channelhandles.moc"
