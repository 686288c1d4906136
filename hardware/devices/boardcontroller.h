#pragma once

#include "hardware/devices/lock.h"
#include "hardware/devices/reed.h"
#include "hardware/devices/temperaturesensor.h"
#include "hardware/hmi/itransport.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

namespace VT {
namespace HardwareInterface {

namespace HMI {
class Response;
}
namespace Devices {
class IDevice;
}

// The entry object of the hardware layer. It owns the link to the interface
// board, discovers the auxiliary boards, keeps the devices it found or was
// told about, hands out lock, reed and temperature handles for hardware
// address texts, polls every reed and temperature of every live device,
// recovers from a firmware reset of the interface board, turns a long press
// of the board's button into installationMenu and forwards RFID cards.
//
// Its state lives in g_board (boardcontrollerimpl.h), where the devices find
// the live-device set without a reference to the controller.
class BoardController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(unsigned doorsOpen READ getDoorsOpen NOTIFY doorsOpenChanged)
    Q_PROPERTY(bool operational READ getOperational NOTIFY operationalChanged)
    Q_PROPERTY(QString version READ version NOTIFY versionChanged)
    Q_PROPERTY(unsigned devicesCount READ getDevicesCount NOTIFY devicesChanged)

public:
    // After a discovery, polls begin this much later.
    static constexpr std::chrono::milliseconds pollStartDelay{2000};
    // After a firmware reset the board is given this long before recovery.
    static constexpr std::chrono::milliseconds firmwareResetRecoveryDelay{10000};
    static constexpr std::chrono::milliseconds reedPollPeriod{100};
    static constexpr std::chrono::milliseconds temperaturePollPeriod{10000};

    // The delays of the controller and its devices. The program keeps the
    // defaults; tests that show a behaviour rather than a delay shorten them.
    struct Timings
    {
        std::chrono::milliseconds pollStart = pollStartDelay;
        std::chrono::milliseconds firmwareResetRecovery = firmwareResetRecoveryDelay;
        std::chrono::milliseconds reedPoll = reedPollPeriod;
        std::chrono::milliseconds temperaturePoll = temperaturePollPeriod;
        // A device in ERROR reloads itself this much later.
        std::chrono::milliseconds deviceErrorReload{10000};
    };

    // The transport may be empty: such a controller has no link and sends
    // nothing.
    explicit BoardController(std::unique_ptr<HMI::ITransport> transport, QObject *parent = nullptr);
    ~BoardController() override;

    // Live devices whose reed channel 0 reads open.
    virtual unsigned getDoorsOpen() const;
    // Resets the interface board.
    virtual void reset();
    // Queues the frame text unchanged at the highest priority; the reply is
    // not read.
    virtual void sendDebugCommand(QString frame);

    const QString &version() const;

    // Applies from the next timer armed; the poll periods at once.
    void setTimings(const Timings &timings);
    const Timings &timings() const;
    bool getOperational() const;
    unsigned getDevicesCount() const;
    // A copy of the live-device set; the pointers are valid only while the
    // devices live (keep one through its weak_from_this()).
    std::vector<Devices::IDevice *> devices();

    Q_INVOKABLE void buzzer();

    // Keep (or stop keeping) a board alive regardless of discovery and
    // handles. No signal of their own.
    void add_i2c_lockeraux(uint8_t address);
    void del_i2c_lockeraux(uint8_t address);
    void add_modbus_locker(uint8_t address_fl, uint8_t address_sl);
    void del_modbus_locker(uint8_t address_fl, uint8_t address_sl);

    // Handles for a hardware address text ("/i2c/lockeraux:5/0",
    // "/modbus/locker:1-2/3"). A malformed text, or a channel that is not a
    // whole number, throws std::runtime_error "Invalid HW URI '<text>'..."
    // and makes no device.
    std::unique_ptr<Interface::Lock> get_lock_with_address(const QString &address);
    std::unique_ptr<Interface::Reed> get_reed_with_address(const QString &address);
    std::unique_ptr<Interface::TemperatureSensor> get_temp_with_address(const QString &address);

signals:
    void started();
    void operationalChanged();
    void doorsOpenChanged();
    void firmwareReset();
    void error();
    void devicesChanged();
    void versionChanged();
    void incomingRFIDCard(qlonglong cardNumber);
    void temperatureChanged(QString address, float value, QDateTime when);
    void installationMenu();

public slots:
    // One discovery pass: board version, number and addresses of the
    // auxiliary boards, then a reload of every live device; started when it
    // completes, error when the board does not answer.
    virtual void reloadDevices();

protected slots:
    void onFirmwareReset();

private:
    friend class BoardControllerImpl;

    struct Channel
    {
        std::shared_ptr<Devices::IDevice> device;
        int index = 0;
    };
    // The device and channel index a handle of that address uses.
    Channel resolve(const QString &address);

    void pollReeds();
    void pollTemperatures();
    void onLockerAuxCount(std::unique_ptr<HMI::Response> reply);
    void onLockerAuxList(std::unique_ptr<HMI::Response> reply);
    void startPolls();
    void setOperational(bool operational);
};

} // namespace HardwareInterface
} // namespace VT
