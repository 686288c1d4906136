#pragma once

#include "hardware/devices/idevice.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <memory>

namespace VT {
namespace HardwareInterface {
namespace Interface {

class ChannelHandle;

// What the shared states of the lock, reed and temperature handles have in
// common: the device, kept alive for as long as the state exists, and the
// channel index.
class ChannelState : public QObject
{
    Q_OBJECT

public:
    // The handle that holds the state now; nothing reads it.
    void set_owner(ChannelHandle *owner) { m_owner = owner; }
    // "<device address>/<channel>", such as locker:1-2/0 or lockeraux:5/0.
    QString address() const;
    const std::shared_ptr<Devices::IDevice> &device() const { return m_device; }
    int index() const { return m_index; }

protected:
    ChannelState(std::shared_ptr<Devices::IDevice> device, int index);

    // Re-emits a device signal as the state's own argument-less signal, for
    // this channel only.
    template <typename State>
    void forward(void (Devices::IDevice::*deviceSignal)(int), void (State::*ownSignal)())
    {
        auto *self = static_cast<State *>(this);
        connect(m_device.get(), deviceSignal, self, [self, ownSignal](int index) {
            if (index == self->index())
                emit (self->*ownSignal)();
        });
    }

private:
    ChannelHandle *m_owner = nullptr;
    std::shared_ptr<Devices::IDevice> m_device;
    int m_index;
};

// What the lock, reed and temperature handles have in common. A handle is
// move-only and holds its state (and with it the device) for as long as it
// exists; it passes the state's signals on as its own.
class ChannelHandle : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString address READ address CONSTANT)

public:
    ChannelHandle(const ChannelHandle &) = delete;
    ChannelHandle &operator=(const ChannelHandle &) = delete;
    ~ChannelHandle() override;

    // False for an empty (default-built or moved-from) handle, which must
    // not be asked anything else.
    explicit operator bool() const { return bool(m_state); }

    // "<device address>/<channel>", such as locker:1-2/0 or lockeraux:5/0.
    QString address() const;

protected:
    ChannelHandle() = default;
    explicit ChannelHandle(std::shared_ptr<ChannelState> state);
    // Takes the other handle's state and leaves it empty. The derived
    // constructors call attach() themselves: while the base is being built,
    // their signals are out of its reach.
    ChannelHandle(ChannelHandle &&other);
    // Releases this handle's state, takes the other's and attaches it.
    ChannelHandle &operator=(ChannelHandle &&other);

    ChannelState *state() const { return m_state.get(); }
    // Wires the state's signals to the handle's and tells the state its owner.
    void attach();

private:
    // Connects each signal of the state to the handle's signal of that name.
    virtual void relay() = 0;
    void detach();

    std::shared_ptr<ChannelState> m_state;
};

// What the reed and temperature states have in common: one channel's
// reading as the device caches it, announced by three of the device's
// signals, which the state passes on for its own channel only.
class ReadingState : public ChannelState
{
    Q_OBJECT

public:
    using DeviceSignal = void (Devices::IDevice::*)(int);

signals:
    // The cached value changed.
    void valueChanged();
    // A read succeeded, changed or not.
    void valueUpdated();
    // A read failed, or the sensor reported a problem (every time, also with
    // the same error as before).
    void errorChanged();

protected:
    ReadingState(std::shared_ptr<Devices::IDevice> device, int index, DeviceSignal changed, DeviceSignal updated,
                 DeviceSignal failed);
};

// What the reed and temperature handles have in common: the three signals
// of a reading, passed on from the state.
class ReadingHandle : public ChannelHandle
{
    Q_OBJECT

signals:
    // The cached value changed.
    void valueChanged();
    // A read succeeded, changed or not.
    void valueUpdated();
    // A read failed, or the sensor reported a problem (every time, also with
    // the same error as before).
    void errorChanged();

protected:
    ReadingHandle() = default;
    // Both attach the state: the relay is this class's own.
    explicit ReadingHandle(std::shared_ptr<ReadingState> state);
    ReadingHandle(ReadingHandle &&other);
    ReadingHandle &operator=(ReadingHandle &&other);

private:
    void relay() final;
};

} // namespace Interface
} // namespace HardwareInterface
} // namespace VT
