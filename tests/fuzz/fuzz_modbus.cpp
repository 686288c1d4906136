// The Modbus reply decoder and the lock-board reply parsers. The first byte
// chooses whether the rest goes in as it is (so mostly failing its CRC) or
// with its CRC appended, so that the parsers behind the check are reached.

#include "hardware/modbus/modbus.h"
#include "hardware/modbus/modbuslockermessages.h"

#include "fuzzsupport.h"

#include <QJsonDocument>

#include <stdexcept>

using namespace VT::HardwareInterface;

FUZZ_QUIET_INIT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const bool withCrc = data[0] & 1;
    QByteArray adu(reinterpret_cast<const char *>(data + 1), int(size - 1));
    if (withCrc) {
        const int crc = Modbus::calc_data_crc(adu.constData(), adu.constData() + adu.size());
        adu.append(char(crc & 0xff));
        adu.append(char((crc >> 8) & 0xff));
    }

    Modbus::Response reply;
    try {
        reply = Modbus::decode_response_application_data_unit(adu);
    } catch (const std::runtime_error &) {
        FUZZ_CHECK(!withCrc || adu.size() < 4 || (uint8_t(adu.at(1)) & Modbus::exception_flag));
        return 0;
    }
    FUZZ_CHECK(adu.size() >= 4);
    FUZZ_CHECK(reply.addr == uint8_t(adu.at(0)) && reply.func == uint8_t(adu.at(1)));
    if (reply.func & Modbus::exception_flag)
        FUZZ_CHECK(adu.size() == 5 && reply.data.isEmpty());
    else
        FUZZ_CHECK(reply.e_code == 0 && reply.data == adu.mid(2, adu.size() - 4));
    (void)QJsonDocument(reply.to_json()).toJson();

    try {
        const auto parsed = Modbus::Locker::Response::parse(reply);
        FUZZ_CHECK(parsed != nullptr);
        FUZZ_CHECK(!(reply.func & Modbus::exception_flag));
        (void)QJsonDocument(parsed->to_json()).toJson();
    } catch (const std::runtime_error &) {
    }
    return 0;
}
