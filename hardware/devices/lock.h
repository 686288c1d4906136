#pragma once

#include "hardware/devices/idevice.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <memory>

namespace VT {
namespace HardwareInterface {
namespace Interface {

// A door's handle on one lock channel of a device. Move-only; it keeps the
// device alive for as long as it exists. The outcome of an opening comes
// back only as openedUpdated (the board carried it out) or openedError.
class Lock : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString address READ address CONSTANT)

public:
    class Impl;

    Lock();
    explicit Lock(std::shared_ptr<Impl> impl);
    Lock(Lock &&other);
    Lock &operator=(Lock &&other);
    Lock(const Lock &) = delete;
    Lock &operator=(const Lock &) = delete;
    ~Lock() override;

    // False for an empty (default-built or moved-from) handle, which must
    // not be asked anything else.
    explicit operator bool() const { return bool(m_impl); }

    // "<device address>/<channel>", such as locker:1-2/0 or lockeraux:5/0.
    QString address() const;

signals:
    void openedUpdated();
    void openedError();

public slots:
    void set_lock_timeout(std::chrono::milliseconds lock_timeout);
    void activate_async();

private:
    void attach();
    void detach();

    std::shared_ptr<Impl> m_impl;
};

// The shared state behind lock handles: the device, the channel and the lock
// time. It passes on the device's opening signals of its own channel only.
class Lock::Impl : public QObject
{
    Q_OBJECT

public:
    // Every opening keeps the lock released this long unless changed.
    static constexpr std::chrono::milliseconds defaultLockTimeout{1000};

    Impl(std::shared_ptr<Devices::IDevice> device, int index);

    void set_owner(Lock *owner) { m_owner = owner; }
    QString address() const;
    const std::shared_ptr<Devices::IDevice> &device() const { return m_device; }
    int index() const { return m_index; }
    std::chrono::milliseconds lock_timeout() const { return m_lockTimeout; }

signals:
    void openedUpdated();
    void openedError();

public slots:
    void set_lock_timeout(std::chrono::milliseconds lock_timeout);
    void activate_async();

private:
    Lock *m_owner = nullptr;
    std::shared_ptr<Devices::IDevice> m_device;
    std::chrono::milliseconds m_lockTimeout = defaultLockTimeout;
    int m_index;
};

} // namespace Interface
} // namespace HardwareInterface
} // namespace VT
