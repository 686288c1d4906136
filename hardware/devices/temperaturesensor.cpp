/*
 * Forwards a temperature handle's getters and read request to its device with the handle's channel
 * index. Impl keeps the device, the index and the device's three temperature signals.
 */
#include "hardware/devices/temperaturesensor.h"

namespace VT {
namespace HardwareInterface {
namespace Interface {

TemperatureSensor::TemperatureSensor() = default;

TemperatureSensor::TemperatureSensor(std::shared_ptr<Impl> impl)
    : ReadingHandle(std::move(impl))
{
}

TemperatureSensor::TemperatureSensor(TemperatureSensor &&other) = default;
TemperatureSensor &TemperatureSensor::operator=(TemperatureSensor &&other) = default;

TemperatureSensor::Impl *TemperatureSensor::impl() const
{
    // This cast is valid only when the state was built as a TemperatureSensor::Impl, as it is by
    // the constructor that takes one.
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
    : ReadingState(std::move(device), index, &Devices::IDevice::tempChanged, &Devices::IDevice::tempUpdated,
                   &Devices::IDevice::tempError)
{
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
    // The error is converted through int, so the numbers carry over; for example, device error 2
    // becomes TEMP_NO_SENSOR.
    return TemperatureSensor::Error(int(device()->get_temp_error(index())));
}

void TemperatureSensor::Impl::get_temp_async(int priority)
{
    // The priority passes through unchanged; the handle's slot defaults it to 100.
    device()->get_temp_async(index(), priority);
}

} // namespace Interface
} // namespace HardwareInterface
} // namespace VT
