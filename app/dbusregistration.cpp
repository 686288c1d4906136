#include "app/dbusregistration.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDebug>
#include <QObject>
#include <QTimer>

namespace {

void registerOnSystemBus(QObject *object, const QString &path)
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        qCritical() << "Unable to connect to the D-Bus system bus. Continuing with DBus support. \n"
                       "To start it, run:\n\teval `dbus-launch --auto-syntax`\n";
        return;
    }
    if (!bus.registerObject(path, object, QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals))
        qCritical() << "Failed to expose object in the system bus. " << bus.lastError().message();
}

} // namespace

void registerOnSystemBusLater(QObject *object, const QString &path, int delayMs)
{
    QTimer::singleShot(delayMs, object, [object, path] { registerOnSystemBus(object, path); });
}
