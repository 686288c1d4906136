/*
 * Forwards each D-Bus call straight to the shared theme. The three colour slots each select one
 * fixed theme, and load passes the given path on unchanged.
 */
#include "app/dbusthemeinterface.h"

#include "app/dbusregistration.h"
#include "app/uithemespec.h"

const char *const DbusThemeInterface::kObjectPath = "/theme";

DbusThemeInterface::DbusThemeInterface(UIThemeSpec &theme, QObject *parent)
    : QObject(parent)
    , m_theme(theme)
{
    registerOnSystemBusLater(this, QString::fromLatin1(kObjectPath), 1000);
}

DbusThemeInterface::~DbusThemeInterface() = default;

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
