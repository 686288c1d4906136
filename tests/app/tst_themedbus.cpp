// The "/theme" object on a private system bus.
#include "app/dbusthemeinterface.h"
#include "app/uithemespec.h"
#include "tests/support/privatebus.h"
#include "tst_themesupport.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// The slots run in declaration order and share m_theme and m_interface. The object is built once
// in the first test, and later tests start from the theme state the earlier ones left; for
// example, the font size that loadsAThemeFile installs is checked by the next test.
class TestThemeDbus : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void registersOneSecondAfterConstruction();
    void exportsItsMethods();
    void switchesTheRunningTheme_data();
    void switchesTheRunningTheme();
    void otherUsersAreRefused();
    void loadsAThemeFile();
    void builtInSwitchResetsAnInstalledTheme();
    void unreadableFileAnswersLikeAGoodOne();
    void refusedRegistrationIsLogged();

private:
    // This bus is started before anything connects, so QDBusConnection::systemBus() in the tests
    // resolves to it.
    std::unique_ptr<PrivateBus> m_bus;
    std::unique_ptr<UIThemeSpec> m_theme;
    std::unique_ptr<DbusThemeInterface> m_interface;
    QTemporaryDir m_dir;
};

void TestThemeDbus::initTestCase()
{
    // Before anything opens the system bus: Qt keeps the first connection.
    m_bus = std::make_unique<PrivateBus>(__FILE__, __LINE__);
    QVERIFY2(m_bus->isRunning(), qPrintable(m_bus->error()));
    if (!PrivateBus::canSwitchUser())
        QSKIP("the service's bus policy lets only root own and call it");
    QVERIFY2(m_bus->ownService(), qPrintable(m_bus->error()));
}

void TestThemeDbus::cleanupTestCase()
{
    // Released in the reverse of construction order: the interface, built on *m_theme, goes before
    // the theme.
    m_interface.reset();
    m_theme.reset();
}

void TestThemeDbus::registersOneSecondAfterConstruction()
{
    m_theme = std::make_unique<UIThemeSpec>(UIThemeSpec::Orange);
    QElapsedTimer clock;
    clock.start();
    m_interface = std::make_unique<DbusThemeInterface>(*m_theme);

    QDBusConnection bus = QDBusConnection::systemBus();
    // Right after construction nothing is registered yet. QTRY_COMPARE then polls until the
    // interface appears, and the elapsed check shows the registration waited close to a second,
    // with 900 ms leaving slack for early timers.
    QCOMPARE(bus.objectRegisteredAt("/theme"), nullptr);
    QTRY_COMPARE(bus.objectRegisteredAt("/theme"), m_interface.get());
    // Coarse timers may fire up to 5 % early.
    QVERIFY2(clock.elapsed() >= 900, qPrintable(QString::number(clock.elapsed())));
}

void TestThemeDbus::exportsItsMethods()
{
    QVERIFY(m_interface);
    const auto reply = m_bus->send({"--dest=pt.norvale.Deskwarden", "/theme",
                                    "org.freedesktop.DBus.Introspectable.Introspect"});
    QVERIFY2(reply.ok(), qPrintable(reply.err));
    const QString start = QStringLiteral("<interface name=\"pt.norvale.Deskwarden.manager1\">");
    const int from = reply.out.indexOf(start);
    QVERIFY2(from >= 0, qPrintable(reply.out));
    // The XML is cut from this interface's opening tag to its first closing tag, so the methods of
    // the standard interfaces in the same reply are not counted.
    const QString own = reply.out.mid(from, reply.out.indexOf("</interface>", from) - from);
    // Each listed name must appear as a method element within the cut interface only.
    for (const char *method : {"load", "orange", "blue", "purple"})
        QVERIFY2(own.contains(QStringLiteral("<method name=\"%1\">").arg(method)), method);
    // Exactly four methods and no signals. The only argument checked is load's string path, and no
    // argument is an output.
    QCOMPARE(own.count("<method "), 4);
    QCOMPARE(own.count("<signal "), 0);
    QVERIFY(own.contains("<arg name=\"path\" type=\"s\" direction=\"in\"/>"));
    QVERIFY(!own.contains("direction=\"out\""));
}

void TestThemeDbus::switchesTheRunningTheme_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("primaryColor");
    // Orange is the last row, so the running theme is Orange when otherUsersAreRefused starts.
    QTest::newRow("blue") << "blue" << "Blue" << "#0F69F0";
    QTest::newRow("purple") << "purple" << "Purple" << "#9b0096";
    QTest::newRow("orange") << "orange" << "Orange" << "#FF3300";
}

void TestThemeDbus::switchesTheRunningTheme()
{
    QFETCH(QString, method);
    QFETCH(QString, name);
    QFETCH(QString, primaryColor);
    QVERIFY(m_interface);

    const auto reply = m_bus->call("/theme", method);
    QVERIFY2(reply.ok(), qPrintable(reply.err));
    QCOMPARE(m_theme->getName(), name);
    QCOMPARE(m_theme->getPrimaryColor(), primaryColor);
    QCOMPARE(m_theme->getGreetingBackground(), "qrc:///Themes/" + name + "/wallpaper.png");
}

