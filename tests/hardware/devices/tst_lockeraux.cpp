// The auxiliary board device over a real command processor, with the test
// playing the interface board: identification, door and temperature
// readings, openings with the lock-time register, door-state messages, the
// boards without firmware register, invalid channels, the weak hold of the
// continuations, the retry after ERROR and the device interface's slots.

#include "hardware/devices/lockeraux.h"
#include "tests/hardware/devices/devicetestsupport.h"
#include "tests/support/timerorder.h"

#include <QMetaMethod>
#include <QSignalSpy>
#include <QtTest>

#include <chrono>

using namespace std::chrono_literals;
using namespace VT::HardwareInterface;
using VT::HardwareInterface::Devices::IDevice;
using VT::HardwareInterface::Devices::LockerAux;

namespace {

// A board at the address whose identification has been answered; null,
// said at the caller's line, when the device never asks.
std::shared_ptr<LockerAux> identified(Link &link, uint8_t address, const char *file = __builtin_FILE(),
                                      int line = __builtin_LINE())
{
    // create queues its first reload instead of running it, so the identification request only
    // appears once the event loop runs. Counting writes before and after lets only this device's
    // request end the wait, even when other devices on the same link have already written.
    auto device = LockerAux::create(link.processor, QStringLiteral("i2c"), address);
    const int before = link.writes();
    if (!StateWait::until([&]() { return link.writes() > before; },
                          [] { return QStringLiteral("the device has written no identification request"); }, file,
                          line))
        return nullptr;
    // Status 0 with the single value "0.0.0" is an identification reply the device accepts. The
    // device reaches OPERATIONAL later, which callers wait for with QTRY_COMPARE.
    link.answer(0, "0.0.0");
    return device;
}

} // namespace

class TestLockerAux : public QObject
{
    Q_OBJECT

private slots:
    // Runs after every test function. releaseAllDevices must report success so that no device from
    // one test is still registered in the next.
    void cleanup();

    void creationAndRegistry();
    void identification_data();
    void identification();
    void velioBoard();
    void reedReplies_data();
    void reedReplies();
    void failedReadKeepsTheValue();
    void temperatureReplies_data();
    void temperatureReplies();
    void openings_data();
    void openings();
    void lockTimeRegister();
    void stallBeforeAPriority20Read();
    void doorStateMessages();
    void lastHandleDroppedWhileAnnouncing();
    void invalidIndex();
    void deviceGoneWithRequestsInFlight();
    void reloadKeepsReedsResetsTemperature();
    void setStateChangesOnlyOnce();
    void interfaceSlotsAndDefaults();
    void errorBringsOneReloadPerEntry();
};

void TestLockerAux::cleanup()
{
    QVERIFY(releaseAllDevices());
}

void TestLockerAux::creationAndRegistry()
{
    Link link;
    LogCapture log;
    // A new device starts in DETECTING with one lock, one reed and one temperature sensor, and has
    // no reed time yet. The controller logs its creation.
    auto device = LockerAux::create(link.processor, QStringLiteral("i2c"), 5);
    QVERIFY(device);
    QCOMPARE(device->bus(), QStringLiteral("i2c"));
    QCOMPARE(device->address(), QStringLiteral("lockeraux:5"));
    QCOMPARE(device->state(), IDevice::State::DETECTING);
    QCOMPARE(device->get_n_locks(), 1u);
    QCOMPARE(device->get_n_reeds(), 1u);
    QCOMPARE(device->get_n_temps(), 1u);
    QVERIFY(!device->get_reed_when(0).isValid());
    QVERIFY(!log.matching(QStringLiteral("[BoardController] New Device::LockerAux \"lockeraux:5\"")).isEmpty());

    // One object per address: the second create shares the first, whatever
    // it is given.
    auto again = LockerAux::create(nullptr, QStringLiteral("other"), 5);
    // The pointers are equal, and bus() still reports "i2c" from the first create: the second
    // call's processor and bus are not used.
    QCOMPARE(again.get(), device.get());
    QCOMPARE(again->bus(), QStringLiteral("i2c"));
    // The global board's liveDevices holds the raw pointer while any handle to it exists.
    QVERIFY(g_board->liveDevices.count(device.get()));

    // The first reload is queued, not run inside create.
    QCOMPARE(link.writes(), 0);
    // QTRY_COMPARE runs the event loop until the queued reload writes the identification request
    // for address 5.
    QTRY_COMPARE(link.writes(), 1);
    QCOMPARE(link.last(), QByteArray("$0,2,1,5,8#"));

    // The raw pointer outlives the handles so the registries can be checked once both are reset.
    // Dropping the last handle removes the device from g_devices_locker_aux and liveDevices and
    // logs a deletion line.
    IDevice *raw = device.get();
    again.reset();
    device.reset();
    QVERIFY(!LockerAux::g_devices_locker_aux.count(5));
    QVERIFY(!g_board->liveDevices.count(raw));
    QVERIFY(!log.matching(QStringLiteral("[BoardController] Del Device::LockerAux \"lockeraux:5\"")).isEmpty());

    // Gone means a new object next time.
    auto fresh = LockerAux::create(link.processor, QStringLiteral("i2c"), 5);
    // A create after deletion starts over in DETECTING rather than reusing the old object's state.
    QCOMPARE(fresh->state(), IDevice::State::DETECTING);
}

