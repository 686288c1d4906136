#pragma once

#include "hardware/devices/channelhandle.h"

#include <QDateTime>

#include <memory>

namespace VT {
namespace HardwareInterface {
namespace Interface {

// A door's handle on one door switch ("reed") of a device. The readings are
// the device's cached ones, refreshed by the controller's polls.
class Reed : public ChannelHandle
{
    Q_OBJECT
    Q_PROPERTY(bool value READ value NOTIFY valueChanged)
    Q_PROPERTY(QDateTime when READ when NOTIFY valueChanged)
    Q_PROPERTY(VT::HardwareInterface::Interface::Reed::Error error READ error NOTIFY errorChanged)

public:
    // Same values as the device's reed errors.
    enum class Error : int {
        NO_ERROR = 0,
        REED_COMMAND_FAILED = 1,
    };
    Q_ENUM(Error)

    class Impl;

    Reed();
    explicit Reed(std::shared_ptr<Impl> impl);
    Reed(Reed &&other);
    Reed &operator=(Reed &&other);

    // True = open.
    bool value() const;
    QDateTime when() const;
    Error error() const;

signals:
    // The cached value changed.
    void valueChanged();
    // A read succeeded, changed or not.
    void valueUpdated();
    // A read failed (every time, also with the same error as before).
    void errorChanged();

public slots:
    void get_reed_async(int priority = 100);

private:
    void relay() override;
    Impl *impl() const;
};

// The shared state behind reed handles. It passes on the device's reed
// signals of its own channel only.
class Reed::Impl : public ChannelState
{
    Q_OBJECT

public:
    Impl(std::shared_ptr<Devices::IDevice> device, int index);

    bool value() const;
    QDateTime when() const;
    Reed::Error error() const;

signals:
    void valueChanged();
    void valueUpdated();
    void errorChanged();

public slots:
    void get_reed_async(int priority = 100);
};

} // namespace Interface
} // namespace HardwareInterface
} // namespace VT
