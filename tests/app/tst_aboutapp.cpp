// The system information page object: facts from fixture /proc files, the
// interface list, the server and theme settings on a real database made from
// the schema, and the power commands through a stand-in "sudo".
#include "app/aboutapp.h"
#include "app/installation.h"
#include "app/networkinterface.h"
#include "app/uithemespec.h"
#include "app/version.h"
#include "db/core/settings.h"
#include "db/core/transaction.h"
#include "tests/support/logcapture.h"
#include "tests/support/testdb.h"
#include "ui/qmllistmodelwrapper.h"

#include <QGuiApplication>
#include <QHostInfo>
#include <QMetaProperty>
#include <QNetworkInterface>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QtQml>
#include <QtTest>

#include <cstdio>
#include <memory>

namespace {

// When this variable is set, main runs the restart child instead of the test suite;
// restartAppEndsInOrderWithStatusOne sets it on a second run of this same binary.
const char kRestartChildVariable[] = "BK_ABOUTAPP_RESTART_CHILD";

// A stand-in "sudo": records its arguments, one a line, then marks the call
// done. Only shell built-ins, so it runs with nothing else on PATH.
const char kStubSudo[] = R"(#!/bin/sh
printf '%s\n' "$@" > "${0%/sudo}/args"
: > "${0%/sudo}/done"
)";

using Rows = QMap<QString, QString>;

bool writeFile(const QString &path, const QByteArray &content, bool executable = false)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        return false;
    // Closed before the permissions change, so the whole content is written out before anything
    // can run the file.
    file.close();
    if (executable)
        return file.setPermissions(file.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeGroup
                                   | QFileDevice::ExeOther);
    return true;
}

// Only the IP is set; the tests read nothing else from an entry.
QNetworkAddressEntry entry(const QString &ip)
{
    QNetworkAddressEntry address;
    address.setIp(QHostAddress(ip));
    return address;
}

// Keeps list order, so a comparison of the result checks the order of the items as well as which
// items are there.
QStringList itemNames(const QmlListModelWrapper &list)
{
    QStringList names;
    for (QObject *item : list.items())
        names << item->property("name").toString();
    return names;
}

} // namespace

// Each test function gets a fresh database and a fresh temporary directory from init(). cleanup()
// puts back the fixture paths and PATH, so no test's setup reaches the next.
class TestAboutApp : public QObject
{
    Q_OBJECT

private slots:
    // Saves PATH once and registers the two types that the QML in qmlCallsNeverThrow creates by
    // name.
    void initTestCase();
    void init();
    void cleanup();

    void procFacts_data();
    void procFacts();
    void unreadableProcFilesGiveDefaults();
    void systemProcFiles();
    void metaObjectAndFixedTexts();

    void interfaceListSkipsLoopbackAndReverses();
    void systemInterfaceList();

    void serverFieldsFromSettings_data();
    void serverFieldsFromSettings();
    void unreadableSettingsLeaveFieldsEmpty();
    void serverSettersAlwaysNotify();
    void persists_data();
    void persists();

    void setTheme_data();
    void setTheme();
    void setThemeWithoutTheme();
    void failedWriteStoresNoHalfChoice_data();
    void failedWriteStoresNoHalfChoice();
    void qmlCallsNeverThrow();

    void restartAppEndsInOrderWithStatusOne();
    void systemCommands_data();
    void systemCommands();
    void systemCommandWithoutSudo();

private:
    Rows settingsRows() const;
    void refuse(const QString &when, const QString &condition);
    // Replaces PATH as a whole, so only programs in that one directory can be found by name.
    void usePath(const QString &path) { qputenv("PATH", path.toLocal8Bit()); }

    // A new database for each test function, made in init() and dropped in cleanup().
    std::unique_ptr<TestDatabase> m_db;
    std::unique_ptr<QTemporaryDir> m_dir;
    // Read once, before the first init() narrows PATH, and restored in every cleanup().
    QByteArray m_originalPath;
};

void TestAboutApp::initTestCase()
{
    m_originalPath = qgetenv("PATH");
    qmlRegisterType<AboutApp>("pt.norvale", 1, 0, "AboutApp");
    qmlRegisterType<UIThemeSpec>("pt.norvale", 1, 0, "UIThemeSpec");
}

void TestAboutApp::init()
{
    // A fresh database per test, so rows stored by one test never show in another's
    // settingsRows().
    m_db = std::make_unique<TestDatabase>();
    QVERIFY2(m_db->isValid(), qPrintable(m_db->error()));
    // The directory is made before PATH points at it, and its path is the only entry PATH gets.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // Nothing here may reach the real sudo: each test that needs one puts
    // the stand-in on PATH itself.
    usePath(m_dir->path());
}

void TestAboutApp::cleanup()
{
    // An empty path puts back the system files, as unreadableProcFilesGiveDefaults checks, so a
    // fixture path set by one test does not outlive it.
    AboutApp::setCpuInfoPath(QString());
    AboutApp::setMemInfoPath(QString());
    // PATH is restored before the directory it points at is removed.
    qputenv("PATH", m_originalPath);
    m_dir.reset();
    m_db.reset();
}

