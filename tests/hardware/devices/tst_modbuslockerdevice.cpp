// The lock-board device against lock boards on a simulated Modbus line:
// identification and channel counts, openings and their time byte, door and
// temperature reads with their conversions and error codes, the signals and
// their order, and continuations that outlive the device.

#include "hardware/devices/modbuslockerdevice.h"
#include "sim/simulator.h"
#include "tests/hardware/devices/devicetestsupport.h"
#include "tests/hardware/devices/lockboardline.h"
#include "tests/support/timerorder.h"

#include <QSignalSpy>
#include <QtTest>

#include <chrono>
#include <cmath>

using namespace std::chrono_literals;
using namespace VT::HardwareInterface;
using VT::HardwareInterface::Devices::IDevice;
using VT::HardwareInterface::Devices::ModbusLocker;
using TOF = LockerBoardFixture::TOF;
using Answer = LockerBoardFixture::Answer;
using LockBoardTest::Line;
using LockBoardTest::SignalLog;

// Registers Answer with Qt's meta-type system, which QTest::addColumn<Answer> and QFETCH(Answer,
// …) in the unusable-replies test need in order to carry it through a data row.
Q_DECLARE_METATYPE(LockerBoardFixture::Answer)

namespace {

// Past the delivery of every reply the boards have written so far: the
// fixture's delay, then the transport's.
bool waitForBoardReplies(const Line &line, const char *file = __builtin_FILE(), int at = __builtin_LINE())
{
    // The two waits run in sequence, and && skips the second once the first fails. The default
    // file and line arguments take the caller's location, so a failed wait is reported where the
    // caller's QVERIFY stands.
    return TimerOrder::waitPast(std::chrono::milliseconds(line.boards->replyDelay()), file, at)
           && TimerOrder::waitPast(std::chrono::milliseconds(HMI::SimulatorTransport::replyDelay), file, at);
}

} // namespace


class TestModbusLockerDevice : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls cleanup() after every test function. A failure to release the devices fails
    // the test that just ran, so no device or registry entry carries over into the next test.
    void cleanup();

    void creationAndRegistry();
    // Each *_data function adds rows, and Qt Test runs the matching test once per row with that
    // row's values fetched by QFETCH.
    void channelsByHardwareType_data();
    void channelsByHardwareType();
    void missingIdentificationReplies_data();
    void missingIdentificationReplies();
    void openingTimeByte_data();
    void openingTimeByte();
    void openingNotAnswered();
    void doorReads();
    void unusableRepliesCountAsMissing_data();
    void unusableRepliesCountAsMissing();
    void temperatureConversions_data();
    void temperatureConversions();
    void temperatureOfAnotherChannel();
    void reloadWhileADoorIsOpen();
    void invalidIndex();
    void deviceGoneWithRequestsInFlight();
};

void TestModbusLockerDevice::cleanup()
{
    QVERIFY(releaseAllDevices());
}

void TestModbusLockerDevice::creationAndRegistry()
{
    Line line;
    LogCapture log;
    log.keepTraffic = false;
    // The last two arguments end up both in the address "locker:1-2", in that order, and in the
    // requests: channelsByHardwareType finds 1 as the Modbus address and 2 as sl.
    auto device = ModbusLocker::create(line.processor, QStringLiteral("modbus"), 1, 2);
    QCOMPARE(device->address(), QStringLiteral("locker:1-2"));
    QCOMPARE(device->bus(), QStringLiteral("modbus"));
    // DETECTING holds from creation until the identification replies have been handled.
    QCOMPARE(device->state(), IDevice::State::DETECTING);
    // Nothing is known of the channels until the board has told its type.
    QCOMPARE(device->get_n_locks(), 0u);
    QCOMPARE(device->get_n_reeds(), 0u);
    QCOMPARE(device->get_n_temps(), 0u);
    QVERIFY(!log.matching(QStringLiteral("[BoardController] New Device::ModbusLocker \"locker:1-2\"")).isEmpty());

    // create() looks up the {address, sl} pair first, so the same pair gives back the same object.
    // The swapped pair 2-1 is another key and another device, owned only by a temporary that is
    // gone before the count is checked.
    QCOMPARE(ModbusLocker::create(line.processor, QStringLiteral("modbus"), 1, 2).get(), device.get());
    QVERIFY(ModbusLocker::create(line.processor, QStringLiteral("modbus"), 2, 1).get() != device.get());
    QCOMPARE(ModbusLocker::g_devices_modbus_locker.count({1, 2}), 1u);

    // The raw pointer is kept only as a key, to check that the board's set of live devices no
    // longer holds it. It is never dereferenced after the reset.
    IDevice *raw = device.get();
    device.reset();
    // Once the last owner lets go, the device's registry entry goes with it, so the registry does
    // not keep a device alive.
    QVERIFY(ModbusLocker::g_devices_modbus_locker.empty());
    QVERIFY(!g_board->liveDevices.count(raw));
    QVERIFY(!log.matching(QStringLiteral("[BoardController] Del Device::ModbusLocker \"locker:1-2\"")).isEmpty());
}

