/*
 * Table-driven checks of HardwareAddress::parse on address text shaped like
 * "/bus[:n]/device:addr/channel". valid and invalid each read their _data table row by row through
 * QFETCH. valid compares only the fields of the parsed bus: i2c_bus and lockeraux_addr for I2C,
 * and modbus_bus with the two locker bytes otherwise. invalid expects a std::runtime_error whose
 * text is built from the input and a reason suffix. handleAddress checks the device and handle
 * strings that a parsed address gives back.
 */
#include "hardware/devices/hardwareaddress.h"

#include <QtTest>

#include <stdexcept>

using VT::HardwareInterface::HardwareAddress;

class TestHardwareAddress : public QObject
{
    Q_OBJECT

private slots:
    void valid_data();
    void valid();
    void invalid_data();
    void invalid();
    void handleAddress_data();
    void handleAddress();
};

void TestHardwareAddress::valid_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("busType");
    QTest::addColumn<int>("busNumber");
    QTest::addColumn<int>("deviceType");
    QTest::addColumn<int>("first");  // aux board address, or lock board first byte
    QTest::addColumn<int>("second"); // lock board second byte
    QTest::addColumn<QString>("channel");

    // The enumerators are copied into ints so they stream into the int columns of each row.
    const int I2C = HardwareAddress::I2C, MODBUS = HardwareAddress::MODBUS;
    const int AUX = HardwareAddress::LOCKERAUX, LOCKER = HardwareAddress::LOCKER;

    // Every row also expects the name "default", which valid checks. second stays 0 on I2C rows
    // because valid compares it only for the other bus.
    QTest::newRow("aux board") << "/i2c/lockeraux:5/0" << I2C << 0 << AUX << 5 << 0 << "0";
    // The part before the first slash is never read, so "any/modbus:2/..." parses like
    // "/modbus:2/...".
    QTest::newRow("lock board, first part ignored")
        << "any/modbus:2/locker:1-2/3" << MODBUS << 2 << LOCKER << 1 << 2 << "3";
    QTest::newRow("lock board") << "/modbus/locker:1-2/3" << MODBUS << 0 << LOCKER << 1 << 2 << "3";
    QTest::newRow("i2c bus number") << "/i2c:3/lockeraux:1/0" << I2C << 3 << AUX << 1 << 0 << "0";
    // A bus number that is not digits, or a bus word with trailing text, still selects the bus
    // with number 0 rather than failing.
    QTest::newRow("i2c bus not a number") << "/i2c:x/lockeraux:1/0" << I2C << 0 << AUX << 1 << 0 << "0";
    QTest::newRow("i2c bus word with tail") << "/i2cX/lockeraux:1/0" << I2C << 0 << AUX << 1 << 0 << "0";
    // Text that starts with "i2c" selects I2C even though "modbus" follows it in the same part.
    QTest::newRow("bus word is a prefix") << "/i2cmodbus/lockeraux:1/0" << I2C << 0 << AUX << 1 << 0 << "0";
    // An eleven-digit bus number, beyond int range, falls back to 0 instead of raising an error.
    QTest::newRow("bus number too long")
        << "/modbus:99999999999/locker:1-2/0" << MODBUS << 0 << LOCKER << 1 << 2 << "0";
    // The channel is kept as text. A non-numeric channel passes through, a missing channel becomes
    // the empty string, and parts after the channel are dropped.
    QTest::newRow("channel not a number") << "/i2c/lockeraux:1/a" << I2C << 0 << AUX << 1 << 0 << "a";
    QTest::newRow("fifth part ignored") << "/i2c/lockeraux:1/0/extra" << I2C << 0 << AUX << 1 << 0 << "0";
    QTest::newRow("no channel") << "/i2c/lockeraux:1" << I2C << 0 << AUX << 1 << 0 << "";
    // Only the digits after the colon are read, so "12abc" gives 12. The search for the device
    // pattern is not anchored, so in "lockerX locker:3-4" the later match supplies 3 and 4.
    QTest::newRow("text after the pattern") << "/i2c/lockeraux:12abc/0" << I2C << 0 << AUX << 12 << 0 << "0";
    QTest::newRow("pattern found later")
        << "/modbus/lockerX locker:3-4/1" << MODBUS << 0 << LOCKER << 3 << 4 << "1";
    // Leading zeros are read as decimal: "007" gives 7.
    QTest::newRow("leading zeros") << "/i2c/lockeraux:007/2" << I2C << 0 << AUX << 7 << 0 << "2";
    // Both ends of the byte range, 0 and 255, are accepted for the aux address and for each locker
    // byte.
    QTest::newRow("aux 255") << "/i2c/lockeraux:255/1" << I2C << 0 << AUX << 255 << 0 << "1";
    QTest::newRow("aux 0") << "/i2c/lockeraux:0/1" << I2C << 0 << AUX << 0 << 0 << "1";
    QTest::newRow("lock board 255-0") << "/modbus/locker:255-0/0" << MODBUS << 0 << LOCKER << 255 << 0 << "0";
    QTest::newRow("lock board 0-255") << "/modbus/locker:0-255/7" << MODBUS << 0 << LOCKER << 0 << 255 << "7";
}

