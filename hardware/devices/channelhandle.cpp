/*
 * Keeps one device channel's state shared between move-only handles: a ChannelState holds the
 * device and channel index, and a handle holds the state and re-emits its signals. A handle
 * attaches by connecting the state's signals to its own through relay() and registering as owner.
 * It detaches by cutting every connection from the state to itself, so after a move the moved-from
 * handle relays nothing.
 */
#include "hardware/devices/channelhandle.h"

namespace VT {
namespace HardwareInterface {
namespace Interface {

ChannelState::ChannelState(std::shared_ptr<Devices::IDevice> device, int index)
    : m_device(std::move(device))
    , m_index(index)
{
}

QString ChannelState::address() const
{
    // With device address "locker:1-2" and index 0 this gives "locker:1-2/0".
    return m_device->address() + QStringLiteral("/%1").arg(m_index);
}

ChannelHandle::ChannelHandle(std::shared_ptr<ChannelState> state)
    : m_state(std::move(state))
{
}

ChannelHandle::ChannelHandle(ChannelHandle &&other)
    : QObject(nullptr)
{
    // Cutting the source's connections first stops the moved-from handle from still re-emitting
    // the state's signals.
    other.detach();
    m_state = std::move(other.m_state);
}

ChannelHandle &ChannelHandle::operator=(ChannelHandle &&other)
{
    if (this == &other)
        return *this;
    // This handle's old state is disconnected before it is released, so its signals stop reaching
    // this handle.
    detach();
    other.detach();
    m_state = std::move(other.m_state);
    attach();
    return *this;
}

ChannelHandle::~ChannelHandle()
{
    detach();
}

void ChannelHandle::attach()
{
    if (!m_state)
        return;
    relay();
    m_state->set_owner(this);
}

void ChannelHandle::detach()
{
    if (!m_state)
        return;
    m_state->set_owner(nullptr);
    // Removes every connection from the state to this handle, including the ones relay() made.
    m_state->disconnect(this);
}

QString ChannelHandle::address() const
{
    return m_state->address();
}

ReadingState::ReadingState(std::shared_ptr<Devices::IDevice> device, int index, DeviceSignal changed,
                           DeviceSignal updated, DeviceSignal failed)
    : ChannelState(std::move(device), index)
{
    forward(changed, &ReadingState::valueChanged);
    forward(updated, &ReadingState::valueUpdated);
    forward(failed, &ReadingState::errorChanged);
}

ReadingHandle::ReadingHandle(std::shared_ptr<ReadingState> state)
    : ChannelHandle(std::move(state))
{
    attach();
}

ReadingHandle::ReadingHandle(ReadingHandle &&other)
    : ChannelHandle(std::move(other))
{
    // The base move left the state unattached; attaching here connects it to this handle's own
    // signals.
    attach();
}

ReadingHandle &ReadingHandle::operator=(ReadingHandle &&other)
{
    ChannelHandle::operator=(std::move(other));
    return *this;
}

void ReadingHandle::relay()
{
    // The cast holds because every ReadingHandle constructor takes its state from a ReadingState
    // or from another ReadingHandle.
    auto *reading = static_cast<ReadingState *>(state());
    connect(reading, &ReadingState::valueChanged, this, &ReadingHandle::valueChanged);
    connect(reading, &ReadingState::valueUpdated, this, &ReadingHandle::valueUpdated);
    connect(reading, &ReadingState::errorChanged, this, &ReadingHandle::errorChanged);
}

} // namespace Interface
} // namespace HardwareInterface
} // namespace VT
