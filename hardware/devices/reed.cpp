#include "hardware/devices/reed.h"

namespace VT {
namespace HardwareInterface {
namespace Interface {

Reed::Reed() = default;

Reed::Reed(std::shared_ptr<Impl> impl)
    : m_impl(std::move(impl))
{
    attach();
}

Reed::Reed(Reed &&other)
    : QObject(nullptr)
{
    other.detach();
    m_impl = std::move(other.m_impl);
    attach();
}

Reed &Reed::operator=(Reed &&other)
{
    if (this == &other)
        return *this;
    detach();
    other.detach();
    m_impl = std::move(other.m_impl);
    attach();
    return *this;
}

Reed::~Reed()
{
    detach();
}

void Reed::attach()
{
    if (!m_impl)
        return;
    connect(m_impl.get(), &Impl::valueChanged, this, &Reed::valueChanged);
    connect(m_impl.get(), &Impl::valueUpdated, this, &Reed::valueUpdated);
    connect(m_impl.get(), &Impl::errorChanged, this, &Reed::errorChanged);
    m_impl->set_owner(this);
}

void Reed::detach()
{
    if (!m_impl)
        return;
    m_impl->set_owner(nullptr);
    m_impl->disconnect(this);
}

QString Reed::address() const
{
    return m_impl->address();
}

bool Reed::value() const
{
    return m_impl->value();
}

QDateTime Reed::when() const
{
    return m_impl->when();
}

Reed::Error Reed::error() const
{
    return m_impl->error();
}

void Reed::get_reed_async(int priority)
{
    m_impl->get_reed_async(priority);
}

Reed::Impl::Impl(std::shared_ptr<Devices::IDevice> device, int index)
    : m_device(std::move(device))
    , m_index(index)
{
    connect(m_device.get(), &Devices::IDevice::reedChanged, this, [this](int i) {
        if (i == m_index)
            emit valueChanged();
    });
    connect(m_device.get(), &Devices::IDevice::reedUpdated, this, [this](int i) {
        if (i == m_index)
            emit valueUpdated();
    });
    connect(m_device.get(), &Devices::IDevice::reedError, this, [this](int i) {
        if (i == m_index)
            emit errorChanged();
    });
}

QString Reed::Impl::address() const
{
    return m_device->address() + QStringLiteral("/%1").arg(m_index);
}

bool Reed::Impl::value() const
{
    return m_device->get_reed_value(m_index);
}

QDateTime Reed::Impl::when() const
{
    return m_device->get_reed_when(m_index);
}

Reed::Error Reed::Impl::error() const
{
    return Reed::Error(int(m_device->get_reed_error(m_index)));
}

void Reed::Impl::get_reed_async(int priority)
{
    m_device->get_reed_async(m_index, priority);
}

} // namespace Interface
} // namespace HardwareInterface
} // namespace VT
