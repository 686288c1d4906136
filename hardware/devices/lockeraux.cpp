/*
 * Drives an auxiliary board through a CommandProcessor's I2C register reads and writes. The
 * constructor puts the board in g_devices_locker_aux under its bus address and defers
 * reload_async, which reads the firmware register and leaves the board OPERATIONAL or in ERROR.
 * activate_async writes the lock time when it has changed and then the open register.
 * get_reed_async and get_temp_async share read_register_async, which settles a future and then
 * stores the reading in m_reed or m_temp, the caches the get_*_value accessors return. Door-state
 * messages from the processor also update m_reed, and every reply handler holds a Ref and does
 * nothing once the board is gone.
 */
#include "hardware/devices/lockeraux.h"

#include "hardware/devices/hardwareaddress.h"
#include "hardware/hmi/commandprocessor.h"
#include "hardware/hmi/response.h"

#include <QByteArray>
#include <QDebug>
#include <QTimer>

#include <stdexcept>
#include <vector>

namespace VT {
namespace HardwareInterface {
namespace Devices {

namespace {

constexpr int regOpen = 2;
constexpr int regDoor = 3;
constexpr int regLockTime = 4;
constexpr int regFirmware = 8;
constexpr int regTemperature = 11;
// Both writes of an opening use this priority, and a reed read asked for at this same priority
// first stalls the line (see get_reed_async).
constexpr uint8_t openingPriority = 20;

using Continuation = HMI::CommandProcessor::Continuation;

// Values of a register-read reply; any other reply has none.
const HMI::Response::FieldList *valuesOf(const HMI::Response *reply)
{
    // Replies that carry only a status are not GetResponse objects, so they yield null here and
    // count as malformed.
    const auto *get = dynamic_cast<const HMI::GetResponse *>(reply);
    return get ? &get->values() : nullptr;
}

std::vector<char> bytesOf(const QByteArray &text)
{
    // Copies the text's bytes without adding a terminating zero.
    return std::vector<char>(text.cbegin(), text.cend());
}

// Register 3: "0" closed, "1" open.
bool parseDoor(const QByteArray &text, IDevice::ReedValue &reading)
{
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    // On any failure the reading is left untouched, so it keeps the command error its caller gave
    // it; "2" parses but is still rejected.
    if (!ok || (value != 0 && value != 1))
        return false;
    reading.value = value == 1;
    reading.error = int(IDevice::ReedError::NO_ERROR);
    return true;
}

// Register 11: the sensor's count in hexadecimal.
bool parseTemperature(const QByteArray &text, IDevice::TempValue &reading)
{
    bool ok = false;
    int v = text.toInt(&ok, 16);
    if (!ok)
        return false;
    // Sign-extends a 16-bit value, e.g. "FFF0" is 65520, has bit 15 set and becomes -16 counts. A
    // value with bit 15 clear, such as 0x7FFF, stays positive and is left for temperatureError to
    // classify.
    if (v & 0x8000)
        v = int16_t(uint16_t(v & 0xFFFF));
    reading.error = int(IDevice::temperatureError(v));
    // On a sensor error the value stays at the caller's 0.0 while parsing still succeeds, so the
    // read is rejected later even though the text was well formed.
    if (reading.error == int(IDevice::TempError::NO_ERROR))
        reading.value = v * IDevice::degreesPerCount;
    return true;
}

} // namespace

std::shared_ptr<LockerAux> LockerAux::create(std::shared_ptr<HMI::CommandProcessor> processor, QString bus,
                                             BusAddress address)
{
    // The lookup uses the address alone, so calls that pass the same address on different buses
    // get the same board.
    const auto found = g_devices_locker_aux.find(address);
    if (found != g_devices_locker_aux.end())
        return std::static_pointer_cast<LockerAux>(found->second->weak_from_this().lock());
    return std::make_shared<LockerAux>(std::move(processor), std::move(bus), address);
}

LockerAux::LockerAux(std::shared_ptr<HMI::CommandProcessor> processor, QString bus, BusAddress address)
    : IDevice(std::move(bus), HardwareAddress::lockeraux_name(address))
    , m_processor(std::move(processor))
    , m_address(address)
{
    // Deferred to the event loop so the reload runs after make_shared has finished; weak_from_this
    // and Ref(this) inside reload_async need the shared ownership, which does not exist yet during
    // construction.
    QTimer::singleShot(0, this, [this]() { reload_async(); });
    if (m_processor)
        connect(m_processor.get(), &HMI::CommandProcessor::lockerAuxStateChanged, this,
                &LockerAux::onDoorStateMessage);
    // A newer board at the same address replaces the older entry; that is why the destructor
    // erases the entry only while it still points to this board.
    g_devices_locker_aux[m_address] = this;
    qCritical() << "[BoardController] New Device::LockerAux" << IDevice::address() << this;
    announce();
}

LockerAux::~LockerAux()
{
    qCritical() << "[BoardController] Del Device::LockerAux" << address() << this;
    const auto found = g_devices_locker_aux.find(m_address);
    if (found != g_devices_locker_aux.end() && found->second == this)
        g_devices_locker_aux.erase(found);
    // Drops every connection from the processor to this board, the door-state messages included.
    if (m_processor)
        m_processor->disconnect(this);
}

void LockerAux::reload_async()
{
    // A receiver of the reset readings may drop the last handle on this board.
    const auto keepAlive = weak_from_this().lock();
    // The reed keeps its reading: a door is not closed because its board is
    // identified again, and the next poll brings the truth.
    update_temp_value({0.0, QDateTime::currentDateTimeUtc(), int(TempError::TEMP_NO_SENSOR)});

    // Boards at 128 and above have no firmware register, so the state is set at once, without bus
    // traffic.
    if (isVelio()) {
        setFirmwareVersion(QStringLiteral("VELIO"));
        set_state(State::OPERATIONAL);
        return;
    }

    // The Ref lets a reply that arrives after the board is destroyed do nothing.
    Continuation onReply = [ref = Ref(this)](std::unique_ptr<HMI::Response> reply) {
        const auto device = ref.lock();
        if (!device)
            return;
        auto *self = static_cast<LockerAux *>(device.get());
        // A missing reply leaves the board in ERROR with the firmware text "failed", the same
        // outcome as a malformed reply.
        if (!reply) {
            self->setFirmwareVersion(QStringLiteral("failed"));
            self->set_state(State::ERROR);
            return;
        }
        const HMI::Response::FieldList *values = valuesOf(reply.get());
        if (!values || values->size() != 1) {
            self->setFirmwareVersion(QStringLiteral("failed"));
            qCritical() << ":: [getFwVersionAsync][addr = " << int(self->m_address)
                        << "] error: unsuported protocol message";
            self->set_state(State::ERROR);
            return;
        }
        const QByteArray &text = values->first();
        // The text is cut at its first zero byte, within the reply's size; for example "v1.2"
        // followed by zeros gives "v1.2".
        self->setFirmwareVersion(QString::fromUtf8(text.constData(), int(qstrnlen(text.constData(), uint(text.size())))));
        self->set_state(State::OPERATIONAL);
    };
    // Without a processor the reply handler goes to answerNothing instead of the bus.
    if (m_processor)
        m_processor->readI2CRegister(m_address, regFirmware, std::move(onReply));
    else
        answerNothing(std::move(onReply));
}

// Exactly one lock, door switch and sensor, so checkIndex with a count of 1 accepts only index 0.
unsigned LockerAux::get_n_locks()
{
    return 1;
}

unsigned LockerAux::get_n_reeds()
{
    return 1;
}

unsigned LockerAux::get_n_temps()
{
    return 1;
}

QtFuture<void> LockerAux::activate_async(int index, std::chrono::milliseconds lock_timeout)
{
    if (!checkIndex("activate_async", index, 1))
        return rejected("Invalid index");

    // Register 4 is written only on the first opening or when the time differs from the last one
    // written; the cache is updated before the write is sent.
    if (!m_lockTimeout || *m_lockTimeout != lock_timeout) {
        m_lockTimeout = lock_timeout;
        // Whole seconds, truncated, plus one: 100 ms gives "1", 1000 ms gives "2", 2500 ms gives
        // "3".
        const QByteArray seconds = QByteArray::number(qlonglong(lock_timeout.count() / 1000 + 1));
        // The empty Continuation ignores the reply to this write; the write is sent before the
        // open write below.
        if (m_processor)
            m_processor->writeI2CRegister(m_address, regLockTime, bytesOf(seconds), openingPriority, Continuation());
    }

    QtPromise<void> promise;
    // The outcome reaches callers both through the future and through openedUpdated or openedError
    // on channel 0. The future is always settled before the signal is emitted.
    Continuation onReply = [ref = Ref(this), promise](std::unique_ptr<HMI::Response> reply) mutable {
        const auto device = ref.lock(promise);
        if (!device)
            return;
        auto *self = static_cast<LockerAux *>(device.get());
        if (!reply) {
            qCritical() << "[Lock::activateAsync][addr = " << int(self->m_address) << "] open command timeout";
            promise.make_exception<std::runtime_error>("Timeout while LockerAux::activate_async");
            emit self->openedError(0);
            return;
        }
        if (reply->status() != 0) {
            qCritical() << "[Lock::activateAsync][addr = " << int(self->m_address) << "] error opening locker";
            promise.make_exception<std::runtime_error>("Error while LockerAux::activate_async");
            emit self->openedError(0);
            return;
        }
        promise.set_value();
        emit self->openedUpdated(0);
    };
    if (m_processor)
        m_processor->writeI2CRegister(m_address, regOpen, bytesOf(QByteArrayLiteral("1")), openingPriority,
                                      std::move(onReply));
    else
        answerNothing(std::move(onReply));
    return promise.get_future();
}

// A register read for one of the board's readings: the register, the log
// line's beginning and its ending for each failure, and the error of the
// rejected future.
struct LockerAux::RegisterRead
{
    int reg;
    const char *log;
    const char *timeout;
    const char *badStatus;
    const char *badValue;
    const char *failure;
};

template <typename Value>
QtFuture<void> LockerAux::read_register_async(const RegisterRead &read, int priority, Value reading,
                                              bool (*parse)(const QByteArray &text, Value &reading),
                                              void (LockerAux::*update)(const Value &reading))
{
    QtPromise<void> promise;
    // read is held by reference, so it must outlive the pending reply; both callers pass static
    // objects.
    Continuation onReply = [ref = Ref(this), promise, &read, reading, parse,
                            update](std::unique_ptr<HMI::Response> reply) mutable {
        const auto device = ref.lock(promise);
        if (!device)
            return;
        auto *self = static_cast<LockerAux *>(device.get());
        // The timestamp is taken when the reply is handled, and failed readings get one too.
        reading.when = QDateTime::currentDateTimeUtc();
        if (!reply) {
            qCritical() << read.log << int(self->m_address) << read.timeout;
        } else if (reply->status() != 0) {
            qCritical() << read.log << int(self->m_address) << read.badStatus;
        } else {
            const HMI::Response::FieldList *values = valuesOf(reply.get());
            // Every failure path leaves reading.error as the caller's command error. Any nonzero
            // error rejects the future with read.failure, including a sensor error that parsed
            // cleanly, and the reading is stored in the cache either way.
            if (!values || values->size() != 1 || !parse(values->first(), reading))
                qCritical() << read.log << int(self->m_address) << read.badValue;
        }
        // The future first: its continuation runs later and then sees the
        // cache and the signals of this reply already applied.
        if (reading.error != 0)
            promise.make_exception<std::runtime_error>(read.failure);
        else
            promise.set_value();
        (self->*update)(reading);
    };
    // Unlike the firmware read, this call passes the caller's priority.
    if (m_processor)
        m_processor->readI2CRegister(m_address, read.reg, priority, std::move(onReply));
    else
        answerNothing(std::move(onReply));
    return promise.get_future();
}

QtFuture<void> LockerAux::get_reed_async(int index, int priority)
{
    if (!checkIndex("get_reed_async", index, 1))
        return rejected("Invalid index");

    // A read asked for right after an opening waits behind a pause of the
    // line, giving the board time to move the lock.
    if (m_processor && priority == openingPriority)
        m_processor->stall(openingPriority);
    // Static so the reference captured by read_register_async stays valid until the reply comes.
    static const RegisterRead door{regDoor,
                                   "[Lock::getReedAsync][addr = ",
                                   "] get reed command timeout",
                                   "] Invalid reed response, not a valid message",
                                   "] Invalid reed response from procotol",
                                   "Timeout/Error while LockerAux::get_reed_async"};
    // A failed read stores a closed door with a command error.
    return read_register_async(door, priority, ReedValue{false, {}, int(ReedError::REED_COMMAND_FAILED)},
                               parseDoor, &LockerAux::update_reed_value);
}

bool LockerAux::get_reed_value(int index)
{
    // The accessors return the cache, which is filled by replies, door messages and reloads; an
    // index other than 0 gives the default value.
    if (!checkIndex("get_reed_value", index, 1))
        return false;
    return m_reed.value;
}

QDateTime LockerAux::get_reed_when(int index)
{
    if (!checkIndex("get_reed_when", index, 1))
        return QDateTime();
    return m_reed.when;
}

IDevice::ReedError LockerAux::get_reed_error(int index)
{
    if (!checkIndex("get_reed_error", index, 1))
        return ReedError::REED_COMMAND_FAILED;
    return ReedError(m_reed.error);
}

QtFuture<void> LockerAux::get_temp_async(int index, int priority)
{
    if (!checkIndex("get_temp_async", index, 1))
        return rejected("Invalid index");

    // Velio boards have no sensor. The rejected future is made before the cache update, as in
    // read_register_async, and no register is read.
    if (isVelio()) {
        QtFuture<void> future = rejected("No Temperature Sensor");
        update_temp_value({0.0, QDateTime::currentDateTimeUtc(), int(TempError::TEMP_NO_SENSOR)});
        return future;
    }

    static const RegisterRead temperature{regTemperature,
                                          "[Lock::getTemperatureAsync][addr = ",
                                          "] get temperature command timeout",
                                          "] Invalid temperature response is not a valid message",
                                          "] Invalid temperature response from procotol",
                                          "Timeout/Error while LockerAux::get_temp_async"};
    // A failed read stores 0.0 with a command error.
    return read_register_async(temperature, priority, TempValue{0.0, {}, int(TempError::TEMP_COMMAND_FAILED)},
                               parseTemperature, &LockerAux::update_temp_value);
}

double LockerAux::get_temp_value(int index)
{
    if (!checkIndex("get_temp_value", index, 1))
        return 0.0;
    return m_temp.value;
}

QDateTime LockerAux::get_temp_when(int index)
{
    if (!checkIndex("get_temp_when", index, 1))
        return QDateTime();
    return m_temp.when;
}

IDevice::TempError LockerAux::get_temp_error(int index)
{
    if (!checkIndex("get_temp_error", index, 1))
        return TempError::TEMP_COMMAND_FAILED;
    return TempError(m_temp.error);
}

void LockerAux::onDoorStateMessage(uint8_t address, int state)
{
    // The processor delivers door messages for every board, so messages for other addresses are
    // ignored.
    if (address != m_address)
        return;
    // A receiver of the new reading may drop the last handle on this board.
    const auto keepAlive = weak_from_this().lock();
    // Any nonzero state counts as open, and the message is taken as a valid reading.
    update_reed_value({state != 0, QDateTime::currentDateTimeUtc(), int(ReedError::NO_ERROR)});
}

void LockerAux::update_reed_value(const ReedValue &reading)
{
    // Channel 0 is the board's only reed; the new reading is handed to store_reed_value together
    // with the cached one.
    store_reed_value(0, m_reed, reading);
}

void LockerAux::update_temp_value(const TempValue &reading)
{
    store_temp_value(0, m_temp, reading);
}

} // namespace Devices
} // namespace HardwareInterface
} // namespace VT