void TestModbusLockerDevice::channelsByHardwareType_data()
{
    QTest::addColumn<int>("hwType");
    QTest::addColumn<unsigned>("channels");
    // The hardware type alone sets the channel count, and locks, reeds and temperatures always get
    // the same number. For example, type 2 gives 18 of each, and an unknown type such as 7 gives
    // none while the device still turns OPERATIONAL.
    QTest::newRow("KALMIA") << 0 << 2u;
    QTest::newRow("MINI_KALMIA") << 1 << 1u;
    QTest::newRow("MEGAKALMIA") << 2 << 18u;
    QTest::newRow("unknown type 7") << 7 << 0u;
}

void TestModbusLockerDevice::channelsByHardwareType()
{
    QFETCH(int, hwType);
    QFETCH(unsigned, channels);

    Line line;
    LockerBoardFixture::Board &board = line.board();
    // The three firmware fields come back as "major.minor.revision", here 1, 4 and 12 giving
    // "1.4.12".
    board.firmwareMajor = 1;
    board.firmwareMinor = 4;
    board.firmwareRevision = 12;
    auto device = line.identified(uint8_t(hwType));
    QVERIFY(device);
    QCOMPARE(device->state(), IDevice::State::OPERATIONAL);
    QCOMPARE(device->firmwareVersion(), QStringLiteral("1.4.12"));
    QCOMPARE(device->get_n_locks(), channels);
    QCOMPARE(device->get_n_reeds(), channels);
    QCOMPARE(device->get_n_temps(), channels);

    // Firmware first, then hardware, both to board 1-2.
    const auto &requests = line.boards->requests();
    // Identification sends exactly these two requests. The firmware request goes first, and the
    // hardware request goes only once the firmware reply is in, as missingIdentificationReplies
    // shows.
    QCOMPARE(requests.size(), 2);
    QCOMPARE(requests.at(0).type, TOF::GET_FIRMWARE_VERSION);
    QCOMPARE(requests.at(1).type, TOF::GET_HARDWARE_VERSION);
    QCOMPARE(requests.at(1).modbus.addr, uint8_t(1));
    QCOMPARE(requests.at(1).sl, uint8_t(2));

    // A new channel starts closed, without error.
    if (channels > 0) {
        // The last channel is checked, index 17 for type 2, so the whole new array is seen to be
        // initialised. The time of channel 0 is already valid, unlike the time for an invalid
        // index.
        QCOMPARE(device->get_reed_error(int(channels) - 1), IDevice::ReedError::NO_ERROR);
        QVERIFY(!device->get_reed_value(int(channels) - 1));
        QVERIFY(device->get_reed_when(0).isValid());
        QCOMPARE(device->get_temp_error(int(channels) - 1), IDevice::TempError::NO_ERROR);
    }
}

void TestModbusLockerDevice::missingIdentificationReplies_data()
{
    QTest::addColumn<bool>("firmwareAnswered");
    QTest::addColumn<QString>("firmware");
    QTest::newRow("no firmware reply") << false << QString();
    QTest::newRow("no hardware reply") << true << QStringLiteral("1.2.3");
}