void TestLockerAux::identification_data()
{
    QTest::addColumn<bool>("answered");
    QTest::addColumn<QByteArray>("values");
    QTest::addColumn<QString>("firmware");
    QTest::addColumn<IDevice::State>("state");
    QTest::addColumn<bool>("protocolLine");

    // Only a single value is accepted as the firmware version. Two values or none give "failed"
    // and ERROR and log the protocol line. No reply also fails, but without that line.
    QTest::newRow("one value") << true << QByteArray("1.7.2") << QStringLiteral("1.7.2") << IDevice::State::OPERATIONAL
                               << false;
    QTest::newRow("two values") << true << QByteArray("1.7,2") << QStringLiteral("failed") << IDevice::State::ERROR
                                << true;
    QTest::newRow("no value") << true << QByteArray() << QStringLiteral("failed") << IDevice::State::ERROR << true;
    QTest::newRow("no reply") << false << QByteArray() << QStringLiteral("failed") << IDevice::State::ERROR << false;
}

void TestLockerAux::identification()
{
    QFETCH(bool, answered);
    QFETCH(QByteArray, values);
    QFETCH(QString, firmware);
    QFETCH(IDevice::State, state);
    QFETCH(bool, protocolLine);

    Link link;
    LogCapture log;
    auto device = LockerAux::create(link.processor, QStringLiteral("i2c"), 12);
    // The spies are attached before the event loop runs, so the single emission of each signal is
    // caught.
    QSignalSpy firmwareSpy(device.get(), &IDevice::firmwareVersionChanged);
    QSignalSpy stateSpy(device.get(), &IDevice::stateChanged);
    QTRY_COMPARE(link.writes(), 1);
    QCOMPARE(link.last(), QByteArray("$0,2,1,12,8#"));
    // Rows without an answer leave the processor's time-out to end the request, which the
    // QTRY_COMPARE below waits for.
    if (answered)
        link.answer(0, values);

    QTRY_COMPARE(device->state(), state);
    QCOMPARE(device->firmwareVersion(), firmware);
    // Success or failure, firmwareVersionChanged and stateChanged each fire exactly once.
    QCOMPARE(firmwareSpy.count(), 1);
    QCOMPARE(stateSpy.count(), 1);
    // The protocol line is matched literally as it is logged, spacing included.
    QCOMPARE(log.contains(QStringLiteral(":: [getFwVersionAsync][addr =  12 ] error: unsuported protocol message")),
             protocolLine);
}

void TestLockerAux::velioBoard()
{
    // From address 128 on there is no firmware register and no sensor.
    Link link;
    auto device = LockerAux::create(link.processor, QStringLiteral("i2c"), 130);
    QSignalSpy tempErrors(device.get(), &IDevice::tempError);
    // No identification is written at this address, so the board becomes OPERATIONAL without any
    // link.answer.
    QTRY_COMPARE(device->state(), IDevice::State::OPERATIONAL);
    QCOMPARE(device->firmwareVersion(), QStringLiteral("VELIO"));
    QCOMPARE(link.writes(), 0);
    // Any tempError emitted while the device became ready is cleared, so the count below covers
    // only the read.
    tempErrors.clear();

    // The temperature read fails without writing. tempError is emitted during the call itself,
    // while the future completes only later through the event loop.
    auto temperature = watch(device->get_temp_async(0));
    QCOMPARE(link.writes(), 0);
    QCOMPARE(tempErrors.count(), 1);
    QCOMPARE(device->get_temp_error(0), IDevice::TempError::TEMP_NO_SENSOR);
    QTRY_VERIFY(temperature->done);
    QCOMPARE(temperature->error, QStringLiteral("No Temperature Sensor"));

    // The door and the lock work as on any board.
    auto reed = watch(device->get_reed_async(0));
    QCOMPARE(link.last(), QByteArray("$0,2,1,130,3#"));
    link.answer(0, "1");
    QTRY_VERIFY(reed->done);
    QCOMPARE(reed->status, 1);
    QVERIFY(device->get_reed_value(0));

    // An opening writes register 4 (lock time, here 2) and then register 2. Each frame must be
    // answered before the next is written.
    auto opening = watch(device->activate_async(0, 1000ms));
    QCOMPARE(link.last(), QByteArray("$0,1,2,130,4,2#"));
    link.answer(0);
    QCOMPARE(link.last(), QByteArray("$0,1,3,130,2,1#"));
    link.answer(0);
    QTRY_VERIFY(opening->done);
    QCOMPARE(opening->status, 1);
}

