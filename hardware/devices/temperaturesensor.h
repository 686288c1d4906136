#pragma once

#include "hardware/devices/idevice.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <memory>

namespace VT {
namespace HardwareInterface {
namespace Interface {

// A door's handle on one temperature channel of a device. Move-only; it
// keeps the device alive for as long as it exists. The readings are the
// device's cached ones, refreshed by the controller's polls.
class TemperatureSensor : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString address READ address CONSTANT)
    Q_PROPERTY(double value READ value NOTIFY valueChanged)
    Q_PROPERTY(QDateTime when READ when NOTIFY valueChanged)
    Q_PROPERTY(VT::HardwareInterface::Interface::TemperatureSensor::Error error READ error NOTIFY errorChanged)

public:
    // Same values as the device's temperature errors.
    enum class Error : int {
        NO_ERROR = 0,
        TEMP_COMMAND_FAILED = 1,
        TEMP_NO_SENSOR = 2,
        TEMP_READ_ERROR = 3,
    };
    Q_ENUM(Error)

    class Impl;

    TemperatureSensor();
    explicit TemperatureSensor(std::shared_ptr<Impl> impl);
    TemperatureSensor(TemperatureSensor &&other);
    TemperatureSensor &operator=(TemperatureSensor &&other);
    TemperatureSensor(const TemperatureSensor &) = delete;
    TemperatureSensor &operator=(const TemperatureSensor &) = delete;
    ~TemperatureSensor() override;

    // False for an empty (default-built or moved-from) handle, which must
    // not be asked anything else.
    explicit operator bool() const { return bool(m_impl); }

    // "<device address>/<channel>", such as locker:1-2/0 or lockeraux:5/0.
    QString address() const;
    // Degrees Celsius.
    double value() const;
    QDateTime when() const;
    Error error() const;

signals:
    // The cached value changed.
    void valueChanged();
    // A read succeeded, changed or not.
    void valueUpdated();
    // A read failed or reported a sensor problem (every time).
    void errorChanged();

public slots:
    void get_temp_async(int priority = 100);

private:
    void attach();
    void detach();

    std::shared_ptr<Impl> m_impl;
};

// The shared state behind temperature handles: the device and the channel.
// It passes on the device's temperature signals of its own channel only.
class TemperatureSensor::Impl : public QObject
{
    Q_OBJECT

public:
    Impl(std::shared_ptr<Devices::IDevice> device, int index);

    void set_owner(TemperatureSensor *owner) { m_owner = owner; }
    QString address() const;
    double value() const;
    QDateTime when() const;
    TemperatureSensor::Error error() const;
    const std::shared_ptr<Devices::IDevice> &device() const { return m_device; }
    int index() const { return m_index; }

signals:
    void valueChanged();
    void valueUpdated();
    void errorChanged();

public slots:
    void get_temp_async(int priority = 100);

private:
    TemperatureSensor *m_owner = nullptr;
    std::shared_ptr<Devices::IDevice> m_device;
    int m_index;
};

} // namespace Interface
} // namespace HardwareInterface
} // namespace VT
