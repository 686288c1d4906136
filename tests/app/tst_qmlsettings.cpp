// The settings the screens edit ("Settings") and the screensaver playlist
// ("videoPlaylist"), on a real database made from the schema.
#include "app/qmlsettings.h"
#include "app/videoplaylist.h"
#include "db/core/settings.h"
#include "tests/support/logcapture.h"
#include "tests/support/testdb.h"
#include "ui/qmllistmodelwrapper.h"

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

// The key QmlSettings stores the screensaver flag under; every check of what the database holds
// goes through stored() with it.
const QString kKey = QStringLiteral("screensaver.enabled");

// The stored value, or a null string when the key has no row.
QString stored()
{
    // Checking isSet first makes a missing row come back as a null string, which compares unequal
    // to a stored empty string, so the "absent" and "empty" rows stay apart.
    return DB::Settings::isSet(kKey) ? DB::Settings::getValue(kKey) : QString();
}

} // namespace

// Each test function and each data row gets a fresh database from init, so rows, triggers and a
// dropped table never carry over into the next one.
class TestQmlSettings : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void readsTheStoredFlag_data();
    void readsTheStoredFlag();
    void setterAlwaysWritesAndNotifies();
    void failedWriteKeepsTheStoredFlag();
    void unreadableSettingReadsAsOff();
    void qmlSwitchFollowsTheDatabase();

    void playlistIsEmpty();

private:
    // Owned here only between init and cleanup.
    std::unique_ptr<TestDatabase> m_db;
};

void TestQmlSettings::init()
{
    // Made anew before every test function and data row, so the key starts with no row each time.
    m_db = std::make_unique<TestDatabase>();
    QVERIFY2(m_db->isValid(), qPrintable(m_db->error()));
}

void TestQmlSettings::cleanup()
{
    m_db.reset();
}

void TestQmlSettings::readsTheStoredFlag_data()
{
    QTest::addColumn<QString>("value"); // null: no row
    QTest::addColumn<bool>("enabled");
    // Only text that reads as the number 1 ("1", "01") turns the flag on; other numbers, words and
    // empty text all read as off.
    QTest::newRow("1") << QStringLiteral("1") << true;
    QTest::newRow("01") << QStringLiteral("01") << true;
    QTest::newRow("0") << QStringLiteral("0") << false;
    QTest::newRow("yes") << QStringLiteral("yes") << false;
    QTest::newRow("true") << QStringLiteral("true") << false;
    QTest::newRow("2") << QStringLiteral("2") << false;
    QTest::newRow("empty") << QStringLiteral("") << false;
    QTest::newRow("absent") << QString() << false;
}

void TestQmlSettings::readsTheStoredFlag()
{
    QFETCH(QString, value);
    QFETCH(bool, enabled);
    // For the absent row nothing is written, so stored() gives a null string to match the null
    // value.
    if (!value.isNull())
        DB::Settings::setValue(kKey, value);

    // Built after the row is written, because the flag is read when the object is made and not
    // again.
    QmlSettings settings;
    QCOMPARE(settings.getScreensaverEnabled(), enabled);
    // Also checked through the meta-object property, the path QML bindings use.
    QCOMPARE(settings.property("screensaverEnabled").toBool(), enabled);
    // Reading writes nothing: an absent key stays absent.
    QCOMPARE(stored(), value);
}

void TestQmlSettings::setterAlwaysWritesAndNotifies()
{
    DB::Settings::setValue(kKey, QStringLiteral("1"));
    QmlSettings settings;
    // The spy starts after construction, so its count holds setter calls only.
    QSignalSpy changed(&settings, &QmlSettings::screensaverEnabledChanged);

    // The same value is written and announced again.
    settings.setScreensaverEnabled(true);
    // The count rises although the flag was already true: each stored write is announced.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(stored(), QStringLiteral("1"));

    settings.setScreensaverEnabled(false);
    QCOMPARE(changed.count(), 2);
    QCOMPARE(settings.getScreensaverEnabled(), false);
    QCOMPARE(stored(), QStringLiteral("0"));

    // A value changed behind its back is overwritten even though the flag
    // itself does not change.
    DB::Settings::setValue(kKey, QStringLiteral("yes"));
    // "yes" already reads as off, so the flag stays false, yet the row is rewritten to "0" and the
    // signal fires a third time.
    settings.setScreensaverEnabled(false);
    QCOMPARE(changed.count(), 3);
    QCOMPARE(stored(), QStringLiteral("0"));

    // setProperty succeeds, so the property is writable, and it writes and notifies like the
    // setter.
    QVERIFY(settings.setProperty("screensaverEnabled", true));
    QCOMPARE(changed.count(), 4);
    QCOMPARE(stored(), QStringLiteral("1"));
    // The flag was read once: a later row does not change it.
    DB::Settings::setValue(kKey, QStringLiteral("0"));
    QCOMPARE(settings.getScreensaverEnabled(), true);
}

