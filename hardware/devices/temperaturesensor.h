#pragma once

#include "hardware/devices/channelhandle.h"

#include <QDateTime>

#include <memory>

namespace VT {
namespace HardwareInterface {
namespace Interface {

// A door's handle on one temperature channel of a device. The readings are
// the device's cached ones, refreshed by the controller's polls.
class TemperatureSensor : public ReadingHandle
{
    Q_OBJECT
    Q_PROPERTY(double value READ value NOTIFY valueChanged)
    Q_PROPERTY(QDateTime when READ when NOTIFY valueChanged)
    Q_PROPERTY(VT::HardwareInterface::Interface::TemperatureSensor::Error error READ error NOTIFY errorChanged)

public:
    // Same values as the device's temperature errors.
    enum class Error : int {
        NO_ERROR = 0,
        TEMP_COMMAND_FAILED = 1,
        TEMP_NO_SENSOR = 2,
        TEMP_READ_ERROR = 3,
    };
    Q_ENUM(Error)

    class Impl;

    TemperatureSensor();
    explicit TemperatureSensor(std::shared_ptr<Impl> impl);
    TemperatureSensor(TemperatureSensor &&other);
    TemperatureSensor &operator=(TemperatureSensor &&other);

    // Degrees Celsius.
    double value() const;
    QDateTime when() const;
    Error error() const;

public slots:
    void get_temp_async(int priority = 100);

private:
    Impl *impl() const;
};

// The shared state behind temperature handles: the device's temperature
// reading of its own channel.
class TemperatureSensor::Impl : public ReadingState
{
    Q_OBJECT

public:
    Impl(std::shared_ptr<Devices::IDevice> device, int index);

    double value() const;
    QDateTime when() const;
    TemperatureSensor::Error error() const;

public slots:
    void get_temp_async(int priority = 100);
};

} // namespace Interface
} // namespace HardwareInterface
} // namespace VT
