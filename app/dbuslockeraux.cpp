#include "app/dbuslockeraux.h"

#include "app/dbusregistration.h"

#include "hardware/devices/idevice.h"

#include <QDebug>

#include <chrono>
#include <optional>

using VT::HardwareInterface::Devices::IDevice;

namespace {

constexpr std::chrono::milliseconds lockTime{100};
constexpr int reedReadPriority = 100;

} // namespace

QString DbusLockerAux::pathFor(const QString &basePath, const QString &bus, const QString &address)
{
    QString path = QStringLiteral("%1/%2/%3").arg(basePath, bus, address);
    path.replace(QLatin1Char(':'), QLatin1Char('_'));
    path.replace(QLatin1Char('-'), QLatin1Char('_'));
    return path;
}

DbusLockerAux::DbusLockerAux(const QString &basePath, const std::shared_ptr<IDevice> &device)
    : m_device(device)
{
    if (!device) {
        qCritical() << "[DbusLockerAux] no device: nothing to expose under" << basePath;
        return;
    }
    m_address = device->address();
    m_path = pathFor(basePath, device->bus(), m_address);

    // Without a bus the registration could only fail: said once per run, not
    // once per device and rebuild.
    registerOnSystemBus(this, m_path);

    // Ends with either object: the device may die before this one.
    connect(device.get(), &IDevice::reedChanged, this, &DbusLockerAux::statusChanged);
}

DbusLockerAux::~DbusLockerAux() = default;

void DbusLockerAux::reload_async()
{
    if (const auto device = m_device.lock())
        device->reload_async();
}

void DbusLockerAux::activate(int index)
{
    // The outcome reaches nobody; the device layer logs a failure.
    if (const auto device = m_device.lock())
        device->activate_async(index, lockTime);
}

std::optional<bool> DbusLockerAux::readReed(int index)
{
    const auto device = m_device.lock();
    if (!device)
        return std::nullopt;
    // Not awaited: this call answers from the cache, the read refreshes it.
    device->get_reed_async(index, reedReadPriority);
    return device->get_reed_value(index);
}

bool DbusLockerAux::opened(int index)
{
    const std::optional<bool> open = readReed(index);
    return open && *open;
}

bool DbusLockerAux::closed(int index)
{
    const std::optional<bool> open = readReed(index);
    return open && !*open;
}

QString DbusLockerAux::address()
{
    return m_address;
}

QString DbusLockerAux::version()
{
    if (const auto device = m_device.lock())
        return device->firmwareVersion();
    return QString();
}

QString DbusLockerAux::get_temp_value(int index)
{
    if (const auto device = m_device.lock())
        return QString::number(device->get_temp_value(index), 'g', 6);
    return QStringLiteral("?");
}
