// The hardware address grammar ("/i2c/lockeraux:5/0", "/modbus/locker:1-2/3"):
// any text parses or is refused with std::runtime_error naming it.

#include "hardware/devices/hardwareaddress.h"

#include "fuzzsupport.h"

#include <stdexcept>

using VT::HardwareInterface::HardwareAddress;

// Arbitrary bytes, read as UTF-8, go to the address parser, which must either throw a
// runtime_error with the invalid-URI prefix or yield one of two bus and device pairings whose
// channel comes from the text.
FUZZ_QUIET_INIT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), int(size));
    HardwareAddress address;
    try {
        address = HardwareAddress::parse(text);
    } catch (const std::runtime_error &e) {
        // rfind from position 0 can only match at the start, so this is a prefix test.
        FUZZ_CHECK(std::string(e.what()).rfind("Invalid HW URI '", 0) == 0);
        return 0;
    }
    FUZZ_CHECK(address.bus_type == HardwareAddress::I2C || address.bus_type == HardwareAddress::MODBUS);
    // Each bus allows exactly one device type: I2C pairs with LOCKERAUX, any other accepted bus
    // with LOCKER.
    FUZZ_CHECK(address.device_type == (address.bus_type == HardwareAddress::I2C ? HardwareAddress::LOCKERAUX
                                                                                 : HardwareAddress::LOCKER));
    FUZZ_CHECK(text.contains(address.channel));
    return 0;
}
