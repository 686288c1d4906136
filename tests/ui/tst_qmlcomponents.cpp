// The QML component library, tested with Qt Quick Test from the files under
// qml/: each file loads the components from the program's resources, with
// the real theme and the built icon resource file, offscreen.
#include "app/themefonts.h"
#include "app/uithemespec.h"
#include "tests/ui/doorgridfixture.h"
#include "tests/support/qmlwarnings.h"
#include "tests/support/windowshot.h"

#include <QByteArray>
#include <QQmlContext>
#include <QQmlEngine>
#include <QResource>
#include <QStringList>
#include <QtQuickTest>

#include <cstdio>
#include <memory>

class Setup : public QObject
{
    Q_OBJECT

public:
    // Warnings that no test took, over every file.
    QStringList unclaimed;

public slots:
    void applicationAvailable()
    {
        m_iconsRegistered = QResource::registerResource(QStringLiteral(BK_ICONS_WHITE_FILE));
        installThemeFontSubstitutions();
        qRegisterMetaType<FixtureDoor *>();
    }

    void qmlEngineAvailable(QQmlEngine *engine)
    {
        harvest();
        // One collector per file: it lives as long as the file's engine.
        m_warnings = std::make_unique<QmlWarnings>(*engine, QmlWarnings::CaptureLater);
        connect(engine, &QObject::destroyed, this, &Setup::harvest);
        if (!m_iconsRegistered)
            unclaimed << QStringLiteral("the icon resource file %1 did not register").arg(BK_ICONS_WHITE_FILE);
        m_theme = std::make_unique<UIThemeSpec>(UIThemeSpec::Orange);
        engine->rootContext()->setContextProperty(QStringLiteral("AppStyle"), m_theme.get());
        engine->rootContext()->setContextProperty(QStringLiteral("qmlWarnings"), m_warnings.get());
        engine->rootContext()->setContextProperty(QStringLiteral("windowShot"), &m_shot);
        engine->rootContext()->setContextProperty(QStringLiteral("stateWaitMs"), StateWait::limitMs());
        // The door grid's sources: stand-ins for the door manager and the layout file.
        m_doorManager = std::make_unique<FixtureDoorManager>();
        m_layoutSpec = std::make_unique<FixtureLayoutSpec>();
        engine->rootContext()->setContextProperty(QStringLiteral("doorManager"), m_doorManager.get());
        engine->rootContext()->setContextProperty(QStringLiteral("lockerSpecs"), m_layoutSpec.get());
    }

    void cleanupTestCase() { harvest(); }

    void harvest()
    {
        if (m_warnings)
            unclaimed << m_warnings->take();
        m_warnings.reset();
    }

private:
    bool m_iconsRegistered = false;
    std::unique_ptr<UIThemeSpec> m_theme;
    std::unique_ptr<QmlWarnings> m_warnings;
    std::unique_ptr<FixtureDoorManager> m_doorManager;
    std::unique_ptr<FixtureLayoutSpec> m_layoutSpec;
    WindowShot m_shot;
};

int main(int argc, char **argv)
{
    Setup setup;
    const int status = quick_test_main_with_setup(argc, argv, "qmlcomponents", QUICK_TEST_SOURCE_DIR, &setup);
    setup.harvest();
    if (setup.unclaimed.isEmpty())
        return status;
    // Any warning fails the run, also one outside a test function.
    std::fprintf(stderr, "FAIL: QML warnings:\n%s\n", setup.unclaimed.join(QLatin1Char('\n')).toLocal8Bit().constData());
    return status ? status : 1;
}

#include "tst_qmlcomponents.moc"
