/*
 * Holds the device base class's shared rules. A device joins the board controller's live-device
 * set when built and leaves it when destroyed, and a state change into ERROR schedules a reload.
 * Reed and temperature readings pass through one store() rule that decides which of three signals
 * to emit. Ref lets asynchronous continuations reach their device without keeping it alive, both
 * for devices under shared ownership and for ones built directly.
 */
#include "hardware/devices/idevice.h"

#include "hardware/devices/boardcontrollerimpl.h"

#include <QByteArray>
#include <QDebug>
#include <QTimer>

#include <stdexcept>

namespace VT {
namespace HardwareInterface {
namespace Devices {

namespace {

template <typename Value>
void store(IDevice *device, int index, Value &cached, const Value &reading, void (IDevice::*failed)(int),
           void (IDevice::*changed)(int), void (IDevice::*updated)(int))
{
    // A failed reading keeps the old value and time, so the getters still report the last good
    // reading; only the failed signal is emitted, not updated.
    if (reading.error != 0) {
        cached.error = reading.error;
        emit (device->*failed)(index);
        return;
    }
    cached.error = 0;
    // Example: a cached 21.5 and a reading of 21.5 emit only updated and keep the old time; a
    // reading of 22.0 stores the value and its time, emits changed, then updated.
    if (reading.value != cached.value) {
        cached.value = reading.value;
        cached.when = reading.when;
        emit (device->*changed)(index);
    }
    emit (device->*updated)(index);
}

} // namespace

IDevice::IDevice(QString bus, QString address)
    : m_bus(std::move(bus))
    , m_address(std::move(address))
{
    qRegisterMetaType<std::chrono::milliseconds>("std::chrono::milliseconds");
    qRegisterMetaType<QtFuture<void>>("QtFuture<void>");
    qRegisterMetaType<ReedError>("VT::HardwareInterface::Devices::IDevice::ReedError");
    qRegisterMetaType<TempError>("VT::HardwareInterface::Devices::IDevice::TempError");
    qRegisterMetaType<State>("VT::HardwareInterface::Devices::IDevice::State");

    BoardControllerImpl *board = BoardControllerImpl::current();
    m_board = board;
    board->liveDevices.insert(this);
}

IDevice::~IDevice()
{
    // m_board is a QPointer: once the controller state is destroyed it reads null and there is no
    // set left to leave.
    if (m_board)
        m_board->liveDevices.erase(this);
}

static_assert(BoardController::Timings().deviceErrorReload == IDevice::errorReloadDelay,
              "the controller's default is the device's delay");

void IDevice::set_state(State state)
{
    // Repeating a state does nothing, so a device already in ERROR arms no second reload until it
    // leaves ERROR and enters it again.
    if (state == m_state)
        return;
    m_state = state;
    emit stateChanged();
    if (state == State::ERROR) {
        // Every entry into ERROR arms its own retry; dropped with the device.
        const std::chrono::milliseconds delay = m_board ? m_board->timings.deviceErrorReload : errorReloadDelay;
        QTimer::singleShot(delay, Qt::CoarseTimer, this, [this]() { reload_async(); });
    }
}

bool IDevice::checkIndex(const char *operation, int index, std::size_t channels) const
{
    // A negative index fails the first test, so the size_t cast never wraps it into range.
    if (index >= 0 && std::size_t(index) < channels)
        return true;
    // The class name without its namespaces, as in "[LockerAux::activate_async]".
    const QByteArray name(metaObject()->className());
    // "VT::HardwareInterface::Devices::LockerAux" gives "LockerAux"; a name with no colon gives -1
    // + 1 = 0, the whole name.
    const QByteArray device = name.mid(name.lastIndexOf(':') + 1);
    qCritical() << QStringLiteral("[%1::%2] Invalid index")
                       .arg(QLatin1String(device), QLatin1String(operation))
                       .toUtf8()
                       .constData()
                << index;
    return false;
}

IDevice::TempError IDevice::temperatureError(int count)
{
    if (count == 0x7FFF)
        return TempError::TEMP_NO_SENSOR;
    if (count == 0x7FFD || count == 0x7FFE)
        return TempError::TEMP_READ_ERROR;
    // Any other count, negative ones included, is a temperature.
    return TempError::NO_ERROR;
}

void IDevice::setFirmwareVersion(const QString &version)
{
    m_firmwareVersion = version;
    emit firmwareVersionChanged();
}

void IDevice::announce()
{
    // The signal comes from the controller state's object, so listeners connect to that one object
    // rather than to each device.
    if (m_board)
        emit m_board->new_device(this);
}

QtFuture<void> IDevice::rejected(const char *what)
{
    QtPromise<void> promise;
    promise.make_exception<std::runtime_error>(what);
    return promise.get_future();
}

void IDevice::store_reed_value(int index, ReedValue &cached, const ReedValue &reading)
{
    store(this, index, cached, reading, &IDevice::reedError, &IDevice::reedChanged, &IDevice::reedUpdated);
}

void IDevice::store_temp_value(int index, TempValue &cached, const TempValue &reading)
{
    store(this, index, cached, reading, &IDevice::tempError, &IDevice::tempChanged, &IDevice::tempUpdated);
}

IDevice::Ref::Ref(IDevice *device)
    : m_weak(device->weak_from_this())
    , m_plain(device)
    , m_shared(!m_weak.expired())
{
}

std::shared_ptr<IDevice> IDevice::Ref::lock() const
{
    if (m_shared)
        return m_weak.lock();
    // A device outside shared ownership (built directly, as tests may):
    // hand out a non-owning pointer while the object exists.
    if (m_plain)
        return std::shared_ptr<IDevice>(std::shared_ptr<IDevice>(), m_plain.data());
    return {};
}

std::shared_ptr<IDevice> IDevice::Ref::lock(QtPromise<void> &promise) const
{
    std::shared_ptr<IDevice> device = lock();
    // The empty pointer is still returned, so the caller must test it and stop, since the promise
    // is already rejected.
    if (!device)
        promise.make_exception<std::runtime_error>("Device not longer exists");
    return device;
}

} // namespace Devices
} // namespace HardwareInterface
} // namespace VT
