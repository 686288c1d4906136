// The door manager: loading and reloading doors from the table, the groups
// and lists, the access log, the device list and its order, and the lists'
// lifetime once QML holds them.

#include "db/core/entity.h"
#include "db/core/keptwrites.h"
#include "db/core/transaction.h"
#include "db/models/mainjournal.h"
#include "tests/support/logcapture.h"
#include "tests/support/timerorder.h"
#include "tests/ui/doorrig.h"
#include "ui/deviceviews.h"
#include "ui/doormanager.h"
#include "ui/qmllistmodelwrapper.h"

#include <QPointer>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QtTest>

#include <algorithm>

using namespace DoorTest;

namespace {

constexpr int kShortReload = 200;

QStringList numbers(QmlListModelWrapper *list)
{
    QStringList result;
    for (QObject *item : list->items())
        result << static_cast<Door *>(item)->getNumber();
    return result;
}

// The manager on the rig, loaded once.
std::unique_ptr<DoorManager> loadedManager(Rig &rig, const char *file = __builtin_FILE(), int line = __builtin_LINE())
{
    auto manager = std::make_unique<DoorManager>(rig.controller);
    manager->setReloadDelay(kShortReload);
    QSignalSpy doorsChanged(manager.get(), &DoorManager::doorsChanged);
    if (!rig.start(file, line) || !StateWait::forSignals(doorsChanged, 1, file, line))
        return nullptr;
    return manager;
}

} // namespace

class TestDoorManager : public QObject
{
    Q_OBJECT

private slots:
    void naturalOrder_data();
    void naturalOrder();

    void loadsDoorsIntoGroups();
    void burstOfCommitsGivesOneReload();
    void commitsAfterTheManagerIsGone();
    void renumberedDoorIsRecreated();
    void inhibitKeepsTheDoorObject();
    void malformedAddressLeavesOtherDoorsBound();
    void accessLogCarriesTheAssignment();
    void lockedDatabaseKeepsTheRowsInOrder();
    void pendingEventsSavedAsTheManagerGoes_data();
    void pendingEventsSavedAsTheManagerGoes();
    void pendingEventSavedAsAReloadRemovesTheDoor_data();
    void pendingEventSavedAsAReloadRemovesTheDoor();
    void reloadWithAnOpenDoorRecordsNothing();
    void doorWithoutLocksIsNotOpen();
    void openDoorNumbersNameWhatKeepsTheMenu();
    void deviceOrderAndDoors();
    void deviceRowOpensThroughItsDoor();
    void listsAreFreedByTheCollector();
};

void TestDoorManager::naturalOrder_data()
{
    QTest::addColumn<QString>("left");
    QTest::addColumn<QString>("right");
    QTest::addColumn<bool>("less");
    QTest::newRow("digits by value") << "locker:1-2" << "locker:1-10" << true;
    QTest::newRow("digits by value, reversed") << "locker:1-10" << "locker:1-2" << false;
    QTest::newRow("letters first") << "locker:1-10" << "lockeraux:2" << true;
    QTest::newRow("letters, reversed") << "lockeraux:2" << "locker:1-2" << false;
    QTest::newRow("equal") << "lockeraux:3" << "lockeraux:3" << false;
    QTest::newRow("fewer runs is smaller") << "a1" << "a1b" << true;
    QTest::newRow("letters against digits: not smaller") << "a" << "1" << false;
    QTest::newRow("digits against letters: not smaller") << "1" << "a" << false;
    QTest::newRow("digit run passed over against other") << "1:5" << ":6" << true;
    QTest::newRow("other run against digit run") << ":7" << "1:6" << false;
    QTest::newRow("letters case-sensitive") << "B" << "a" << true;
}

void TestDoorManager::naturalOrder()
{
    QFETCH(QString, left);
    QFETCH(QString, right);
    QFETCH(bool, less);
    QCOMPARE(DoorManager::naturalLess(DoorManager::naturalSortKey(left), DoorManager::naturalSortKey(right)), less);
}