void TestLockerAux::reedReplies_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("values");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<bool>("open");
    QTest::addColumn<QString>("logEnd");

    // A reed reply must be exactly one value, 0 or 1. Any other value, a non-zero status or no
    // reply fails the read, and the log line's ending tells which case happened.
    QTest::newRow("0 closed") << 0 << QByteArray("0") << true << false << QString();
    QTest::newRow("1 open") << 0 << QByteArray("1") << true << true << QString();
    QTest::newRow("2") << 0 << QByteArray("2") << false << false << QStringLiteral("] Invalid reed response from procotol");
    QTest::newRow("-1") << 0 << QByteArray("-1") << false << false
                        << QStringLiteral("] Invalid reed response from procotol");
    QTest::newRow("x") << 0 << QByteArray("x") << false << false << QStringLiteral("] Invalid reed response from procotol");
    QTest::newRow("two values") << 0 << QByteArray("1,1") << false << false
                                << QStringLiteral("] Invalid reed response from procotol");
    // This is the only row answered with a non-zero status; reedReplies answers it on every send.
    QTest::newRow("status 1") << 1 << QByteArray("1") << false << false
                              << QStringLiteral("] Invalid reed response, not a valid message");
    // Status -1 marks a row the test never answers, so the processor's time-out decides the
    // outcome.
    QTest::newRow("no reply") << -1 << QByteArray() << false << false
                              << QStringLiteral("] get reed command timeout");
}

void TestLockerAux::reedReplies()
{
    QFETCH(int, status);
    QFETCH(QByteArray, values);
    QFETCH(bool, ok);
    QFETCH(bool, open);
    QFETCH(QString, logEnd);

    Link link;
    auto device = identified(link, 7);
    QVERIFY(device);
    QTRY_COMPARE(device->state(), IDevice::State::OPERATIONAL);
    QSignalSpy changed(device.get(), &IDevice::reedChanged);
    QSignalSpy updated(device.get(), &IDevice::reedUpdated);
    QSignalSpy errors(device.get(), &IDevice::reedError);
    LogCapture log;
    log.keepTraffic = false;

    auto read = watch(device->get_reed_async(0));
    QCOMPARE(link.last(), QByteArray("$0,2,2,7,3#"));
    if (status == 1) {
        // A failing read is sent four more times by the processor before
        // the device sees the failure.
        for (int sending = 0; sending < 5; ++sending) {
            // Each resend is a new write. With 1 write for identification and 2 after the first
            // send, the count 2 + sending waits for the next frame before it is answered.
            QTRY_COMPARE(link.writes(), 2 + sending);
            link.answer(status, values);
        }
    } else if (status == 0) {
        link.answer(status, values);
    }

    QTRY_VERIFY(read->done);
    // reedUpdated fires on every good read, but reedChanged fires only when the value moves. The
    // value starts closed, so "0" emits no change and "1" emits one.
    if (ok) {
        QCOMPARE(read->status, 1);
        QCOMPARE(device->get_reed_error(0), IDevice::ReedError::NO_ERROR);
        QCOMPARE(device->get_reed_value(0), open);
        QCOMPARE(updated.count(), 1);
        QCOMPARE(changed.count(), open ? 1 : 0);
        QCOMPARE(errors.count(), 0);
        QVERIFY(log.withoutTraffic().isEmpty());
    } else {
        // Every failure gives status 2, the same error text, REED_COMMAND_FAILED and one
        // reedError. It also logs exactly one line for address 7.
        QCOMPARE(read->status, 2);
        QCOMPARE(read->error, QStringLiteral("Timeout/Error while LockerAux::get_reed_async"));
        QCOMPARE(device->get_reed_error(0), IDevice::ReedError::REED_COMMAND_FAILED);
        QCOMPARE(errors.count(), 1);
        QCOMPARE(updated.count(), 0);
        QCOMPARE(changed.count(), 0);
        const QStringList lines = log.matching(QStringLiteral("[Lock::getReedAsync][addr =  7 "));
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().endsWith(logEnd), qPrintable(lines.first()));
    }
}

void TestLockerAux::failedReadKeepsTheValue()
{
    Link link;
    auto device = identified(link, 7);
    QVERIFY(device);
    QTRY_COMPARE(device->state(), IDevice::State::OPERATIONAL);

    auto open = watch(device->get_reed_async(0));
    link.answer(0, "1");
    QTRY_VERIFY(open->done);
    // The time of the opening is recorded, in UTC.
    const QDateTime when = device->get_reed_when(0);
    QVERIFY(when.isValid());
    QCOMPARE(when.timeSpec(), Qt::UTC);

    QSignalSpy errors(device.get(), &IDevice::reedError);
    for (int i = 0; i < 2; ++i) {
        // Every failure is announced, also when the error was already set.
        auto failed = watch(device->get_reed_async(0));
        link.answer(0, "x");
        QTRY_VERIFY(failed->done);
        QCOMPARE(errors.count(), i + 1);
        QVERIFY(device->get_reed_value(0));
        // A failed read leaves both the last good value and its time unchanged.
        QCOMPARE(device->get_reed_when(0), when);
    }

    QSignalSpy updated(device.get(), &IDevice::reedUpdated);
    QSignalSpy changed(device.get(), &IDevice::reedChanged);
    // The good read clears the error and emits reedUpdated. reedChanged stays silent and the time
    // is kept, because the door was already open.
    auto again = watch(device->get_reed_async(0));
    link.answer(0, "1");
    QTRY_VERIFY(again->done);
    QCOMPARE(device->get_reed_error(0), IDevice::ReedError::NO_ERROR);
    QCOMPARE(updated.count(), 1);
    QCOMPARE(changed.count(), 0);
    QCOMPARE(device->get_reed_when(0), when);
}

