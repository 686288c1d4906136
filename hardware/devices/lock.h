#pragma once

#include "hardware/devices/channelhandle.h"

#include <chrono>
#include <memory>

namespace VT {
namespace HardwareInterface {
namespace Interface {

// A door's handle on one lock channel of a device. The outcome of an opening
// comes back only as openedUpdated (the board carried it out) or openedError.
class Lock : public ChannelHandle
{
    Q_OBJECT

public:
    class Impl;

    Lock();
    explicit Lock(std::shared_ptr<Impl> impl);
    Lock(Lock &&other);
    Lock &operator=(Lock &&other);

signals:
    void openedUpdated();
    void openedError();

public slots:
    void set_lock_timeout(std::chrono::milliseconds lock_timeout);
    void activate_async();

private:
    void relay() override;
    Impl *impl() const;
};

// The shared state behind lock handles: the channel and the lock time. It
// passes on the device's opening signals of its own channel only.
class Lock::Impl : public ChannelState
{
    Q_OBJECT

public:
    // Every opening keeps the lock released this long unless changed.
    static constexpr std::chrono::milliseconds defaultLockTimeout{1000};

    Impl(std::shared_ptr<Devices::IDevice> device, int index);

    std::chrono::milliseconds lock_timeout() const { return m_lockTimeout; }

signals:
    void openedUpdated();
    void openedError();

public slots:
    void set_lock_timeout(std::chrono::milliseconds lock_timeout);
    void activate_async();

private:
    std::chrono::milliseconds m_lockTimeout = defaultLockTimeout;
};

} // namespace Interface
} // namespace HardwareInterface
} // namespace VT
