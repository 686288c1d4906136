/*
 * Declares the lock-board message types: an abstract Request with one subclass per outgoing
 * message type, and an abstract Response with one subclass per reply type. A request is built from
 * its target address and fields, then turned into a Modbus::Request by to_modbus_request. The
 * Modbus reply goes to Response::parse, which returns the matching subclass. Both sides render to
 * JSON through to_json and share the "addr" and "tof" keys from json_header. No type here holds
 * state beyond its fields.
 */
#pragma once

#include "hardware/modbus/modbus.h"

#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <memory>

// The lock boards' own protocol, carried in the data field of Modbus
// function 100. Every message, either way, starts with the same header:
// version (always 0), the board's two address bytes, the message type.
// Multi-byte payload fields are big-endian.
namespace VT {
namespace HardwareInterface {
namespace Modbus {
namespace Locker {

// Response::parse compares this value with the low seven bits of the reply's function code.
constexpr uint8_t function_code = 100;
// Written as byte 0 of every request; a reply carrying any other value is rejected.
constexpr uint8_t protocol_version = 0;
// Bytes before any payload: version, two address bytes, type.
constexpr int header_size = 4;

// Type of frame.
enum class TOF : uint8_t {
    // Each value is the type byte at offset 3; tof_name and the reply-size table in the source
    // both list all eleven.
    ADDRESS_RESET = 0,
    ADDRESS_BROADCAST = 1,
    ADDRESS_DISCOVERY = 2,
    ADDRESS_REASSIGNMENT = 3,
    GET_HARDWARE_VERSION = 16,
    GET_FIRMWARE_VERSION = 17,
    WRITE_LOCK = 32,
    WRITE_LED = 33,
    READ_DOOR = 48,
    READ_TEMPERATURE = 49,
    READ_BUTTON = 50,
};

// "WRITE_LOCK" and so on; an empty text for a value that is no type.
QString tof_name(TOF tof);

// ---------------------------------------------------------------- requests

class Request
{
public:
    // Stores only the address and the type; each subclass adds its own fields.
    Request(uint8_t address_fl, uint8_t address_sl, TOF tof);
    // Pure but defined, so Request stays abstract while subclass destructors can still call it.
    virtual ~Request() = 0;

    // Slave address address_fl, function 100, header and payload as data.
    virtual Modbus::Request to_modbus_request() const = 0;
    // Subclasses add their own keys to what json_header gives.
    virtual QJsonObject to_json() const = 0;

    // Also used as the Modbus slave address of the frame.
    uint8_t address_fl;
    uint8_t address_sl;
    TOF tof;

protected:
    // Copying is protected, so a Request can be copied only as part of a subclass, not through a
    // base reference.
    Request(const Request &) = default;
    Request &operator=(const Request &) = default;

    // Prepends the header_size header bytes to payload and fills in the slave address and the
    // function code.
    Modbus::Request make_modbus_request(const QByteArray &payload) const;
    // "addr" and "tof", the keys every rendering has.
    QJsonObject json_header() const;
};

// Declared ahead so the ResponseType aliases can name reply classes that are defined further down.
class AddressResetResponse;
class AddressBroadcastResponse;
class AddressDiscoveryResponse;
class AddressReassignmentResponse;
class GetHardwareVersionResponse;
class GetFirmwareVersionResponse;
class WriteLockResponse;
class WriteLedResponse;
class ReadDoorResponse;
class ReadTemperatureResponse;
class ReadButtonResponse;

class AddressResetRequest : public Request
{
public:
    AddressResetRequest(uint8_t address_fl, uint8_t address_sl);
    Modbus::Request to_modbus_request() const override;
    QJsonObject to_json() const override;
};

class AddressBroadcastRequest : public Request
{
public:
    // Sent as a single byte in front of the new address.
    enum class Force : uint8_t {
        NOT_FORCED = 0,
        FORCED = 1,
    };

    AddressBroadcastRequest(uint8_t address_fl, uint8_t address_sl, Force force,
                            uint8_t new_address_fl, uint8_t new_address_sl);
    Modbus::Request to_modbus_request() const override;
    QJsonObject to_json() const override;

    // Appears in the JSON only when it matches an enumerator.
    Force force;
    uint8_t new_address_fl;
    uint8_t new_address_sl;
};

class AddressDiscoveryRequest : public Request
{
public:
    AddressDiscoveryRequest(uint8_t address_fl, uint8_t address_sl);
    Modbus::Request to_modbus_request() const override;
    QJsonObject to_json() const override;
};

class AddressReassignmentRequest : public Request
{
public:
    AddressReassignmentRequest(uint8_t address_fl, uint8_t address_sl, uint32_t target_uid,
                               uint8_t new_address_fl, uint8_t new_address_sl);
    Modbus::Request to_modbus_request() const override;
    QJsonObject to_json() const override;

    // Sent as four big-endian bytes.
    uint32_t target_uid;
    uint8_t new_address_fl;
    uint8_t new_address_sl;
};

// Five request classes (hardware version, firmware version, lock, door and temperature) name their
// reply type through ResponseType; the others declare none.
class GetHardwareVersionRequest : public Request
{
public:
    using ResponseType = GetHardwareVersionResponse;

    GetHardwareVersionRequest(uint8_t address_fl, uint8_t address_sl);
    Modbus::Request to_modbus_request() const override;
    QJsonObject to_json() const override;
};

class GetFirmwareVersionRequest : public Request
{
public:
    using ResponseType = GetFirmwareVersionResponse;

    GetFirmwareVersionRequest(uint8_t address_fl, uint8_t address_sl);
    Modbus::Request to_modbus_request() const override;
    QJsonObject to_json() const override;
};

class WriteLockRequest : public Request
{
public:
    using ResponseType = WriteLockResponse;