void TestLockerAux::temperatureReplies_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("values");
    QTest::addColumn<IDevice::TempError>("error");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("logEnd");

    const auto none = IDevice::TempError::NO_ERROR;
    // Replies are 16-bit two's-complement hex in sixteenths of a degree. 0x190 = 400, and 400/16 =
    // 25.0. 0xFFF0 = -16 gives -1.0, and 0xF9C0 = -1600 gives -100.0. 0x7FFC = 32764 gives
    // 2047.75. Lower-case digits are accepted.
    QTest::newRow("190") << 0 << QByteArray("190") << none << 25.0 << QString();
    QTest::newRow("FFF0") << 0 << QByteArray("FFF0") << none << -1.0 << QString();
    QTest::newRow("FFFF") << 0 << QByteArray("FFFF") << none << -0.0625 << QString();
    QTest::newRow("f9c0") << 0 << QByteArray("f9c0") << none << -100.0 << QString();
    QTest::newRow("7FFC") << 0 << QByteArray("7FFC") << none << 2047.75 << QString();
    // 7FFF, 7FFE and 7FFD are read as sensor error codes, not temperatures, and the value stays at
    // 0.0.
    QTest::newRow("7FFF") << 0 << QByteArray("7FFF") << IDevice::TempError::TEMP_NO_SENSOR << 0.0 << QString();
    QTest::newRow("7FFE") << 0 << QByteArray("7FFE") << IDevice::TempError::TEMP_READ_ERROR << 0.0 << QString();
    QTest::newRow("7FFD") << 0 << QByteArray("7FFD") << IDevice::TempError::TEMP_READ_ERROR << 0.0 << QString();
    // Text that is not hex, or more than one value, counts as a failed command and logs the
    // protocol line.
    QTest::newRow("not hex") << 0 << QByteArray("zz") << IDevice::TempError::TEMP_COMMAND_FAILED << 0.0
                             << QStringLiteral("] Invalid temperature response from procotol");
    QTest::newRow("two values") << 0 << QByteArray("1,2") << IDevice::TempError::TEMP_COMMAND_FAILED << 0.0
                                << QStringLiteral("] Invalid temperature response from procotol");
    QTest::newRow("no reply") << -1 << QByteArray() << IDevice::TempError::TEMP_COMMAND_FAILED << 0.0
                              << QStringLiteral("] get temperature command timeout");
}

void TestLockerAux::temperatureReplies()
{
    QFETCH(int, status);
    QFETCH(QByteArray, values);
    QFETCH(IDevice::TempError, error);
    QFETCH(double, value);
    QFETCH(QString, logEnd);

    Link link;
    auto device = identified(link, 9);
    QVERIFY(device);
    QTRY_COMPARE(device->state(), IDevice::State::OPERATIONAL);
    QSignalSpy changed(device.get(), &IDevice::tempChanged);
    QSignalSpy updated(device.get(), &IDevice::tempUpdated);
    QSignalSpy errors(device.get(), &IDevice::tempError);
    LogCapture log;
    log.keepTraffic = false;

    auto read = watch(device->get_temp_async(0));
    // Field 4 of the read request is 11, and the address field is 9.
    QCOMPARE(link.last(), QByteArray("$0,2,2,9,11#"));
    if (status == 0)
        link.answer(status, values);
    QTRY_VERIFY(read->done);

    QCOMPARE(device->get_temp_error(0), error);
    // tempUpdated and tempChanged each fire once on success, since every good value here differs
    // from the starting 0.0.
    if (error == IDevice::TempError::NO_ERROR) {
        QCOMPARE(read->status, 1);
        QCOMPARE(device->get_temp_value(0), value);
        QCOMPARE(updated.count(), 1);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(errors.count(), 0);
        QVERIFY(device->get_temp_when(0).isValid());
    } else {
        // A sensor error code fails the read like a time-out does: status 2, the generic error
        // text and one tempError.
        QCOMPARE(read->status, 2);
        QCOMPARE(read->error, QStringLiteral("Timeout/Error while LockerAux::get_temp_async"));
        QCOMPARE(errors.count(), 1);
        QCOMPARE(updated.count(), 0);
        QCOMPARE(device->get_temp_value(0), 0.0);
    }
    // Only protocol failures and time-outs log a line; sensor error codes log nothing.
    const QStringList lines = log.matching(QStringLiteral("[Lock::getTemperatureAsync][addr =  9 "));
    if (logEnd.isEmpty()) {
        QVERIFY(lines.isEmpty());
    } else {
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().endsWith(logEnd), qPrintable(lines.first()));
    }
}

