#include "hardware/devices/idevice.h"

#include "hardware/devices/boardcontrollerimpl.h"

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
    if (reading.error != 0) {
        cached.error = reading.error;
        emit (device->*failed)(index);
        return;
    }
    cached.error = 0;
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
    if (m_board)
        m_board->liveDevices.erase(this);
}

static_assert(BoardController::Timings().deviceErrorReload == IDevice::errorReloadDelay,
              "the controller's default is the device's delay");

void IDevice::set_state(State state)
{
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

void IDevice::setFirmwareVersion(const QString &version)
{
    m_firmwareVersion = version;
    emit firmwareVersionChanged();
}

void IDevice::announce()
{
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
    if (!device)
        promise.make_exception<std::runtime_error>("Device not longer exists");
    return device;
}

} // namespace Devices
} // namespace HardwareInterface
} // namespace VT