// The whole Settings table, read through a connection of its own.
Rows TestAboutApp::settingsRows() const
{
    Rows rows;
    // A fixed connection name, so the connection added here is the one removed at the end.
    const QString name = QStringLiteral("tst_aboutapp_reader");
    {
        // The handle and the query live in this inner block so both are gone before
        // removeDatabase; Qt warns when a connection that is still in use is removed.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(m_db->path());
        // On failure the warning is logged and the map comes back empty, which the caller's
        // comparison then shows as a mismatch.
        if (!db.open()) {
            qWarning() << "cannot open" << m_db->path() << db.lastError().text();
        } else {
            QSqlQuery query(db);
            if (!query.exec(QStringLiteral("SELECT `Key`, Value FROM Settings")))
                qWarning() << "cannot read Settings" << query.lastError().text();
            // After a failed SELECT, next() yields no rows, so the map stays empty.
            while (query.next())
                rows.insert(query.value(0).toString(), query.value(1).toString());
        }
    }
    QSqlDatabase::removeDatabase(name);
    return rows;
}

// Makes the Settings table refuse one kind of write ("INSERT" or "DELETE").
void TestAboutApp::refuse(const QString &when, const QString &condition)
{
    QString error;
    // The trigger aborts the statement with the message "write refused", which the tests then look
    // for in the log. For example, when "INSERT" with condition "NEW.`Key` = 'icon.path'" refuses
    // only the insert of that one key. Its name is fixed, so only one refusal exists at a time,
    // and failedWriteStoresNoHalfChoice drops it by that name.
    QVERIFY2(TestDatabase::execFile(m_db->path(), QStringLiteral(
        "CREATE TRIGGER refuse_one BEFORE %1 ON Settings WHEN %2 "
        "BEGIN SELECT RAISE(ABORT, 'write refused'); END;").arg(when, condition), &error),
             qPrintable(error));
}

// ---- /proc facts

void TestAboutApp::procFacts_data()
{
    QTest::addColumn<QByteArray>("cpuinfo");
    QTest::addColumn<QByteArray>("meminfo");
    QTest::addColumn<QString>("model");
    QTest::addColumn<int>("processors");
    QTest::addColumn<qlonglong>("ram");

    // Four processor blocks give a count of 4. The closing Hardware and Serial lines carry no
    // "model name", so they leave the model as it was.
    const QByteArray arm = "processor\t: 0\nmodel name\t: ARMv7 Processor rev 4 (v7l)\nBogoMIPS\t: 38.40\n\n"
                           "processor\t: 1\nmodel name\t: ARMv7 Processor rev 4 (v7l)\n\n"
                           "processor\t: 2\nmodel name\t: ARMv7 Processor rev 4 (v7l)\n\n"
                           "processor\t: 3\nmodel name\t: ARMv7 Processor rev 4 (v7l)\n\n"
                           "Hardware\t: BCM2835\nSerial\t\t: 00000000a1b2c3d4\n";
    // 949448 kB times 1024 is 972234752 bytes; the MemFree line is not part of the result.
    const QByteArray mem = "MemTotal:         949448 kB\nMemFree:          512000 kB\n";
    QTest::newRow("four cores") << arm << mem << QStringLiteral("ARMv7 Processor rev 4 (v7l)") << 4
                                << qlonglong(949448) * 1024;
    // The model value ends at its own next colon, so "Vendor: Core X" gives "Vendor". One kB is
    // 1024 bytes.
    QTest::newRow("model text cut at its colon")
        << QByteArray("processor : 0\nmodel name : Vendor: Core X\n") << QByteArray("MemTotal: 1 kB\n")
        << QStringLiteral("Vendor") << 1 << qlonglong(1024);
    // Two model lines and no processor line: the model is "second", and the count is 0 because
    // only processor lines are counted. With empty meminfo the RAM is 0.
    QTest::newRow("last model line wins")
        << QByteArray("model name\t: first\nmodel name\t: second\n") << QByteArray()
        << QStringLiteral("second") << 0 << qlonglong(0);
    // Without a model line the model is "Unknown". 8039504 kB times 1024 gives 8232452096 bytes.
    QTest::newRow("no model line")
        << QByteArray("processor\t: 0\nprocessor\t: 1\n") << QByteArray("MemTotal:\t8039504 kB\n")
        << QStringLiteral("Unknown") << 2 << qlonglong(8039504) * 1024;
    // The bare "processor" and "model name" lines have no colon, so they are skipped and only the
    // third line counts. "MemTotal 5 kB" lacks its colon too, so the RAM stays 0.
    QTest::newRow("lines without a colon are skipped")
        << QByteArray("processor\nmodel name\nprocessor\t: 0\n") << QByteArray("MemTotal 5 kB\n")
        << QStringLiteral("Unknown") << 1 << qlonglong(0);
    QTest::newRow("memory not a number")
        << QByteArray() << QByteArray("MemTotal:       abc kB\n") << QStringLiteral("Unknown") << 0 << qlonglong(0);
    QTest::newRow("memory empty") << QByteArray() << QByteArray("MemTotal:\n") << QStringLiteral("Unknown") << 0
                                  << qlonglong(0);
    // 9223372036854775807 kB times 1024 does not fit in a qlonglong; the expected result is 0, not
    // a wrapped number.
    QTest::newRow("memory too large for bytes")
        << QByteArray() << QByteArray("MemTotal: 9223372036854775807 kB\n") << QStringLiteral("Unknown") << 0
        << qlonglong(0);
    // Only the MemTotal line is read, so other memory lines still give 0.
    QTest::newRow("no MemTotal line")
        << QByteArray() << QByteArray("MemFree: 100 kB\nSwapTotal: 200 kB\n") << QStringLiteral("Unknown") << 0
        << qlonglong(0);
    // A last line with no line end is still read: the model is "Cortex", and 16 kB gives 16384
    // bytes.
    QTest::newRow("no final line end")
        << QByteArray("processor : 0\nmodel name : Cortex") << QByteArray("MemTotal: 16 kB")
        << QStringLiteral("Cortex") << 1 << qlonglong(16) * 1024;
}

