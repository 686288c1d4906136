#pragma once

#include "hardware/devices/idevice.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>

namespace VT {
namespace HardwareInterface {
namespace HMI {
class CommandProcessor;
}
namespace Devices {

// An auxiliary board on the interface board's I2C bus: one lock, one door
// switch and one temperature sensor, reached through its registers:
//   2  write "1" opens the lock
//   3  read the door: 0 closed, 1 open
//   4  write the lock time as decimal text, whole seconds plus one
//   8  read the firmware version text
//   11 read the temperature: 16-bit two's complement in 1/16 degree;
//      0x7FFF no sensor, 0x7FFD and 0x7FFE read error
// Boards at addresses 128 and above have neither firmware register nor
// temperature sensor. Door changes also arrive as door-state messages.
class LockerAux : public IDevice
{
    Q_OBJECT

public:
    using BusAddress = uint8_t;

    // Boards from this address on have no firmware text and no sensor.
    static constexpr BusAddress firstVelioAddress = 128;

    // Every live board by its address; not owning.
    static std::map<BusAddress, LockerAux *> g_devices_locker_aux;

    // The live board of that address, or a new one under shared ownership.
    // An existing board keeps its processor and bus.
    static std::shared_ptr<LockerAux> create(std::shared_ptr<HMI::CommandProcessor> processor, QString bus,
                                             BusAddress address);

    LockerAux(std::shared_ptr<HMI::CommandProcessor> processor, QString bus, BusAddress address);
    ~LockerAux() override;

    BusAddress bus_address() const { return m_address; }

public slots:
    void reload_async() override;
    unsigned get_n_locks() override;
    unsigned get_n_reeds() override;
    unsigned get_n_temps() override;
    QtFuture<void> activate_async(int index,
                                  std::chrono::milliseconds lock_timeout = std::chrono::milliseconds(100)) override;
    QtFuture<void> get_reed_async(int index, int priority = 100) override;
    bool get_reed_value(int index) override;
    QDateTime get_reed_when(int index) override;
    VT::HardwareInterface::Devices::IDevice::ReedError get_reed_error(int index) override;
    QtFuture<void> get_temp_async(int index, int priority = 100) override;
    double get_temp_value(int index) override;
    QDateTime get_temp_when(int index) override;
    VT::HardwareInterface::Devices::IDevice::TempError get_temp_error(int index) override;

private:
    struct RegisterRead;

    // Reads a register holding one value. `reading` is what a missing or
    // failed reply leaves (a command error); `parse` fills it in from the
    // value's text or says the text is malformed. Settles the future, then
    // hands the reading to `update`.
    template <typename Value>
    QtFuture<void> read_register_async(const RegisterRead &read, int priority, Value reading,
                                       bool (*parse)(const QByteArray &text, Value &reading),
                                       void (LockerAux::*update)(const Value &reading));
    void onDoorStateMessage(uint8_t address, int state);
    void update_reed_value(const ReedValue &reading);
    void update_temp_value(const TempValue &reading);
    bool isVelio() const { return m_address >= firstVelioAddress; }

    std::shared_ptr<HMI::CommandProcessor> m_processor;
    const BusAddress m_address;
    std::optional<std::chrono::milliseconds> m_lockTimeout; // last written to register 4
    ReedValue m_reed;
    TempValue m_temp;
};

} // namespace Devices
} // namespace HardwareInterface
} // namespace VT
