#pragma once

#include <QByteArray>
#include <QJsonObject>

#include <cstdint>

// Modbus RTU as the lock boards speak it. The interface board carries whole
// application data units (ADUs) for us, so only the ADU layout, the CRC and
// the two value types live here; nothing in this file keeps state.
namespace VT {
namespace HardwareInterface {
namespace Modbus {

// Longest data field of a request: 1 address + 1 function + 252 + 2 CRC
// bytes make the 256-byte ADU limit of Modbus RTU.
constexpr int max_request_data_size = 252;

// Bit 7 of the function code marks an exception reply.
constexpr uint8_t exception_flag = 0x80;

struct Request
{
    uint8_t addr = 0;     // slave address
    uint8_t func = 0;     // function code
    QByteArray data;      // bytes between function code and CRC

    // {"addr": n, "func": n, "data": "<lower-case hex>"}
    QJsonObject to_json() const;
};

struct Response
{
    uint8_t addr = 0;     // slave address of the answering device
    uint8_t func = 0;     // function code as received, bit 7 included
    uint8_t e_code = 0;   // exception code; 0 for a normal reply
    QByteArray data;      // payload of a normal reply; empty for an exception

    // {"addr": n, "func": n, "e_code": n, "data": "<lower-case hex>"}
    QJsonObject to_json() const;
};

// CRC-16/MODBUS of [first, last), in the low 16 bits of the result.
int calc_data_crc(const char *first, const char *last);

// addr, func, data, CRC low byte, CRC high byte. Throws std::logic_error
// when data holds more than max_request_data_size bytes.
QByteArray encode_request_aplication_data_unit(const Request &request);

// Raw reply ADU to a Response. Throws std::runtime_error when the ADU is
// shorter than 4 bytes, fails its CRC, or is an exception reply whose
// length is not 5. Any address and any function code are accepted.
Response decode_response_application_data_unit(const QByteArray &adu);

} // namespace Modbus
} // namespace HardwareInterface
} // namespace VT