void TestAboutApp::procFacts()
{
    QFETCH(QByteArray, cpuinfo);
    QFETCH(QByteArray, meminfo);
    QFETCH(QString, model);
    QFETCH(int, processors);
    QFETCH(qlonglong, ram);

    // Both fixtures live in this test's own directory, which cleanup() removes.
    const QString cpuPath = m_dir->filePath(QStringLiteral("cpuinfo"));
    const QString memPath = m_dir->filePath(QStringLiteral("meminfo"));
    QVERIFY(writeFile(cpuPath, cpuinfo));
    QVERIFY(writeFile(memPath, meminfo));
    // The paths are set before the object exists, so whenever it reads the files, it reads these
    // fixtures.
    AboutApp::setCpuInfoPath(cpuPath);
    AboutApp::setMemInfoPath(memPath);

    // Every row, the odd ones included, must parse without a single log line (see the check at the
    // end).
    LogCapture log;
    AboutApp about;
    QCOMPARE(about.getCpuModel(), model);
    QCOMPARE(about.getCpuCount(), processors);
    QCOMPARE(about.getRamCapacity(), ram);
    // The properties are compared with the same values as the getters, so the names that QML reads
    // give the same data.
    QCOMPARE(about.property("cpuModelName").toString(), model);
    QCOMPARE(about.property("processorCount").toInt(), processors);
    QCOMPARE(about.property("ramCapacity").toLongLong(), ram);
    QVERIFY2(log.lines().isEmpty(), qPrintable(log.text()));
}

void TestAboutApp::unreadableProcFilesGiveDefaults()
{
    // A missing file and a directory both fail to open as a readable file. Each must give the
    // defaults "Unknown", 0 and 0, with no log line.
    const QString paths[] = {m_dir->filePath(QStringLiteral("missing")), m_dir->path()}; // no file; a directory
    for (const QString &path : paths) {
        AboutApp::setCpuInfoPath(path);
        AboutApp::setMemInfoPath(path);
        // A new capture for each path, so the first path's log cannot hide the second's.
        LogCapture log;
        AboutApp about;
        QCOMPARE(about.getCpuModel(), QStringLiteral("Unknown"));
        QCOMPARE(about.getCpuCount(), 0);
        QCOMPARE(about.getRamCapacity(), qlonglong(0));
        QVERIFY2(log.lines().isEmpty(), qPrintable(log.text()));
    }

    // An empty path goes back to the system files.
    AboutApp::setCpuInfoPath(QString());
    AboutApp::setMemInfoPath(QString());
    QCOMPARE(AboutApp::cpuInfoPath(), QStringLiteral("/proc/cpuinfo"));
    QCOMPARE(AboutApp::memInfoPath(), QStringLiteral("/proc/meminfo"));
}

void TestAboutApp::systemProcFiles()
{
    // The system files report a size of 0; they must still be read to the end.
    AboutApp about;
    // Any machine the test runs on has at least one processor line and a MemTotal line.
    QVERIFY(about.getCpuCount() >= 1);
    QVERIFY(about.getRamCapacity() > 0);
    // RAM is kB times 1024, so it divides evenly by 1024.
    QCOMPARE(about.getRamCapacity() % 1024, qlonglong(0));
}

void TestAboutApp::metaObjectAndFixedTexts()
{
    const QMetaObject &meta = AboutApp::staticMetaObject;
    QStringList properties;
    // Starting at propertyOffset skips the properties inherited from QObject, so only AboutApp's
    // own names are listed, in the order they are declared.
    for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i)
        properties << QString::fromLatin1(meta.property(i).name());
    QCOMPARE(properties, QStringList({"version", "cpuModelName", "processorCount", "qtVersion", "hostname",
                                      "ramCapacity", "nics", "serverAddress", "serverPort"}));
    // serverAddress and serverPort are left out because they are writable;
    // serverSettersAlwaysNotify sets serverPort through setProperty.
    for (const char *name : {"version", "cpuModelName", "processorCount", "qtVersion", "hostname",
                             "ramCapacity", "nics"})
        QVERIFY2(!meta.property(meta.indexOfProperty(name)).isWritable(), name);
    QVERIFY(meta.indexOfSignal("themeNameChanged()") >= 0);
    // Slots are looked up by their normalized signatures, so a change to a parameter type also
    // fails this check.
    for (const char *slot : {"persists()", "setTheme(UIThemeSpec*)", "restartApp()", "restartSystem()",
                             "shutdownSystem()"})
        QVERIFY2(meta.indexOfSlot(slot) >= 0, slot);

    AboutApp about;
    QCOMPARE(about.property("version").toString(), QStringLiteral(BK_VERSION));
    // The Qt the program runs on, not a fixed text.
    QCOMPARE(about.property("qtVersion").toString(), QString::fromLatin1(qVersion()));
    // Ties the test to a Qt 5 runtime.
    QVERIFY(about.property("qtVersion").toString().startsWith(QStringLiteral("5.")));
    QCOMPARE(about.property("hostname").toString(), QHostInfo::localHostName());

    const QMetaObject &item = NetworkInterface::staticMetaObject;
    properties.clear();
    // Each interface property must be read-only and have a notify signal; QML warns when a binding
    // depends on a property without one.
    for (int i = item.propertyOffset(); i < item.propertyCount(); ++i) {
        properties << QString::fromLatin1(item.property(i).name());
        QVERIFY(!item.property(i).isWritable());
        QVERIFY(item.property(i).hasNotifySignal());
    }
    QCOMPARE(properties, QStringList({"name", "hardwareAddress", "ip"}));
}

