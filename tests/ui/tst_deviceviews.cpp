// The rows of the maintenance device list: a lock or auxiliary board, alive
// or gone, and the interface board with the CPU temperature tool.

#include "tests/support/timerorder.h"
#include "tests/ui/doorrig.h"
#include "ui/deviceviews.h"
#include "ui/door.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace DoorTest;

namespace {

// Returns a weak handle to the controller's device whose address matches, or an empty one when
// none does, so expired() covers both a missing and a deleted board. The tests hold only this
// handle, so the controller's removal of a board can be watched.
std::weak_ptr<HI::Devices::IDevice> deviceAt(Rig &rig, const QString &address)
{
    for (HI::Devices::IDevice *device : rig.controller->devices())
        if (device->address() == address)
            return device->weak_from_this();
    return {};
}

// Writes an executable shell script at path that prints output verbatim. A null output gives a
// script with only the interpreter line, which prints nothing. Returns false if the file can't be
// opened or its owner-only read, write and execute bits can't be set.
bool writeTool(const QString &path, const QByteArray &output)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    file.write("#!/bin/sh\n");
    if (!output.isNull())
        file.write("printf '%s' \"" + output + "\"\n");
    file.close();
    return file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

} // namespace

class TestDeviceViews : public QObject
{
    Q_OBJECT

private slots:
    void cpuTemperature_data();
    void cpuTemperature();
    void interfaceBoardRow();
    void boardRowWithoutDoor();
    void goneBoardFallbacks();
};

void TestDeviceViews::cpuTemperature_data()
{
    // Columns: whether the tool exists, what it prints, and the temperature and state expected
    // from the read that follows.
    QTest::addColumn<bool>("present");
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<float>("temperature");
    QTest::addColumn<int>("state");
    // Before each read the state is 3 (a read error), to show what is kept.
    QTest::newRow("reading") << true << QByteArray("temp=48.3'C\n") << 48.3f << 0;
    // The temp= prefix is there but the value is not a number: the temperature reads 0 and the
    // state stays 3.
    QTest::newRow("not a number") << true << QByteArray("temp=abc'C") << 0.0f << 3;
    QTest::newRow("silent: state kept") << true << QByteArray() << 0.0f << 3;
    QTest::newRow("other text: state kept") << true << QByteArray("throttled=0x0") << 0.0f << 3;
    // The script is deleted rather than rewritten, which gives state 2 instead of the 3 that a
    // silent script keeps.
    QTest::newRow("no tool") << false << QByteArray() << 0.0f << 2;
}

void TestDeviceViews::cpuTemperature()
{
    QFETCH(bool, present);
    QFETCH(QByteArray, output);
    QFETCH(float, temperature);
    QFETCH(int, state);

    QTemporaryDir dir;
    const QString tool = dir.filePath("vcgencmd");
    // The row is built before any script exists, so building it does not need the tool.
    HMIDevice row(nullptr, nullptr, tool);
    // A first read of a script that prints an unparsable value sets a known starting point for
    // every row: temperature 0, state 3.
    QVERIFY(writeTool(tool, "temp=x'C"));
    QCOMPARE(row.getTemperature(), 0.0f);
    QCOMPARE(row.property("temperatureState").toInt(), 3);

    if (present)
        QVERIFY(writeTool(tool, output));
    else
        QVERIFY(QFile::remove(tool));
    // These reads see the replaced or deleted script at the same path, so the values come from the
    // tool as it is now.
    QCOMPARE(row.property("temperature").toFloat(), temperature);
    QCOMPARE(row.property("temperatureState").toInt(), state);
}

void TestDeviceViews::interfaceBoardRow()
{
    Rig rig;
    HMIDevice row(rig.controller, nullptr);
    QCOMPARE(QString::fromLatin1(HMIDevice::kTemperatureTool), QStringLiteral("/opt/vc/bin/vcgencmd"));
    // The interface board's row shows HMI in both the name and number columns and takes its
    // version from the controller.
    QCOMPARE(row.property("name").toString(), QStringLiteral("HMI"));
    QCOMPARE(row.property("number").toString(), QStringLiteral("HMI"));
    QCOMPARE(row.property("version").toString(), rig.controller->version());
    QCOMPARE(row.property("opened").toBool(), false);

    QVERIFY(QMetaObject::invokeMethod(&row, "activate"));
    // Activation reaches the board link asynchronously, so the test waits until the tap has seen
    // exactly one frame with this text.
    QTRY_COMPARE(rig.tap->withText("$0,7,9999,1#").size(), 1);
}