void TestDoorManager::loadsDoorsIntoGroups()
{
    Rig rig;
    QVERIFY(rig.database.isValid());
    Rig::addDoor("1", {aux(1)});
    Rig::addDoor("2", {aux(2)});
    Rig::addDoor("07", {aux(3)});
    Rig::addDoor("7", {aux(7)});
    Rig::addDoor("S", {aux(4)}, DB::DoorType::Controller);
    Rig::addDoor("E", {aux(5)}, DB::DoorType::External);
    // A kind the model does not know (written behind the table's back).
    QVERIFY(TestDatabase::execFile(rig.database.path(),
                                   "INSERT INTO `Door` (`Number`, `Type`, `Temperature`, `Size`) VALUES ('X', 0, 1, 1);"));
    LogCapture log;
    auto manager = loadedManager(rig);
    QVERIFY(manager);
    QVERIFY(log.contains("[DoorManager] updating doors internal configuration"));
    QVERIFY2(log.contains("[DoorManager] unknown and unhandle door type  X"), qPrintable(log.text()));

    QCOMPARE(manager->getDoor(7u)->getNumber(), QStringLiteral("7"));
    QCOMPARE(manager->getDoor(QStringLiteral("07"))->getNumber(), QStringLiteral("07"));
    QVERIFY(manager->getDoor(QStringLiteral("X")));
    QVERIFY(!manager->getDoor(99u));

    std::unique_ptr<QmlListModelWrapper> all(manager->property("doors").value<QmlListModelWrapper *>());
    QCOMPARE(all->size(), 5);
    // The service door is appended last, so it reads first.
    QCOMPARE(static_cast<Door *>(all->at(0))->getNumber(), QStringLiteral("S"));
    QVERIFY(!numbers(all.get()).contains("E"));
    QVERIFY(!numbers(all.get()).contains("X"));
    std::unique_ptr<QmlListModelWrapper> service(manager->property("serviceDoors").value<QmlListModelWrapper *>());
    QCOMPARE(numbers(service.get()), QStringList{"S"});
    std::unique_ptr<QmlListModelWrapper> normal(manager->property("normalDoors").value<QmlListModelWrapper *>());
    QCOMPARE(normal->size(), 4);

    const int assigned = manager->getDoor(2u)->row()->getId();
    Rig::addAssignment(assigned);
    std::unique_ptr<QmlListModelWrapper> assignedList(
        manager->property("assignedDoors").value<QmlListModelWrapper *>());
    QCOMPARE(numbers(assignedList.get()), QStringList{"2"});
    QCOMPARE(manager->property("doorsAvailableCount").toInt(), 3);

    // Lock addresses are matched exactly, in the handles' form.
    Door *found = nullptr;
    QVERIFY(QMetaObject::invokeMethod(manager.get(), "doorByAddress", Q_RETURN_ARG(Door *, found),
                                      Q_ARG(QString, QStringLiteral("lockeraux:3/0"))));
    QCOMPARE(found, manager->getDoor(QStringLiteral("07")));
    QVERIFY(QMetaObject::invokeMethod(manager.get(), "doorByAddress", Q_RETURN_ARG(Door *, found),
                                      Q_ARG(QString, QStringLiteral("lockeraux:3"))));
    QVERIFY(!found);
}

void TestDoorManager::burstOfCommitsGivesOneReload()
{
    Rig rig;
    auto manager = loadedManager(rig);
    QVERIFY(manager);
    const int id = Rig::doorRow("1")->getId();
    QSignalSpy doorsChanged(manager.get(), &DoorManager::doorsChanged);
    LogCapture log;
    log.keepTraffic = false;
    for (int i = 1; i <= 10; ++i)
        Rig::lockRow(id, aux(i));
    QTRY_COMPARE(doorsChanged.count(), 1);
    QVERIFY(TimerOrder::waitPast(std::chrono::milliseconds(kShortReload)));
    QCOMPARE(doorsChanged.count(), 1);
    QCOMPARE(log.matching("[DoorManager] updating doors internal configuration").size(), 1);
    QCOMPARE(manager->getDoor(1u)->lockHandles().size(), std::size_t(10));
    QCOMPARE(manager->getDoor(1u)->reedHandles().size(), std::size_t(10));
}

// The manager's table callbacks end with it: later commits reach nothing.
void TestDoorManager::commitsAfterTheManagerIsGone()
{
    Rig rig;
    QVERIFY(rig.database.isValid());
    auto manager = std::make_unique<DoorManager>(rig.controller);
    manager.reset();
    auto survivor = std::make_unique<DoorManager>(rig.controller);
    survivor->setReloadDelay(kShortReload);
    QSignalSpy doorsChanged(survivor.get(), &DoorManager::doorsChanged);
    QSignalSpy availability(survivor.get(), &DoorManager::doorsAvailabilityChanged);
    const int id = Rig::addDoor("1", {aux(1)});
    Rig::addAssignment(id);
    QCOMPARE(availability.count(), 1);
    QTRY_COMPARE(doorsChanged.count(), 1);
}