// ---- network interfaces

void TestAboutApp::interfaceListSkipsLoopbackAndReverses()
{
    QmlListModelWrapper list;
    // The input order is lo, eth0, lo0, wlan0. Only the name "lo" is dropped: lo0 stays even
    // though its address is ::1, and wlan0 stays with no address at all.
    const QList<NetworkInterfaceRecord> records = {
        {QStringLiteral("lo"), QStringLiteral("00:00:00:00:00:00"), {entry(QStringLiteral("127.0.0.1"))}},
        {QStringLiteral("eth0"), QStringLiteral("B8:27:EB:01:02:03"),
         {entry(QStringLiteral("192.168.1.20")), entry(QStringLiteral("fe80::1"))}},
        {QStringLiteral("lo0"), QString(), {entry(QStringLiteral("::1"))}},
        {QStringLiteral("wlan0"), QStringLiteral("B8:27:EB:0A:0B:0C"), {}},
    };
    appendNetworkInterfaces(list, records);

    // What remains comes out reversed: wlan0, lo0, eth0.
    QCOMPARE(itemNames(list), QStringList({"wlan0", "lo0", "eth0"}));
    QCOMPARE(list.size(), 3);
    for (QObject *item : list.items()) {
        QVERIFY(qobject_cast<NetworkInterface *>(item));
        // Each item has the list as its parent, so the items are deleted with the list.
        QCOMPARE(item->parent(), &list);
    }

    QObject *wlan = list.at(0);
    QCOMPARE(wlan->property("hardwareAddress").toString(), QStringLiteral("B8:27:EB:0A:0B:0C"));
    QCOMPARE(wlan->property("ip").toString(), QString()); // no address entry
    QObject *eth = list.at(2);
    QCOMPARE(eth->property("hardwareAddress").toString(), QStringLiteral("B8:27:EB:01:02:03"));
    // With two entries, the first entry's IP is the one shown.
    QCOMPARE(eth->property("ip").toString(), QStringLiteral("192.168.1.20")); // the first entry
    QCOMPARE(list.at(1)->property("ip").toString(), QStringLiteral("::1"));

    // As a view reads it: the one role "item".
    QCOMPARE(list.data(list.index(0, 0)).value<QObject *>(), wlan);
}

void TestAboutApp::systemInterfaceList()
{
    QStringList expected;
    for (const QNetworkInterface &interface : QNetworkInterface::allInterfaces()) {
        if (interface.name() != QLatin1String("lo"))
            expected.prepend(interface.name());
    }

    AboutApp about;
    QmlListModelWrapper *nics = about.getNICs();
    QVERIFY(nics);
    // The list has the AboutApp as its parent, and the nics property hands out that same object.
    QCOMPARE(nics->parent(), &about);
    QCOMPARE(about.property("nics").value<QmlListModelWrapper *>(), nics);
    const QStringList names = itemNames(*nics);
    QVERIFY2(!names.contains(QStringLiteral("lo")), qPrintable(names.join(' ')));
    QCOMPARE(names, expected);
    for (QObject *item : nics->items())
        QCOMPARE(item->parent(), nics);
}

// ---- server settings

void TestAboutApp::serverFieldsFromSettings_data()
{
    // A null value means the key is not stored, while "stored empty" stores an empty text; the two
    // rows tell apart a missing key and an empty one.
    QTest::addColumn<QString>("host"); // null: not stored
    QTest::addColumn<QString>("port");
    QTest::newRow("both") << QStringLiteral("10.1.2.3") << QStringLiteral("5823");
    QTest::newRow("host only") << QStringLiteral("manager.local") << QString();
    QTest::newRow("port only") << QString() << QStringLiteral("6000");
    QTest::newRow("none") << QString() << QString();
    QTest::newRow("stored empty") << QStringLiteral("") << QStringLiteral("");
}

void TestAboutApp::serverFieldsFromSettings()
{
    QFETCH(QString, host);
    QFETCH(QString, port);
    // Only non-null values are stored, so the row "none" leaves both keys absent.
    if (!host.isNull())
        DB::Settings::setValue(QStringLiteral("master-host"), host);
    if (!port.isNull())
        DB::Settings::setValue(QStringLiteral("master-port"), port);
    // Taken before construction, to prove that building the object and reading the fields write no
    // row.
    const Rows before = settingsRows();

    LogCapture log;
    AboutApp about;
    QCOMPARE(about.getServerAddress(), host.isNull() ? QString() : host);
    QCOMPARE(about.getServerPort(), port.isNull() ? QString() : port);
    QCOMPARE(about.property("serverAddress").toString(), about.getServerAddress());
    QCOMPARE(about.property("serverPort").toString(), about.getServerPort());
    QVERIFY2(log.lines().isEmpty(), qPrintable(log.text())); // a key not stored is no error
    QCOMPARE(settingsRows(), before); // reading writes nothing
}