void TestModbusLockerDevice::missingIdentificationReplies()
{
    QFETCH(bool, firmwareAnswered);
    QFETCH(QString, firmware);

    Line line;
    line.board();
    // Silencing the firmware request means the hardware request is never sent and the version
    // stays empty. Silencing the hardware request leaves the board's "1.2.3" already reported
    // before the device fails.
    line.boards->setAnswer(firmwareAnswered ? TOF::GET_HARDWARE_VERSION : TOF::GET_FIRMWARE_VERSION,
                           Answer::silent());
    auto device = ModbusLocker::create(line.processor, QStringLiteral("modbus"), 1, 2);
    SignalLog signalLog(device.get());
    QTRY_COMPARE(device->state(), IDevice::State::ERROR);
    QCOMPARE(device->firmwareVersion(), firmware);
    QCOMPARE(device->get_n_reeds(), 0u);
    QCOMPARE(line.boards->count(TOF::GET_HARDWARE_VERSION), firmwareAnswered ? 1 : 0);
    // The version is reported twice and the state change comes last, in both rows.
    QCOMPARE(signalLog.entries,
             QStringList({"firmwareVersionChanged", "firmwareVersionChanged", "stateChanged"}));

    // Reloaded from outside while in ERROR and failing again: nothing changes.
    signalLog.entries.clear();
    // The device is already in ERROR and the board still leaves the same request unanswered.
    device->reload_async();
    // Once the unanswered request has been sent again and its time-out
    // (the senders' 700 ms) has run out.
    const TOF silent = firmwareAnswered ? TOF::GET_HARDWARE_VERSION : TOF::GET_FIRMWARE_VERSION;
    // A count of 2 is the first send plus the resend caused by the reload.
    QTRY_COMPARE(line.boards->count(silent), 2);
    QVERIFY(TimerOrder::waitPast(700ms));
    // Lets any queued handling of the time-out run before the state is read.
    QVERIFY(TimerOrder::waitForQueued());
    QCOMPARE(device->firmwareVersion(), firmware);
    QCOMPARE(device->state(), IDevice::State::ERROR);
    QVERIFY(!signalLog.entries.contains(QStringLiteral("stateChanged")));
}

void TestModbusLockerDevice::openingTimeByte_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("milliseconds");
    QTest::addColumn<int>("timeByte");
    QTest::addColumn<bool>("clamped");

    QTest::newRow("1000 ms") << 0 << 1000 << 10 << false;
    QTest::newRow("99 ms") << 0 << 99 << 0 << false;
    // The time byte counts tenths of a second, rounded down: 100 ms gives 1, 99 ms gives 0 and
    // 1000 ms gives 10.
    QTest::newRow("100 ms") << 1 << 100 << 1 << false;
    QTest::newRow("25500 ms") << 0 << 25500 << 255 << false;
    // 30000 ms would be 300 and 25600 ms would be 256, neither of which fits a byte. Both are held
    // at 255 and logged once, while 25500 ms, exactly 255, fits and logs nothing.
    QTest::newRow("30000 ms held at 25.5 s") << 1 << 30000 << 255 << true;
    QTest::newRow("25600 ms held at 25.5 s") << 0 << 25600 << 255 << true;
}

void TestModbusLockerDevice::openingTimeByte()
{
    QFETCH(int, index);
    QFETCH(int, milliseconds);
    QFETCH(int, timeByte);
    QFETCH(bool, clamped);

    Line line;
    auto device = line.identified(0);
    QVERIFY(device);
    SignalLog signalLog(device.get());
    LogCapture log;
    log.keepTraffic = false;

    // watch() records whether the continuation ran and its status and error. Status 1 is success
    // and status 2 failure throughout this file.
    auto opening = watch(device->activate_async(index, std::chrono::milliseconds(milliseconds)));
    QTRY_VERIFY(opening->done);
    QCOMPARE(opening->status, 1);
    QCOMPARE(signalLog.entries, QStringList({QStringLiteral("openedUpdated(%1)").arg(index)}));

    const auto writes = line.boards->requests(TOF::WRITE_LOCK);
    QCOMPARE(writes.size(), 1);
    // The lock write carries the channel index first, then command 3, then the time byte.
    QCOMPARE(writes.first().payloadAt(0), index);
    QCOMPARE(writes.first().payloadAt(1), 3); // UNLOCK_TIMEOUT
    QCOMPARE(writes.first().payloadAt(2), timeByte);
    QCOMPARE(log.matching(QStringLiteral("[ModbusLocker::activate_async] lock time out of range")).size(),
             clamped ? 1 : 0);
}

