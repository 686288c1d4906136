#pragma once

#include "base/qtfuture.h"

#include <QDateTime>
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

Q_DECLARE_METATYPE(std::chrono::milliseconds)

namespace VT {
namespace HardwareInterface {

class BoardControllerImpl;

namespace Devices {

// A board behind the interface board: a Modbus lock board or an I2C
// auxiliary board. Everything above the devices (the controller's polls, the
// channel handles, the device views and D-Bus objects) talks to a board
// through this interface only.
//
// Devices are shared objects made by their class's create(); holders of a
// plain pointer take their shared or weak references from weak_from_this().
// Every device that exists is in the board controller's live-device set.
class IDevice : public QObject, public std::enable_shared_from_this<IDevice>
{
    Q_OBJECT
    Q_PROPERTY(QString bus READ bus CONSTANT)
    Q_PROPERTY(QString address READ address CONSTANT)
    Q_PROPERTY(VT::HardwareInterface::Devices::IDevice::State state READ state)
    Q_PROPERTY(QString firmwareVersion READ firmwareVersion NOTIFY firmwareVersionChanged)

public:
    enum class State : int {
        DETECTING = 0,
        OPERATIONAL = 1,
        ERROR = 2,
    };
    Q_ENUM(State)

    enum class ReedError : int {
        NO_ERROR = 0,
        REED_COMMAND_FAILED = 1,
    };
    Q_ENUM(ReedError)

    enum class TempError : int {
        NO_ERROR = 0,
        TEMP_COMMAND_FAILED = 1,
        TEMP_NO_SENSOR = 2,
        TEMP_READ_ERROR = 3,
    };
    Q_ENUM(TempError)

    // The cached reading of one reed channel.
    struct ReedValue
    {
        bool value = false; // true = open
        QDateTime when;     // UTC, when the value last changed
        int error = 0;      // ReedError
    };

    // The cached reading of one temperature channel.
    struct TempValue
    {
        double value = 0.0; // degrees Celsius
        QDateTime when;     // UTC, when the value last changed
        int error = 0;      // TempError
    };

    // A device enters ERROR at most once per failure streak; this is when
    // it tries once more on its own.
    static constexpr std::chrono::milliseconds errorReloadDelay{10000};

    // The boards' temperature sensors give a 16-bit two's complement count of
    // this many degrees, or one of three codes: 0x7FFF no sensor, 0x7FFD and
    // 0x7FFE a read error.
    static constexpr double degreesPerCount = 0.0625;
    // The error a count stands for; NO_ERROR for a temperature.
    static TempError temperatureError(int count);

    ~IDevice() override = 0;

    const QString &bus() const { return m_bus; }
    const QString &address() const { return m_address; }
    State state() const { return m_state; }
    const QString &firmwareVersion() const { return m_firmwareVersion; }

    // Changes the state; entering ERROR arms one reload 10 s later.
    void set_state(State state);

signals:
    void stateChanged();
    void firmwareVersionChanged();
    void openedUpdated(int index);
    void openedError(int index);
    void reedChanged(int index);
    void reedUpdated(int index);
    void reedError(int index);
    void tempChanged(int index);
    void tempUpdated(int index);
    void tempError(int index);

public slots:
    // Resets the cached temperatures (the reeds keep theirs) and identifies
    // the board again; ends in OPERATIONAL or ERROR.
    virtual void reload_async() = 0;
    virtual unsigned get_n_locks() = 0;
    virtual unsigned get_n_reeds() = 0;
    virtual unsigned get_n_temps() = 0;
    // Resolved with a value when the board carried the opening out (and
    // openedUpdated), rejected otherwise (and openedError).
    virtual QtFuture<void> activate_async(int index,
                                          std::chrono::milliseconds lock_timeout = std::chrono::milliseconds(100)) = 0;
    // Reads into the cache; the future is resolved in every outcome.
    virtual QtFuture<void> get_reed_async(int index, int priority = 100) = 0;
    virtual bool get_reed_value(int index) = 0;
    virtual QDateTime get_reed_when(int index) = 0;
    virtual VT::HardwareInterface::Devices::IDevice::ReedError get_reed_error(int index) = 0;
    virtual QtFuture<void> get_temp_async(int index, int priority = 100) = 0;
    virtual double get_temp_value(int index) = 0;
    virtual QDateTime get_temp_when(int index) = 0;
    virtual VT::HardwareInterface::Devices::IDevice::TempError get_temp_error(int index) = 0;

protected:
    // Joins the live-device set. Only the device classes construct.
    IDevice(QString bus, QString address);

    // For the device classes: write the firmware version text and announce it.
    void setFirmwareVersion(const QString &version);

    // Tells the board controller about a device that has just been built.
    void announce();

    // A future already rejected with a std::runtime_error of that text.
    static QtFuture<void> rejected(const char *what);

    // True for a channel below `channels`; otherwise false, with the line
    // "[<device class>::<operation>] Invalid index <index>".
    bool checkIndex(const char *operation, int index, std::size_t channels) const;

    // Without a link to the board every request ends as unanswered, from the
    // event loop like a real time-out.
    template <typename Reply>
    static void answerNothing(std::function<void(std::unique_ptr<Reply>)> continuation)
    {
        if (continuation)
            QTimer::singleShot(0, [continuation = std::move(continuation)]() { continuation(nullptr); });
    }

    // The rule behind every reed and temperature signal of a channel: a
    // reading with an error stores only the error (reedError); a good one
    // clears the error, stores a changed value with its time (reedChanged)
    // and is announced in any case (reedUpdated). The temperature signals
    // likewise.
    void store_reed_value(int index, ReedValue &cached, const ReedValue &reading);
    void store_temp_value(int index, TempValue &cached, const TempValue &reading);

    // The weak hold a continuation keeps on its device: lock() gives the
    // device while it exists and an empty pointer once it is gone. A device
    // under shared ownership is kept alive while a continuation uses it.
    class Ref
    {
    public:
        explicit Ref(IDevice *device);
        std::shared_ptr<IDevice> lock() const;
        // The same for a continuation that owes a future: once the device
        // is gone, the promise is rejected with "Device not longer exists".
        std::shared_ptr<IDevice> lock(QtPromise<void> &promise) const;

    private:
        std::weak_ptr<IDevice> m_weak;
        QPointer<IDevice> m_plain;
        bool m_shared;
    };

private:
    const QString m_bus;
    const QString m_address;
    State m_state = State::DETECTING;
    QString m_firmwareVersion;
    // The controller state this device registered with; it may go first.
    QPointer<BoardControllerImpl> m_board;
};

} // namespace Devices
} // namespace HardwareInterface
} // namespace VT