    enum class Status : uint8_t {
        LOCK = 0,
        UNLOCK = 1,
        UNLOCK_AUTO_LOCK = 2,
        UNLOCK_TIMEOUT = 3, // timeout is the unlock time in tenths of a second
    };

    WriteLockRequest(uint8_t address_fl, uint8_t address_sl, uint8_t index, Status status,
                     uint8_t timeout);
    Modbus::Request to_modbus_request() const override;
    QJsonObject to_json() const override;

    uint8_t index;
    Status status;
    // One byte, so an UNLOCK_TIMEOUT lasts at most 255 tenths of a second, 25.5 seconds.
    uint8_t timeout;
};

class WriteLedRequest : public Request
{
public:
    enum class Status : uint8_t {
        LED_OFF = 0,
        LED_ON = 1,
        BLINK = 2,
    };

    WriteLedRequest(uint8_t address_fl, uint8_t address_sl, uint8_t index, Status status,
                    uint16_t t_on, uint16_t t_off);
    Modbus::Request to_modbus_request() const override;
    QJsonObject to_json() const override;

    uint8_t index;
    Status status;
    // Each is sent as two big-endian bytes, so its range is 0 to 65535.
    uint16_t t_on;
    uint16_t t_off;
};

class ReadDoorRequest : public Request
{
public:
    using ResponseType = ReadDoorResponse;

    ReadDoorRequest(uint8_t address_fl, uint8_t address_sl, uint8_t index);
    Modbus::Request to_modbus_request() const override;
    QJsonObject to_json() const override;

    // Sent as the only payload byte.
    uint8_t index;
};

class ReadTemperatureRequest : public Request
{
public:
    using ResponseType = ReadTemperatureResponse;

    ReadTemperatureRequest(uint8_t address_fl, uint8_t address_sl, uint8_t index);
    Modbus::Request to_modbus_request() const override;
    QJsonObject to_json() const override;

    uint8_t index;
};

class ReadButtonRequest : public Request
{
public:
    ReadButtonRequest(uint8_t address_fl, uint8_t address_sl, uint8_t index);
    Modbus::Request to_modbus_request() const override;
    QJsonObject to_json() const override;

    uint8_t index;
};

// ----------------------------------------------------------------- replies

class Response
{
public:
    // Pure but defined, in the same way as the destructor of Request.
    virtual ~Response() = 0;
    virtual QJsonObject to_json() const = 0;

    // Decodes the lock-board reply carried by a Modbus reply. The address
    // bytes are copied, not checked. Throws std::runtime_error for another
    // function code, an exception reply, a short or unknown message, or a
    // protocol version other than 0.
    static std::unique_ptr<Response> parse(const Modbus::Response &response);

    // Each is set from a single reply byte, so only 0 to 255 occurs after parse.
    uint16_t address_fl = 0;
    uint16_t address_sl = 0;
    // The raw type byte as read; json_header turns it back into a name.
    uint8_t tof = 0;

protected:
    // Protected, so only subclasses can be created; parse makes them with make_unique.
    Response() = default;
    QJsonObject json_header() const;
};

class AddressResetResponse : public Response
{
public:
    QJsonObject to_json() const override;
};

class AddressBroadcastResponse : public Response
{
public:
    QJsonObject to_json() const override;
};

class AddressDiscoveryResponse : public Response
{
public:
    QJsonObject to_json() const override;

    // Read big-endian from offsets 4 to 7 of the reply data.
    uint32_t uid = 0;
};

class AddressReassignmentResponse : public Response
{
public:
    QJsonObject to_json() const override;
};

class GetHardwareVersionResponse : public Response
{
public:
    // Bytes 0 to 2 are decoded as they are; any other byte becomes UNKNOWN, which is also the
    // default.
    enum class HwType : uint8_t {
        KALMIA_PCB = 0,
        MINI_KALMIA_PCB = 1,
        MEGAKALMIA_PCB = 2,
        UNKNOWN = 255,
    };

    QJsonObject to_json() const override;

    HwType hw_type = HwType::UNKNOWN;
    uint8_t major = 0;
    uint8_t minor = 0;
};

class GetFirmwareVersionResponse : public Response
{
public:
    QJsonObject to_json() const override;

    uint8_t major = 0;
    uint8_t minor = 0;
    uint8_t revision = 0;
};

class WriteLockResponse : public Response
{
public:
    QJsonObject to_json() const override;
};

class WriteLedResponse : public Response
{
public:
    QJsonObject to_json() const override;
};

class ReadDoorResponse : public Response
{
public:
    // Bytes 0 and 1 are kept as read; any other status byte is stored as ERROR, which is also the
    // default.
    enum class Status : uint8_t {
        CLOSED = 0,
        OPEN = 1,
        ERROR = 255,
    };

    QJsonObject to_json() const override;

    Status status = Status::ERROR;
};

class ReadTemperatureResponse : public Response
{
public:
    QJsonObject to_json() const override;

    uint8_t t_index = 0;  // the sensor's channel
    uint64_t t_addr = 0;  // the sensor's own address
    int16_t t_val = 0;    // raw reading; the device converts it
};

class ReadButtonResponse : public Response
{
public:
    // Decoded like the door status: 0 and 1 as read, anything else ERROR.
    enum class Status : uint8_t {
        PRESSED = 0,
        RELEASED = 1,
        ERROR = 255,
    };

    QJsonObject to_json() const override;

    Status status = Status::ERROR;
};

} // namespace Locker
} // namespace Modbus
} // namespace HardwareInterface
} // namespace VT
