/*
 * Exports objects on the system bus, either at once or after a delay. A missing bus is reported
 * only once per application: a flag is kept as a dynamic property of the application object.
 * registerOnSystemBus asks systemBusConnected first, so an absent bus costs at most one log line
 * however many objects try.
 */
#include "app/dbusregistration.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QDebug>
#include <QObject>
#include <QTimer>
#include <QVariant>

namespace {

// Kept on the application object, so that it ends with the application.
const char kNoBusReported[] = "bk_noSystemBusReported";

} // namespace

void registerOnSystemBus(QObject *object, const QString &path)
{
    if (!systemBusConnected())
        return;
    QDBusConnection bus = QDBusConnection::systemBus();
    // A refused registration is logged with the bus's last error, and the object stays unexported.
    if (!bus.registerObject(path, object, QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals))
        qCritical() << "Failed to expose object in the system bus. " << bus.lastError().message();
}

bool systemBusConnected()
{
    if (QDBusConnection::systemBus().isConnected())
        return true;
    QCoreApplication *application = QCoreApplication::instance();
    // Without an application object there is nowhere to keep the flag, so every call logs again.
    if (application && application->property(kNoBusReported).toBool())
        return false;
    // One message is one line: the log escapes line breaks inside a message.
    qCritical() << "Unable to connect to the D-Bus system bus. Continuing with DBus support. "
                   "To start it, run: eval `dbus-launch --auto-syntax`";
    if (application)
        application->setProperty(kNoBusReported, true);
    return false;
}

void registerOnSystemBusLater(QObject *object, const QString &path, int delayMs)
{
    QTimer::singleShot(delayMs, object, [object, path] { registerOnSystemBus(object, path); });
}