void TestAboutApp::unreadableSettingsLeaveFieldsEmpty()
{
    QString error;
    // With the table gone, every read fails, so each field must fall back to empty and log one
    // line for its key.
    QVERIFY2(TestDatabase::execFile(m_db->path(), QStringLiteral("DROP TABLE Settings;"), &error),
             qPrintable(error));
    LogCapture log;
    AboutApp about; // must not throw
    QCOMPARE(about.getServerAddress(), QString());
    QCOMPARE(about.getServerPort(), QString());
    QVERIFY2(log.text().contains(QStringLiteral("[AboutApp] failed to read \"master-host\"")), qPrintable(log.text()));
    QVERIFY2(log.text().contains(QStringLiteral("[AboutApp] failed to read \"master-port\"")), qPrintable(log.text()));
}

void TestAboutApp::serverSettersAlwaysNotify()
{
    AboutApp about;
    QSignalSpy address(&about, &AboutApp::serverAddressChanged);
    QSignalSpy port(&about, &AboutApp::serverPortChanged);
    QSignalSpy theme(&about, &AboutApp::themeNameChanged);

    // The same value set twice notifies twice, so the setters do not compare old and new values.
    about.setServerAddress(QStringLiteral("10.0.0.1"));
    about.setServerAddress(QStringLiteral("10.0.0.1"));
    // setProperty returns true only for a writable property, which serverPort must be.
    QVERIFY(about.setProperty("serverPort", QStringLiteral("5823")));
    QVERIFY(about.setProperty("serverPort", QStringLiteral("5823")));
    QCOMPARE(address.count(), 2);
    QCOMPARE(port.count(), 2);
    QCOMPARE(about.getServerPort(), QStringLiteral("5823"));
    // Server setters leave themeNameChanged alone.
    QCOMPARE(theme.count(), 0);
    // Nothing is stored before persists.
    QVERIFY(!DB::Settings::isSet(QStringLiteral("master-host")));
    QVERIFY(!DB::Settings::isSet(QStringLiteral("master-port")));
}

void TestAboutApp::persists_data()
{
    QTest::addColumn<Rows>("stored");  // before
    QTest::addColumn<QString>("host"); // edited fields
    QTest::addColumn<QString>("port");
    QTest::addColumn<Rows>("changes"); // expected new or replaced rows

    const Rows none;
    const Rows old = {{"master-host", "old.host"}, {"master-port", "1111"}, {"theme.name", "Blue"}};
    // A numeric port is stored together with the host.
    QTest::newRow("port 5823") << none << "10.0.0.5" << "5823" << Rows{{"master-host", "10.0.0.5"}, {"master-port", "5823"}};
    // "58a3" is not a number, so the port is not stored, but the host still is.
    QTest::newRow("port 58a3") << none << "10.0.0.5" << "58a3" << Rows{{"master-host", "10.0.0.5"}};
    // A port that is not a number also leaves the stored "1111" in place, while the host is
    // replaced and theme.name stays as it was.
    QTest::newRow("port 58a3 keeps the stored port")
        << old << "10.0.0.5" << "58a3" << Rows{{"master-host", "10.0.0.5"}};
    // Empty fields neither write nor remove, whether or not older rows exist.
    QTest::newRow("both empty") << none << "" << "" << none;
    QTest::newRow("both empty removes nothing") << old << "" << "" << none;
    // An empty host keeps "old.host", while the port 6000 replaces "1111".
    QTest::newRow("port only") << old << "" << "6000" << Rows{{"master-port", "6000"}};
    QTest::newRow("replaces both") << old << "manager.local" << "5823"
                                   << Rows{{"master-host", "manager.local"}, {"master-port", "5823"}};
}

void TestAboutApp::persists()
{
    QFETCH(Rows, stored);
    QFETCH(QString, host);
    QFETCH(QString, port);
    QFETCH(Rows, changes);
    for (auto it = stored.cbegin(); it != stored.cend(); ++it)
        DB::Settings::setValue(it.key(), it.value());

    AboutApp about;
    about.setServerAddress(host);
    about.setServerPort(port);
    // The log capture starts after the setters, so only what persists itself logs is checked.
    LogCapture log;
    // Called by name through the meta-object, the way QML reaches the slot.
    QVERIFY(QMetaObject::invokeMethod(&about, "persists"));

    // Expected rows are the stored ones with the changes laid over them; any key not in changes
    // must keep its old value.
    Rows expected = stored;
    for (auto it = changes.cbegin(); it != changes.cend(); ++it)
        expected.insert(it.key(), it.value());
    QCOMPARE(settingsRows(), expected);
    QVERIFY2(log.lines().isEmpty(), qPrintable(log.text()));
    // Any transaction that persists opens must be closed by the time it returns.
    QCOMPARE(DB::transactionStackDepth(), 0);
}

// ---- theme choice