void TestModbusLockerDevice::openingNotAnswered()
{
    Line line;
    auto device = line.identified(0);
    QVERIFY(device);
    line.boards->setAnswer(TOF::WRITE_LOCK, Answer::silent());
    SignalLog signalLog(device.get());

    auto opening = watch(device->activate_async(1, 1000ms));
    QTRY_VERIFY(opening->done);
    // An unanswered write fails the opening and emits openedError instead of openedUpdated.
    QCOMPARE(opening->status, 2);
    QCOMPARE(opening->error, QStringLiteral("Timeout while ModbusLocker::activate_async"));
    QCOMPARE(signalLog.entries, QStringList({"openedError(1)"}));
}

void TestModbusLockerDevice::doorReads()
{
    Line line;
    auto device = line.identified(0);
    QVERIFY(device);
    SignalLog signalLog(device.get());

    const auto read = [&](int index, uint8_t status, const char *file = __builtin_FILE(),
                          int atLine = __builtin_LINE()) {
        line.board().doors[index] = status;
        return settled(device->get_reed_async(index), file, atLine);
    };

    // Door status 1 reads as open. reedChanged comes only when the value changes, and always
    // before reedUpdated.
    auto open = read(1, 1);
    QVERIFY(open);
    QCOMPARE(open->status, 1);
    QVERIFY(device->get_reed_value(1));
    QVERIFY(!device->get_reed_value(0));
    const QDateTime openedAt = device->get_reed_when(1);
    QCOMPARE(signalLog.entries, QStringList({"reedChanged(1)", "reedUpdated(1)"}));

    // Status 255: an error; the value and its time stay.
    signalLog.entries.clear();
    // Status 255 fails the read with REED_COMMAND_FAILED and emits only reedError.
    auto failed = read(1, 255);
    QVERIFY(failed);
    QCOMPARE(failed->status, 2);
    QCOMPARE(failed->error, QStringLiteral("Timeout/Error while ModbusLocker::get_reed_async"));
    QCOMPARE(signalLog.entries, QStringList({"reedError(1)"}));
    QCOMPARE(device->get_reed_error(1), IDevice::ReedError::REED_COMMAND_FAILED);
    QVERIFY(device->get_reed_value(1));
    QCOMPARE(device->get_reed_when(1), openedAt);

    // The next good read clears the error.
    signalLog.entries.clear();
    auto again = read(1, 1);
    QVERIFY(again);
    QCOMPARE(device->get_reed_error(1), IDevice::ReedError::NO_ERROR);
    // The value is still open, so only reedUpdated comes, and the error is cleared.
    QCOMPARE(signalLog.entries, QStringList({"reedUpdated(1)"}));

    signalLog.entries.clear();
    auto closed = read(1, 0);
    QVERIFY(closed);
    QVERIFY(!device->get_reed_value(1));
    QCOMPARE(signalLog.entries, QStringList({"reedChanged(1)", "reedUpdated(1)"}));

    const auto doors = line.boards->requests(TOF::READ_DOOR);
    // Each of the four reads sent exactly one READ_DOOR request, and the last one was for channel
    // 1.
    QCOMPARE(doors.size(), 4);
    QCOMPARE(doors.last().payloadAt(0), 1);
}

void TestModbusLockerDevice::unusableRepliesCountAsMissing_data()
{
    QTest::addColumn<Answer>("answer");
    QTest::newRow("no reply") << Answer::silent();
    // A reply from board 1-3 while the request went to 1-2. Each row is a reply the device must
    // not use, and each must end the same way as silence.
    QTest::newRow("another board") << Answer::fromBoard(1, 3);
    QTest::newRow("another message type") << Answer::ofType(TOF::READ_TEMPERATURE);
    QTest::newRow("Modbus exception") << Answer::exception(2);
    QTest::newRow("protocol version 1") << Answer::version(1);
}

