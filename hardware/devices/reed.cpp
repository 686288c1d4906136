/*
 * Forwards a reed handle's getters and read request to its device, always with the handle's own
 * channel index. The Impl state holds the device, the index and the device's three reed signals.
 */
#include "hardware/devices/reed.h"

namespace VT {
namespace HardwareInterface {
namespace Interface {

Reed::Reed() = default;

Reed::Reed(std::shared_ptr<Impl> impl)
    : ReadingHandle(std::move(impl))
{
}

Reed::Reed(Reed &&other) = default;
Reed &Reed::operator=(Reed &&other) = default;

Reed::Impl *Reed::impl() const
{
    // The state is stored as its base, so this cast relies on it having been created as a
    // Reed::Impl.
    return static_cast<Impl *>(state());
}

bool Reed::value() const
{
    return impl()->value();
}

QDateTime Reed::when() const
{
    return impl()->when();
}

Reed::Error Reed::error() const
{
    return impl()->error();
}

void Reed::get_reed_async(int priority)
{
    impl()->get_reed_async(priority);
}

Reed::Impl::Impl(std::shared_ptr<Devices::IDevice> device, int index)
    : ReadingState(std::move(device), index, &Devices::IDevice::reedChanged, &Devices::IDevice::reedUpdated,
                   &Devices::IDevice::reedError)
{
}

bool Reed::Impl::value() const
{
    return device()->get_reed_value(index());
}

QDateTime Reed::Impl::when() const
{
    return device()->get_reed_when(index());
}

Reed::Error Reed::Impl::error() const
{
    // The error is converted through int, so a device error keeps its number; for example, 1 stays
    // REED_COMMAND_FAILED.
    return Reed::Error(int(device()->get_reed_error(index())));
}

void Reed::Impl::get_reed_async(int priority)
{
    device()->get_reed_async(index(), priority);
}

} // namespace Interface
} // namespace HardwareInterface
} // namespace VT
