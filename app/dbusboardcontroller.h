#pragma once

#include <QMetaObject>
#include <QObject>
#include <QString>

#include <memory>
#include <vector>

class DbusLockerAux;

namespace VT {
namespace HardwareInterface {
class BoardController;
}
} // namespace VT

// The "/hmi" object of the system bus: a thin adaptor over the board
// controller for local administration, plus one DbusLockerAux per device,
// rebuilt whenever the controller reports that its devices changed. Who may
// call it is decided by the bus policy of the service.
class DbusBoardController : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "pt.norvale.Deskwarden.manager1")

public:
    static const char *const kObjectPath;
    static const char *const kDevicesPath;

    // Registers "/hmi" one second from now; the device objects appear at the
    // controller's first devicesChanged.
    explicit DbusBoardController(VT::HardwareInterface::BoardController &controller, QObject *parent = nullptr);
    ~DbusBoardController() override;

    // Replaces the device objects and the door-switch relays with one of each
    // per device the controller has now. A plain member function on purpose:
    // every public slot would become a D-Bus method.
    void devicesChanged();

    // The device objects of the last rebuild, in the controller's order.
    const std::vector<std::unique_ptr<DbusLockerAux>> &deviceObjects() const { return m_devices; }

    // Every public slot and signal is exported on D-Bus: keep helpers out of
    // these two sections.
public slots:
    qlonglong devicesCount();
    QString version();
    void showControlPanel();
    void buzzerTone(int tone);
    void sendDebug(const QString &message);
    void reloadDevices();
    void add_i2c_lockeraux(int address);
    void del_i2c_lockeraux(int address);
    void add_modbus_locker(int address_fl, int address_sl);
    void del_modbus_locker(int address_fl, int address_sl);

signals:
    void incomingCardNumber(qlonglong cardNumber);
    void deviceStatusChanged(const QString &address);

private:
    void releaseDeviceObjects();

    VT::HardwareInterface::BoardController &m_controller;
    std::vector<std::unique_ptr<DbusLockerAux>> m_devices;
    std::vector<QMetaObject::Connection> m_relays;
};
