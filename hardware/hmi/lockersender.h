#pragma once

#include "hardware/hmi/commandprocessor.h"
#include "hardware/modbus/modbuslockermessages.h"
#include "hardware/hmi/response.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>

// Sending lock-board requests and accepting their replies.
//
// A lock-board request travels as a Modbus request (function 100) inside an
// HMI frame of type 20 and is completed by the asynchronous Modbus reply that
// the interface board relays. The continuation is called exactly once: with
// the reply object of the type the request expects, or with an empty pointer
// when there was no reply in time, or the reply came from another board, was
// of another message type, was a Modbus exception or carried another function
// code. Nothing is retried; the caller decides.
namespace VT {
namespace HardwareInterface {
namespace HMI {

// Every lock-board request may stay in flight this long.
constexpr std::chrono::milliseconds lockerRequestTimeout{700};
// Priorities (lower goes first): identification of a board, and lock openings.
constexpr uint8_t lockerReloadPriority = 0;
constexpr uint8_t lockerOpenPriority = 20;

namespace detail {

// The lock-board reply carried by a completed request, when it has function
// code 100 and comes from board (address_fl, address_sl); otherwise the
// reason is logged and the result is empty. A reply that does not parse
// throws: the request then stays in flight until its time-out.
std::unique_ptr<Modbus::Locker::Response> accept_locker_reply(const ModbusResponse &reply, uint8_t address_fl,
                                                              uint8_t address_sl);
void log_wrong_reply_type(const Modbus::Locker::Response &reply);
void log_continuation_failure(const char *what);

} // namespace detail

// Queues the request on the processor with the time-out and priority. The
// request object may be destroyed as soon as the call returns. The
// continuation never runs inside this call; it may be empty (the outcome is
// then dropped). An exception it throws is logged here.
template <typename T>
void sendModbusLockerRequest(CommandProcessor &processor, std::chrono::milliseconds timeout, const T &request,
                             std::function<void(std::unique_ptr<typename T::ResponseType>)> continuation,
                             uint8_t priority)
{
    using Reply = typename T::ResponseType;

    const Modbus::Request modbus = request.to_modbus_request();
    // The processor may call the handler a second time, with an empty
    // pointer at the time-out, when an earlier call threw; the continuation
    // still gets one call only.
    auto called = std::make_shared<bool>(false);
    auto handler = [continuation = std::move(continuation), fl = request.address_fl, sl = request.address_sl,
                    called](std::unique_ptr<ModbusResponse> reply) {
        if (*called)
            return;
        std::unique_ptr<Reply> result;
        if (reply) {
            std::unique_ptr<Modbus::Locker::Response> locker = detail::accept_locker_reply(*reply, fl, sl);
            if (locker) {
                if (auto *typed = dynamic_cast<Reply *>(locker.get())) {
                    locker.release();
                    result.reset(typed);
                } else {
                    detail::log_wrong_reply_type(*locker);
                }
            }
        }
        *called = true;
        if (!continuation)
            return;
        // A failing continuation is reported here, so that the processor
        // moves on instead of holding the request until its time-out.
        try {
            continuation(std::move(result));
        } catch (const std::exception &e) {
            detail::log_continuation_failure(e.what());
        } catch (...) {
            detail::log_continuation_failure("unknown exception");
        }
    };
    processor.sendModbusRequest(modbus.addr, modbus.func, timeout, modbus.data, std::move(handler), priority);
}

template <typename Reply>
using LockerContinuation = std::function<void(std::unique_ptr<Reply>)>;

// The requests the lock-board device sends, each with the 700 ms time-out.

// Firmware version, priority 0.
void send_get_firmware_version(CommandProcessor &processor, uint8_t address_fl, uint8_t address_sl,
                               LockerContinuation<Modbus::Locker::GetFirmwareVersionResponse> continuation);
// Hardware type and version, priority 0.
void send_get_hardware_version(CommandProcessor &processor, uint8_t address_fl, uint8_t address_sl,
                               LockerContinuation<Modbus::Locker::GetHardwareVersionResponse> continuation);
// Unlocks lock `index` for `timeout` tenths of a second (UNLOCK_TIMEOUT),
// priority 20.
void send_write_lock(CommandProcessor &processor, uint8_t address_fl, uint8_t address_sl, uint8_t index,
                     uint8_t timeout, LockerContinuation<Modbus::Locker::WriteLockResponse> continuation);
// Door switch `index`, at the caller's priority.
void send_read_door(CommandProcessor &processor, uint8_t address_fl, uint8_t address_sl, uint8_t index,
                    uint8_t priority, LockerContinuation<Modbus::Locker::ReadDoorResponse> continuation);
// Temperature sensor `index`, at the caller's priority.
void send_read_temperature(CommandProcessor &processor, uint8_t address_fl, uint8_t address_sl, uint8_t index,
                           uint8_t priority, LockerContinuation<Modbus::Locker::ReadTemperatureResponse> continuation);

} // namespace HMI
} // namespace HardwareInterface
} // namespace VT
