// The main window "qrc:///qml/main.qml", loaded offscreen as the program
// loads it: its size, title and name, the theme's wallpaper, and loading
// before the other context properties exist.
#include "app/uithemespec.h"
#include "tests/support/logcapture.h"

#include <QImage>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QtTest>

#include <memory>

namespace {

const QUrl kMainQml(QStringLiteral("qrc:///qml/main.qml"));

// Collects the engine's QML warnings and every warning-level log line.
class Warnings
{
public:
    explicit Warnings(QQmlEngine &engine)
        : m_connection(QObject::connect(&engine, &QQmlEngine::warnings, [this](const QList<QQmlError> &errors) {
            for (const QQmlError &error : errors)
                m_qml << error.toString();
        }))
    {
    }
    ~Warnings() { QObject::disconnect(m_connection); }

    QStringList lines() const
    {
        QStringList result = m_qml;
        for (const LogCapture::Line &line : m_log.entries())
            if (line.type != QtDebugMsg && line.type != QtInfoMsg)
                result << line.text;
        return result;
    }

private:
    LogCapture m_log;
    QStringList m_qml;
    QMetaObject::Connection m_connection;
};

QQuickWindow *mainWindow(QQmlApplicationEngine &engine)
{
    const QList<QObject *> roots = engine.rootObjects();
    return roots.size() == 1 ? qobject_cast<QQuickWindow *>(roots.first()) : nullptr;
}

} // namespace

class TestMainQml : public QObject
{
    Q_OBJECT

private slots:
    void windowWithTheme();
    void wallpaperFillsTheWindow();
    void loadsWithoutContextProperties();
};

void TestMainQml::windowWithTheme()
{
    UIThemeSpec theme(UIThemeSpec::Orange);
    QQmlApplicationEngine engine;
    Warnings warnings(engine);
    engine.rootContext()->setContextProperty(QStringLiteral("AppStyle"), &theme);
    engine.load(kMainQml);

    QQuickWindow *window = mainWindow(engine);
    QVERIFY(window);
    QCOMPARE(window->objectName(), QStringLiteral("mainWindow"));
    QCOMPARE(window->width(), 1280);
    QCOMPARE(window->height(), 800);
    QCOMPARE(window->title(), QStringLiteral("Vantory - Quayside"));
    QVERIFY(window->isVisible());

    auto *wallpaper = window->findChild<QQuickItem *>(QStringLiteral("wallpaper"));
    QVERIFY(wallpaper);
    QCOMPARE(wallpaper->property("source").toUrl(), QUrl(theme.getGreetingBackground()));
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QCOMPARE(wallpaper->width(), 1280.0);
    QCOMPARE(wallpaper->height(), 800.0);
    QTRY_COMPARE(wallpaper->property("status").toInt(), 1); // Image.Ready

    // A theme switch reaches the window.
    theme.setTheme(UIThemeSpec::Blue);
    QCOMPARE(wallpaper->property("source").toUrl(), QUrl(theme.getGreetingBackground()));
    QTRY_COMPARE(wallpaper->property("status").toInt(), 1);
    QVERIFY2(warnings.lines().isEmpty(), qPrintable(warnings.lines().join('\n')));
}

void TestMainQml::wallpaperFillsTheWindow()
{
    UIThemeSpec theme(UIThemeSpec::Purple);
    QQmlApplicationEngine engine;
    engine.rootContext()->setContextProperty(QStringLiteral("AppStyle"), &theme);
    engine.load(kMainQml);
    QQuickWindow *window = mainWindow(engine);
    QVERIFY(window);
    QVERIFY(QTest::qWaitForWindowExposed(window));

    // The offscreen platform grabs through the screen only.
    QImage shot;
    QTRY_VERIFY((shot = window->screen()->grabWindow(window->winId()).toImage()).size() == QSize(1280, 800)
                && shot.pixelColor(4, 4) != QColor(theme.getPrimaryColor()));
    shot.save(QStringLiteral("mainwindow.png"));

    const QImage wallpaper(QUrl(theme.getGreetingBackground()).path().prepend(QLatin1Char(':')));
    QVERIFY(!wallpaper.isNull());
    for (const QPoint &point : {QPoint(4, 4), QPoint(1275, 4), QPoint(4, 795), QPoint(1275, 795)}) {
        const QColor expected = wallpaper.pixelColor(point);
        const QColor seen = shot.pixelColor(point);
        QVERIFY2(qAbs(seen.red() - expected.red()) <= 4 && qAbs(seen.green() - expected.green()) <= 4
                     && qAbs(seen.blue() - expected.blue()) <= 4,
                 qPrintable(QStringLiteral("at %1,%2: %3 instead of %4")
                                .arg(point.x()).arg(point.y()).arg(seen.name(), expected.name())));
    }
}

void TestMainQml::loadsWithoutContextProperties()
{
    QQmlApplicationEngine engine;
    Warnings warnings(engine);
    engine.load(kMainQml);
    QQuickWindow *window = mainWindow(engine);
    QVERIFY(window);
    QCOMPARE(window->objectName(), QStringLiteral("mainWindow"));
    QCOMPARE(window->size(), QSize(1280, 800));
    QCOMPARE(window->title(), QStringLiteral("Vantory - Quayside"));
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QVERIFY2(warnings.lines().isEmpty(), qPrintable(warnings.lines().join('\n')));
}

QTEST_MAIN(TestMainQml)
#include "tst_mainqml.moc"
