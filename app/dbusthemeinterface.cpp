#include "app/dbusthemeinterface.h"

#include "app/uithemespec.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDebug>
#include <QTimer>

const char *const DbusThemeInterface::kObjectPath = "/theme";

DbusThemeInterface::DbusThemeInterface(UIThemeSpec &theme, QObject *parent)
    : QObject(parent)
    , m_theme(theme)
{
    QTimer::singleShot(1000, this, &DbusThemeInterface::registerOnBus);
}

DbusThemeInterface::~DbusThemeInterface() = default;

void DbusThemeInterface::registerOnBus()
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        qCritical() << "Unable to connect to the D-Bus system bus. Continuing with DBus support. \n"
                       "To start it, run:\n\teval `dbus-launch --auto-syntax`\n";
        return;
    }
    if (!bus.registerObject(QString::fromLatin1(kObjectPath), this,
                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals))
        qCritical() << "Failed to expose object in the system bus. " << bus.lastError().message();
}

void DbusThemeInterface::load(const QString &path)
{
    m_theme.load(path);
}

void DbusThemeInterface::orange()
{
    m_theme.setTheme(UIThemeSpec::Orange);
}

void DbusThemeInterface::blue()
{
    m_theme.setTheme(UIThemeSpec::Blue);
}

void DbusThemeInterface::purple()
{
    m_theme.setTheme(UIThemeSpec::Purple);
}
