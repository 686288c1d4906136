/*
 * Turns Modbus RTU requests into byte frames, turns reply frames back into values, and renders
 * both as JSON. Encoding appends the CRC that calc_data_crc computes over address, function and
 * data. Decoding first checks the length, then recomputes that CRC over all but the last two bytes
 * before it reads any field, so a frame whose CRC does not match never yields a Response.
 */
#include "hardware/modbus/modbus.h"

#include <stdexcept>

namespace VT {
namespace HardwareInterface {
namespace Modbus {

namespace {
// Lower-case hex with no separators, e.g. the bytes 01 ff give "01ff".
QString hex_text(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex());
}
} // namespace

QJsonObject Request::to_json() const
{
    return QJsonObject{
        {QStringLiteral("addr"), int(addr)},
        {QStringLiteral("func"), int(func)},
        {QStringLiteral("data"), hex_text(data)},
    };
}

QJsonObject Response::to_json() const
{
    return QJsonObject{
        {QStringLiteral("addr"), int(addr)},
        {QStringLiteral("func"), int(func)},
        {QStringLiteral("e_code"), int(e_code)},
        {QStringLiteral("data"), hex_text(data)},
    };
}

int calc_data_crc(const char *first, const char *last)
{
    // Bit by bit on purpose: ADUs are at most 256 bytes and go one at a time.
    uint16_t crc = 0xFFFF;
    for (const char *p = first; p != last; ++p) {
        // Reflected CRC-16 with polynomial 0xA001 and start value 0xFFFF; the usual check input
        // "123456789" gives 0x4B37.
        crc ^= static_cast<uint8_t>(*p);
        for (int bit = 0; bit < 8; ++bit) {
            if (crc & 0x0001)
                crc = static_cast<uint16_t>((crc >> 1) ^ 0xA001);
            else
                crc = static_cast<uint16_t>(crc >> 1);
        }
    }
    return crc;
}

QByteArray encode_request_aplication_data_unit(const Request &request)
{
    if (request.data.size() > max_request_data_size)
        throw std::logic_error("Modbus request data size must be 252 or lower");

    QByteArray adu;
    // Four extra bytes: address, function and the two CRC bytes.
    adu.reserve(request.data.size() + 4);
    adu.append(static_cast<char>(request.addr));
    adu.append(static_cast<char>(request.func));
    adu.append(request.data);

    const int crc = calc_data_crc(adu.constData(), adu.constData() + adu.size());
    // The CRC goes out low byte first, so a CRC of 0x4B37 is sent as 37 4B.
    adu.append(static_cast<char>(crc & 0xFF));
    adu.append(static_cast<char>((crc >> 8) & 0xFF));
    return adu;
}

Response decode_response_application_data_unit(const QByteArray &adu)
{
    const int n = adu.size();
    if (n < 4)
        throw std::runtime_error("Invalid Modbus ADU msg size, min 4 required");

    const char *bytes = adu.constData();
    const int computed = calc_data_crc(bytes, bytes + n - 2);
    // The received CRC is read low byte first, the same order the encoder writes it in.
    const int received = static_cast<uint8_t>(bytes[n - 2])
                         | (static_cast<uint8_t>(bytes[n - 1]) << 8);
    if (computed != received)
        throw std::runtime_error("Invalid Modbus CRC value");

    Response response;
    response.addr = static_cast<uint8_t>(bytes[0]);
    response.func = static_cast<uint8_t>(bytes[1]);

    // An exception reply is address, function with bit 7 set, one code byte and the CRC, which is
    // exactly 5 bytes; its data stays empty.
    if (response.func & exception_flag) {
        if (n != 5)
            throw std::runtime_error("Invalid Modbus Exception ADU msg size, 5 required");
        response.e_code = static_cast<uint8_t>(bytes[2]);
        return response;
    }

    response.e_code = 0;
    // Strips the address, the function and the CRC: a 10-byte ADU yields the 6 data bytes at
    // offsets 2 through 7.
    response.data = adu.mid(2, n - 4);
    return response;
}

} // namespace Modbus
} // namespace HardwareInterface
} // namespace VT