void TestDoorManager::renumberedDoorIsRecreated()
{
    Rig rig;
    Rig::addDoor("12", {aux(1)});
    auto manager = loadedManager(rig);
    QVERIFY(manager);
    QPointer<Door> old = manager->getDoor(12u);
    QVERIFY(old);
    QSignalSpy doorsChanged(manager.get(), &DoorManager::doorsChanged);

    auto row = DB::Door::findByPk(old->row()->getId());
    row->setNumber("12A");
    row->save();
    QTRY_COMPARE(doorsChanged.count(), 1);
    QVERIFY(old.isNull());
    Door *renamed = manager->getDoor(QStringLiteral("12A"));
    QVERIFY(renamed);
    QVERIFY(renamed->containsLock("lockeraux:1/0"));
}

void TestDoorManager::inhibitKeepsTheDoorObject()
{
    Rig rig;
    Rig::addDoor("3", {aux(3)});
    auto manager = loadedManager(rig);
    QVERIFY(manager);
    Door *door = manager->getDoor(3u);
    const auto handles = door->lockHandles();
    const DB::Door *rowBefore = door->row();
    QSignalSpy doorsChanged(manager.get(), &DoorManager::doorsChanged);
    QSignalSpy doorsState(manager.get(), &DoorManager::doorsStateChanged);

    door->setInhibited(true);
    // The door's own signal reaches the group's notify at once.
    QCOMPARE(doorsState.count(), 2);
    QTRY_COMPARE(doorsChanged.count(), 1);
    QCOMPARE(manager->getDoor(3u), door);
    QVERIFY(door->row() != rowBefore);
    QVERIFY(door->getInhibited());
    QCOMPARE(door->lockHandles(), handles);
}

// One malformed address: that door keeps its good channels, the others are
// bound, and the pass ends with its signals.
void TestDoorManager::malformedAddressLeavesOtherDoorsBound()
{
    Rig rig;
    Rig::addDoor("1", {aux(1)});
    Rig::addDoor("2", {"/i2c/lockeraux:2/x", aux(12)});
    Rig::addDoor("3", {aux(3)});
    auto manager = std::make_unique<DoorManager>(rig.controller);
    QSignalSpy serviceState(manager.get(), &DoorManager::serviceDoorsStateChanged);
    QSignalSpy doorsState(manager.get(), &DoorManager::doorsStateChanged);
    QSignalSpy doorsChanged(manager.get(), &DoorManager::doorsChanged);
    QSignalSpy availability(manager.get(), &DoorManager::doorsAvailabilityChanged);
    LogCapture log;
    log.keepTraffic = false;
    QVERIFY(rig.start());
    QTRY_COMPARE(doorsChanged.count(), 1);
    QCOMPARE(serviceState.count(), 1);
    QCOMPARE(doorsState.count(), 1);
    QCOMPARE(availability.count(), 1);

    QVERIFY(manager->getDoor(1u)->containsLock("lockeraux:1/0"));
    QVERIFY(manager->getDoor(3u)->containsLock("lockeraux:3/0"));
    QVERIFY(manager->getDoor(2u)->containsLock("lockeraux:12/0"));
    QCOMPARE(manager->getDoor(2u)->reedHandles().size(), std::size_t(1));
    QVERIFY2(!log.matching("[DoorManager] door 2: Invalid HW URI '/i2c/lockeraux:2/x'").isEmpty(),
             qPrintable(log.text()));
}

void TestDoorManager::accessLogCarriesTheAssignment()
{
    Rig rig;
    const int withAssignment = Rig::addDoor("5", {aux(5)});
    const int without = Rig::addDoor("6", {aux(6)});
    const int assignment = Rig::addAssignment(withAssignment);
    auto manager = loadedManager(rig);
    QVERIFY(manager);
    QSignalSpy logged(manager.get(), &DoorManager::doorAccessLogOccurred);

    QVERIFY(rig.doorState(5, true));
    QVERIFY(rig.doorState(6, true));
    QTRY_COMPARE(logged.count(), 2);
    const auto rows = Rig::accessRows();
    QCOMPARE(rows.size(), std::size_t(2));
    QCOMPARE(rows[0].doorId, withAssignment);
    QCOMPARE(rows[0].assignmentId, DB::optional<int>(assignment));
    QVERIFY(rows[0].didOpen);
    QVERIFY(!rows[0].wasRequested);
    QCOMPARE(rows[1].doorId, without);
    QVERIFY(!rows[1].assignmentId.has_value());
}

