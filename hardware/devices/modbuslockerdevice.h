#pragma once

#include "hardware/devices/idevice.h"

#include <QDateTime>
#include <QString>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace VT {
namespace HardwareInterface {
namespace HMI {
class CommandProcessor;
}
namespace Devices {

// A lock board on the Modbus line behind the interface board, named by its
// two address bytes. Its channel count comes from its hardware type, so
// until the first identification it has no channel at all; locks, door
// switches and temperature sensors always come in equal numbers.
class ModbusLocker : public IDevice
{
    Q_OBJECT

public:
    // (address_fl, address_sl), ordered by the first byte, then the second.
    using BusAddress = std::pair<uint8_t, uint8_t>;

    // Every request to a lock board waits this long for its reply.
    static constexpr std::chrono::milliseconds requestTimeout{700};
    // The board counts the opening time in tenths of a second, in one byte.
    static constexpr std::chrono::milliseconds maxLockTimeout{25500};

    // Every live board by its address; not owning.
    static std::map<BusAddress, ModbusLocker *> g_devices_modbus_locker;

    // The live board of that address, or a new one under shared ownership.
    // An existing board keeps its processor and bus.
    static std::shared_ptr<ModbusLocker> create(std::shared_ptr<HMI::CommandProcessor> processor, QString bus,
                                                uint8_t address_fl, uint8_t address_sl);

    ModbusLocker(std::shared_ptr<HMI::CommandProcessor> processor, QString bus, uint8_t address_fl,
                 uint8_t address_sl);
    ~ModbusLocker() override;

    uint8_t address_fl() const { return m_address_fl; }
    uint8_t address_sl() const { return m_address_sl; }
    BusAddress bus_address() const { return {m_address_fl, m_address_sl}; }

    // Channels of each kind by the hardware type of the board's reply.
    static unsigned channelsForHardwareType(int hwType);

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
    void update_reed_value(int index, const ReedValue &reading);
    void update_temp_value(int index, const TempValue &reading);
    void requestHardwareVersion();

    std::shared_ptr<HMI::CommandProcessor> m_processor;
    const uint8_t m_address_fl;
    const uint8_t m_address_sl;
    std::vector<ReedValue> m_reeds;
    std::vector<TempValue> m_temps;
};

} // namespace Devices
} // namespace HardwareInterface
} // namespace VT