void TestLockerAux::openings_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("logEnd");

    // The row's status answers the register 2 write: 0 carries out the opening, 1 is a refusal and
    // -1 leaves it unanswered until the time-out. Each failure has its own error text and log
    // ending.
    QTest::newRow("carried out") << 0 << QString() << QString();
    QTest::newRow("refused") << 1 << QStringLiteral("Error while LockerAux::activate_async")
                             << QStringLiteral("] error opening locker");
    QTest::newRow("no reply") << -1 << QStringLiteral("Timeout while LockerAux::activate_async")
                              << QStringLiteral("] open command timeout");
}

void TestLockerAux::openings()
{
    QFETCH(int, status);
    QFETCH(QString, error);
    QFETCH(QString, logEnd);

    Link link;
    auto device = identified(link, 3);
    QVERIFY(device);
    QTRY_COMPARE(device->state(), IDevice::State::OPERATIONAL);
    QSignalSpy updated(device.get(), &IDevice::openedUpdated);
    QSignalSpy failed(device.get(), &IDevice::openedError);
    LogCapture log;
    log.keepTraffic = false;

    // A 1000 ms lock time puts 2 into register 4: one whole second plus one.
    auto opening = watch(device->activate_async(0, 1000ms));
    QCOMPARE(link.last(), QByteArray("$0,1,2,3,4,2#"));
    // This answer acknowledges register 4. The row's status then goes to the register 2 write that
    // follows.
    link.answer(0);
    QCOMPARE(link.last(), QByteArray("$0,1,3,3,2,1#"));
    if (status >= 0)
        link.answer(status);
    QTRY_VERIFY(opening->done);

    if (error.isEmpty()) {
        QCOMPARE(opening->status, 1);
        QCOMPARE(updated.count(), 1);
        // openedUpdated carries the lock index, 0.
        QCOMPARE(updated.first().first().toInt(), 0);
        QCOMPARE(failed.count(), 0);
        QVERIFY(log.withoutTraffic().isEmpty());
    } else {
        QCOMPARE(opening->status, 2);
        QCOMPARE(opening->error, error);
        QCOMPARE(failed.count(), 1);
        QCOMPARE(updated.count(), 0);
        const QStringList lines = log.matching(QStringLiteral("[Lock::activateAsync][addr =  3 "));
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().endsWith(logEnd), qPrintable(lines.first()));
    }
}

void TestLockerAux::lockTimeRegister()
{
    // Register 4 is written only when the lock time differs from the last
    // one written: whole seconds plus one.
    Link link;
    auto device = identified(link, 4);
    QVERIFY(device);
    QTRY_COMPARE(device->state(), IDevice::State::OPERATIONAL);

    // Runs one opening and answers each new frame with status 0 as it appears. It spins the event
    // loop by hand until the future is done, then returns the frames written as "register=value".
    auto registersWritten = [&](std::chrono::milliseconds lockTime) {
        const int before = link.writes();
        auto opening = watch(device->activate_async(0, lockTime));
        int answered = before;
        while (!opening->done) {
            if (answered < link.writes()) {
                link.answer(0);
                ++answered;
            }
            QCoreApplication::processEvents();
        }
        QStringList frames;
        for (int i = before; i < link.writes(); ++i) {
            // chopped(1) drops the trailing '#' before the split, so for "$0,1,2,4,4,2#" fields 4
            // and 5 give "4=2".
            const QList<QByteArray> fields = link.transport->written.at(i).chopped(1).split(',');
            frames << QString::fromLatin1(fields.value(4) + "=" + fields.value(5));
        }
        return frames;
    };

    // The first 1000 ms opening writes 2. Repeating 1000 ms skips register 4, 2000 ms writes 3,
    // and 100 ms writes 0 + 1 = 1.
    QCOMPARE(registersWritten(1000ms), QStringList({"4=2", "2=1"}));
    QCOMPARE(registersWritten(1000ms), QStringList({"2=1"}));
    QCOMPARE(registersWritten(2000ms), QStringList({"4=3"}) << "2=1");
    // 2500 ms writes 3 again even though 2000 ms already wrote 3: the comparison is made on the
    // lock time, not on the register value.
    QCOMPARE(registersWritten(2500ms), QStringList({"4=3"}) << "2=1");
    QCOMPARE(registersWritten(100ms), QStringList({"4=1"}) << "2=1");
    // A reload does not forget what the board was told.
    device->reload_async();
    link.answer(0, "0.0.0");
    // The last time written before the reload was 100 ms, so the same time now skips register 4.
    QCOMPARE(registersWritten(100ms), QStringList({"2=1"}));
}