// Another program holds the database's write lock (a backup, a sqlite3
// shell) while doors open: the access-log rows and the door's event wait in
// memory, in order, and are written once the lock is gone, with the times
// they were made; one line says so at each end.
void TestDoorManager::lockedDatabaseKeepsTheRowsInOrder()
{
    Rig rig;
    const int five = Rig::addDoor("5", {aux(5)});
    const int six = Rig::addDoor("6", {aux(6)});
    auto manager = loadedManager(rig);
    QVERIFY(manager);
    Door *door = manager->getDoor(5u);
    door->setStabilityInterval(50);
    door->setPendingEventInterval(50);
    DB::KeptWrites &kept = rig.database.manager()->keptWrites();
    kept.setRetryInterval(50);
    QSignalSpy logged(manager.get(), &DoorManager::doorAccessLogOccurred);
    LogCapture log;
    log.keepTraffic = false;
    // The rows' own clock: what they are stamped with shows when they were made.
    const QDateTime madeAt = QDateTime::fromString("2031-02-03T04:05:06Z", Qt::ISODate);
    DB::Internal::Entity::setClock([madeAt] { return madeAt; });

    auto lock = std::make_unique<ForeignWriteLock>(rig.database.path());
    QVERIFY2(lock->isHeld(), qPrintable(lock->error()));
    // Opened without a command: an access-log row, then the opening's event.
    QVERIFY(rig.doorState(5, true));
    QTRY_COMPARE(kept.size(), std::size_t(2));
    QVERIFY(rig.doorState(6, true));
    QVERIFY(rig.doorState(5, false));
    QTRY_COMPARE(kept.size(), std::size_t(4));
    QCOMPARE(logged.count(), 0);
    QVERIFY(Rig::accessRows().empty());
    QVERIFY(Rig::eventReasons().isEmpty());
    QCOMPARE(log.matching("[DB::KeptWrites] the database is locked by another connection: the rows to write, "
                          "from this DoorAccessLog row on, are kept in memory until the lock is gone")
                 .size(),
             1);

    DB::Internal::Entity::setClock([madeAt] { return madeAt.addSecs(3600); });
    lock.reset();
    QTRY_COMPARE(logged.count(), 3);
    QTRY_VERIFY2(log.contains("[DB::KeptWrites] the database lock is gone: wrote 4 of the 4 rows kept while it lasted"),
                 qPrintable(log.text()));
    DB::Internal::Entity::setClock({});
    QCOMPARE(kept.size(), std::size_t(0));

    const auto rows = Rig::accessRows();
    QCOMPARE(rows.size(), std::size_t(3));
    QCOMPARE(rows[0].doorId, five);
    QVERIFY(rows[0].didOpen);
    QCOMPARE(rows[1].doorId, six);
    QVERIFY(rows[1].didOpen);
    QCOMPARE(rows[2].doorId, five);
    QVERIFY(!rows[2].didOpen);
    QCOMPARE(Rig::eventReasons(), QList<int>{int(DB::OpenDoorEventReason::DoorOpenEvent)});
    DB::OpenDoorEvent::getAll([&madeAt](std::unique_ptr<DB::OpenDoorEvent> event) {
        QCOMPARE(event->getCreatedAt(), madeAt);
    });
    // Journaled for the manager node in the same order.
    QList<int> journaled;
    DB::MainJournalDoorAccessLog::getAll(
        [&journaled](std::unique_ptr<DB::MainJournalDoorAccessLog> link) { journaled << link->getRefDoorAccessLogId(); });
    QCOMPARE(journaled.size(), 3);
    QVERIFY(std::is_sorted(journaled.begin(), journaled.end()));
}

void TestDoorManager::pendingEventsSavedAsTheManagerGoes_data()
{
    QTest::addColumn<bool>("timerFired");
    QTest::addColumn<bool>("locked");
    QTest::newRow("waiting for the timer: written") << false << false;
    QTest::newRow("written by the timer: not again") << true << false;
    QTest::newRow("database locked: kept, written as it closes") << false << true;
}