void TestAboutApp::setTheme_data()
{
    // An empty path means the built-in Purple; a path means an installed theme file.
    QTest::addColumn<QString>("customPath"); // empty: the built-in Purple
    QTest::addColumn<bool>("blackIcons");
    QTest::addColumn<QByteArray>("prefix"); // BAYKEEPER_PREFIX; null: unset
    QTest::addColumn<Rows>("expected");

    const QString night = QStringLiteral("/usr/lib/Deskwarden/themes/night/index.theme");
    // The built-in choice stores theme.name and removes theme.path and icon.path, while the
    // unrelated key "other" stays.
    QTest::newRow("built-in Purple") << QString() << false << QByteArray()
                                     << Rows{{"theme.name", "Purple"}, {"other", "kept"}};
    // Black icons make no difference for the built-in theme: no icon.path is stored.
    QTest::newRow("built-in ignores black icons") << QString() << true << QByteArray()
                                                  << Rows{{"theme.name", "Purple"}, {"other", "kept"}};
    QTest::newRow("built-in, elsewhere installed") << QString() << false << QByteArray("/work/build-run/icons")
                                                   << Rows{{"theme.name", "Purple"}, {"other", "kept"}};
    // An installed theme stores theme.path, and an icon.path chosen by colour under the default
    // install directory. Its theme.name is removed.
    QTest::newRow("installed, black icons")
        << night << true << QByteArray()
        << Rows{{"theme.path", night}, {"icon.path", "/usr/lib/Deskwarden/icons-black.rcc"}, {"other", "kept"}};
    QTest::newRow("installed, white icons")
        << night << false << QByteArray()
        << Rows{{"theme.path", night}, {"icon.path", "/usr/lib/Deskwarden/icons-white.rcc"}, {"other", "kept"}};
    // With the prefix variable set, the icon path is the prefix followed by the file name; the
    // prefix here ends in "/", giving "/work/build-run/icons/icons-black.rcc".
    QTest::newRow("installed, elsewhere installed")
        << night << true << QByteArray("/work/build-run/icons/")
        << Rows{{"theme.path", night}, {"icon.path", "/work/build-run/icons/icons-black.rcc"}, {"other", "kept"}};
}

void TestAboutApp::setTheme()
{
    QFETCH(QString, customPath);
    QFETCH(bool, blackIcons);
    QFETCH(QByteArray, prefix);
    QFETCH(Rows, expected);

    // Set only for rows that give a prefix; the scope guard unsets it even when a failed QCOMPARE
    // returns early.
    if (!prefix.isNull())
        qputenv(Installation::kPrefixVariable, prefix);
    const auto unsetPrefix = qScopeGuard([] { qunsetenv(Installation::kPrefixVariable); });

    // Every key the choice touches holds an older choice first.
    for (const auto &[key, value] : {std::pair{"theme.name", "Orange"}, {"theme.path", "/old/index.theme"},
                                     {"icon.path", "/old/icons.rcc"}, {"other", "kept"}})
        DB::Settings::setValue(QString::fromLatin1(key), QString::fromLatin1(value));

    // For an installed theme the spec starts as Blue and is given a name and a path, yet the
    // expected rows hold no theme.name, only theme.path and icon.path.
    UIThemeSpec theme(customPath.isEmpty() ? UIThemeSpec::Purple : UIThemeSpec::Blue);
    if (!customPath.isEmpty()) {
        theme.setName(QStringLiteral("night"));
        theme.setCustomPath(customPath);
    }
    theme.setUseBlackIcons(blackIcons);

    AboutApp about;
    QSignalSpy themeName(&about, &AboutApp::themeNameChanged);
    LogCapture log;
    QVERIFY(QMetaObject::invokeMethod(&about, "setTheme", Q_ARG(UIThemeSpec *, &theme)));
    QCOMPARE(settingsRows(), expected);
    QVERIFY2(log.lines().isEmpty(), qPrintable(log.text()));
    // Storing a choice does not emit themeNameChanged.
    QCOMPARE(themeName.count(), 0);
    QCOMPARE(DB::transactionStackDepth(), 0);
}

void TestAboutApp::setThemeWithoutTheme()
{
    DB::Settings::setValue(QStringLiteral("theme.name"), QStringLiteral("Blue"));
    const Rows before = settingsRows();
    AboutApp about;
    LogCapture log;
    // A null theme must change no row and log one line saying so.
    QVERIFY(QMetaObject::invokeMethod(&about, "setTheme", Q_ARG(UIThemeSpec *, nullptr)));
    QCOMPARE(settingsRows(), before);
    QVERIFY2(log.text().contains(QStringLiteral("[AboutApp] setTheme called without a theme")), qPrintable(log.text()));
}

void TestAboutApp::failedWriteStoresNoHalfChoice_data()
{
    QTest::addColumn<QString>("action"); // "installed", "builtin" or "server"
    QTest::addColumn<QString>("when");
    QTest::addColumn<QString>("condition");
    QTest::addColumn<QString>("what");

    // An installed choice inserts icon.path; refusing that one insert must undo the rest of the
    // choice as well.
    QTest::newRow("installed, icon path refused")
        << "installed" << "INSERT" << "NEW.`Key` = 'icon.path'" << "the theme choice";
    // An installed choice also deletes theme.name, so refusing that removal tests the delete side.
    QTest::newRow("installed, theme name removal refused")
        << "installed" << "DELETE" << "OLD.`Key` = 'theme.name'" << "the theme choice";
    // A built-in choice deletes icon.path; refusing the removal must keep the new theme.name from
    // being stored.
    QTest::newRow("built-in, icon path removal refused")
        << "builtin" << "DELETE" << "OLD.`Key` = 'icon.path'" << "the theme choice";
    QTest::newRow("built-in, theme name refused")
        << "builtin" << "INSERT" << "NEW.`Key` = 'theme.name'" << "the theme choice";
    // The host can be written before the port is refused, so the host must roll back too.
    QTest::newRow("server, port refused")
        << "server" << "INSERT" << "NEW.`Key` = 'master-port'" << "the server address";
}

