#include "hardware/devices/temperaturesensor.h"

namespace VT {
namespace HardwareInterface {
namespace Interface {

TemperatureSensor::TemperatureSensor() = default;

TemperatureSensor::TemperatureSensor(std::shared_ptr<Impl> impl)
    : ChannelHandle(std::move(impl))
{
    attach();
}

TemperatureSensor::TemperatureSensor(TemperatureSensor &&other)
    : ChannelHandle(std::move(other))
{
    attach();
}

TemperatureSensor &TemperatureSensor::operator=(TemperatureSensor &&other)
{
    ChannelHandle::operator=(std::move(other));
    return *this;
}

void TemperatureSensor::relay()
{
    connect(impl(), &Impl::valueChanged, this, &TemperatureSensor::valueChanged);
    connect(impl(), &Impl::valueUpdated, this, &TemperatureSensor::valueUpdated);
    connect(impl(), &Impl::errorChanged, this, &TemperatureSensor::errorChanged);
}

TemperatureSensor::Impl *TemperatureSensor::impl() const
{
    return static_cast<Impl *>(state());
}

double TemperatureSensor::value() const
{
    return impl()->value();
}

QDateTime TemperatureSensor::when() const
{
    return impl()->when();
}

TemperatureSensor::Error TemperatureSensor::error() const
{
    return impl()->error();
}

void TemperatureSensor::get_temp_async(int priority)
{
    impl()->get_temp_async(priority);
}

TemperatureSensor::Impl::Impl(std::shared_ptr<Devices::IDevice> device, int index)
    : ChannelState(std::move(device), index)
{
    forward(&Devices::IDevice::tempChanged, &Impl::valueChanged);
    forward(&Devices::IDevice::tempUpdated, &Impl::valueUpdated);
    forward(&Devices::IDevice::tempError, &Impl::errorChanged);
}

double TemperatureSensor::Impl::value() const
{
    return device()->get_temp_value(index());
}

QDateTime TemperatureSensor::Impl::when() const
{
    return device()->get_temp_when(index());
}

TemperatureSensor::Error TemperatureSensor::Impl::error() const
{
    return TemperatureSensor::Error(int(device()->get_temp_error(index())));
}

void TemperatureSensor::Impl::get_temp_async(int priority)
{
    device()->get_temp_async(index(), priority);
}

} // namespace Interface
} // namespace HardwareInterface
} // namespace VT