// The program ends (a restart, SIGTERM) while doors opened without a command
// wait for their events' timers: the manager's end writes the events, each
// once, through the kept writes when another program locks the database.
void TestDoorManager::pendingEventsSavedAsTheManagerGoes()
{
    QFETCH(bool, timerFired);
    QFETCH(bool, locked);

    Rig rig;
    // Door 5's row is not the first, so a wrong door shows.
    const int six = Rig::addDoor("6", {aux(6)});
    const int five = Rig::addDoor("5", {aux(5)});
    auto manager = loadedManager(rig);
    QVERIFY(manager);
    if (timerFired) {
        manager->getDoor(5u)->setPendingEventInterval(50);
        manager->getDoor(6u)->setPendingEventInterval(50);
    }
    QSignalSpy logged(manager.get(), &DoorManager::doorAccessLogOccurred);
    QVERIFY(rig.doorState(5, true));
    QVERIFY(rig.doorState(6, true));
    // Each access-log row follows its door's own check of the opening.
    QTRY_COMPARE(logged.count(), 2);
    if (timerFired)
        QTRY_COMPARE(Rig::eventReasons().size(), 2);
    else
        QVERIFY(Rig::eventReasons().isEmpty());

    std::unique_ptr<ForeignWriteLock> lock;
    if (locked) {
        lock = std::make_unique<ForeignWriteLock>(rig.database.path());
        QVERIFY2(lock->isHeld(), qPrintable(lock->error()));
    }
    manager.reset();
    if (locked) {
        QCOMPARE(rig.database.manager()->keptWrites().size(), std::size_t(2));
        QVERIFY(Rig::eventReasons().isEmpty());
        // The doors are gone; the database's last attempt writes their rows.
        lock.reset();
        rig.database.closeManager();
        QVERIFY2(rig.database.openManager(), qPrintable(rig.database.error()));
    }

    QList<QPair<int, int>> events;
    DB::OpenDoorEvent::getAll([&events](std::unique_ptr<DB::OpenDoorEvent> event) {
        events << qMakePair(event->getDoorId(), int(event->getReason()));
    });
    std::sort(events.begin(), events.end());
    const int opened = int(DB::OpenDoorEventReason::DoorOpenEvent);
    QCOMPARE(events, (QList<QPair<int, int>>{{six, opened}, {five, opened}}));
}

void TestDoorManager::pendingEventSavedAsAReloadRemovesTheDoor_data()
{
    QTest::addColumn<bool>("renumber");
    QTest::addColumn<bool>("readFlagsFirst");
    QTest::newRow("row deleted by the node's journal") << false << false;
    // The screen's read of the flags finds the row gone before the reload.
    QTest::newRow("row deleted, flags read before the reload") << false << true;
    QTest::newRow("row renumbered") << true << false;
}

// A door opened without a command whose row the node's journal deletes or
// renumbers before the event's timer: the reload that removes the door
// writes the event, under the door's id (which a renumbered door keeps).
void TestDoorManager::pendingEventSavedAsAReloadRemovesTheDoor()
{
    QFETCH(bool, renumber);
    QFETCH(bool, readFlagsFirst);

    Rig rig;
    // Door 5's row is not the first, so a wrong door shows.
    Rig::addDoor("6", {aux(6)});
    const int five = Rig::addDoor("5", {aux(5)});
    auto manager = loadedManager(rig);
    QVERIFY(manager);
    QPointer<Door> door = manager->getDoor(5u);
    // Only the reload can write the event within the test.
    door->setPendingEventInterval(24 * 3600 * 1000);
    QSignalSpy logged(manager.get(), &DoorManager::doorAccessLogOccurred);
    QVERIFY(rig.doorState(5, true));
    // The access-log row follows the door's own check of the opening.
    QTRY_COMPARE(logged.count(), 1);
    QVERIFY(Rig::eventReasons().isEmpty());

    {
        DB::Transaction transaction("test_journal_entry");
        DB::DBSync sync(true);
        auto row = DB::Door::findByPk(five);
        if (renumber) {
            row->setNumber("5A");
            row->save();
        } else {
            row->remove(DB::RemoveMode::HARD);
        }
        transaction.commit();
    }
    if (readFlagsFirst) {
        QCOMPARE(manager->property("doorsOpened").toBool(), false);
        QVERIFY(door && !door->row());
    }
    QTRY_VERIFY(door.isNull());
    QCOMPARE(bool(manager->getDoor(QStringLiteral("5A"))), renumber);

    QList<QPair<int, int>> events;
    DB::OpenDoorEvent::getAll([&events](std::unique_ptr<DB::OpenDoorEvent> event) {
        events << qMakePair(event->getDoorId(), int(event->getReason()));
    });
    QCOMPARE(events, (QList<QPair<int, int>>{{five, int(DB::OpenDoorEventReason::DoorOpenEvent)}}));
}

