// The context properties the screens read: all eleven names reach QML with
// their objects, and a missing object is said at once.
#include "app/qmlwiring.h"
#include "tests/support/logcapture.h"

#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExpression>
#include <QtTest>

#include <array>

class TestQmlWiring : public QObject
{
    Q_OBJECT

private slots:
    void contextProperties_data();
    void contextProperties();
};

namespace {

// Paired by index with the fields array and the objects in contextProperties, so the order must
// match there; eleven names for eleven slots.
const QStringList kNames = {"AppStyle",        "langChooser", "authenticator", "doorManager",
                            "boardController", "lockerSpecs", "bayKeeper",     "softwareUpdater",
                            "qtApp",           "Settings",    "videoPlaylist"};

} // namespace

void TestQmlWiring::contextProperties_data()
{
    QTest::addColumn<QString>("missing");
    QTest::newRow("all set") << QString();
    // One row per name, each leaving just that object null.
    for (const QString &name : kNames)
        QTest::newRow(qPrintable("no " + name)) << name;
}

void TestQmlWiring::contextProperties()
{
    QFETCH(QString, missing);

    // Eleven objects, one per name; a missing name's object is simply unused.
    std::array<QObject, 11> objects;
    QObject *byName[11] = {};
    for (int i = 0; i < kNames.size(); ++i)
        byName[i] = kNames[i] == missing ? nullptr : &objects[size_t(i)];
    QmlWiring::ContextObjects wiring;
    QObject **fields[] = {&wiring.appStyle,   &wiring.langChooser,     &wiring.authenticator, &wiring.doorManager,
                          &wiring.boardController, &wiring.lockerSpecs, &wiring.bayKeeper, &wiring.softwareUpdater,
                          &wiring.qtApp,      &wiring.settings,        &wiring.videoPlaylist};
    for (int i = 0; i < kNames.size(); ++i)
        *fields[i] = byName[i];

    QQmlEngine engine;
    LogCapture log;
    // Capture starts before the wiring so a missing object's line is caught.
    QmlWiring::setContextProperties(*engine.rootContext(), wiring);

    // What a page's binding reads under each name.
    for (int i = 0; i < kNames.size(); ++i) {
        // Evaluates the bare name as a page's binding would; a null object reads back as nullptr
        // without an error.
        QQmlExpression read(engine.rootContext(), nullptr, kNames[i]);
        const QVariant value = read.evaluate();
        QVERIFY2(!read.hasError(), qPrintable(kNames[i] + ": " + read.error().toString()));
        QCOMPARE(qvariant_cast<QObject *>(value), byName[i]);
    }
    const QStringList said = log.matching("[QmlWiring]");
    if (missing.isEmpty()) {
        QVERIFY2(said.isEmpty(), qPrintable(said.join('\n')));
    } else {
        // Exactly one line, naming only the missing property.
        QCOMPARE(said, QStringList{"[QmlWiring] no object for the context property " + missing});
    }
}

QTEST_GUILESS_MAIN(TestQmlWiring)
#include "tst_qmlwiring.moc"
