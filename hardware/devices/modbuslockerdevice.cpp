/*
 * Drives a locker board addressed by two bytes through the HMI send_* helpers of a
 * CommandProcessor. The constructor registers the board in g_devices_modbus_locker and defers
 * reload_async, which asks for the firmware version and then the hardware version. The hardware
 * type decides how many channels m_reeds and m_temps hold, and only then does the board become
 * OPERATIONAL; until then every count is zero and every index check fails. Openings and reads each
 * send one request and settle a future in the reply handler, and the reads also store the reading
 * in the per-channel caches that the accessors return.
 */
#include "hardware/devices/modbuslockerdevice.h"

#include "hardware/devices/hardwareaddress.h"
#include "hardware/hmi/commandprocessor.h"
#include "hardware/hmi/lockersender.h"
#include "hardware/modbus/modbuslockermessages.h"

#include <QDebug>
#include <QTimer>

#include <stdexcept>

namespace VT {
namespace HardwareInterface {
namespace Devices {

namespace Locker = Modbus::Locker;

namespace {

// Channel 0 carries the board's own sensor, which reports in its own scale.
double convertTemperature(int index, int16_t t_val)
{
    // The two channel kinds use different scales. For channel 0, a t_val of 0 gives about -259.7,
    // and each count adds about 80.3.
    if (index == 0)
        return ((t_val * 4020.0) / 13.0) * 0.25969978704617463 - 259.6997870461746;
    return t_val * IDevice::degreesPerCount;
}

} // namespace

std::shared_ptr<ModbusLocker> ModbusLocker::create(std::shared_ptr<HMI::CommandProcessor> processor, QString bus,
                                                   uint8_t address_fl, uint8_t address_sl)
{
    // Boards are keyed by both address bytes together.
    const auto found = g_devices_modbus_locker.find({address_fl, address_sl});
    if (found != g_devices_modbus_locker.end())
        return std::static_pointer_cast<ModbusLocker>(found->second->weak_from_this().lock());
    return std::make_shared<ModbusLocker>(std::move(processor), std::move(bus), address_fl, address_sl);
}

ModbusLocker::ModbusLocker(std::shared_ptr<HMI::CommandProcessor> processor, QString bus, uint8_t address_fl,
                           uint8_t address_sl)
    : IDevice(std::move(bus), HardwareAddress::locker_name(address_fl, address_sl))
    , m_processor(std::move(processor))
    , m_address_fl(address_fl)
    , m_address_sl(address_sl)
{
    // Registered before the reload is scheduled, so create finds this board even while it is still
    // being identified.
    g_devices_modbus_locker[bus_address()] = this;
    QTimer::singleShot(0, this, [this]() { reload_async(); });
    qCritical() << "[BoardController] New Device::ModbusLocker" << address() << this;
    announce();
}

ModbusLocker::~ModbusLocker()
{
    qCritical() << "[BoardController] Del Device::ModbusLocker" << address() << this;
    const auto found = g_devices_modbus_locker.find(bus_address());
    if (found != g_devices_modbus_locker.end() && found->second == this)
        g_devices_modbus_locker.erase(found);
}

// An unknown hardware type gives zero channels: the board still becomes OPERATIONAL, but every
// index is rejected.
unsigned ModbusLocker::channelsForHardwareType(int hwType)
{
    switch (hwType) {
    case int(Locker::GetHardwareVersionResponse::HwType::KALMIA_PCB):
        return 2;
    case int(Locker::GetHardwareVersionResponse::HwType::MINI_KALMIA_PCB):
        return 1;
    case int(Locker::GetHardwareVersionResponse::HwType::MEGAKALMIA_PCB):
        return 18;
    default:
        return 0;
    }
}

void ModbusLocker::reload_async()
{
    // A receiver of the reset readings may drop the last handle on this board.
    const auto keepAlive = weak_from_this().lock();
    // The reeds keep their readings: a door is not closed because its board
    // is identified again, and the next poll brings the truth.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Only channels already known are reset, so on the first reload, before identification,
    // nothing is reset.
    for (std::size_t i = 0; i < m_temps.size(); ++i)
        update_temp_value(int(i), {0.0, now, int(TempError::TEMP_NO_SENSOR)});
    // Firmware text stays empty until a reply sets it or again when a reply is missing.
    setFirmwareVersion(QString());

    HMI::LockerContinuation<Locker::GetFirmwareVersionResponse> onReply =
        [ref = Ref(this)](std::unique_ptr<Locker::GetFirmwareVersionResponse> reply) {
            const auto device = ref.lock();
            if (!device)
                return;
            auto *self = static_cast<ModbusLocker *>(device.get());
            if (!reply) {
                self->setFirmwareVersion(QString());
                self->set_state(State::ERROR);
                return;
            }
            self->setFirmwareVersion(
                QStringLiteral("%1.%2.%3").arg(reply->major).arg(reply->minor).arg(reply->revision));
            // The hardware version is asked for only after the firmware reply arrives, so a
            // missing firmware reply ends the chain in ERROR.
            self->requestHardwareVersion();
        };
    if (m_processor)
        HMI::send_get_firmware_version(*m_processor, m_address_fl, m_address_sl, std::move(onReply));
    else
        answerNothing(std::move(onReply));
}

void ModbusLocker::requestHardwareVersion()
{
    HMI::LockerContinuation<Locker::GetHardwareVersionResponse> onReply =
        [ref = Ref(this)](std::unique_ptr<Locker::GetHardwareVersionResponse> reply) {
            const auto device = ref.lock();
            if (!device)
                return;
            auto *self = static_cast<ModbusLocker *>(device.get());
            if (!reply) {
                self->set_state(State::ERROR);
                return;
            }
            // Existing entries keep their readings; new ones start closed and
            // without error.
            const unsigned channels = channelsForHardwareType(int(reply->hw_type));
            const QDateTime now = QDateTime::currentDateTimeUtc();
            // resize keeps existing entries and drops channels beyond the new count; for example,
            // a 2-channel board now identified as a 1-channel board loses channel 1.
            self->m_reeds.resize(channels, ReedValue{false, now, int(ReedError::NO_ERROR)});
            // New temperature entries start at 0.0 with no error, unlike the no-sensor reset in
            // reload_async.
            self->m_temps.resize(channels, TempValue{0.0, now, int(TempError::NO_ERROR)});
            self->set_state(State::OPERATIONAL);
        };
    if (m_processor)
        HMI::send_get_hardware_version(*m_processor, m_address_fl, m_address_sl, std::move(onReply));
    else
        answerNothing(std::move(onReply));
}

// One lock per door channel, so the lock count is the reed count.
unsigned ModbusLocker::get_n_locks()
{
    return unsigned(m_reeds.size());
}

unsigned ModbusLocker::get_n_reeds()
{
    return unsigned(m_reeds.size());
}

unsigned ModbusLocker::get_n_temps()
{
    return unsigned(m_temps.size());
}

QtFuture<void> ModbusLocker::activate_async(int index, std::chrono::milliseconds lock_timeout)
{
    // Before the hardware version has arrived, m_reeds is empty and every index is rejected.
    if (!checkIndex("activate_async", index, m_reeds.size()))
        return rejected("Invalid index");

    // One byte of tenths of a second: a longer time would wrap to a short
    // one, so it is held at the longest the board can do.
    const qint64 maxTenths = maxLockTimeout.count() / 100;
    // Truncates toward zero: 1234 ms gives 12 tenths (1200 ms), and -50 ms gives 0 without a log
    // line.
    qint64 tenths = lock_timeout.count() / 100;
    // For example, 30000 ms gives 300 tenths, which is held at the maximum, and -150 ms gives -1,
    // which is raised to 0.
    if (tenths > maxTenths || tenths < 0) {
        qCritical() << "[ModbusLocker::activate_async] lock time out of range (0 to 25500 ms):"
                    << qint64(lock_timeout.count()) << "ms, using"
                    << qint64(tenths < 0 ? 0 : maxLockTimeout.count()) << "ms";
        tenths = tenths < 0 ? 0 : maxTenths;
    }

    QtPromise<void> promise;
    HMI::LockerContinuation<Locker::WriteLockResponse> onReply =
        [ref = Ref(this), promise, index](std::unique_ptr<Locker::WriteLockResponse> reply) mutable {
            const auto device = ref.lock(promise);
            if (!device)
                return;
            // Only a missing reply fails; any WriteLockResponse counts as a finished opening.
            if (!reply) {
                promise.make_exception<std::runtime_error>("Timeout while ModbusLocker::activate_async");
                emit device->openedError(index);
                return;
            }
            promise.set_value();
            emit device->openedUpdated(index);
        };
    if (m_processor)
        HMI::send_write_lock(*m_processor, m_address_fl, m_address_sl, uint8_t(index), uint8_t(tenths),
                             std::move(onReply));
    else
        answerNothing(std::move(onReply));
    return promise.get_future();
}

QtFuture<void> ModbusLocker::get_reed_async(int index, int priority)
{
    if (!checkIndex("get_reed_async", index, m_reeds.size()))
        return rejected("Invalid index");

    QtPromise<void> promise;
    HMI::LockerContinuation<Locker::ReadDoorResponse> onReply =
        [ref = Ref(this), promise, index](std::unique_ptr<Locker::ReadDoorResponse> reply) mutable {
            const auto device = ref.lock(promise);
            if (!device)
                return;
            auto *self = static_cast<ModbusLocker *>(device.get());
            // OPEN gives true and CLOSED gives false, both without error; any other status or no
            // reply stores a closed door with a command error.
            ReedValue reading{false, QDateTime::currentDateTimeUtc(), int(ReedError::REED_COMMAND_FAILED)};
            if (reply && reply->status == Locker::ReadDoorResponse::Status::OPEN) {
                reading.value = true;
                reading.error = int(ReedError::NO_ERROR);
            } else if (reply && reply->status == Locker::ReadDoorResponse::Status::CLOSED) {
                reading.error = int(ReedError::NO_ERROR);
            }
            // The future first: its continuation runs later and then sees the
            // cache and the signals of this reply already applied.
            if (reading.error != int(ReedError::NO_ERROR))
                promise.make_exception<std::runtime_error>("Timeout/Error while ModbusLocker::get_reed_async");
            else
                promise.set_value();
            // Stored after the future is settled; update_reed_value checks the index again,
            // because identification may have changed the count meanwhile.
            self->update_reed_value(index, reading);
        };
    if (m_processor)
        HMI::send_read_door(*m_processor, m_address_fl, m_address_sl, uint8_t(index), uint8_t(priority),
                            std::move(onReply));
    else
        answerNothing(std::move(onReply));
    return promise.get_future();
}

bool ModbusLocker::get_reed_value(int index)
{
    if (!checkIndex("get_reed_value", index, m_reeds.size()))
        return false;
    return m_reeds[std::size_t(index)].value;
}

QDateTime ModbusLocker::get_reed_when(int index)
{
    if (!checkIndex("get_reed_when", index, m_reeds.size()))
        return QDateTime();
    return m_reeds[std::size_t(index)].when;
}

IDevice::ReedError ModbusLocker::get_reed_error(int index)
{
    if (!checkIndex("get_reed_error", index, m_reeds.size()))
        return ReedError::REED_COMMAND_FAILED;
    return ReedError(m_reeds[std::size_t(index)].error);
}

QtFuture<void> ModbusLocker::get_temp_async(int index, int priority)
{
    if (!checkIndex("get_temp_async", index, m_temps.size()))
        return rejected("Invalid index");

    QtPromise<void> promise;
    HMI::LockerContinuation<Locker::ReadTemperatureResponse> onReply =
        [ref = Ref(this), promise, index](std::unique_ptr<Locker::ReadTemperatureResponse> reply) mutable {
            const auto device = ref.lock(promise);
            if (!device)
                return;
            auto *self = static_cast<ModbusLocker *>(device.get());
            TempValue reading{0.0, QDateTime::currentDateTimeUtc(), int(TempError::TEMP_COMMAND_FAILED)};
            if (reply) {
                // A mismatched reply rejects the future but leaves the cache of this channel
                // untouched.
                if (reply->t_index != index) {
                    // A late answer for another channel: it says nothing
                    // about this one.
                    promise.make_exception<std::runtime_error>("Error while ModbusLocker::get_temp_async");
                    return;
                }
                // temperatureError classifies the raw value; it is converted only when there is no
                // error, otherwise the value stays 0.0.
                reading.error = int(temperatureError(reply->t_val));
                if (reading.error == int(TempError::NO_ERROR))
                    reading.value = convertTemperature(index, reply->t_val);
            }
            // Missing replies and sensor errors both reject the future, and the failed reading is
            // still stored.
            if (reading.error != int(TempError::NO_ERROR))
                promise.make_exception<std::runtime_error>("Timeout/Error while ModbusLocker::get_temp_async");
            else
                promise.set_value();
            self->update_temp_value(index, reading);
        };
    if (m_processor)
        HMI::send_read_temperature(*m_processor, m_address_fl, m_address_sl, uint8_t(index), uint8_t(priority),
                                   std::move(onReply));
    else
        answerNothing(std::move(onReply));
    return promise.get_future();
}

double ModbusLocker::get_temp_value(int index)
{
    if (!checkIndex("get_temp_value", index, m_temps.size()))
        return 0.0;
    // Out-of-range indexes, including any index before identification, give 0.0, an invalid time
    // or a command error.
    return m_temps[std::size_t(index)].value;
}

QDateTime ModbusLocker::get_temp_when(int index)
{
    if (!checkIndex("get_temp_when", index, m_temps.size()))
        return QDateTime();
    return m_temps[std::size_t(index)].when;
}

IDevice::TempError ModbusLocker::get_temp_error(int index)
{
    if (!checkIndex("get_temp_error", index, m_temps.size()))
        return TempError::TEMP_COMMAND_FAILED;
    return TempError(m_temps[std::size_t(index)].error);
}

void ModbusLocker::update_reed_value(int index, const ReedValue &reading)
{
    // A reply may come after a new identification has shrunk the channels.
    if (index >= 0 && std::size_t(index) < m_reeds.size())
        store_reed_value(index, m_reeds[std::size_t(index)], reading);
}

// Same guard as for reeds: a reply for a channel dropped by a new identification is discarded
// after its future has already been settled.
void ModbusLocker::update_temp_value(int index, const TempValue &reading)
{
    if (index >= 0 && std::size_t(index) < m_temps.size())
        store_temp_value(index, m_temps[std::size_t(index)], reading);
}

} // namespace Devices
} // namespace HardwareInterface
} // namespace VT
