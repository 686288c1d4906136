/*
 * Builds lock-board messages into Modbus requests, decodes Modbus replies into typed lock-board
 * replies, and renders both as JSON. Each request subclass packs only its own payload and hands it
 * to Request::make_modbus_request, which prepends the shared four-byte header; the result goes on
 * to the Modbus encoder. On the way back, Response::parse checks the function code, the header and
 * the per-type length before it reads any field. It then creates the subclass for the type byte
 * and fills the shared address and type fields last. The helpers in the anonymous namespace handle
 * byte order and hex formatting in both directions.
 */
#include "hardware/modbus/modbuslockermessages.h"

#include <QtEndian>

#include <stdexcept>

namespace VT {
namespace HardwareInterface {
namespace Modbus {
namespace Locker {

namespace {

const QChar zero(QLatin1Char('0'));

// Zero-padded lower-case hex of at least width digits, e.g. hex(0x1A, 8) gives "0000001a"; a wider
// value is not cut.
QString hex(quint64 value, int width)
{
    return QStringLiteral("%1").arg(value, width, 16, zero);
}

QString address_text(unsigned fl, unsigned sl)
{
    // Both address bytes as four hex digits, first byte first: 0x0A and 0x03 give "0a03".
    return QStringLiteral("%1%2").arg(fl, 2, 16, zero).arg(sl, 2, 16, zero);
}

void append_be16(QByteArray &bytes, uint16_t value)
{
    // Most significant byte first: 0x01F4 appends 01 F4.
    bytes.append(static_cast<char>(value >> 8));
    bytes.append(static_cast<char>(value & 0xFF));
}

void append_be32(QByteArray &bytes, uint32_t value)
{
    // Shifts of 24, 16, 8 and 0 emit the bytes from most to least significant: 0x11223344 appends
    // 11 22 33 44.
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.append(static_cast<char>((value >> shift) & 0xFF));
}

uint8_t byte_at(const QByteArray &data, int offset)
{
    // Has no bounds check of its own; parse calls it only after its size checks guarantee that
    // offset lies inside data.
    return static_cast<uint8_t>(data.at(offset));
}

template<typename T>
T big_endian_at(const QByteArray &data, int offset)
{
    // Reads sizeof(T) bytes at offset as a big-endian value without checking the size. The
    // min_reply_size check keeps the read in range; e.g. the 8-byte temperature address at offset
    // 5 ends at byte 12 of the 15 required.
    return qFromBigEndian<T>(reinterpret_cast<const uchar *>(data.constData() + offset));
}

// Bytes of reply data a type needs to be read; -1 for a value that is no type.
int min_reply_size(uint8_t tof)
{
    // Each count is the 4-byte header plus the payload that parse reads: discovery adds a 4-byte
    // uid (8), the version replies three bytes (7), door and button one status byte (5), and
    // temperature an index, an 8-byte address and a 2-byte value (4+1+8+2=15). A byte that matches
    // no enumerator leaves the switch and gets -1.
    switch (static_cast<TOF>(tof)) {
    case TOF::ADDRESS_RESET:
    case TOF::ADDRESS_BROADCAST:
    case TOF::ADDRESS_REASSIGNMENT:
    case TOF::WRITE_LOCK:
    case TOF::WRITE_LED:
        return 4;
    case TOF::ADDRESS_DISCOVERY:
        return 8;
    case TOF::GET_HARDWARE_VERSION:
    case TOF::GET_FIRMWARE_VERSION:
        return 7;
    case TOF::READ_DOOR:
    case TOF::READ_BUTTON:
        return 5;
    case TOF::READ_TEMPERATURE:
        return 15;
    }
    return -1;
}

[[noreturn]] void reject(const std::string &reason)
{
    // Marked noreturn, so parse can use it in plain if statements with no else branch; every
    // message carries the same prefix.
    throw std::runtime_error("Invalid Modbus Locker response message: " + reason);
}

} // namespace

QString tof_name(TOF tof)
{
    switch (tof) {
    case TOF::ADDRESS_RESET: return QStringLiteral("ADDRESS_RESET");
    case TOF::ADDRESS_BROADCAST: return QStringLiteral("ADDRESS_BROADCAST");
    case TOF::ADDRESS_DISCOVERY: return QStringLiteral("ADDRESS_DISCOVERY");
    case TOF::ADDRESS_REASSIGNMENT: return QStringLiteral("ADDRESS_REASSIGNMENT");
    case TOF::GET_HARDWARE_VERSION: return QStringLiteral("GET_HARDWARE_VERSION");
    case TOF::GET_FIRMWARE_VERSION: return QStringLiteral("GET_FIRMWARE_VERSION");
    case TOF::WRITE_LOCK: return QStringLiteral("WRITE_LOCK");
    case TOF::WRITE_LED: return QStringLiteral("WRITE_LED");
    case TOF::READ_DOOR: return QStringLiteral("READ_DOOR");
    case TOF::READ_TEMPERATURE: return QStringLiteral("READ_TEMPERATURE");
    case TOF::READ_BUTTON: return QStringLiteral("READ_BUTTON");
    }
    // Reached only for a value outside the enumerators, which the cast from a raw byte in
    // Response::json_header can produce.
    return QString();
}

// ---------------------------------------------------------------- requests

Request::Request(uint8_t address_fl, uint8_t address_sl, TOF tof)
    : address_fl(address_fl), address_sl(address_sl), tof(tof)
{
}

// A pure virtual destructor still needs a body, because each subclass destructor calls it.
Request::~Request() = default;

Modbus::Request Request::make_modbus_request(const QByteArray &payload) const
{
    Modbus::Request request;
    // The Modbus slave address is address_fl, so the first address byte both routes the frame and
    // appears again inside the header.
    request.addr = address_fl;
    request.func = function_code;
    // The longest payload built here is six bytes, so data stays far below the 252-byte limit that
    // encode_request_aplication_data_unit enforces.
    request.data.reserve(header_size + payload.size());
    // Header order is version, first address byte, second address byte, type; Response::parse
    // reads replies at the same offsets 0 to 3.
    request.data.append(static_cast<char>(protocol_version));
    request.data.append(static_cast<char>(address_fl));
    request.data.append(static_cast<char>(address_sl));
    request.data.append(static_cast<char>(tof));
    // E.g. a WriteLockRequest for board 01 02 with index 3, UNLOCK_TIMEOUT and timeout 50 gives
    // the data 00 01 02 20 03 03 32.
    request.data.append(payload);
    return request;
}

QJsonObject Request::json_header() const
{
    return QJsonObject{
        {QStringLiteral("addr"), address_text(address_fl, address_sl)},
        {QStringLiteral("tof"), tof_name(tof)},
    };
}

AddressResetRequest::AddressResetRequest(uint8_t address_fl, uint8_t address_sl)
    : Request(address_fl, address_sl, TOF::ADDRESS_RESET)
{
}

Modbus::Request AddressResetRequest::to_modbus_request() const
{
    // No payload, so the data field is the four header bytes alone.
    return make_modbus_request({});
}

QJsonObject AddressResetRequest::to_json() const
{
    return json_header();
}

AddressBroadcastRequest::AddressBroadcastRequest(uint8_t address_fl, uint8_t address_sl,
                                                 Force force, uint8_t new_address_fl,
                                                 uint8_t new_address_sl)
    : Request(address_fl, address_sl, TOF::ADDRESS_BROADCAST),
      force(force),
      new_address_fl(new_address_fl),
      new_address_sl(new_address_sl)
{
}

Modbus::Request AddressBroadcastRequest::to_modbus_request() const
{
    QByteArray payload;
    // The payload is force, then the new first and second address bytes, three bytes in all.
    payload.append(static_cast<char>(force));
    payload.append(static_cast<char>(new_address_fl));
    payload.append(static_cast<char>(new_address_sl));
    return make_modbus_request(payload);
}

QJsonObject AddressBroadcastRequest::to_json() const
{
    QJsonObject json = json_header();
    // A force byte outside the two enumerators matches no case, and the key is then left out.
    switch (force) {
    case Force::NOT_FORCED: json.insert(QStringLiteral("force"), QStringLiteral("NOT_FORCED")); break;
    case Force::FORCED: json.insert(QStringLiteral("force"), QStringLiteral("FORCED")); break;
    }
    json.insert(QStringLiteral("new_addr"), address_text(new_address_fl, new_address_sl));
    return json;
}

AddressDiscoveryRequest::AddressDiscoveryRequest(uint8_t address_fl, uint8_t address_sl)
    : Request(address_fl, address_sl, TOF::ADDRESS_DISCOVERY)
{
}

Modbus::Request AddressDiscoveryRequest::to_modbus_request() const
{
    return make_modbus_request({});
}

QJsonObject AddressDiscoveryRequest::to_json() const
{
    return json_header();
}

AddressReassignmentRequest::AddressReassignmentRequest(uint8_t address_fl, uint8_t address_sl,
                                                       uint32_t target_uid,
                                                       uint8_t new_address_fl,
                                                       uint8_t new_address_sl)
    : Request(address_fl, address_sl, TOF::ADDRESS_REASSIGNMENT),
      target_uid(target_uid),
      new_address_fl(new_address_fl),
      new_address_sl(new_address_sl)
{
}

Modbus::Request AddressReassignmentRequest::to_modbus_request() const
{
    QByteArray payload;
    // The uid goes out big-endian, the same order in which AddressDiscoveryResponse::uid is read,
    // so a discovered uid can be passed back unchanged.
    append_be32(payload, target_uid);
    payload.append(static_cast<char>(new_address_fl));
    payload.append(static_cast<char>(new_address_sl));
    return make_modbus_request(payload);
}

QJsonObject AddressReassignmentRequest::to_json() const
{
    QJsonObject json = json_header();
    // Eight hex digits, the same form as the uid key of the discovery reply.
    json.insert(QStringLiteral("target_uid"), hex(target_uid, 8));
    json.insert(QStringLiteral("new_addr"), address_text(new_address_fl, new_address_sl));
    return json;
}

GetHardwareVersionRequest::GetHardwareVersionRequest(uint8_t address_fl, uint8_t address_sl)
    : Request(address_fl, address_sl, TOF::GET_HARDWARE_VERSION)
{
}

Modbus::Request GetHardwareVersionRequest::to_modbus_request() const
{
    return make_modbus_request({});
}

QJsonObject GetHardwareVersionRequest::to_json() const
{
    return json_header();
}

GetFirmwareVersionRequest::GetFirmwareVersionRequest(uint8_t address_fl, uint8_t address_sl)
    : Request(address_fl, address_sl, TOF::GET_FIRMWARE_VERSION)
{
}

Modbus::Request GetFirmwareVersionRequest::to_modbus_request() const
{
    return make_modbus_request({});
}

QJsonObject GetFirmwareVersionRequest::to_json() const
{
    return json_header();
}

WriteLockRequest::WriteLockRequest(uint8_t address_fl, uint8_t address_sl, uint8_t index,
                                   Status status, uint8_t timeout)
    : Request(address_fl, address_sl, TOF::WRITE_LOCK),
      index(index),
      status(status),
      timeout(timeout)
{
}

Modbus::Request WriteLockRequest::to_modbus_request() const
{
    // Three bytes: lock index, status, timeout; the timeout byte is sent whatever the status.
    QByteArray payload;
    payload.append(static_cast<char>(index));
    payload.append(static_cast<char>(status));
    payload.append(static_cast<char>(timeout));
    return make_modbus_request(payload);
}

QJsonObject WriteLockRequest::to_json() const
{
    QJsonObject json = json_header();
    json.insert(QStringLiteral("index"), int(index));
    // As with force, a status outside the enumerators leaves the key out.
    switch (status) {
    case Status::LOCK: json.insert(QStringLiteral("status"), QStringLiteral("LOCK")); break;
    case Status::UNLOCK: json.insert(QStringLiteral("status"), QStringLiteral("UNLOCK")); break;
    case Status::UNLOCK_AUTO_LOCK:
        json.insert(QStringLiteral("status"), QStringLiteral("UNLOCK_AUTO_LOCK"));
        break;
    case Status::UNLOCK_TIMEOUT:
        json.insert(QStringLiteral("status"), QStringLiteral("UNLOCK_TIMEOUT"));
        break;
    }
    json.insert(QStringLiteral("timeout"), int(timeout));
    return json;
}

WriteLedRequest::WriteLedRequest(uint8_t address_fl, uint8_t address_sl, uint8_t index,
                                 Status status, uint16_t t_on, uint16_t t_off)
    : Request(address_fl, address_sl, TOF::WRITE_LED),
      index(index),
      status(status),
      t_on(t_on),
      t_off(t_off)
{
}

Modbus::Request WriteLedRequest::to_modbus_request() const
{
    QByteArray payload;
    payload.append(static_cast<char>(index));
    payload.append(static_cast<char>(status));
    // Six bytes in all: index, status, then t_on and t_off big-endian, so a t_on of 500 is sent as
    // 01 F4.
    append_be16(payload, t_on);
    append_be16(payload, t_off);
    return make_modbus_request(payload);
}

QJsonObject WriteLedRequest::to_json() const
{
    QJsonObject json = json_header();
    json.insert(QStringLiteral("index"), int(index));
    switch (status) {
    case Status::LED_OFF: json.insert(QStringLiteral("status"), QStringLiteral("LED_OFF")); break;
    case Status::LED_ON: json.insert(QStringLiteral("status"), QStringLiteral("LED_ON")); break;
    case Status::BLINK: json.insert(QStringLiteral("status"), QStringLiteral("BLINK")); break;
    }
    json.insert(QStringLiteral("t_on"), int(t_on));
    json.insert(QStringLiteral("t_off"), int(t_off));
    return json;
}

ReadDoorRequest::ReadDoorRequest(uint8_t address_fl, uint8_t address_sl, uint8_t index)
    : Request(address_fl, address_sl, TOF::READ_DOOR), index(index)
{
}

Modbus::Request ReadDoorRequest::to_modbus_request() const
{
    // The one payload byte is the index; the door, temperature and button requests build the same
    // data and differ only in the type byte.
    return make_modbus_request(QByteArray(1, static_cast<char>(index)));
}

QJsonObject ReadDoorRequest::to_json() const
{
    QJsonObject json = json_header();
    json.insert(QStringLiteral("index"), int(index));
    return json;
}

ReadTemperatureRequest::ReadTemperatureRequest(uint8_t address_fl, uint8_t address_sl,
                                               uint8_t index)
    : Request(address_fl, address_sl, TOF::READ_TEMPERATURE), index(index)
{
}

Modbus::Request ReadTemperatureRequest::to_modbus_request() const
{
    return make_modbus_request(QByteArray(1, static_cast<char>(index)));
}

QJsonObject ReadTemperatureRequest::to_json() const
{
    QJsonObject json = json_header();
    json.insert(QStringLiteral("index"), int(index));
    return json;
}

ReadButtonRequest::ReadButtonRequest(uint8_t address_fl, uint8_t address_sl, uint8_t index)
    : Request(address_fl, address_sl, TOF::READ_BUTTON), index(index)
{
}

Modbus::Request ReadButtonRequest::to_modbus_request() const
{
    return make_modbus_request(QByteArray(1, static_cast<char>(index)));
}

QJsonObject ReadButtonRequest::to_json() const
{
    QJsonObject json = json_header();
    json.insert(QStringLiteral("index"), int(index));
    return json;
}

// ----------------------------------------------------------------- replies

Response::~Response() = default;

QJsonObject Response::json_header() const
{
    return QJsonObject{
        {QStringLiteral("addr"), address_text(address_fl, address_sl)},
        {QStringLiteral("tof"), tof_name(static_cast<TOF>(tof))},
    };
}

std::unique_ptr<Response> Response::parse(const Modbus::Response &modbus)
{
    // The low seven bits must be function 100 before the exception check runs. A func of 0xE4
    // passes this first check and then fails the second, so each case gets its own message.
    if ((modbus.func & 0x7F) != function_code)
        reject("wrong 'func' code");
    if (modbus.func == (function_code | exception_flag))
        reject("'func' error code received");

    const QByteArray &data = modbus.data;
    // The header size is checked first, so bytes 0 to 3 can be read safely below.
    if (data.size() < header_size)
        reject("modbus payload size too small");
    if (byte_at(data, 0) != protocol_version)
        reject("version not supported");

    // The type sits at offset 3; an unknown type is reported with its value as two hex digits.
    const uint8_t type = byte_at(data, 3);
    const int required = min_reply_size(type);
    if (required < 0)
        reject("unknown TOF:" + hex(type, 2).toStdString());
    // Longer data is accepted, and bytes after the fields read below are ignored.
    if (data.size() < required)
        reject("modbus payload size less than required by TOF");

    std::unique_ptr<Response> reply;
    // No default is needed: every type that min_reply_size accepts has a case here, so reply is
    // never null below.
    switch (static_cast<TOF>(type)) {
    case TOF::ADDRESS_RESET:
        reply = std::make_unique<AddressResetResponse>();
        break;
    case TOF::ADDRESS_BROADCAST:
        reply = std::make_unique<AddressBroadcastResponse>();
        break;
    case TOF::ADDRESS_DISCOVERY: {
        auto r = std::make_unique<AddressDiscoveryResponse>();
        r->uid = big_endian_at<quint32>(data, 4);
        reply = std::move(r);
        break;
    }
    case TOF::ADDRESS_REASSIGNMENT:
        reply = std::make_unique<AddressReassignmentResponse>();
        break;
    case TOF::GET_HARDWARE_VERSION: {
        auto r = std::make_unique<GetHardwareVersionResponse>();
        const uint8_t hw = byte_at(data, 4);
        // Bytes 0 to 2 map to their enumerator directly; any other byte, e.g. 7, becomes UNKNOWN.
        r->hw_type = hw <= 2 ? static_cast<GetHardwareVersionResponse::HwType>(hw)
                             : GetHardwareVersionResponse::HwType::UNKNOWN;
        r->major = byte_at(data, 5);
        r->minor = byte_at(data, 6);
        reply = std::move(r);
        break;
    }
    case TOF::GET_FIRMWARE_VERSION: {
        auto r = std::make_unique<GetFirmwareVersionResponse>();
        r->major = byte_at(data, 4);
        r->minor = byte_at(data, 5);
        r->revision = byte_at(data, 6);
        reply = std::move(r);
        break;
    }
    case TOF::WRITE_LOCK:
        reply = std::make_unique<WriteLockResponse>();
        break;
    case TOF::WRITE_LED:
        reply = std::make_unique<WriteLedResponse>();
        break;
    case TOF::READ_DOOR: {
        auto r = std::make_unique<ReadDoorResponse>();
        const uint8_t status = byte_at(data, 4);
        // Bytes 0 and 1 are cast directly; any other status byte becomes ERROR. Button replies are
        // decoded the same way.
        r->status = status <= 1 ? static_cast<ReadDoorResponse::Status>(status)
                                : ReadDoorResponse::Status::ERROR;
        reply = std::move(r);
        break;
    }
    case TOF::READ_TEMPERATURE: {
        auto r = std::make_unique<ReadTemperatureResponse>();
        r->t_index = byte_at(data, 4);
        // These offsets match the 15-byte minimum: index at 4, address at 5 to 12, value at 13 and
        // 14.
        r->t_addr = big_endian_at<quint64>(data, 5);
        r->t_val = big_endian_at<qint16>(data, 13);
        reply = std::move(r);
        break;
    }
    case TOF::READ_BUTTON: {
        auto r = std::make_unique<ReadButtonResponse>();
        const uint8_t status = byte_at(data, 4);
        r->status = status <= 1 ? static_cast<ReadButtonResponse::Status>(status)
                                : ReadButtonResponse::Status::ERROR;
        reply = std::move(r);
        break;
    }
    }

    // The shared fields are set last, after the subclass exists; the address bytes are copied from
    // the reply, not compared with any request.
    reply->address_fl = byte_at(data, 1);
    reply->address_sl = byte_at(data, 2);
    reply->tof = type;
    return reply;
}

QJsonObject AddressResetResponse::to_json() const
{
    return json_header();
}

QJsonObject AddressBroadcastResponse::to_json() const
{
    return json_header();
}

QJsonObject AddressDiscoveryResponse::to_json() const
{
    QJsonObject json = json_header();
    // The same eight-digit form as target_uid in AddressReassignmentRequest.
    json.insert(QStringLiteral("uid"), hex(uid, 8));
    return json;
}

QJsonObject AddressReassignmentResponse::to_json() const
{
    return json_header();
}

QJsonObject GetHardwareVersionResponse::to_json() const
{
    QJsonObject json = json_header();
    json.insert(QStringLiteral("version"), QJsonObject{
                                               {QStringLiteral("major"), int(major)},
                                               {QStringLiteral("minor"), int(minor)},
                                           });
    // An hw_type outside the enumerators leaves type empty, and the key is still written.
    QString type;
    switch (hw_type) {
    case HwType::KALMIA_PCB: type = QStringLiteral("KALMIA_PCB"); break;
    case HwType::MINI_KALMIA_PCB: type = QStringLiteral("MINI_KALMIA_PCB"); break;
    case HwType::MEGAKALMIA_PCB: type = QStringLiteral("MEGAKALMIA_PCB"); break;
    case HwType::UNKNOWN: type = QStringLiteral("UNKNOWN"); break;
    }
    json.insert(QStringLiteral("hw_type"), type);
    return json;
}

QJsonObject GetFirmwareVersionResponse::to_json() const
{
    QJsonObject json = json_header();
    json.insert(QStringLiteral("version"), QJsonObject{
                                               {QStringLiteral("major"), int(major)},
                                               {QStringLiteral("minor"), int(minor)},
                                               {QStringLiteral("revision"), int(revision)},
                                           });
    return json;
}

QJsonObject WriteLockResponse::to_json() const
{
    return json_header();
}

QJsonObject WriteLedResponse::to_json() const
{
    return json_header();
}

QJsonObject ReadDoorResponse::to_json() const
{
    QJsonObject json = json_header();
    QString text;
    // A status outside the three enumerators leaves text empty.
    switch (status) {
    case Status::CLOSED: text = QStringLiteral("STATUS"); break;
    case Status::OPEN: text = QStringLiteral("OPEN"); break;
    case Status::ERROR: text = QStringLiteral("ERROR"); break;
    }
    json.insert(QStringLiteral("status"), text);
    return json;
}

QJsonObject ReadTemperatureResponse::to_json() const
{
    QJsonObject json = json_header();
    json.insert(QStringLiteral("t_index"), int(t_index));
    // Sixteen hex digits for the 8-byte address; t_val gets at least four hex digits, e.g. 0x0123
    // gives "0123".
    json.insert(QStringLiteral("t_addr"), hex(t_addr, 16));
    json.insert(QStringLiteral("t_val"),
                QStringLiteral("%1").arg(static_cast<qint64>(t_val), 4, 16, zero));
    return json;
}

QJsonObject ReadButtonResponse::to_json() const
{
    QJsonObject json = json_header();
    QString text;
    // As in the door reply, text stays empty for a status outside the enumerators.
    switch (status) {
    case Status::PRESSED: text = QStringLiteral("PRESSED"); break;
    case Status::RELEASED: text = QStringLiteral("RELEASED"); break;
    case Status::ERROR: text = QStringLiteral("ERROR"); break;
    }
    json.insert(QStringLiteral("status"), text);
    return json;
}

} // namespace Locker
} // namespace Modbus
} // namespace HardwareInterface
} // namespace VT
