#pragma once

#include "hardware/devices/reading.h"

#include <QDateTime>

namespace VT {
namespace HardwareInterface {
namespace Interface {

// What a reed (door switch) reading is. A gadget, so that its error enum has
// a meta-object for the handle's property.
struct ReedTraits
{
    Q_GADGET

public:
    // Same values as the device's reed errors.
    enum class Error : int {
        NO_ERROR = 0,
        REED_COMMAND_FAILED = 1,
    };
    Q_ENUM(Error)

    // True = open.
    using Value = bool;
    static constexpr auto value = &Devices::IDevice::get_reed_value;
    static constexpr auto when = &Devices::IDevice::get_reed_when;
    static constexpr auto error = &Devices::IDevice::get_reed_error;
    static constexpr auto read = &Devices::IDevice::get_reed_async;
    static constexpr auto changed = &Devices::IDevice::reedChanged;
    static constexpr auto updated = &Devices::IDevice::reedUpdated;
    static constexpr auto failed = &Devices::IDevice::reedError;
};

// A door's handle on one door switch of a device.
class Reed : public Reading<ReedTraits>
{
    Q_OBJECT
    Q_PROPERTY(bool value READ value NOTIFY valueChanged)
    Q_PROPERTY(QDateTime when READ when NOTIFY valueChanged)
    Q_PROPERTY(VT::HardwareInterface::Interface::ReedTraits::Error error READ error NOTIFY errorChanged)

public:
    using Reading::Reading;

public slots:
    void get_reed_async(int priority = 100) { read_async(priority); }
};

} // namespace Interface
} // namespace HardwareInterface
} // namespace VT