void TestModbusLockerDevice::unusableRepliesCountAsMissing()
{
    QFETCH(Answer, answer);

    Line line;
    // Type 1 gives a single channel, so only index 0 is valid here.
    auto device = line.identified(1);
    QVERIFY(device);
    line.boards->setAnswer(TOF::READ_DOOR, answer);
    SignalLog signalLog(device.get());

    auto read = watch(device->get_reed_async(0));
    QTRY_VERIFY(read->done);
    // runs == 1 shows the continuation ran exactly once, even when a wrong reply arrived before
    // the time-out.
    QCOMPARE(read->runs, 1);
    QCOMPARE(read->error, QStringLiteral("Timeout/Error while ModbusLocker::get_reed_async"));
    QCOMPARE(signalLog.entries, QStringList({"reedError(0)"}));
}

void TestModbusLockerDevice::temperatureConversions_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("t_val");
    QTest::addColumn<IDevice::TempError>("error");
    QTest::addColumn<double>("value");

    const auto none = IDevice::TempError::NO_ERROR;
    // Channel 1 divides by 16: 400 gives 25.0, -16 gives -1.0 and 0x7FFC (32764) gives 2047.75.
    QTest::newRow("channel 1, 400") << 1 << 400 << none << 25.0;
    QTest::newRow("channel 1, -16") << 1 << -16 << none << -1.0;
    QTest::newRow("channel 1, 0x7FFC") << 1 << 0x7FFC << none << 2047.75;
    // Channel 0 uses a different conversion, whose result at 0 is its offset.
    QTest::newRow("channel 0, 0") << 0 << 0 << none << -259.6997870461746;
    QTest::newRow("channel 0, 13") << 0 << 13 << none << 784.29;
    // 0x7FFF means no sensor on either channel. 0x7FFD on channel 1 and 0x7FFE on channel 0 are
    // read errors. Every error leaves the value at 0.0.
    QTest::newRow("channel 1, 0x7FFF") << 1 << 0x7FFF << IDevice::TempError::TEMP_NO_SENSOR << 0.0;
    QTest::newRow("channel 0, 0x7FFF") << 0 << 0x7FFF << IDevice::TempError::TEMP_NO_SENSOR << 0.0;
    QTest::newRow("channel 1, 0x7FFD") << 1 << 0x7FFD << IDevice::TempError::TEMP_READ_ERROR << 0.0;
    QTest::newRow("channel 0, 0x7FFE") << 0 << 0x7FFE << IDevice::TempError::TEMP_READ_ERROR << 0.0;
    // The -1 is never written to the board. This row silences the temperature reply instead.
    QTest::newRow("no reply") << 1 << -1 << IDevice::TempError::TEMP_COMMAND_FAILED << 0.0;
}

void TestModbusLockerDevice::temperatureConversions()
{
    QFETCH(int, index);
    QFETCH(int, t_val);
    QFETCH(IDevice::TempError, error);
    QFETCH(double, value);

    Line line;
    auto device = line.identified(0);
    QVERIFY(device);
    // The error column chooses between silencing the board and writing the raw value into the
    // chosen channel.
    if (error == IDevice::TempError::TEMP_COMMAND_FAILED)
        line.boards->setAnswer(TOF::READ_TEMPERATURE, Answer::silent());
    else
        line.board().temperatures[index].t_val = int16_t(t_val);
    SignalLog signalLog(device.get());

    auto read = watch(device->get_temp_async(index, 100));
    QTRY_VERIFY(read->done);
    QCOMPARE(device->get_temp_error(index), error);
    const QString i = QString::number(index);
    if (error == IDevice::TempError::NO_ERROR) {
        QCOMPARE(read->status, 1);
        // A tolerance of 0.005 allows for rounding in the conversion. The value is printed in full
        // on failure.
        QVERIFY2(std::abs(device->get_temp_value(index) - value) < 0.005,
                 qPrintable(QString::number(device->get_temp_value(index), 'g', 17)));
        if (t_val == 0)
            QCOMPARE(device->get_temp_value(index), value); // exactly the offset
        QCOMPARE(signalLog.entries, QStringList({"tempChanged(" + i + ")", "tempUpdated(" + i + ")"}));
    } else {
        QCOMPARE(read->status, 2);
        QCOMPARE(read->error, QStringLiteral("Timeout/Error while ModbusLocker::get_temp_async"));
        QCOMPARE(device->get_temp_value(index), 0.0);
        QCOMPARE(signalLog.entries, QStringList({"tempError(" + i + ")"}));
    }
}

