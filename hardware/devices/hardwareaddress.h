#pragma once

#include <QString>

#include <cstdint>

namespace VT {
namespace HardwareInterface {

// One channel of one device behind the interface board, as named by the
// address texts stored with doors and locks:
//
//   <ignored>/<bus>/<device>/<channel>
//   /i2c/lockeraux:5/0        channel 0 of auxiliary board 5 on I2C bus 0
//   /modbus/locker:1-2/3      channel 3 of lock board (1, 2)
//
// parse() fills the fields of the address's own kind only; the fields of
// the other kind keep their zero defaults and mean nothing.
struct HardwareAddress
{
    enum BusType : int32_t {
        I2C = 0,    // "i2c": the interface board's I2C bus
        MODBUS = 1, // "modbus": the lock boards' Modbus line
    };

    enum DeviceType : int32_t {
        LOCKERAUX = 0, // "lockeraux:%1", an auxiliary board
        LOCKER = 1,    // "locker:%1-%2", a lock board
    };

    QString name = QStringLiteral("default");
    int32_t bus_type = I2C;
    int32_t modbus_bus = 0;
    int32_t i2c_bus = 0;
    int32_t device_type = LOCKERAUX;
    uint8_t lockeraux_addr = 0;
    uint8_t locker_addr_fl = 0;
    uint8_t locker_addr_sl = 0;
    QString channel; // as written; turning it into an index is the caller's

    // Throws std::runtime_error "Invalid HW URI '<text>': <reason>" when the
    // bus or device component is unknown or malformed, or when a device
    // address number does not fit in one byte.
    static HardwareAddress parse(const QString &text);

    // The names the devices give themselves (IDevice::address()).
    static QString lockeraux_name(uint8_t address);
    static QString locker_name(uint8_t address_fl, uint8_t address_sl);

    // The name of the device this address names.
    QString device_name() const;
    // The channel's address as its handle gives it ("lockeraux:5/0"); a
    // channel that is no number stays as written.
    QString handle_address() const;
};

} // namespace HardwareInterface
} // namespace VT