void TestThemeDbus::otherUsersAreRefused()
{
    QVERIFY(m_interface);
    const QString before = m_theme->getName();
    // A method that would change the name is chosen, so an unchanged name shows the call was
    // refused rather than being a no-op. After the data rows this is "blue".
    const QString other = before == "Blue" ? "purple" : "blue";
    const auto reply = m_bus->call("/theme", other, {}, true);
    QVERIFY2(!reply.ok(), qPrintable(reply.out));
    QVERIFY2(reply.err.contains("AccessDenied"), qPrintable(reply.err));
    QCOMPARE(m_theme->getName(), before);
}

void TestThemeDbus::loadsAThemeFile()
{
    QVERIFY(m_interface);
    const QString path = m_dir.filePath("index.theme");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Only three keys are set under [Theme]; every other property must keep its current value.
    file.write("[Theme]\nprimaryColor=#203040\nfontSizeM=36\nmessageRelativeLeft=true\n");
    file.close();

    // Purple is set first, so keys absent from the file can be checked against Purple's values,
    // such as secondary color #c1116f.
    m_theme->setTheme(UIThemeSpec::Purple);
    LogCapture log;
    const auto reply = m_bus->call("/theme", "load", {"string:" + path});
    QVERIFY2(reply.ok(), qPrintable(reply.err));
    QCOMPARE(m_theme->getPrimaryColor(), QStringLiteral("#203040"));
    QCOMPARE(m_theme->getFontSizeM(), 36u);
    QCOMPARE(m_theme->getMessageRelativeLeft(), true);
    // The rest stays as the running theme had it.
    QCOMPARE(m_theme->getName(), QStringLiteral("Purple"));
    QCOMPARE(m_theme->getSecondaryColor(), QStringLiteral("#c1116f"));
}

void TestThemeDbus::builtInSwitchResetsAnInstalledTheme()
{
    QVERIFY(m_interface);
    QCOMPARE(m_theme->getFontSizeM(), 36u); // from the previous test's file
    // The recorder is created after the load, so it counts only the signals emitted by the switch.
    ThemeSignalRecorder recorder(m_theme.get());

    const auto reply = m_bus->call("/theme", "blue");
    QVERIFY2(reply.ok(), qPrintable(reply.err));
    QCOMPARE(m_theme->getPrimaryColor(), QStringLiteral("#0F69F0"));
    // The built-in Blue restores 30 and false, replacing the values the file installed.
    QCOMPARE(m_theme->getFontSizeM(), 30u);
    QCOMPARE(m_theme->getMessageRelativeLeft(), false);
    // Notified, so the screens on show pick the sizes up.
    QCOMPARE(recorder.fired.count("fontSizeMChanged"), 1);
    QCOMPARE(recorder.fired.count("messageRelativeLeftChanged"), 1);
}

void TestThemeDbus::unreadableFileAnswersLikeAGoodOne()
{
    QVERIFY(m_interface);
    const QVariantMap before = snapshot(*m_theme);
    LogCapture log;
    // A missing file and a directory both answer with success and leave every property unchanged.
    // The single expected log line names only the directory, so the missing file logs nothing.
    const auto missing = m_bus->call("/theme", "load", {"string:" + m_dir.filePath("none.theme")});
    QVERIFY2(missing.ok(), qPrintable(missing.err));
    const auto directory = m_bus->call("/theme", "load", {"string:" + m_dir.path()});
    QVERIFY2(directory.ok(), qPrintable(directory.err));
    QCOMPARE(snapshot(*m_theme), before);
    QCOMPARE(log.lines(), QStringList{"[Theme] failed to parse theme file \"" + m_dir.path() + "\""});
}

void TestThemeDbus::refusedRegistrationIsLogged()
{
    QVERIFY(m_interface);
    UIThemeSpec other(UIThemeSpec::Purple);
    LogCapture log;
    {
        // A second object for the same path. Its delayed registration fails, so QTRY_VERIFY waits
        // for that log line before the scope destroys it.
        DbusThemeInterface second(other);
        QTRY_VERIFY(!log.lines().isEmpty());
    }
    // Destroying the refused object adds no log line and does not take the path from the first
    // one.
    QCOMPARE(log.lines().size(), 1);
    QVERIFY2(log.lines().first().startsWith("Failed to expose object in the system bus. "),
             qPrintable(log.lines().first()));
    // The first object still serves.
    QCOMPARE(QDBusConnection::systemBus().objectRegisteredAt("/theme"), m_interface.get());
    const auto reply = m_bus->call("/theme", "orange");
    QVERIFY2(reply.ok(), qPrintable(reply.err));
    QCOMPARE(m_theme->getName(), QStringLiteral("Orange"));
}

// There is no GUI, but an event loop is still needed for the registration timer and the bus calls.
QTEST_GUILESS_MAIN(TestThemeDbus)
#include "tst_themedbus.moc"