void TestModbusLockerDevice::temperatureOfAnotherChannel()
{
    // A reply for channel 0 to a read of channel 1 is refused and changes
    // nothing.
    Line line;
    auto device = line.identified(0);
    QVERIFY(device);
    QByteArray payload(1, char(0));
    // The payload is wrapped into a reply addressed to board 1-2 with the right message type, so
    // only its contents make it unusable. answerNext() uses it for the next temperature request
    // only.
    payload.append(QByteArray::fromHex("28000000000000ff"));
    payload.append(QByteArray::fromHex("0190"));
    line.boards->answerNext(TOF::READ_TEMPERATURE,
                            Answer::raw(LockerBoardFixture::replyAdu(1, 2, TOF::READ_TEMPERATURE, payload)));
    SignalLog signalLog(device.get());

    auto read = watch(device->get_temp_async(1));
    QTRY_VERIFY(read->done);
    QCOMPARE(read->status, 2);
    // Unlike a missing reply, the error text has no "Timeout/", no signal is emitted, and the
    // error state of channel 1 is left as it was.
    QCOMPARE(read->error, QStringLiteral("Error while ModbusLocker::get_temp_async"));
    QVERIFY(signalLog.entries.isEmpty());
    QCOMPARE(device->get_temp_error(1), IDevice::TempError::NO_ERROR);
    QCOMPARE(device->get_temp_value(0), 0.0);
    QCOMPARE(device->get_temp_value(1), 0.0);
}

void TestModbusLockerDevice::reloadWhileADoorIsOpen()
{
    Line line;
    auto device = line.identified(0);
    QVERIFY(device);
    // The door is made to read open first, so the reload can be shown to keep an open reading and
    // its time.
    line.board().doors[1] = 1;
    auto read = watch(device->get_reed_async(1));
    QTRY_VERIFY(read->done);
    QVERIFY(device->get_reed_value(1));
    const QDateTime openedAt = device->get_reed_when(1);
    SignalLog signalLog(device.get());

    // The signals are checked without any wait, so the reload emits them before it returns. The
    // state stays OPERATIONAL throughout.
    device->reload_async();
    // The doors keep their readings (the open one stays open, silently);
    // every sensor reads as missing and the version as unknown until the
    // board has answered again.
    QCOMPARE(signalLog.entries, QStringList({"tempError(0)", "tempError(1)", "firmwareVersionChanged"}));
    QVERIFY(device->get_reed_value(1));
    QCOMPARE(device->get_reed_when(1), openedAt);
    QCOMPARE(device->get_temp_error(0), IDevice::TempError::TEMP_NO_SENSOR);
    QCOMPARE(device->firmwareVersion(), QString());
    QCOMPARE(device->state(), IDevice::State::OPERATIONAL);

    QTRY_COMPARE(device->firmwareVersion(), QStringLiteral("1.2.3"));
    QTRY_COMPARE(line.boards->count(TOF::GET_HARDWARE_VERSION), 2);
    // Lets the hardware reply be handled before the channels are inspected.
    QVERIFY(waitForBoardReplies(line));
    // Same type again: the channels keep their count and contents.
    QCOMPARE(device->get_n_reeds(), 2u);
    QCOMPARE(device->get_temp_error(0), IDevice::TempError::TEMP_NO_SENSOR);
    QVERIFY(!signalLog.entries.contains(QStringLiteral("stateChanged")));
}