void TestLockerAux::stallBeforeAPriority20Read()
{
    Link link;
    auto device = identified(link, 6);
    QVERIFY(device);
    QTRY_COMPARE(device->state(), IDevice::State::OPERATIONAL);

    // At the polls' priority the read goes out at once.
    int before = link.writes();
    // At priority 100 the request is written during the call itself.
    auto plain = watch(device->get_reed_async(0, 100));
    QCOMPARE(link.writes(), before + 1);
    link.answer(0, "0");
    QTRY_VERIFY(plain->done);

    // At priority 20 it waits behind a 600 ms pause of the line.
    QElapsedTimer clock;
    clock.start();
    before = link.writes();
    // At priority 20 nothing is written during the call.
    auto urgent = watch(device->get_reed_async(0, 20));
    QCOMPARE(link.writes(), before);
    QTRY_COMPARE(link.writes(), before + 1);
    // 550 rather than 600 ms leaves room for timer coarseness.
    QVERIFY2(clock.elapsed() >= 550, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(link.last(), QByteArray("$0,2,4,6,3#"));
    link.answer(0, "1");
    QTRY_VERIFY(urgent->done);
    QVERIFY(device->get_reed_value(0));
}

void TestLockerAux::doorStateMessages()
{
    Link link;
    auto five = identified(link, 5);
    auto six = identified(link, 6);
    QVERIFY(five && six);
    QTRY_COMPARE(six->state(), IDevice::State::OPERATIONAL);
    QSignalSpy fiveChanged(five.get(), &IDevice::reedChanged);
    QSignalSpy sixChanged(six.get(), &IDevice::reedChanged);
    QSignalSpy fiveUpdated(five.get(), &IDevice::reedUpdated);

    // An unsolicited message whose fifth field is 5 updates only the board at address 5, and its
    // last value "1" opens the door. Board 6 stays untouched.
    link.transport->next("0,100,0,10,5,1");
    QVERIFY(five->get_reed_value(0));
    QVERIFY(!six->get_reed_value(0));
    QCOMPARE(fiveChanged.count(), 1);
    QCOMPARE(fiveUpdated.count(), 1);
    QCOMPARE(sixChanged.count(), 0);

    // Closing emits a second reedChanged and leaves no reed error.
    link.transport->next("0,100,0,10,5,0");
    QVERIFY(!five->get_reed_value(0));
    QCOMPARE(fiveChanged.count(), 2);
    QCOMPARE(five->get_reed_error(0), IDevice::ReedError::NO_ERROR);
}

void TestLockerAux::lastHandleDroppedWhileAnnouncing()
{
    // A receiver that lets go of the last handle while a reading is announced
    // must not pull the board away under the announcement.
    Link link;
    auto device = identified(link, 5);
    QVERIFY(device);
    QTRY_COMPARE(device->state(), IDevice::State::OPERATIONAL);
    IDevice *raw = device.get();
    bool aliveInReceiver = false;
    // The receiver drops the test's only handle while reedChanged is being emitted and records
    // whether the device is still registered at that moment.
    QObject::connect(raw, &IDevice::reedChanged, raw, [&](int) {
        device.reset();
        aliveInReceiver = g_board->liveDevices.count(raw) == 1;
    });

    link.transport->next("0,100,0,10,5,1");
    QVERIFY(!device);
    QVERIFY(aliveInReceiver);
    // Once next() returns, the device has left the registry.
    QVERIFY(!g_board->liveDevices.count(raw));
}

void TestLockerAux::invalidIndex()
{
    Link link;
    auto device = identified(link, 8);
    QVERIFY(device);
    QTRY_COMPARE(device->state(), IDevice::State::OPERATIONAL);
    const int writes = link.writes();
    QSignalSpy opened(device.get(), &IDevice::openedError);
    LogCapture log;

    // With one lock, reed and sensor, indices 1 and -1 are out of range. The asynchronous calls
    // return a future rejected with "Invalid index". The getters return defaults: false, an
    // invalid time, the command-failed errors and 0.0.
    QCOMPARE(rejectionOf(device->activate_async(1, 1000ms)), QStringLiteral("Invalid index"));
    QCOMPARE(rejectionOf(device->get_reed_async(1)), QStringLiteral("Invalid index"));
    QCOMPARE(rejectionOf(device->get_temp_async(-1)), QStringLiteral("Invalid index"));
    QCOMPARE(device->get_reed_value(1), false);
    QVERIFY(!device->get_reed_when(1).isValid());
    QCOMPARE(device->get_reed_error(1), IDevice::ReedError::REED_COMMAND_FAILED);
    QCOMPARE(device->get_temp_value(1), 0.0);
    QVERIFY(!device->get_temp_when(1).isValid());
    QCOMPARE(device->get_temp_error(1), IDevice::TempError::TEMP_COMMAND_FAILED);

    // Invalid indices write nothing and emit no openedError.
    QCOMPARE(link.writes(), writes);
    QCOMPARE(opened.count(), 0);
    // Each call logs exactly one line naming its method and the index, in call order.
    QCOMPARE(log.lines(), QStringList({
                              "[LockerAux::activate_async] Invalid index 1",
                              "[LockerAux::get_reed_async] Invalid index 1",
                              "[LockerAux::get_temp_async] Invalid index -1",
                              "[LockerAux::get_reed_value] Invalid index 1",
                              "[LockerAux::get_reed_when] Invalid index 1",
                              "[LockerAux::get_reed_error] Invalid index 1",
                              "[LockerAux::get_temp_value] Invalid index 1",
                              "[LockerAux::get_temp_when] Invalid index 1",
                              "[LockerAux::get_temp_error] Invalid index 1",
                          }));
}

void TestLockerAux::deviceGoneWithRequestsInFlight()
{
    Link link;
    auto device = identified(link, 2);
    QVERIFY(device);
    QTRY_COMPARE(device->state(), IDevice::State::OPERATIONAL);
    // Counts every reading and opening signal of the device through a receiver owned by the test
    // object.
    int signals_ = 0;
    for (auto signal : {&IDevice::openedUpdated, &IDevice::openedError, &IDevice::reedChanged,
                        &IDevice::reedUpdated, &IDevice::reedError})
        connect(device.get(), signal, this, [&signals_](int) { ++signals_; });

    auto opening = watch(device->activate_async(0, 1000ms)); // register 4 in flight, register 2 queued
    auto reed = watch(device->get_reed_async(0));
    auto temperature = watch(device->get_temp_async(0));
    // The reload queues an identification request behind the others.
    device->reload_async();
    // The counter is reset so that only emissions after this point count.
    signals_ = 0;
    device.reset();
    // The registry empties as soon as the last handle goes, although requests are still pending.
    QVERIFY(LockerAux::g_devices_locker_aux.empty());

    // The board answers everything after the device is gone.
    link.answer(0);
    link.answer(0);
    link.answer(0, "1");
    link.answer(0, "190");
    link.answer(0, "0.0.0");
    QTRY_VERIFY(opening->done && reed->done && temperature->done);
    for (const auto &outcome : {opening, reed, temperature}) {
        // Every pending future fails with the same text once its device is gone.
        QCOMPARE(outcome->status, 2);
        QCOMPARE(outcome->error, QStringLiteral("Device not longer exists"));
    }
    // None of the connected signals fires for answers that arrive after the device is gone.
    QCOMPARE(signals_, 0);
}

void TestLockerAux::reloadKeepsReedsResetsTemperature()
{
    Link link;
    auto device = identified(link, 11);
    QVERIFY(device);
    QTRY_COMPARE(device->state(), IDevice::State::OPERATIONAL);
    // The door message opens the door, and the temperature reply 0x190 gives 25.0.
    link.transport->next("0,100,0,10,11,1");
    auto temperature = watch(device->get_temp_async(0));
    link.answer(0, "190");
    QTRY_VERIFY(temperature->done);
    QVERIFY(device->get_reed_value(0));

    QSignalSpy reedChanged(device.get(), &IDevice::reedChanged);
    QSignalSpy reedUpdated(device.get(), &IDevice::reedUpdated);
    QSignalSpy tempErrors(device.get(), &IDevice::tempError);
    QSignalSpy stateSpy(device.get(), &IDevice::stateChanged);
    const QDateTime openedAt = device->get_reed_when(0);
    device->reload_async();
    // The open door stays open, with its time and without a signal; the
    // sensor reads as missing until the next read.
    QVERIFY(device->get_reed_value(0));
    QCOMPARE(device->get_reed_when(0), openedAt);
    QCOMPARE(reedChanged.count(), 0);
    QCOMPARE(reedUpdated.count(), 0);
    QCOMPARE(tempErrors.count(), 1);
    QCOMPARE(device->get_temp_error(0), IDevice::TempError::TEMP_NO_SENSOR);
    // The last temperature value stays readable even while the error reports a missing sensor.
    QCOMPARE(device->get_temp_value(0), 25.0);
    QCOMPARE(device->state(), IDevice::State::OPERATIONAL);
    // Answering the reload's identification and letting the queued events run leaves the state
    // OPERATIONAL without any stateChanged.
    link.answer(0, "0.0.0");
    QVERIFY(TimerOrder::waitForQueued());
    QCOMPARE(stateSpy.count(), 0);
}

void TestLockerAux::setStateChangesOnlyOnce()
{
    Link link;
    auto device = LockerAux::create(link.processor, QStringLiteral("i2c"), 14);
    QSignalSpy stateSpy(device.get(), &IDevice::stateChanged);
    // Setting the current state, DETECTING, emits nothing. Repeating OPERATIONAL emits once in
    // total.
    device->set_state(IDevice::State::DETECTING);
    QCOMPARE(stateSpy.count(), 0);
    device->set_state(IDevice::State::OPERATIONAL);
    device->set_state(IDevice::State::OPERATIONAL);
    QCOMPARE(stateSpy.count(), 1);
    // The "state" property reads the same value through the meta-object.
    QCOMPARE(device->property("state").value<IDevice::State>(), IDevice::State::OPERATIONAL);
}

void TestLockerAux::interfaceSlotsAndDefaults()
{
    // The thirteen operations of the interface are slots in this order; the
    // three asynchronous ones appear a second time without their last
    // argument.
    const QMetaObject &meta = IDevice::staticMetaObject;
    QStringList slotNames;
    // Starting at methodOffset leaves out QObject's own methods, so only IDevice's slots are
    // listed, in declaration order.
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        if (meta.method(i).methodType() == QMetaMethod::Slot)
            slotNames << QString::fromLatin1(meta.method(i).methodSignature());
    }
    QCOMPARE(slotNames, QStringList({
                        "reload_async()",
                        "get_n_locks()",
                        "get_n_reeds()",
                        "get_n_temps()",
                        "activate_async(int,std::chrono::milliseconds)",
                        "activate_async(int)",
                        "get_reed_async(int,int)",
                        "get_reed_async(int)",
                        "get_reed_value(int)",
                        "get_reed_when(int)",
                        "get_reed_error(int)",
                        "get_temp_async(int,int)",
                        "get_temp_async(int)",
                        "get_temp_value(int)",
                        "get_temp_when(int)",
                        "get_temp_error(int)",
                    }));
    // The three enums are registered with the meta-object, which lets the QMetaEnum lookup below
    // map value 2 to its key.
    for (const char *name : {"State", "ReedError", "TempError"})
        QVERIFY(meta.indexOfEnumerator(name) >= 0);
    QCOMPARE(QMetaEnum::fromType<IDevice::TempError>().valueToKey(2), "TEMP_NO_SENSOR");

    Link link;
    auto device = identified(link, 10);
    QVERIFY(device);
    QTRY_COMPARE(device->state(), IDevice::State::OPERATIONAL);

    // With the index alone: a lock time of 100 ms (register 4 gets 1) ...
    QtFuture<void> future;
    // Invoked by name with only the index, the call uses the default lock time. The frame shows
    // register 4 getting 1, which is what 100 ms gives (0 + 1).
    QVERIFY(QMetaObject::invokeMethod(device.get(), "activate_async", Q_RETURN_ARG(QtFuture<void>, future),
                                      Q_ARG(int, 0)));
    QVERIFY(future.valid());
    QCOMPARE(link.last(), QByteArray("$0,1,2,10,4,1#"));
    // Two answers: one for register 4 and one for register 2.
    link.answer(0);
    link.answer(0);
    // ... and priority 100 for a read: no pause in front of it.
    const int before = link.writes();
    // Called with the index alone, the read uses the default priority and is written at once, with
    // no pause in front.
    QVERIFY(QMetaObject::invokeMethod(device.get(), "get_reed_async", Q_RETURN_ARG(QtFuture<void>, future),
                                      Q_ARG(int, 0)));
    QCOMPARE(link.writes(), before + 1);
    QCOMPARE(link.last(), QByteArray("$0,2,4,10,3#"));
}

