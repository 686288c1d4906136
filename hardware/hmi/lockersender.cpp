/*
 * Sends the lock-board requests and checks their replies for the sendModbusLockerRequest template.
 * Each send_ function builds one Modbus::Locker request for board (address_fl, address_sl) and
 * queues it with the 700 ms time-out and a priority. When the reply comes, the template's handler
 * calls accept_locker_reply, which turns the relayed Modbus reply into a lock-board reply or an
 * empty pointer and logs why it refused one. The two log helpers are also called from that
 * handler.
 */
#include "hardware/hmi/lockersender.h"

#include <QDebug>
#include <QLatin1Char>
#include <QString>

namespace VT {
namespace HardwareInterface {
namespace HMI {

namespace {

// Modbus exception reply to the lock boards' function code.
constexpr uint8_t lockerExceptionCode = Modbus::Locker::function_code | Modbus::exception_flag;

// Each address half is written as two lower-case hexadecimal digits, so board (1, 10) reads "010a"
// in the log.
QString addressText(uint16_t address_fl, uint16_t address_sl)
{
    return QStringLiteral("%1%2")
        .arg(uint(address_fl), 2, 16, QLatin1Char('0'))
        .arg(uint(address_sl), 2, 16, QLatin1Char('0'));
}

} // namespace

namespace detail {

std::unique_ptr<Modbus::Locker::Response> accept_locker_reply(const ModbusResponse &reply, uint8_t address_fl,
                                                              uint8_t address_sl)
{
    // Only the lock boards' own function code carries a lock-board reply; its fields are copied
    // into a plain Modbus::Response because that is what the parser takes.
    if (reply.func == Modbus::Locker::function_code) {
        Modbus::Response modbus;
        modbus.addr = reply.addr;
        modbus.func = reply.func;
        modbus.e_code = reply.e_code;
        modbus.data = reply.data;
        // A reply that does not parse throws out of this function, and the request then waits for
        // its time-out.
        std::unique_ptr<Modbus::Locker::Response> locker = Modbus::Locker::Response::parse(modbus);
        // A parsed reply from any board other than the one addressed is refused, so the
        // continuation gets an empty pointer instead of another board's state.
        if (locker->address_fl != address_fl || locker->address_sl != address_sl) {
            qCritical().noquote() << "[CommandProcessor::setModbusLockerRequest] response error: Invalid "
                                     "Modbus::Locker address received"
                                  << addressText(locker->address_fl, locker->address_sl);
            return nullptr;
        }
        return locker;
    }
    // For an exception reply only its exception code is logged, and nothing is parsed.
    if (reply.func == lockerExceptionCode) {
        qCritical() << "[CommandProcessor::setModbusLockerRequest] response error: received Modbus e_code:"
                    << int(reply.e_code);
        return nullptr;
    }
    // Any other function code is neither a reply nor an exception of the lock boards.
    qCritical() << "[CommandProcessor::setModbusLockerRequest] response error: invalid Modbus func received:"
                << int(reply.func);
    return nullptr;
}

void log_wrong_reply_type(const Modbus::Locker::Response &reply)
{
    qCritical() << "[CommandProcessor::setModbusLockerRequest] response error: received Modbus::Locker::Response "
                   "is not the expected derived type, tof ="
                << int(reply.tof);
}

void log_continuation_failure(const char *what)
{
    qCritical() << "[CommandProcessor::setModbusLockerRequest] continuation failed:" << what;
}

} // namespace detail

using namespace Modbus::Locker;

// Identification requests go at priority 0, ahead of lock openings at 20.
void send_get_firmware_version(CommandProcessor &processor, uint8_t address_fl, uint8_t address_sl,
                               LockerContinuation<GetFirmwareVersionResponse> continuation)
{
    sendModbusLockerRequest(processor, lockerRequestTimeout, GetFirmwareVersionRequest(address_fl, address_sl),
                            std::move(continuation), lockerReloadPriority);
}

void send_get_hardware_version(CommandProcessor &processor, uint8_t address_fl, uint8_t address_sl,
                               LockerContinuation<GetHardwareVersionResponse> continuation)
{
    sendModbusLockerRequest(processor, lockerRequestTimeout, GetHardwareVersionRequest(address_fl, address_sl),
                            std::move(continuation), lockerReloadPriority);
}

// The lock stays open for `timeout` tenths of a second (UNLOCK_TIMEOUT), and the request goes at
// priority 20.
void send_write_lock(CommandProcessor &processor, uint8_t address_fl, uint8_t address_sl, uint8_t index,
                     uint8_t timeout, LockerContinuation<WriteLockResponse> continuation)
{
    sendModbusLockerRequest(processor, lockerRequestTimeout,
                            WriteLockRequest(address_fl, address_sl, index, WriteLockRequest::Status::UNLOCK_TIMEOUT,
                                             timeout),
                            std::move(continuation), lockerOpenPriority);
}

// Door and temperature reads take the caller's priority, so polling can be placed before or after
// lock openings.
void send_read_door(CommandProcessor &processor, uint8_t address_fl, uint8_t address_sl, uint8_t index,
                    uint8_t priority, LockerContinuation<ReadDoorResponse> continuation)
{
    sendModbusLockerRequest(processor, lockerRequestTimeout, ReadDoorRequest(address_fl, address_sl, index),
                            std::move(continuation), priority);
}

void send_read_temperature(CommandProcessor &processor, uint8_t address_fl, uint8_t address_sl, uint8_t index,
                           uint8_t priority, LockerContinuation<ReadTemperatureResponse> continuation)
{
    sendModbusLockerRequest(processor, lockerRequestTimeout, ReadTemperatureRequest(address_fl, address_sl, index),
                            std::move(continuation), priority);
}

} // namespace HMI
} // namespace HardwareInterface
} // namespace VT