void TestHardwareAddress::valid()
{
    QFETCH(QString, text);
    QFETCH(int, busType);
    QFETCH(int, busNumber);
    QFETCH(int, deviceType);
    QFETCH(int, first);
    QFETCH(int, second);
    QFETCH(QString, channel);

    // parse is static and returns the address by value.
    const HardwareAddress address = HardwareAddress::parse(text);
    QCOMPARE(address.name, QString("default"));
    QCOMPARE(address.bus_type, busType);
    QCOMPARE(address.device_type, deviceType);
    QCOMPARE(address.channel, channel);
    // Only the selected bus's fields are compared; the other bus's fields are left unchecked.
    if (busType == HardwareAddress::I2C) {
        QCOMPARE(address.i2c_bus, busNumber);
        // The address bytes are cast to int so they compare against the int columns.
        QCOMPARE(int(address.lockeraux_addr), first);
    } else {
        QCOMPARE(address.modbus_bus, busNumber);
        QCOMPARE(int(address.locker_addr_fl), first);
        QCOMPARE(int(address.locker_addr_sl), second);
    }
}

void TestHardwareAddress::invalid_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("reason");

    // Each reason begins with "':" because invalid appends it straight after the quoted input,
    // which closes the quote.
    const QString bus("': unknown bus");
    const QString device("': unknown device type");
    const QString aux("': invalid lockeraux addr format");
    const QString locker("': invalid locker addr format");
    const QString auxRange("': lockeraux addr out of range (0-255)");
    const QString lockerRange("': locker addr out of range (0-255)");

    // An unknown-bus error covers several inputs: empty text, text without a slash, a bus word
    // before the first slash (that part is skipped), upper-case "I2C" and non-ASCII text.
    QTest::newRow("unknown bus") << "x/usb/lockeraux:1/0" << bus;
    QTest::newRow("empty text") << "" << bus;
    QTest::newRow("no slash") << "i2c:" << bus;
    QTest::newRow("bus is case-sensitive") << "/I2C/lockeraux:1/0" << bus;
    QTest::newRow("bus in the ignored part") << "i2c/lockeraux:1/0" << bus;
    QTest::newRow("not ASCII") << QString::fromUtf8("/bus\u00e9/lockeraux:1/0") << bus;
    // Device errors cover a missing device part, a lock board on I2C, mixed case and a device word
    // not known on modbus.
    QTest::newRow("no device") << "/i2c:" << device;
    QTest::newRow("only modbus") << "/modbus" << device;
    QTest::newRow("lock board on i2c") << "/i2c/locker:1-2/0" << device;
    QTest::newRow("device is case-sensitive") << "/i2c/LockerAux:1/0" << device;
    QTest::newRow("unknown device on modbus") << "/modbus/aux:1-2/0" << device;
    // On modbus, "lockeraux:1" is reported as a locker format error rather than an unknown device.
    QTest::newRow("aux board on modbus") << "/modbus/lockeraux:1/0" << locker;
    // An aux address needs a colon followed by digits; "lockeraux" alone and "lockeraux:x" both
    // fail the format check.
    QTest::newRow("aux without number") << "/i2c/lockeraux/0" << aux;
    QTest::newRow("aux number not digits") << "/i2c/lockeraux:x/0" << aux;
    // A lock board needs both numbers of "first-second"; one number or an empty second fails.
    QTest::newRow("lock board one number") << "/modbus/locker:1/0" << locker;
    QTest::newRow("lock board second missing") << "/modbus/locker:1-/0" << locker;
    // A number that does not fit the byte on the wire would otherwise wrap
    // round to another board.
    QTest::newRow("aux 256") << "/i2c/lockeraux:256/0" << auxRange;
    QTest::newRow("aux 300") << "/i2c/lockeraux:300/0" << auxRange;
    // 4294967297 is 2^32 + 1 and would become 1 if cut to 32 bits, yet it is still rejected as out
    // of range.
    QTest::newRow("aux too long for 32 bits") << "/i2c/lockeraux:4294967297/0" << auxRange;
    // Each locker byte is range-checked on its own, so 256 in either position fails.
    QTest::newRow("lock board first 256") << "/modbus/locker:256-1/0" << lockerRange;
    QTest::newRow("lock board second 256") << "/modbus/locker:1-256/0" << lockerRange;
}