void TestAboutApp::failedWriteStoresNoHalfChoice()
{
    QFETCH(QString, action);
    QFETCH(QString, when);
    QFETCH(QString, condition);
    QFETCH(QString, what);

    // All five keys exist before the refusal, so every insert and delete that the actions make has
    // an old row to act on.
    for (const auto &[key, value] : {std::pair{"theme.name", "Orange"}, {"theme.path", "/old/index.theme"},
                                     {"icon.path", "/old/icons.rcc"}, {"master-host", "old.host"},
                                     {"master-port", "1111"}})
        DB::Settings::setValue(QString::fromLatin1(key), QString::fromLatin1(value));
    const Rows before = settingsRows();

    // Both "builtin" and "server" use the plain Purple spec; "server" does not touch the theme.
    UIThemeSpec theme(UIThemeSpec::Purple);
    if (action == QLatin1String("installed")) {
        theme.setCustomPath(QStringLiteral("/usr/lib/Deskwarden/themes/night/index.theme"));
        theme.setUseBlackIcons(true);
    }
    AboutApp about;
    // Both fields are set before the refusal, so persists has a host and a numeric port to write.
    about.setServerAddress(QStringLiteral("new.host"));
    about.setServerPort(QStringLiteral("5823"));
    // The same call runs twice: once while the trigger refuses, and again after the trigger is
    // dropped.
    const auto act = [&] {
        if (action == QLatin1String("server"))
            return QMetaObject::invokeMethod(&about, "persists");
        return QMetaObject::invokeMethod(&about, "setTheme", Q_ARG(UIThemeSpec *, &theme));
    };

    // The trigger is made after the initial writes, so those writes went through.
    refuse(when, condition);
    {
        LogCapture log;
        QVERIFY(act()); // nothing escapes
        // Equal to the snapshot: the refused write took the whole choice back with it, not just
        // the one row.
        QCOMPARE(settingsRows(), before);
        // The log names what could not be stored and carries the database's "write refused"
        // message.
        QVERIFY2(log.text().contains(QStringLiteral("[AboutApp] failed to store %1").arg(what)), qPrintable(log.text()));
        QVERIFY2(log.text().contains(QStringLiteral("write refused")), qPrintable(log.text()));
    }
    // A failed store must still leave no transaction open.
    QCOMPARE(DB::transactionStackDepth(), 0);

    // Once the table takes writes again, the same call stores the whole choice.
    QString error;
    QVERIFY2(TestDatabase::execFile(m_db->path(), QStringLiteral("DROP TRIGGER refuse_one;"), &error),
             qPrintable(error));
    QVERIFY(act());
    const Rows after = settingsRows();
    if (action == QLatin1String("server")) {
        // The server choice now stores both fields in full.
        QCOMPARE(after.value("master-host"), QStringLiteral("new.host"));
        QCOMPARE(after.value("master-port"), QStringLiteral("5823"));
    } else if (action == QLatin1String("installed")) {
        QCOMPARE(after.value("icon.path"), QStringLiteral("/usr/lib/Deskwarden/icons-black.rcc"));
        // An installed choice removes theme.name, as in setTheme.
        QVERIFY(!after.contains("theme.name"));
    } else {
        QCOMPARE(after.value("theme.name"), QStringLiteral("Purple"));
        QVERIFY(!after.contains("icon.path"));
        QVERIFY(!after.contains("theme.path"));
    }
}

void TestAboutApp::qmlCallsNeverThrow()
{
    // The QML creates an AboutApp and a Purple theme spec and reads two of its properties through
    // bindings. Each function returns a text only if the script is still running after the call,
    // so a "returned" result shows the call did not throw into QML.
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData(R"(
        import QtQml 2.2
        import pt.norvale 1.0
        QtObject {
            property AboutApp about: AboutApp {}
            property UIThemeSpec purple: UIThemeSpec { Component.onCompleted: setTheme("Purple") }
            property int interfaces: about.nics.size
            property string model: about.cpuModelName
            function store(host, port) {
                about.serverAddress = host
                about.serverPort = port
                about.persists()
                return "returned"
            }
            function choose() { about.setTheme(purple); return "returned" }
        }
    )", QUrl());
    // create() returns null on error, and errorString then says why; the unique_ptr deletes the
    // root and the objects it holds.
    std::unique_ptr<QObject> root(component.create());
    QVERIFY2(root, qPrintable(component.errorString()));
    auto *about = root->property("about").value<AboutApp *>();
    QVERIFY(about);
    QCOMPARE(root->property("interfaces").toInt(), about->getNICs()->size());
    QCOMPARE(root->property("model").toString(), about->getCpuModel());

    QVariant result;
    // QML functions take and return QVariant, so the arguments and the result are passed that way
    // through the meta-object.
    QVERIFY(QMetaObject::invokeMethod(root.get(), "store", Q_RETURN_ARG(QVariant, result),
                                      Q_ARG(QVariant, "10.9.8.7"), Q_ARG(QVariant, "5823")));
    QCOMPARE(result.toString(), QStringLiteral("returned"));
    QCOMPARE(settingsRows(), (Rows{{"master-host", "10.9.8.7"}, {"master-port", "5823"}}));

    // A database that refuses every write: the screen's script goes on.
    refuse(QStringLiteral("INSERT"), QStringLiteral("1"));
    LogCapture log;
    result.clear();
    // Port "1" is a number, so a write is attempted and refused, rather than skipped.
    QVERIFY(QMetaObject::invokeMethod(root.get(), "store", Q_RETURN_ARG(QVariant, result),
                                      Q_ARG(QVariant, "10.0.0.1"), Q_ARG(QVariant, "1")));
    QCOMPARE(result.toString(), QStringLiteral("returned"));
    result.clear();
    QVERIFY(QMetaObject::invokeMethod(root.get(), "choose", Q_RETURN_ARG(QVariant, result)));
    QCOMPARE(result.toString(), QStringLiteral("returned"));
    // The rows are still those of the first store: neither refused call left anything behind.
    QCOMPARE(settingsRows(), (Rows{{"master-host", "10.9.8.7"}, {"master-port", "5823"}}));
    QVERIFY2(log.text().contains(QStringLiteral("[AboutApp] failed to store the server address")),
             qPrintable(log.text()));
    QVERIFY2(log.text().contains(QStringLiteral("[AboutApp] failed to store the theme choice")),
             qPrintable(log.text()));
}