void TestQmlSettings::failedWriteKeepsTheStoredFlag()
{
    // The fresh database has no row, so the flag starts off.
    QmlSettings settings;
    QVERIFY(!settings.getScreensaverEnabled());
    QSignalSpy changed(&settings, &QmlSettings::screensaverEnabledChanged);

    QString error;
    // The trigger aborts every insert into Settings with its own message, which the failure's log
    // line is expected to carry.
    QVERIFY2(TestDatabase::execFile(m_db->path(), QStringLiteral(
        "CREATE TRIGGER refuse_settings BEFORE INSERT ON Settings "
        "BEGIN SELECT RAISE(ABORT, 'settings are read-only'); END;"), &error), qPrintable(error));

    // Capture starts just before the refused write, so the lines checked are its own.
    LogCapture log;
    settings.setScreensaverEnabled(true); // must not throw
    // A refused write leaves everything as it was: flag off, no signal, still no row.
    QCOMPARE(settings.getScreensaverEnabled(), false);
    QCOMPARE(changed.count(), 0);
    QCOMPARE(stored(), QString());
    const QString lines = log.lines().join(QLatin1Char('\n'));
    QVERIFY2(lines.contains(QStringLiteral("[QmlSettings] failed to store \"screensaver.enabled\" = 1 - the screensaver stays off:")),
             qPrintable(lines));
    QVERIFY2(lines.contains(QStringLiteral("settings are read-only")), qPrintable(lines));

    // Once the database takes writes again, the next switch is stored.
    QVERIFY2(TestDatabase::execFile(m_db->path(), QStringLiteral("DROP TRIGGER refuse_settings;"), &error),
             qPrintable(error));
    // The same object stores again once the trigger is gone, so a failure does not leave it stuck.
    settings.setScreensaverEnabled(true);
    QCOMPARE(settings.getScreensaverEnabled(), true);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(stored(), QStringLiteral("1"));
}

void TestQmlSettings::unreadableSettingReadsAsOff()
{
    QString error;
    // With the table gone every read fails; construction must log that and take the flag as off.
    QVERIFY2(TestDatabase::execFile(m_db->path(), QStringLiteral("DROP TABLE Settings;"), &error),
             qPrintable(error));
    LogCapture log;
    QmlSettings settings; // must not throw
    QCOMPARE(settings.getScreensaverEnabled(), false);
    QVERIFY2(log.lines().join('\n').contains(QStringLiteral("[QmlSettings] failed to read \"screensaver.enabled\"")),
             qPrintable(log.lines().join('\n')));
}

void TestQmlSettings::qmlSwitchFollowsTheDatabase()
{
    QmlSettings settings;
    QQmlEngine engine;
    // The name the QML below reads, as the screens do.
    engine.rootContext()->setContextProperty(QStringLiteral("Settings"), &settings);
    QQmlComponent component(&engine);
    component.setData(R"(
        import QtQml 2.2
        QtObject {
            property bool shown: Settings.screensaverEnabled
            function flip() { Settings.screensaverEnabled = !Settings.screensaverEnabled }
        }
    )", QUrl());
    // Declared after the engine, so the root object is destroyed before it.
    std::unique_ptr<QObject> root(component.create());
    QVERIFY2(root, qPrintable(component.errorString()));
    // No row yet, so the binding starts false.
    QCOMPARE(root->property("shown").toBool(), false);

    // flip() goes through the property's setter; the binding follows through the change signal.
    QVERIFY(QMetaObject::invokeMethod(root.get(), "flip"));
    QCOMPARE(root->property("shown").toBool(), true);
    QCOMPARE(stored(), QStringLiteral("1"));

    // A refused write from the screen: nothing escapes into the engine and
    // the switch keeps showing what the database holds.
    QString error;
    QVERIFY2(TestDatabase::execFile(m_db->path(), QStringLiteral(
        "CREATE TRIGGER refuse_settings BEFORE INSERT ON Settings "
        "BEGIN SELECT RAISE(ABORT, 'settings are read-only'); END;"), &error), qPrintable(error));
    // Taken before the refused flip, so its failure line is caught here.
    LogCapture log;
    QVERIFY(QMetaObject::invokeMethod(root.get(), "flip"));
    // No signal on a failed write, so the binding keeps true, matching the "1" still stored.
    QCOMPARE(root->property("shown").toBool(), true);
    QCOMPARE(stored(), QStringLiteral("1"));
}

void TestQmlSettings::playlistIsEmpty()
{
    // A playlist made with no arguments holds no videos.
    VideoPlaylist playlist;
    QCOMPARE(playlist.size(), 0);
    QVERIFY(playlist.empty());
    // Out-of-range indexes, zero on an empty list and negative ones, give nullptr.
    QCOMPARE(playlist.at(0), nullptr);
    QCOMPARE(playlist.at(-1), nullptr);
    QVERIFY(playlist.list());
    // The list is a child of the playlist through its QObject parent.
    QCOMPARE(playlist.list()->parent(), &playlist);
    QCOMPARE(playlist.list()->size(), 0);

    VideoFile video(QStringLiteral("file:///opt/videos/intro.mp4"));
    QCOMPARE(video.property("path").toString(), QStringLiteral("file:///opt/videos/intro.mp4"));
    // setProperty returns false here because the path property has no setter.
    QVERIFY(!video.setProperty("path", QStringLiteral("other"))); // read-only

    // As the screensaver reads it.
    QQmlEngine engine;
    // The name the screensaver's QML reads.
    engine.rootContext()->setContextProperty(QStringLiteral("videoPlaylist"), &playlist);
    QQmlComponent component(&engine);
    component.setData(R"(
        import QtQml 2.2
        QtObject {
            property int size: videoPlaylist.size
            property bool empty: videoPlaylist.empty
            property bool firstIsNull: videoPlaylist.at(0) === null
            property int listSize: videoPlaylist.list.size
        }
    )", QUrl());
    std::unique_ptr<QObject> root(component.create());
    QVERIFY2(root, qPrintable(component.errorString()));
    QCOMPARE(root->property("size").toInt(), 0);
    QCOMPARE(root->property("empty").toBool(), true);
    QCOMPARE(root->property("firstIsNull").toBool(), true);
    QCOMPARE(root->property("listSize").toInt(), 0);
}

QTEST_MAIN(TestQmlSettings)
#include "tst_qmlsettings.moc"
