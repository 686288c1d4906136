#include "hardware/devices/reed.h"

namespace VT {
namespace HardwareInterface {
namespace Interface {

Reed::Reed() = default;

Reed::Reed(std::shared_ptr<Impl> impl)
    : ChannelHandle(std::move(impl))
{
    attach();
}

Reed::Reed(Reed &&other)
    : ChannelHandle(std::move(other))
{
    attach();
}

Reed &Reed::operator=(Reed &&other)
{
    ChannelHandle::operator=(std::move(other));
    return *this;
}

void Reed::relay()
{
    connect(impl(), &Impl::valueChanged, this, &Reed::valueChanged);
    connect(impl(), &Impl::valueUpdated, this, &Reed::valueUpdated);
    connect(impl(), &Impl::errorChanged, this, &Reed::errorChanged);
}

Reed::Impl *Reed::impl() const
{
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
    : ChannelState(std::move(device), index)
{
    forward(&Devices::IDevice::reedChanged, &Impl::valueChanged);
    forward(&Devices::IDevice::reedUpdated, &Impl::valueUpdated);
    forward(&Devices::IDevice::reedError, &Impl::errorChanged);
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
    return Reed::Error(int(device()->get_reed_error(index())));
}

void Reed::Impl::get_reed_async(int priority)
{
    device()->get_reed_async(index(), priority);
}

} // namespace Interface
} // namespace HardwareInterface
} // namespace VT