// A device reload while a door is open: the reed keeps its reading, so no
// close and reopen is recorded.
void TestDoorManager::reloadWithAnOpenDoorRecordsNothing()
{
    Rig rig;
    Rig::addDoor("5", {aux(5)});
    auto manager = loadedManager(rig);
    QVERIFY(manager);
    Door *door = manager->getDoor(5u);
    door->setStabilityInterval(100);
    QSignalSpy state(door, &Door::doorStateChanged);
    QVERIFY(rig.doorState(5, true));
    QTRY_COMPARE(state.count(), 1);
    const std::size_t logRows = Rig::accessRows().size();
    QCOMPARE(logRows, std::size_t(1));

    QSignalSpy doorsChanged(manager.get(), &DoorManager::doorsChanged);
    QSignalSpy raw(door, &Door::rawDoorStateChanged);
    QSignalSpy reedCycles(&HI::g_board->reedPoll, &PollingTask::make_poll);
    QVERIFY(rig.start());
    QTRY_COMPARE(doorsChanged.count(), 1);
    // The reed poll's first cycle has read the door (the second begins
    // once it is done), and a change would have outlasted the debounce.
    QTRY_VERIFY(reedCycles.count() >= 2);
    QVERIFY(TimerOrder::waitPast(std::chrono::milliseconds(100)));
    QCOMPARE(manager->getDoor(5u), door);
    QVERIFY(door->isDoorOpened());
    QCOMPARE(raw.count(), 0);
    QCOMPARE(Rig::accessRows().size(), logRows);
    QVERIFY(Rig::eventReasons().isEmpty());
}

void TestDoorManager::doorWithoutLocksIsNotOpen()
{
    Rig rig;
    Rig::addDoor("1", {aux(1)});
    Rig::doorRow("2");
    LogCapture log;
    auto manager = loadedManager(rig);
    QVERIFY(manager);
    QVERIFY(log.contains("[DoorManager] Warning, Door without locks/reeds, number = 2"));
    QCOMPARE(manager->property("doorsOpened").toBool(), false);
    QCOMPARE(manager->getDoor(2u)->getState(), Door::Error);
}

// The doors the maintenance menu names when it will not close: normal and
// external doors, open and not inhibited, plain numbers by value first.
// An open service door asks instead of refusing, so it is not named.
void TestDoorManager::openDoorNumbersNameWhatKeepsTheMenu()
{
    Rig rig;
    Rig::addDoor("10", {aux(1)});
    Rig::addDoor("2", {aux(2)});
    const int inhibited = Rig::addDoor("3", {aux(3)});
    Rig::addDoor("4", {aux(4)});
    Rig::addDoor("E1", {aux(5)}, DB::DoorType::External);
    Rig::addDoor("S1", {aux(6)}, DB::DoorType::Controller);
    auto manager = loadedManager(rig);
    QVERIFY(manager);
    QCOMPARE(manager->openDoorNumbers(), QStringList());
    const QStringList opened{"10", "2", "3", "E1", "S1"};
    for (const QString &number : opened)
        manager->getDoor(number)->setStabilityInterval(50);
    for (int board : {1, 2, 3, 5, 6})
        QVERIFY(rig.doorState(board, true));
    for (const QString &number : opened)
        QTRY_VERIFY(manager->getDoor(number)->isDoorOpened());
    // The row is what counts: inhibited behind the manager's back.
    {
        auto row = DB::Door::findByPk(inhibited);
        row->setIsInhibited(true);
        row->save();
    }
    QCOMPARE(manager->openDoorNumbers(), (QStringList{"2", "10", "E1"}));
    QVERIFY(!manager->getDoor(QStringLiteral("4"))->isDoorOpened());
}