void TestLockerAux::errorBringsOneReloadPerEntry()
{
    // ERROR, OPERATIONAL and ERROR again: two reloads one delay later (the
    // delay's length: tst_boardcontrollerevents). A reload that fails while
    // the device is in ERROR changes nothing.
    BoardController::Timings &timings = BoardControllerImpl::current()->timings;
    const std::chrono::milliseconds saved = timings.deviceErrorReload;
    timings.deviceErrorReload = std::chrono::milliseconds(1000);
    const auto restore = qScopeGuard([saved]() {
        BoardControllerImpl::current()->timings.deviceErrorReload = saved;
    });
    Link link;
    auto device = identified(link, 15);
    QVERIFY(device);
    QTRY_COMPARE(device->state(), IDevice::State::OPERATIONAL);
    QSignalSpy stateSpy(device.get(), &IDevice::stateChanged);
    const int before = link.writes();

    // Nothing yet when a timer of the test's own, armed before the reloads'
    // (coarse) timers and due before them, fires.
    int writesEarly = -1;
    // TimerOrder::before arms this precise timer so that it fires ahead of the reload timers armed
    // next, and it records the write count at that moment.
    QTimer::singleShot(TimerOrder::before(timings.deviceErrorReload), Qt::PreciseTimer, device.get(),
                       [&] { writesEarly = link.writes(); });
    QElapsedTimer clock;
    clock.start();
    // Three transitions emit three stateChanged signals. Each entry into ERROR schedules its own
    // reload.
    device->set_state(IDevice::State::ERROR);
    device->set_state(IDevice::State::OPERATIONAL);
    device->set_state(IDevice::State::ERROR);
    QCOMPARE(stateSpy.count(), 3);

    QTRY_VERIFY(writesEarly >= 0);
    QCOMPARE(writesEarly, before);
    // The first write comes no earlier than the 1000 ms delay; 900 leaves room for timer
    // coarseness.
    QTRY_COMPARE(link.writes(), before + 1);
    QVERIFY2(clock.elapsed() >= 900, qPrintable(QString::number(clock.elapsed())));
    // The first reload's identification request goes to address 15.
    QCOMPARE(link.last(), QByteArray("$0,2,2,15,8#"));
    // Unanswered: the second reload's read follows the time-out.
    QTRY_COMPARE(link.writes(), before + 2);
    QCOMPARE(link.last(), QByteArray("$0,2,3,15,8#"));
    // Past the read's time-out.
    QVERIFY(TimerOrder::waitPast(std::chrono::milliseconds(700)));
    // Both reloads failed while in ERROR, so the state, the firmware text "failed" and the state
    // signal count are all unchanged.
    QCOMPARE(device->state(), IDevice::State::ERROR);
    QCOMPARE(device->firmwareVersion(), QStringLiteral("failed"));
    QCOMPARE(stateSpy.count(), 3);
}

QTEST_GUILESS_MAIN(TestLockerAux)
#include "tst_lockeraux.moc"
