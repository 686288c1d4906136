// The board's D-Bus objects when there is no system bus: said once, the
// hardware goes on.
#include "app/dbusboardcontroller.h"
#include "app/dbuslockeraux.h"
#include "hardware/devices/boardcontroller.h"
#include "tests/hardware/devices/boardrig.h"
#include "tests/hardware/hmi/hmitestsupport.h"

#include <QDBusConnection>
#include <QSignalSpy>
#include <QtTest>

using namespace VT::HardwareInterface;

namespace {

const QString kNoBus = QStringLiteral(
    "Unable to connect to the D-Bus system bus. Continuing with DBus support. "
    "To start it, run: eval `dbus-launch --auto-syntax`");
const QString kRefused = QStringLiteral("Failed to expose object in the system bus. ");

} // namespace

class TestDbusBoardOffline : public QObject
{
    Q_OBJECT

private slots:
    void noBusIsLoggedAndTheHardwareGoesOn();
};

void TestDbusBoardOffline::noBusIsLoggedAndTheHardwareGoesOn()
{
    // The test is registered with a system-bus address that leads nowhere.
    QVERIFY(qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS").contains("nonexistent"));
    LogCapture log;
    log.keepTraffic = false;
    BoardTest::Rig rig;
    DbusBoardController hmi(*rig.controller);

    QTRY_COMPARE(log.matching(kNoBus).size(), 1);
    QCOMPARE(QDBusConnection::systemBus().objectRegisteredAt("/hmi"), nullptr);

    // The device objects are built all the same, and the missing bus is not
    // said again: not per device, not per rebuild.
    QSignalSpy started(rig.controller.get(), &BoardController::started);
    log.clear();
    hmi.reloadDevices();
    QTRY_COMPARE(started.count(), 1);
    QCOMPARE(hmi.deviceObjects().size(), size_t(20));
    emit rig.controller->devicesChanged();
    QCOMPARE(hmi.deviceObjects().size(), size_t(20));
    QCOMPARE(log.matching(kNoBus).size(), 0);
    QCOMPARE(log.matching(kRefused).size(), 0);

    // The objects and the relays work without the bus.
    QSignalSpy relayed(&hmi, &DbusBoardController::deviceStatusChanged);
    DbusLockerAux *third = nullptr;
    for (const auto &object : hmi.deviceObjects())
        if (object->address() == QLatin1String("lockeraux:3"))
            third = object.get();
    QVERIFY(third);
    QCOMPARE(third->dbus_path(), QStringLiteral("/hmi/device/i2c/lockeraux_3"));
    QSignalSpy status(third, &DbusLockerAux::statusChanged);
    QVERIFY(rig.inject(HMI::CommandProcessorSimulator::door_state_frame(3, true)));
    QTRY_COMPARE(relayed.count(), 1);
    QCOMPARE(relayed.first().value(0).toString(), QStringLiteral("lockeraux:3"));
    QCOMPARE(status.count(), 1);
    QCOMPARE(third->opened(0), true);
    QCOMPARE(hmi.devicesCount(), 20);
}

QTEST_GUILESS_MAIN(TestDbusBoardOffline)
#include "tst_dbusboardoffline.moc"