void TestHardwareAddress::invalid()
{
    QFETCH(QString, text);
    QFETCH(QString, reason);

    // The parse result is discarded. Reaching QFAIL means nothing was thrown, and an exception of
    // another type escapes this catch.
    try {
        HardwareAddress::parse(text);
        QFAIL("address accepted");
    } catch (const std::runtime_error &e) {
        // For example, "/i2c/lockeraux:256/0" must give "Invalid HW URI '/i2c/lockeraux:256/0':
        // lockeraux addr out of range (0-255)".
        QCOMPARE(QString::fromUtf8(e.what()), "Invalid HW URI '" + text + reason);
    }
}

// The stored address text as the handle of its channel names itself, which
// is how a door finds the handle it already holds for a changed row.
void TestHardwareAddress::handleAddress_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("handle");

    QTest::newRow("aux board") << "/i2c/lockeraux:5/0" << "lockeraux:5" << "lockeraux:5/0";
    QTest::newRow("lock board") << "/modbus:2/locker:1-2/3" << "locker:1-2" << "locker:1-2/3";
    // Both strings are rebuilt from the parsed numbers rather than copied from the text:
    // "lockeraux:007/02" gives "lockeraux:7" and "lockeraux:7/2". A non-numeric channel such as
    // "a" stays as it is.
    QTest::newRow("leading zeros") << "/i2c/lockeraux:007/02" << "lockeraux:7" << "lockeraux:7/2";
    QTest::newRow("channel not a number") << "/i2c/lockeraux:1/a" << "lockeraux:1" << "lockeraux:1/a";
    // The handle is always the device name, "/" and the channel, so a missing channel leaves a
    // trailing slash.
    QTest::newRow("no channel") << "/i2c/lockeraux:1" << "lockeraux:1" << "lockeraux:1/";
}

void TestHardwareAddress::handleAddress()
{
    QFETCH(QString, text);
    QFETCH(QString, device);
    QFETCH(QString, handle);

    const HardwareAddress address = HardwareAddress::parse(text);
    QCOMPARE(address.device_name(), device);
    QCOMPARE(address.handle_address(), handle);
}

// Runs the test slots without a GUI application object.
QTEST_GUILESS_MAIN(TestHardwareAddress)
#include "tst_hardwareaddress.moc"