void TestDoorManager::deviceOrderAndDoors()
{
    Rig rig;
    Rig::addDoor("5", {"/i2c/lockeraux:2/0"});
    auto manager = std::make_unique<DoorManager>(rig.controller);
    rig.controller->add_i2c_lockeraux(2);
    rig.controller->add_modbus_locker(1, 10);
    rig.controller->add_modbus_locker(1, 2);
    QMetaObject::invokeMethod(manager.get(), "load");

    std::unique_ptr<QmlListModelWrapper> devices(manager->property("devices").value<QmlListModelWrapper *>());
    QCOMPARE(devices->size(), 4);
    QStringList shown;
    for (QObject *row : devices->items())
        shown << row->property("number").toString();
    QCOMPARE(shown, (QStringList{"HMI", "lockeraux:2", "locker:1-10", "locker:1-2"}));
    // Each board's row is named after the door locked on its channel 0.
    QCOMPARE(devices->at(1)->property("name").toString(), QStringLiteral("5"));
    QCOMPARE(devices->at(2)->property("name").toString(), QStringLiteral("--"));
    // The rows are the list's children.
    QCOMPARE(devices->at(3)->parent(), devices.get());
}

// The device row's action goes through the door: retries, access log and a
// requested opening.
void TestDoorManager::deviceRowOpensThroughItsDoor()
{
    Rig rig;
    Rig::addDoor("5", {aux(5)});
    auto manager = loadedManager(rig);
    QVERIFY(manager);
    // Once the reed poll has read the boards (a cycle waits for the reads
    // of the one before).
    QSignalSpy reedCycles(&HI::g_board->reedPoll, &PollingTask::make_poll);
    QTRY_VERIFY(reedCycles.count() >= 2);
    std::unique_ptr<QmlListModelWrapper> devices(manager->property("devices").value<QmlListModelWrapper *>());
    QObject *row = nullptr;
    for (QObject *item : devices->items())
        if (item->property("number").toString() == QLatin1String("lockeraux:5"))
            row = item;
    QVERIFY(row);
    QSignalSpy issued(manager->getDoor(5u), &Door::openCommandIssued);
    QVERIFY(QMetaObject::invokeMethod(row, "activate"));
    QCOMPARE(issued.count(), 1);
    QTRY_VERIFY(!Rig::accessRows().empty());
    const AccessRow first = Rig::accessRows().front();
    QVERIFY(first.didOpen);
    QVERIFY(first.wasRequested);
}

// Lists read again and again by QML are freed by the collector once nothing
// holds them; the one a view shows stays, and so do the doors.
void TestDoorManager::listsAreFreedByTheCollector()
{
    Rig rig;
    Rig::addDoor("1", {aux(1)});
    auto manager = loadedManager(rig);
    QVERIFY(manager);
    QPointer<Door> door = manager->getDoor(1u);

    QQmlEngine engine;
    engine.rootContext()->setContextProperty("doorManager", manager.get());
    QQmlComponent component(&engine);
    component.setData("import QtQml 2.15\n"
                      "QtObject {\n"
                      "  property var shown: doorManager.doors\n"
                      "  function readMany() { var all = []; for (var i = 0; i < 5; ++i) {\n"
                      "    all.push(doorManager.doors); all.push(doorManager.devices); } return all; }\n"
                      "}\n",
                      QUrl());
    std::unique_ptr<QObject> root(component.create());
    QVERIFY2(root, qPrintable(component.errorString()));
    QPointer<QObject> shown = root->property("shown").value<QObject *>();
    QVERIFY(shown);

    QList<QPointer<QObject>> read;
    QList<QPointer<QObject>> rows;
    {
        QVariant result;
        QVERIFY(QMetaObject::invokeMethod(root.get(), "readMany", Q_RETURN_ARG(QVariant, result)));
        for (const QVariant &item : result.toList()) {
            auto *list = item.value<QObject *>();
            read << list;
            for (QObject *child : list->children())
                rows << child;
        }
    }
    QCOMPARE(read.size(), 10);
    QVERIFY(!rows.isEmpty());

    for (int i = 0; i < 3; ++i) {
        engine.collectGarbage();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    for (const QPointer<QObject> &list : read)
        QVERIFY(list.isNull());
    for (const QPointer<QObject> &row : rows)
        QVERIFY(row.isNull());
    QVERIFY(shown);
    QVERIFY(door);
    QCOMPARE(static_cast<QmlListModelWrapper *>(shown.data())->size(), 1);
}

QTEST_MAIN(TestDoorManager)
#include "tst_doormanager.moc"
