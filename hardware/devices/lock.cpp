/*
 * Gives a door a movable handle on one lock channel of a device, with the real work in a shared
 * Lock::Impl that holds the device, the channel index and the lock time. The handle passes
 * set_lock_timeout and activate_async straight to its Impl, and relay wires the Impl's opening
 * signals to the handle's own.
 */
#include "hardware/devices/lock.h"

namespace VT {
namespace HardwareInterface {
namespace Interface {

Lock::Lock() = default;

Lock::Lock(std::shared_ptr<Impl> impl)
    : ChannelHandle(std::move(impl))
{
    attach();
}

Lock::Lock(Lock &&other)
    : ChannelHandle(std::move(other))
{
    attach();
}

Lock &Lock::operator=(Lock &&other)
{
    ChannelHandle::operator=(std::move(other));
    return *this;
}

void Lock::relay()
{
    // Callers learn how an opening ended only through these two relayed signals, because
    // activate_async returns nothing.
    connect(impl(), &Impl::openedUpdated, this, &Lock::openedUpdated);
    connect(impl(), &Impl::openedError, this, &Lock::openedError);
}

Lock::Impl *Lock::impl() const
{
    // The cast relies on the state given to this handle being a Lock::Impl.
    return static_cast<Impl *>(state());
}

void Lock::set_lock_timeout(std::chrono::milliseconds lock_timeout)
{
    impl()->set_lock_timeout(lock_timeout);
}

void Lock::activate_async()
{
    impl()->activate_async();
}

Lock::Impl::Impl(std::shared_ptr<Devices::IDevice> device, int index)
    : ChannelState(std::move(device), index)
{
    forward(&Devices::IDevice::openedUpdated, &Impl::openedUpdated);
    forward(&Devices::IDevice::openedError, &Impl::openedError);
}

void Lock::Impl::set_lock_timeout(std::chrono::milliseconds lock_timeout)
{
    // Only openings started after this call use the new time.
    m_lockTimeout = lock_timeout;
}

void Lock::Impl::activate_async()
{
    // The outcome travels as the device's signals; the future is not needed.
    device()->activate_async(index(), m_lockTimeout);
}

} // namespace Interface
} // namespace HardwareInterface
} // namespace VT
