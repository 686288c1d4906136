/*
 * Turns address texts such as "/modbus/locker:1-2/3" into a HardwareAddress and builds device and
 * handle names back from its fields. parse() splits the text on "/" and picks the bus by its
 * prefix. It then checks the device component against that bus's pattern and narrows each device
 * number to one byte, throwing std::runtime_error through reject() at the first problem. The name
 * builders give the same "locker:%1-%2" and "lockeraux:%1" texts the devices use as their
 * addresses, and handle_address() appends the channel to them.
 */
#include "hardware/devices/hardwareaddress.h"

#include <QRegularExpression>
#include <QStringList>

#include <stdexcept>

namespace VT {
namespace HardwareInterface {

namespace {

[[noreturn]] void reject(const QString &text, const char *reason)
{
    // Each reason text starts with "': " to close the quote opened here, as in "Invalid HW URI
    // '/x/y/0': unknown bus".
    throw std::runtime_error("Invalid HW URI '" + text.toStdString() + reason);
}

// Number after the bus word: "i2c:3" is bus 3, anything else bus 0.
int32_t bus_number(const QRegularExpression &pattern, const QString &component)
{
    // Anchored at the start only: "i2c:3" captures "3", while "i2c" and "i2cfoo" take the empty
    // alternative, so captured(2) is empty.
    const QRegularExpressionMatch match =
        pattern.match(component, 0, QRegularExpression::NormalMatch,
                      QRegularExpression::AnchoredMatchOption);
    return match.captured(2).toInt(); // empty or too long reads as 0
}

// A device address number is one byte on the wire. Larger numbers are
// refused rather than cut to their low byte, which would name another board.
bool device_number(const QString &digits, uint8_t *value)
{
    bool ok = false;
    // Too many digits for a uint fail here (ok is false); "300" converts but is refused by the
    // limit.
    const uint number = digits.toUInt(&ok, 10);
    if (!ok || number > 255)
        return false;
    *value = static_cast<uint8_t>(number);
    return true;
}

} // namespace

HardwareAddress HardwareAddress::parse(const QString &text)
{
    static const QRegularExpression i2c_pattern(QStringLiteral("i2c(:([0-9]+)|)"));
    static const QRegularExpression modbus_pattern(QStringLiteral("modbus(:([0-9]+)|)"));
    static const QRegularExpression lockeraux_pattern(QStringLiteral("lockeraux:([0-9]+)"));
    static const QRegularExpression locker_pattern(QStringLiteral("locker:([0-9]+)-([0-9]+)"));

    // Whatever stands before the first "/" is not read.
    const QStringList parts = text.split(QLatin1Char('/'), Qt::KeepEmptyParts);
    // "/modbus/locker:1-2/3" splits into "", "modbus", "locker:1-2", "3". A missing part reads as
    // an empty string: an empty bus or device then fails the checks below, and an empty channel
    // stays empty.
    const QString bus = parts.value(1);
    const QString device = parts.value(2);

    HardwareAddress address;
    address.channel = parts.value(3);

    if (bus.startsWith(QLatin1String("i2c"))) {
        address.bus_type = I2C;
        address.i2c_bus = bus_number(i2c_pattern, bus);

        if (!device.startsWith(QLatin1String("lockeraux")))
            reject(text, "': unknown device type");
        const QRegularExpressionMatch match = lockeraux_pattern.match(device);
        if (!match.hasMatch())
            reject(text, "': invalid lockeraux addr format");
        if (!device_number(match.captured(1), &address.lockeraux_addr))
            reject(text, "': lockeraux addr out of range (0-255)");
        address.device_type = LOCKERAUX;
    } else if (bus.startsWith(QLatin1String("modbus"))) {
        address.bus_type = MODBUS;
        address.modbus_bus = bus_number(modbus_pattern, bus);

        // "lockeraux:5" also starts with "locker", so on this bus it passes this test and is
        // refused by the pattern below instead.
        if (!device.startsWith(QLatin1String("locker")))
            reject(text, "': unknown device type");
        const QRegularExpressionMatch match = locker_pattern.match(device);
        if (!match.hasMatch())
            reject(text, "': invalid locker addr format");
        // Both numbers must fit one byte; on a throw the partly filled address is discarded.
        if (!device_number(match.captured(1), &address.locker_addr_fl)
            || !device_number(match.captured(2), &address.locker_addr_sl))
            reject(text, "': locker addr out of range (0-255)");
        address.device_type = LOCKER;
    } else {
        reject(text, "': unknown bus");
    }

    return address;
}

QString HardwareAddress::lockeraux_name(uint8_t address)
{
    return QStringLiteral("lockeraux:%1").arg(address);
}

QString HardwareAddress::locker_name(uint8_t address_fl, uint8_t address_sl)
{
    return QStringLiteral("locker:%1-%2").arg(address_fl).arg(address_sl);
}

QString HardwareAddress::device_name() const
{
    // Any device_type other than LOCKER is named as an auxiliary board.
    return device_type == LOCKER ? locker_name(locker_addr_fl, locker_addr_sl) : lockeraux_name(lockeraux_addr);
}

QString HardwareAddress::handle_address() const
{
    bool ok = false;
    const int index = channel.toInt(&ok, 10);
    // Channel "03" prints as "3", while "a" or "" stays as written, as in "lockeraux:5/a".
    return device_name() + QLatin1Char('/') + (ok ? QString::number(index) : channel);
}

} // namespace HardwareInterface
} // namespace VT
