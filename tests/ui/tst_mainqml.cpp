// The main window "qrc:///qml/main.qml", loaded offscreen with the program's
// wiring: its size, title and name, and the theme's wallpaper behind the
// greeting.
#include "tests/ui/screenrig.h"

#include <QImage>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtTest>

#include <memory>

// Loads the main QML window through ScreenRig and checks it offscreen. windowWithTheme reads the
// window's name, 1280 by 800 size, title and visibility, then follows the greeting wallpaper
// through a theme switch. wallpaperFillsTheWindow grabs the rendered window and compares its
// corners with the wallpaper image itself. Each test builds its own rig, so a theme set before
// load() applies to that window only.
class TestMainQml : public QObject
{
    Q_OBJECT

private slots:
    void windowWithTheme();
    void wallpaperFillsTheWindow();
};

void TestMainQml::windowWithTheme()
{
    ScreenRig rig;
    QVERIFY(rig.load());
    QQuickWindow *window = rig.window;
    QCOMPARE(window->objectName(), QStringLiteral("mainWindow"));
    QCOMPARE(window->width(), 1280);
    QCOMPARE(window->height(), 800);
    QCOMPARE(window->title(), QStringLiteral("Vantory - Quayside"));
    QVERIFY(window->isVisible());

    QVERIFY(rig.waitPage(QStringLiteral("greeting")));
    QQuickItem *wallpaper = rig.current();
    // rig.current() is the greeting page's item, the wallpaper, whose source must be the theme's
    // greeting background and whose size fills the window.
    QCOMPARE(wallpaper->property("source").toUrl(), QUrl(rig.theme.getGreetingBackground()));
    QCOMPARE(wallpaper->width(), 1280.0);
    QCOMPARE(wallpaper->height(), 800.0);
    QTRY_COMPARE(wallpaper->property("status").toInt(), 1); // Image.Ready

    // A theme switch reaches the window.
    rig.theme.setTheme(UIThemeSpec::Blue);
    QCOMPARE(wallpaper->property("source").toUrl(), QUrl(rig.theme.getGreetingBackground()));
    QTRY_COMPARE(wallpaper->property("status").toInt(), 1);
    // After the switch, no line starting with the theme's tag may be among the rig's problems.
    const QStringList seen = rig.problems({QStringLiteral("[Theme]")});
    QVERIFY2(seen.isEmpty(), qPrintable(seen.join('\n')));
}

void TestMainQml::wallpaperFillsTheWindow()
{
    ScreenRig rig;
    rig.theme.setTheme(UIThemeSpec::Purple);
    QVERIFY(rig.load());
    QVERIFY(rig.waitPage(QStringLiteral("greeting")));
    const UIThemeSpec &theme = rig.theme;
    QQuickWindow *window = rig.window;

    QImage shot;
    // The grab is repeated until it has the window's size and its lower-left corner no longer
    // shows the primary color, that is, until the wallpaper is drawn.
    QTRY_VERIFY((shot = WindowShot::grab(*window)).size() == QSize(1280, 800)
                && shot.pixelColor(4, 795) != QColor(theme.getPrimaryColor()));
    shot.save(QStringLiteral("mainwindow.png"));

    // The qrc URL's path with a leading colon is the resource path QImage opens.
    const QImage wallpaper(QUrl(theme.getGreetingBackground()).path().prepend(QLatin1Char(':')));
    QVERIFY(!wallpaper.isNull());
    // Corners clear of the clock, the icons and the language bar.
    for (const QPoint &point : {QPoint(4, 4), QPoint(1275, 4), QPoint(4, 795), QPoint(1275, 795)}) {
        const QColor expected = wallpaper.pixelColor(point);
        const QColor seen = shot.pixelColor(point);
        // Each colour channel may differ from the image's own pixel by at most 4.
        QVERIFY2(qAbs(seen.red() - expected.red()) <= 4 && qAbs(seen.green() - expected.green()) <= 4
                     && qAbs(seen.blue() - expected.blue()) <= 4,
                 qPrintable(QStringLiteral("at %1,%2: %3 instead of %4")
                                .arg(point.x()).arg(point.y()).arg(seen.name(), expected.name())));
    }
}

QTEST_MAIN(TestMainQml)
#include "tst_mainqml.moc"
