#include "app/dbusboardcontroller.h"

#include "app/dbuslockeraux.h"
#include "app/dbusregistration.h"
#include "hardware/devices/boardcontroller.h"
#include "hardware/devices/idevice.h"

#include <QDBusConnection>
#include <QDebug>

#include <cstdint>

using VT::HardwareInterface::BoardController;
using VT::HardwareInterface::Devices::IDevice;

const char *const DbusBoardController::kObjectPath = "/hmi";
const char *const DbusBoardController::kDevicesPath = "/hmi/device";

namespace {

// The administration tools name boards by plain integers; only the low byte
// is a bus address.
uint8_t lowByte(int value)
{
    return uint8_t(value & 0xFF);
}

} // namespace

DbusBoardController::DbusBoardController(BoardController &controller, QObject *parent)
    : QObject(parent)
    , m_controller(controller)
{
    registerOnSystemBusLater(this, QString::fromLatin1(kObjectPath), 1000);
    connect(&m_controller, &BoardController::incomingRFIDCard, this, &DbusBoardController::incomingCardNumber);
    connect(&m_controller, &BoardController::devicesChanged, this, &DbusBoardController::devicesChanged);
}

DbusBoardController::~DbusBoardController()
{
    releaseDeviceObjects();
}

void DbusBoardController::releaseDeviceObjects()
{
    if (m_devices.empty())
        return;
    QDBusConnection bus = QDBusConnection::systemBus();
    const bool connected = bus.isConnected();
    for (std::unique_ptr<DbusLockerAux> &object : m_devices) {
        // Only the node of this object: a path it failed to take belongs to
        // someone else.
        if (connected && bus.objectRegisteredAt(object->dbus_path()) == object.get())
            bus.unregisterObject(object->dbus_path(), QDBusConnection::UnregisterNode);
        object.reset();
    }
    m_devices.clear();
}

void DbusBoardController::devicesChanged()
{
    releaseDeviceObjects();
    // The old relays go before the new ones are made, so that a door switch
    // change is announced once however often the devices were rebuilt.
    for (const QMetaObject::Connection &relay : m_relays)
        disconnect(relay);
    m_relays.clear();

    for (IDevice *device : m_controller.devices()) {
        std::shared_ptr<IDevice> shared = device->weak_from_this().lock();
        if (!shared) {
            // Devices live under shared ownership; one that does not is on
            // its way out and gets no object to answer for it.
            qCritical() << "[DbusBoardController] device without an owner left out:" << device->address();
            continue;
        }
        const QString address = device->address();
        m_relays.push_back(connect(device, &IDevice::reedChanged, this,
                                   [this, address](int) { emit deviceStatusChanged(address); }));
        m_devices.push_back(std::make_unique<DbusLockerAux>(QString::fromLatin1(kDevicesPath), shared));
    }
}

qlonglong DbusBoardController::devicesCount()
{
    return qlonglong(m_controller.devices().size());
}

QString DbusBoardController::version()
{
    return m_controller.version();
}

void DbusBoardController::showControlPanel()
{
    emit m_controller.installationMenu();
}

void DbusBoardController::buzzerTone(int tone)
{
    m_controller.sendDebugCommand(QStringLiteral("$0,7,9999,%1#").arg(tone));
}

void DbusBoardController::sendDebug(const QString &message)
{
    m_controller.sendDebugCommand(message);
}

void DbusBoardController::reloadDevices()
{
    m_controller.reloadDevices();
}

void DbusBoardController::add_i2c_lockeraux(int address)
{
    m_controller.add_i2c_lockeraux(lowByte(address));
}

void DbusBoardController::del_i2c_lockeraux(int address)
{
    m_controller.del_i2c_lockeraux(lowByte(address));
}

void DbusBoardController::add_modbus_locker(int address_fl, int address_sl)
{
    m_controller.add_modbus_locker(lowByte(address_fl), lowByte(address_sl));
}

void DbusBoardController::del_modbus_locker(int address_fl, int address_sl)
{
    m_controller.del_modbus_locker(lowByte(address_fl), lowByte(address_sl));
}
