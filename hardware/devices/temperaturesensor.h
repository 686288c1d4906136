#pragma once

#include "hardware/devices/reading.h"

#include <QDateTime>

namespace VT {
namespace HardwareInterface {
namespace Interface {

// What a temperature reading is. A gadget, so that its error enum has a
// meta-object for the handle's property.
struct TemperatureTraits
{
    Q_GADGET

public:
    // Same values as the device's temperature errors.
    enum class Error : int {
        NO_ERROR = 0,
        TEMP_COMMAND_FAILED = 1,
        TEMP_NO_SENSOR = 2,
        TEMP_READ_ERROR = 3,
    };
    Q_ENUM(Error)

    // Degrees Celsius.
    using Value = double;
    static constexpr auto value = &Devices::IDevice::get_temp_value;
    static constexpr auto when = &Devices::IDevice::get_temp_when;
    static constexpr auto error = &Devices::IDevice::get_temp_error;
    static constexpr auto read = &Devices::IDevice::get_temp_async;
    static constexpr auto changed = &Devices::IDevice::tempChanged;
    static constexpr auto updated = &Devices::IDevice::tempUpdated;
    static constexpr auto failed = &Devices::IDevice::tempError;
};

// A door's handle on one temperature channel of a device.
class TemperatureSensor : public Reading<TemperatureTraits>
{
    Q_OBJECT
    Q_PROPERTY(double value READ value NOTIFY valueChanged)
    Q_PROPERTY(QDateTime when READ when NOTIFY valueChanged)
    Q_PROPERTY(VT::HardwareInterface::Interface::TemperatureTraits::Error error READ error NOTIFY errorChanged)

public:
    using Reading::Reading;

public slots:
    void get_temp_async(int priority = 100) { read_async(priority); }
};

} // namespace Interface
} // namespace HardwareInterface
} // namespace VT
