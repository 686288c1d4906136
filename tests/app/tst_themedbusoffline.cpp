// The "/theme" object when there is no system bus: logged, never fatal.
#include "app/dbusthemeinterface.h"
#include "app/uithemespec.h"
#include "tst_themesupport.h"

#include <QDBusConnection>
#include <QtTest>

class TestThemeDbusOffline : public QObject
{
    Q_OBJECT

private slots:
    void noBusIsLoggedAndTheThemeGoesOn();
};

void TestThemeDbusOffline::noBusIsLoggedAndTheThemeGoesOn()
{
    // The test is registered with a system-bus address that leads nowhere.
    QVERIFY(qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS").contains("nonexistent"));
    UIThemeSpec theme(UIThemeSpec::Orange);
    LogCapture log;
    DbusThemeInterface object(theme);
    QTRY_VERIFY(!log.lines().isEmpty());
    QCOMPARE(log.lines(),
             QStringList{"Unable to connect to the D-Bus system bus. Continuing with DBus support. "
                         "To start it, run: eval `dbus-launch --auto-syntax`"});

    object.blue();
    QCOMPARE(theme.getName(), QStringLiteral("Blue"));
    QCOMPARE(QDBusConnection::systemBus().objectRegisteredAt("/theme"), nullptr);
}

QTEST_GUILESS_MAIN(TestThemeDbusOffline)
#include "tst_themedbusoffline.moc"
