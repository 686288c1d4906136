#include "hardware/devices/lock.h"

namespace VT {
namespace HardwareInterface {
namespace Interface {

Lock::Lock() = default;

Lock::Lock(std::shared_ptr<Impl> impl)
    : m_impl(std::move(impl))
{
    attach();
}

Lock::Lock(Lock &&other)
    : QObject(nullptr)
{
    other.detach();
    m_impl = std::move(other.m_impl);
    attach();
}

Lock &Lock::operator=(Lock &&other)
{
    if (this == &other)
        return *this;
    detach();
    other.detach();
    m_impl = std::move(other.m_impl);
    attach();
    return *this;
}

Lock::~Lock()
{
    detach();
}

void Lock::attach()
{
    if (!m_impl)
        return;
    connect(m_impl.get(), &Impl::openedUpdated, this, &Lock::openedUpdated);
    connect(m_impl.get(), &Impl::openedError, this, &Lock::openedError);
    m_impl->set_owner(this);
}

void Lock::detach()
{
    if (!m_impl)
        return;
    m_impl->set_owner(nullptr);
    m_impl->disconnect(this);
}

QString Lock::address() const
{
    return m_impl->address();
}

void Lock::set_lock_timeout(std::chrono::milliseconds lock_timeout)
{
    m_impl->set_lock_timeout(lock_timeout);
}

void Lock::activate_async()
{
    m_impl->activate_async();
}

Lock::Impl::Impl(std::shared_ptr<Devices::IDevice> device, int index)
    : m_device(std::move(device))
    , m_index(index)
{
    connect(m_device.get(), &Devices::IDevice::openedUpdated, this, [this](int i) {
        if (i == m_index)
            emit openedUpdated();
    });
    connect(m_device.get(), &Devices::IDevice::openedError, this, [this](int i) {
        if (i == m_index)
            emit openedError();
    });
}

QString Lock::Impl::address() const
{
    return m_device->address() + QStringLiteral("/%1").arg(m_index);
}

void Lock::Impl::set_lock_timeout(std::chrono::milliseconds lock_timeout)
{
    m_lockTimeout = lock_timeout;
}

void Lock::Impl::activate_async()
{
    // The outcome travels as the device's signals; the future is not needed.
    m_device->activate_async(m_index, m_lockTimeout);
}

} // namespace Interface
} // namespace HardwareInterface
} // namespace VT
