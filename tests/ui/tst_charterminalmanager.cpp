// The control panel's registry of character terminals, on a database made
// from the schema: count, list, add by address, remove by key.
#include "db/models/charterminal.h"
#include "tests/support/logcapture.h"
#include "tests/support/testdb.h"
#include "ui/charterminalmanager.h"
#include "ui/qmllistmodelwrapper.h"

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

// The terminals a list shows, as "id:address", in list order.
QStringList terminalsOf(const QmlListModelWrapper &list)
{
    QStringList shown;
    for (int i = 0; i < list.size(); ++i) {
        // An item that is not a CharTerminalWrapper shows as "not a terminal", so a wrong item
        // type fails the comparison instead of crashing.
        auto *terminal = qobject_cast<CharTerminalWrapper *>(list.at(i));
        // Each entry is the id followed by the address, for example "2:-3" for key 2 at address
        // -3.
        shown << (terminal ? QStringLiteral("%1:%2").arg(terminal->id()).arg(terminal->address())
                           : QStringLiteral("not a terminal"));
    }
    return shown;
}

QStringList terminalsOf(const CharTerminalManager &manager)
{
    // devices() returns a new list with no parent, which this function owns and frees on return.
    std::unique_ptr<QmlListModelWrapper> list(manager.devices());
    return terminalsOf(*list);
}

// The manager's two signals, in the order they came.
class SignalOrder : public QObject
{
public:
    // Connected with this as the context object, so only signals sent while the recorder exists
    // are recorded.
    explicit SignalOrder(CharTerminalManager &manager)
    {
        connect(&manager, &CharTerminalManager::countChanged, this, [this] { seen << QStringLiteral("count"); });
        connect(&manager, &CharTerminalManager::devicesChanged, this, [this] { seen << QStringLiteral("devices"); });
    }
    QStringList seen;
};

} // namespace

class TestCharTerminalManager : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void emptyTable();
    void addShowsOnTheNextRead();
    void removeShowsOnTheNextRead();
    void refusedChangesEmitNothing_data();
    void refusedChangesEmitNothing();
    void listKeepsItsRowsAfterTheTableChanges();
    void pageReadsTheManagerFromQml();
    void readsWithoutDatabaseAreLogged();

private:
    // A fresh database made from the schema for each test, so primary keys start at 1 in every
    // test.
    std::unique_ptr<TestDatabase> m_db;
};

void TestCharTerminalManager::init()
{
    m_db = std::make_unique<TestDatabase>();
    QVERIFY2(m_db->isValid(), qPrintable(m_db->error()));
}

void TestCharTerminalManager::cleanup()
{
    m_db.reset();
}

void TestCharTerminalManager::emptyTable()
{
    CharTerminalManager manager;
    // count() is compared as a 64-bit value, hence 0LL.
    QCOMPARE(manager.count(), 0LL);
    std::unique_ptr<QmlListModelWrapper> list(manager.devices());
    QVERIFY(list);
    QCOMPARE(list->size(), 0);
    // The list has no parent, so the caller has to free it.
    QVERIFY(!list->parent());
}

void TestCharTerminalManager::addShowsOnTheNextRead()
{
    CharTerminalManager manager;
    SignalOrder order(manager);
    QVERIFY(manager.add(12));
    // count is emitted before devices.
    QCOMPARE(order.seen, QStringList({"count", "devices"}));
    QVERIFY(manager.add(-3)); // any int is an address
    QCOMPARE(manager.count(), 2LL);
    // Read in the table's order; the list shows the last row read first.
    QCOMPARE(terminalsOf(manager), QStringList({"2:-3", "1:12"}));
}

void TestCharTerminalManager::removeShowsOnTheNextRead()
{
    CharTerminalManager manager;
    QVERIFY(manager.add(12));
    QVERIFY(manager.add(13));
    SignalOrder order(manager);
    // Removes by primary key, not by address: key 1 holds address 12.
    QVERIFY(manager.remove(1));
    QCOMPARE(order.seen, QStringList({"count", "devices"}));
    QCOMPARE(manager.count(), 1LL);
    QCOMPARE(terminalsOf(manager), QStringList{"2:13"});
    // The row is gone from the table as well.
    QVERIFY(!DB::CharTerminal::findByPk(1));
}