// ---- restart and power

void TestAboutApp::restartAppEndsInOrderWithStatusOne()
{
    // Runs this same binary again in restart-child mode (see main). PATH is only the empty
    // directory, so the restart cannot reach the system's sudo.
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kRestartChildVariable), QStringLiteral("1"));
    environment.insert(QStringLiteral("PATH"), m_dir->path()); // no real sudo within reach
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), QStringList());
    QVERIFY(StateWait::forEnd(child));
    const QByteArray out = child.readAllStandardOutput();
    const QByteArray err = child.readAllStandardError();
    // The child must end normally, with exit code 1, the status that restartApp leaves the event
    // loop with.
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 1);
    // Out of the event loop with the restart's status, then taken down in
    // order, as at any other end.
    QCOMPARE(out, QByteArray("constructed\nevent loop left with 1\ntaken down\n"));
    QVERIFY2(err.contains("[App] restarting on the control panel's request\n"), err.constData());
}

void TestAboutApp::systemCommands_data()
{
    QTest::addColumn<QByteArray>("slot");
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("reboot") << QByteArray("restartSystem") << QStringList({"/usr/bin/reboot"});
    QTest::newRow("power off") << QByteArray("shutdownSystem") << QStringList({"/usr/bin/shutdown", "-h", "now"});
}

void TestAboutApp::systemCommands()
{
    QFETCH(QByteArray, slot);
    QFETCH(QStringList, arguments);

    // The stand-in is the only "sudo" on PATH.
    QVERIFY(writeFile(m_dir->filePath(QStringLiteral("sudo")), kStubSudo, true));
    AboutApp about;
    LogCapture log;
    bool requested = false;
    // Both slots return whether the command could be started.
    QVERIFY(QMetaObject::invokeMethod(&about, slot.constData(), Q_RETURN_ARG(bool, requested)));
    QVERIFY(requested);
    QTRY_VERIFY(QFile::exists(m_dir->filePath(QStringLiteral("done"))));

    QFile args(m_dir->filePath(QStringLiteral("args")));
    QVERIFY(args.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(args.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts), arguments);
    QVERIFY2(log.lines().isEmpty(), qPrintable(log.text()));
}

void TestAboutApp::systemCommandWithoutSudo()
{
    // PATH holds only an empty directory: "sudo" cannot be started.
    AboutApp about;
    LogCapture log;
    bool restart = true;
    bool powerOff = true;
    // Both start with true, so reading false afterwards proves the slot wrote its result.
    QVERIFY(QMetaObject::invokeMethod(&about, "restartSystem", Q_RETURN_ARG(bool, restart)));
    QVERIFY(QMetaObject::invokeMethod(&about, "shutdownSystem", Q_RETURN_ARG(bool, powerOff)));
    // The screen is told, to say so.
    QVERIFY(!restart);
    QVERIFY(!powerOff);
    // The log names the program that failed to start and the arguments it was given.
    QVERIFY2(log.text().contains(QStringLiteral("[AboutApp] could not start \"sudo\" (\"/usr/bin/reboot\")")),
             qPrintable(log.text()));
    QVERIFY2(log.text().contains(QStringLiteral("[AboutApp] could not start \"sudo\" (\"/usr/bin/shutdown\", \"-h\", \"now\")")),
             qPrintable(log.text()));
}

// Runs the restart child when the variable is set, and the test suite otherwise.
int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    // Child mode: build the object on a real database, ask it to restart from inside the event
    // loop, and print each stage so the parent can check their order.
    if (qEnvironmentVariableIsSet(kRestartChildVariable)) {
        // Called the way QML calls it: through the meta-object, from the event loop.
        int status = -1;
        {
            // Exit code 3 means the child's database could not be made; the parent expects 1, so
            // this shows up as a failure there.
            TestDatabase db;
            if (!db.isValid())
                return 3;
            AboutApp about;
            printf("constructed\n");
            fflush(stdout);
            // A zero-delay timer, so restartApp runs only once exec() has started the event loop.
            QTimer::singleShot(0, &about, [&about] { QMetaObject::invokeMethod(&about, "restartApp"); });
            // exec() returns the status that restartApp ends the loop with; the parent expects 1.
            status = app.exec();
            printf("event loop left with %d\n", status);
        }
        // Printed after the block, so AboutApp and the database are already destroyed when this
        // line appears.
        printf("taken down\n");
        return status;
    }
    TestAboutApp test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_aboutapp.moc"