void TestDeviceViews::boardRowWithoutDoor()
{
    Rig rig;
    rig.controller->add_i2c_lockeraux(9);
    const auto device = deviceAt(rig, "lockeraux:9");
    QVERIFY(!device.expired());
    // Bound to board 9 by the weak handle only, with no door.
    LockDevice row(nullptr, device, nullptr);
    // With no door the name column shows -- and the number column shows the board's address.
    QCOMPARE(row.property("name").toString(), QStringLiteral("--"));
    QCOMPARE(row.property("number").toString(), QStringLiteral("lockeraux:9"));

    // Any channel's reed update notifies, though the row shows channel 0.
    QSignalSpy opened(&row, &Device::openedChanged);
    QSignalSpy temperature(&row, &Device::temperatureChanged);
    QSignalSpy temperatureState(&row, &Device::temperatureStateChanged);
    // Channel 5's reed update notifies opened once, and one temperature update notifies both the
    // value and its state.
    emit device.lock()->reedUpdated(5);
    emit device.lock()->tempUpdated(3);
    QCOMPARE(opened.count(), 1);
    QCOMPARE(temperature.count(), 1);
    QCOMPARE(temperatureState.count(), 1);

    // Without a door the board opens its channel 0 directly.
    QTRY_COMPARE(device.lock()->state(), HI::Devices::IDevice::State::OPERATIONAL);
    QVERIFY(QMetaObject::invokeMethod(&row, "activate"));
    // Counted at board 9 itself, so the command went out over the link and arrived.
    QTRY_COMPARE(rig.openings(9), 1);
}

void TestDeviceViews::goneBoardFallbacks()
{
    Rig rig;
    rig.controller->add_i2c_lockeraux(9);
    const auto device = deviceAt(rig, "lockeraux:9");
    Door door(Rig::doorRow("31"), nullptr);
    LockDevice withDoor(&door, device, nullptr);
    // Two rows share the one board: one bound to door 31, one without a door.
    LockDevice withoutDoor(nullptr, device, nullptr);
    QCOMPARE(withDoor.property("name").toString(), QStringLiteral("31"));

    rig.controller->del_i2c_lockeraux(9);
    // Removal is not immediate: the wait lasts until the controller lets go of the board and the
    // weak handle expires.
    QTRY_VERIFY(device.expired());
    // Both rows fall back the same way once the board is gone: -- for number and version, closed,
    // and temperature 3 with state 3.
    for (Device *row : {static_cast<Device *>(&withDoor), static_cast<Device *>(&withoutDoor)}) {
        QCOMPARE(row->property("number").toString(), QStringLiteral("--"));
        QCOMPARE(row->property("version").toString(), QStringLiteral("--"));
        QCOMPARE(row->property("opened").toBool(), false);
        QCOMPARE(row->property("temperature").toFloat(), 3.0f);
        QCOMPARE(row->property("temperatureState").toInt(), 3);
    }
    // The name comes from the door, so it outlives the board.
    QCOMPARE(withDoor.property("name").toString(), QStringLiteral("31"));

    // The row with a door still opens it; the other does nothing.
    QSignalSpy issued(&door, &Door::openCommandIssued);
    QVERIFY(QMetaObject::invokeMethod(&withDoor, "activate"));
    // The door's open command is issued within activate, so the count needs no wait.
    QCOMPARE(issued.count(), 1);
    // Frames are counted before and after, with the queued work run in between, so a send deferred
    // to the event loop would still show.
    const int frames = rig.tap->frames.size();
    QVERIFY(QMetaObject::invokeMethod(&withoutDoor, "activate"));
    QVERIFY(TimerOrder::waitForQueued());
    QCOMPARE(issued.count(), 1);
    QCOMPARE(rig.tap->frames.size(), frames);
}

QTEST_MAIN(TestDeviceViews)
#include "tst_deviceviews.moc"
