#include "hardware/devices/temperaturesensor.h"

namespace VT {
namespace HardwareInterface {
namespace Interface {

TemperatureSensor::TemperatureSensor() = default;

TemperatureSensor::TemperatureSensor(std::shared_ptr<Impl> impl)
    : m_impl(std::move(impl))
{
    attach();
}

TemperatureSensor::TemperatureSensor(TemperatureSensor &&other)
    : QObject(nullptr)
{
    other.detach();
    m_impl = std::move(other.m_impl);
    attach();
}

TemperatureSensor &TemperatureSensor::operator=(TemperatureSensor &&other)
{
    if (this == &other)
        return *this;
    detach();
    other.detach();
    m_impl = std::move(other.m_impl);
    attach();
    return *this;
}

TemperatureSensor::~TemperatureSensor()
{
    detach();
}

void TemperatureSensor::attach()
{
    if (!m_impl)
        return;
    connect(m_impl.get(), &Impl::valueChanged, this, &TemperatureSensor::valueChanged);
    connect(m_impl.get(), &Impl::valueUpdated, this, &TemperatureSensor::valueUpdated);
    connect(m_impl.get(), &Impl::errorChanged, this, &TemperatureSensor::errorChanged);
    m_impl->set_owner(this);
}

void TemperatureSensor::detach()
{
    if (!m_impl)
        return;
    m_impl->set_owner(nullptr);
    m_impl->disconnect(this);
}

QString TemperatureSensor::address() const
{
    return m_impl->address();
}

double TemperatureSensor::value() const
{
    return m_impl->value();
}

QDateTime TemperatureSensor::when() const
{
    return m_impl->when();
}

TemperatureSensor::Error TemperatureSensor::error() const
{
    return m_impl->error();
}

void TemperatureSensor::get_temp_async(int priority)
{
    m_impl->get_temp_async(priority);
}

TemperatureSensor::Impl::Impl(std::shared_ptr<Devices::IDevice> device, int index)
    : m_device(std::move(device))
    , m_index(index)
{
    connect(m_device.get(), &Devices::IDevice::tempChanged, this, [this](int i) {
        if (i == m_index)
            emit valueChanged();
    });
    connect(m_device.get(), &Devices::IDevice::tempUpdated, this, [this](int i) {
        if (i == m_index)
            emit valueUpdated();
    });
    connect(m_device.get(), &Devices::IDevice::tempError, this, [this](int i) {
        if (i == m_index)
            emit errorChanged();
    });
}

QString TemperatureSensor::Impl::address() const
{
    return m_device->address() + QStringLiteral("/%1").arg(m_index);
}

double TemperatureSensor::Impl::value() const
{
    return m_device->get_temp_value(m_index);
}

QDateTime TemperatureSensor::Impl::when() const
{
    return m_device->get_temp_when(m_index);
}

TemperatureSensor::Error TemperatureSensor::Impl::error() const
{
    return TemperatureSensor::Error(int(m_device->get_temp_error(m_index)));
}

void TemperatureSensor::Impl::get_temp_async(int priority)
{
    m_device->get_temp_async(m_index, priority);
}

} // namespace Interface
} // namespace HardwareInterface
} // namespace VT
