#pragma once

#include "hardware/devices/channelhandle.h"

#include <QDateTime>

#include <memory>

namespace VT {
namespace HardwareInterface {
namespace Interface {

// A door's handle on one door switch ("reed") of a device. The readings are
// the device's cached ones, refreshed by the controller's polls.
class Reed : public ReadingHandle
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

public slots:
    void get_reed_async(int priority = 100);

private:
    Impl *impl() const;
};

// The shared state behind reed handles: the device's reed reading of its
// own channel.
class Reed::Impl : public ReadingState
{
    Q_OBJECT

public:
    Impl(std::shared_ptr<Devices::IDevice> device, int index);

    bool value() const;
    QDateTime when() const;
    Reed::Error error() const;

public slots:
    void get_reed_async(int priority = 100);
};

} // namespace Interface
} // namespace HardwareInterface
} // namespace VT
