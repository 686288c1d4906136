// The main window "qrc:///qml/main.qml", loaded offscreen as the program
// loads it: its size, title and name, the theme's wallpaper, and loading
// before the other context properties exist.
#include "app/uithemespec.h"
#include "tests/support/qmlwarnings.h"
#include "tests/support/windowshot.h"

#include <QImage>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtTest>

#include <memory>

namespace {

const QUrl kMainQml(QStringLiteral("qrc:///qml/main.qml"));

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
    QmlWarnings warnings(engine);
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

    QImage shot;
    QTRY_VERIFY((shot = WindowShot::grab(*window)).size() == QSize(1280, 800)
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
    QmlWarnings warnings(engine);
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