void TestModbusLockerDevice::invalidIndex()
{
    Line line;
    auto device = line.identified(0);
    QVERIFY(device);
    // Drops the two identification requests, so any request sent by the rejected calls below would
    // show up.
    line.boards->clearRequests();
    SignalLog signalLog(device.get());
    LogCapture log;

    // With type 0 there are two channels, so 2 and -1 are out of range. Every call is rejected
    // without a request and without a signal.
    QCOMPARE(rejectionOf(device->activate_async(2, 1000ms)), QStringLiteral("Invalid index"));
    QCOMPARE(rejectionOf(device->get_reed_async(-1)), QStringLiteral("Invalid index"));
    QCOMPARE(rejectionOf(device->get_temp_async(2)), QStringLiteral("Invalid index"));
    // Out of range, the getters return false, an invalid time, 0.0 and the command-failed errors,
    // and each one logs a single line in call order.
    QCOMPARE(device->get_reed_value(2), false);
    QVERIFY(!device->get_reed_when(2).isValid());
    QCOMPARE(device->get_reed_error(2), IDevice::ReedError::REED_COMMAND_FAILED);
    QCOMPARE(device->get_temp_value(2), 0.0);
    QVERIFY(!device->get_temp_when(2).isValid());
    QCOMPARE(device->get_temp_error(2), IDevice::TempError::TEMP_COMMAND_FAILED);

    QVERIFY(line.boards->requests().isEmpty());
    QVERIFY(signalLog.entries.isEmpty());
    QCOMPARE(log.lines(), QStringList({
                              "[ModbusLocker::activate_async] Invalid index 2",
                              "[ModbusLocker::get_reed_async] Invalid index -1",
                              "[ModbusLocker::get_temp_async] Invalid index 2",
                              "[ModbusLocker::get_reed_value] Invalid index 2",
                              "[ModbusLocker::get_reed_when] Invalid index 2",
                              "[ModbusLocker::get_reed_error] Invalid index 2",
                              "[ModbusLocker::get_temp_value] Invalid index 2",
                              "[ModbusLocker::get_temp_when] Invalid index 2",
                              "[ModbusLocker::get_temp_error] Invalid index 2",
                          }));
}

void TestModbusLockerDevice::deviceGoneWithRequestsInFlight()
{
    Line line;
    auto device = line.identified(0);
    QVERIFY(device);
    line.board().doors[0] = 1;
    // A 100 ms reply delay keeps every reply outstanding until after the device is released.
    line.boards->setReplyDelay(100);
    SignalLog signalLog(device.get());

    auto opening = watch(device->activate_async(0, 1000ms));
    auto reed = watch(device->get_reed_async(0));
    auto temperature = watch(device->get_temp_async(1));
    device->reload_async();
    // The two identification requests plus the opening make 3. The other requests only reach the
    // line later.
    QTRY_COMPARE(line.boards->requests().size(), 3); // the opening is on the line
    // The log is cleared just before the release, so only signals emitted after it would count.
    signalLog.entries.clear();
    device.reset();
    QVERIFY(ModbusLocker::g_devices_modbus_locker.empty());

    // Every reply still comes; none of them reaches a device.
    QTRY_COMPARE(line.boards->requests().size(), 6);
    QTRY_VERIFY(opening->done && reed->done && temperature->done);
    for (const auto &outcome : {opening, reed, temperature}) {
        QCOMPARE(outcome->status, 2);
        // Every continuation runs and fails with this text instead of reaching the released
        // device.
        QCOMPARE(outcome->error, QStringLiteral("Device not longer exists"));
    }
    QVERIFY(waitForBoardReplies(line)); // the late firmware reply is dropped as well
    QVERIFY(signalLog.entries.isEmpty());
    // The firmware reply is dropped, so no second hardware request follows it.
    QCOMPARE(line.boards->count(TOF::GET_HARDWARE_VERSION), 1);
}

// Builds main() on a QCoreApplication with no GUI. The .moc include is needed because the Q_OBJECT
// test class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestModbusLockerDevice)
#include "tst_modbuslockerdevice.moc"
