#pragma once

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace VT {
namespace HardwareInterface {
namespace Devices {
class IDevice;
}
} // namespace HardwareInterface
} // namespace VT

// The D-Bus object of one lock board or auxiliary board, at
// "/hmi/device/<bus>/<address>" with every ":" and "-" of the path turned into
// "_". It holds its device weakly: a board that goes away leaves an object
// that answers with defaults until the next rebuild replaces it.
class DbusLockerAux : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "pt.norvale.Deskwarden.manager1")

public:
    // Registers itself on the system bus at once; a refused registration is
    // logged and the object goes on without its path.
    DbusLockerAux(const QString &basePath, const std::shared_ptr<VT::HardwareInterface::Devices::IDevice> &device);
    ~DbusLockerAux() override;

    const QString &dbus_path() const { return m_path; }

    // The object path of a device below the base path.
    static QString pathFor(const QString &basePath, const QString &bus, const QString &address);

    // Every public slot and signal is exported on D-Bus: keep helpers out of
    // these two sections.
public slots:
    void reload_async();
    void activate(int index);
    bool opened(int index);
    bool closed(int index);
    QString address();
    QString version();
    QString get_temp_value(int index);

signals:
    void statusChanged();

private:
    // Starts a fresh read of the door switch and answers from the cache;
    // nothing once the device is gone.
    std::optional<bool> readReed(int index);

    std::weak_ptr<VT::HardwareInterface::Devices::IDevice> m_device;
    QString m_path;
    QString m_address;
};