void TestCharTerminalManager::refusedChangesEmitNothing_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<int>("argument");

    QTest::newRow("remove an unknown key") << "remove" << 99;
    QTest::newRow("add an address already registered") << "add" << 12;
}

void TestCharTerminalManager::refusedChangesEmitNothing()
{
    QFETCH(QString, change);
    QFETCH(int, argument);

    CharTerminalManager manager;
    QVERIFY(manager.add(12));
    SignalOrder order(manager);
    // Both kinds of refusal return false.
    const bool done = change == QLatin1String("add") ? manager.add(argument) : manager.remove(argument);
    QVERIFY(!done);
    QVERIFY(order.seen.isEmpty());
    // The table keeps its one row.
    QCOMPARE(terminalsOf(manager), QStringList{"1:12"});
}

void TestCharTerminalManager::listKeepsItsRowsAfterTheTableChanges()
{
    // A page keeps showing the list it read, whatever happens to the table.
    CharTerminalManager manager;
    QVERIFY(manager.add(5));
    std::unique_ptr<QmlListModelWrapper> shown(manager.devices());
    // The list read earlier keeps row 1 even though that row is deleted and row 2 is added
    // afterwards.
    QVERIFY(manager.remove(1));
    QVERIFY(manager.add(6));
    QCOMPARE(terminalsOf(*shown), QStringList{"1:5"});
    // Each item is a child of its list, so it is freed together with the list.
    QCOMPARE(shown->at(0)->parent(), shown.get());
}

void TestCharTerminalManager::pageReadsTheManagerFromQml()
{
    // The page creates its own manager; the lists it reads are the script
    // engine's to free.
    qmlRegisterType<CharTerminalManager>("pt.norvale", 1, 0, "CharTerminalManager");
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData(R"(
        import QtQuick 2.15
        import pt.norvale 1.0
        QtObject {
            property CharTerminalManager manager: CharTerminalManager {}
            function addAndList(address) {
                manager.add(address)
                var list = manager.devices
                var shown = []
                for (var i = 0; i < list.size; ++i)
                    shown.push(list.at(i).id + ":" + list.at(i).address)
                return shown.join(",") + " count " + manager.count
            }
        }
    )",
                      QUrl());
    std::unique_ptr<QObject> page(component.create());
    QVERIFY2(page, qPrintable(component.errorString()));
    QVariant shown;
    // Two calls, with addresses 40 and 41; only the second call's result is kept.
    QVERIFY(QMetaObject::invokeMethod(page.get(), "addAndList", Q_RETURN_ARG(QVariant, shown), Q_ARG(QVariant, 40)));
    QVERIFY(QMetaObject::invokeMethod(page.get(), "addAndList", Q_RETURN_ARG(QVariant, shown), Q_ARG(QVariant, 41)));
    // The list shows the newest row first, and the count is read after both adds.
    QCOMPARE(shown.toString(), QStringLiteral("2:41,1:40 count 2"));
    // Forces a collection while the page and its manager still exist.
    engine.collectGarbage();
}

void TestCharTerminalManager::readsWithoutDatabaseAreLogged()
{
    // A page must never get an exception thrown into the script engine.
    CharTerminalManager manager;
    QVERIFY(manager.add(5));
    // Dropping the table makes every later query fail.
    QVERIFY(TestDatabase::execFile(m_db->path(), QStringLiteral("DROP TABLE `CharTerminal`;")));
    LogCapture log;
    // The count reads 0 and the list comes back empty instead of an exception reaching the caller.
    QCOMPARE(manager.count(), 0LL);
    std::unique_ptr<QmlListModelWrapper> list(manager.devices());
    QCOMPARE(list->size(), 0);
    // One exception line is logged for each of the two reads.
    QCOMPARE(log.matching(QStringLiteral("EXCEPTION Oops:")).size(), 2);
    // Writes report the failure through their return value.
    QVERIFY(!manager.add(6));
    QVERIFY(!manager.remove(1));
}

QTEST_MAIN(TestCharTerminalManager)
#include "tst_charterminalmanager.moc"
