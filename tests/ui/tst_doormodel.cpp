// The door: its open sequence, reed supervision, alarm, unrequested openings,
// inhibition, termination and channel binding, on the board simulator, lock
// boards and a database made from the schema.

#include "db/models/mainjournal.h"
#include "tests/support/logcapture.h"
#include "tests/support/timerorder.h"
#include "tests/ui/doorrig.h"
#include "ui/door.h"

#include <QSignalSpy>
#include <QtTest>

using namespace DoorTest;
using Reason = DB::OpenDoorEventReason;

// Registering the optional pending event as a metatype lets it travel as a QTest data column and
// be read back with QFETCH in decision().
Q_DECLARE_METATYPE(std::optional<UnrequestedOpening::Pending>)

namespace {

// Adds a door row carrying the given addresses and wraps it in a Door with no parent, owned by the
// caller. The same address list is bound as both locks and reeds on the rig's controller, so an
// aux(n) door opens and senses on one board's channel.
std::unique_ptr<Door> boundDoor(Rig &rig, const QString &number, const QStringList &addresses)
{
    const int id = Rig::addDoor(number, addresses);
    auto door = std::make_unique<Door>(DB::Door::findByPk(id), nullptr);
    // setLocks and setReeds take a std::vector, so the QStringList is copied into one.
    std::vector<QString> list(addresses.begin(), addresses.end());
    door->setLocks(*rig.controller, list);
    door->setReeds(*rig.controller, list);
    return door;
}

// Gathers the first argument of each recorded emission as a bool, in emission order. A signal's
// whole history can then be compared with a list such as {true} or {false, false}.
QList<bool> arguments(const QSignalSpy &spy)
{
    QList<bool> values;
    for (const QList<QVariant> &call : spy)
        values << call.at(0).toBool();
    return values;
}

} // namespace

class TestDoorModel : public QObject
{
    Q_OBJECT

private slots:
    void decision_data();
    void decision();
    void settingFallbacks_data();
    void settingFallbacks();

    void qmlDoorDefaults();
    void doorWithoutReeds();
    void openingWithinTheCheck();
    void doorThatNeverOpens();
    void openTooLong();
    void disagreeingReeds();
    void repeatedOpeningRaisesTheEvent();
    void inhibitTwice();
    void terminateEveryAssignment();
    void setLocksKeepsUnchangedHandles();
    void rejectedAddressKeepsTheOthers();
};

// The decision, with explicit times. t0 is any instant; validity window 5000,
// backoff one hour.
void TestDoorModel::decision_data()
{
    QTest::addColumn<qint64>("sinceCommand");   // -1: no command
    QTest::addColumn<qint64>("sinceReference"); // -1: none
    QTest::addColumn<std::optional<UnrequestedOpening::Pending>>("pending");
    QTest::addColumn<qint64>("pendingAge"); // -1: never saved
    QTest::addColumn<unsigned>("countBefore");
    QTest::addColumn<QString>("expected"); // flags: u(nrequested) r(eplace) s(tart) 2 (raise)

    using P = UnrequestedOpening::Pending;
    // The pending values carry a null createdAt here; a row's pendingAge sets it later, so the
    // reason alone tells a first, repeated or left-open event apart.
    const auto none = std::optional<P>();
    const auto first = std::optional<P>(P{Reason::DoorOpenEvent, QDateTime()});
    const auto repeated = std::optional<P>(P{Reason::DoorOpenRepeatedlyEvent, QDateTime()});
    const auto leftOpen = std::optional<P>(P{Reason::DoorLeftOpen, QDateTime()});

    QTest::newRow("no command since start") << qint64(-1) << qint64(-1) << none << qint64(-1) << 1u << "us";
    QTest::newRow("command, no reference yet") << qint64(300) << qint64(-1) << none << qint64(-1) << 1u << "";
    // The reference is exactly 5000 ms old, equal to the window, so the opening still counts as
    // commanded; at 5001 ms in the next row it is unrequested and starts an event.
    QTest::newRow("command, within the window") << qint64(4000) << qint64(5000) << none << qint64(-1) << 1u << "";
    QTest::newRow("command, window passed") << qint64(9000) << qint64(5001) << none << qint64(-1) << 1u << "us";
    QTest::newRow("opening 100 ms after a close") << qint64(-1) << qint64(100) << none << qint64(-1) << 1u << "us";
    QTest::newRow("second: unsaved first is saved, repeated follows")
        << qint64(-1) << qint64(-1) << first << qint64(-1) << 2u << "urs2";
    QTest::newRow("second: first saved 10 s ago is raised")
        << qint64(-1) << qint64(-1) << first << qint64(10000) << 2u << "u2";
    // 29999 and 30000 ms bracket a limit inside decide: a first event saved less than 30 s ago is
    // raised in place, and one 30 s old is replaced by a new repeated event.
    QTest::newRow("second: first saved 29999 ms ago is raised")
        << qint64(-1) << qint64(-1) << first << qint64(29999) << 2u << "u2";
    QTest::newRow("second: first saved 30 s ago is replaced")
        << qint64(-1) << qint64(-1) << first << qint64(30000) << 2u << "urs2";
    // 600000 ms is under the 3600000 backoff, so a pending repeated event is only raised again. At
    // exactly 3600000 ms in the next row a new one is started, so an age equal to the backoff
    // counts as passed.
    QTest::newRow("third, 10 minutes later: nothing") << qint64(-1) << qint64(-1) << repeated << qint64(600000)
                                                      << 3u << "u2";
    QTest::newRow("after the backoff: a new repeated event")
        << qint64(-1) << qint64(-1) << repeated << qint64(3600000) << 3u << "urs2";
    QTest::newRow("other reason pending: nothing new") << qint64(-1) << qint64(-1) << leftOpen << qint64(1000) << 1u
                                                       << "u";
}

void TestDoorModel::decision()
{
    QFETCH(qint64, sinceCommand);
    QFETCH(qint64, sinceReference);
    QFETCH(std::optional<UnrequestedOpening::Pending>, pending);
    QFETCH(qint64, pendingAge);
    QFETCH(unsigned, countBefore);
    QFETCH(QString, expected);

    // One fixed UTC instant makes every age in the rows an exact difference from it.
    const QDateTime now = QDateTime(QDate(2026, 3, 29), QTime(0, 59, 30), Qt::UTC);
    const QDateTime command = sinceCommand < 0 ? QDateTime() : now.addMSecs(-sinceCommand);
    // The reference is local time, the others UTC.
    const QDateTime reference = sinceReference < 0 ? QDateTime() : now.addMSecs(-sinceReference).toLocalTime();
    // A pendingAge of -1 leaves createdAt null, the state of an event not yet saved. With a first
    // event pending, that case gives "urs2": the unsaved event is saved and a repeated one
    // follows.
    if (pending && pendingAge >= 0)
        pending->createdAt = now.addMSecs(-pendingAge);

    // 5000 and 3600000 are the validity window and the repeat backoff named above; countBefore is
    // passed straight through.
    const auto d = UnrequestedOpening::decide(now, command, reference, 5000, 3600000, pending, countBefore);
    // Flags are appended in the fixed order u, r, s, 2, so each expected string must list them in
    // that order. An empty string means no flag was set.
    QString flags;
    if (d.unrequested)
        flags += 'u';
    if (d.replacePending)
        flags += 'r';
    if (d.startEvent)
        flags += 's';
    if (d.raiseToRepeated)
        flags += '2';
    QCOMPARE(flags, expected);
}

void TestDoorModel::settingFallbacks_data()
{
    QTest::addColumn<QString>("validity");
    QTest::addColumn<int>("window");
    QTest::addColumn<QString>("logged");
    QTest::newRow("default") << "5000" << 5000 << "";
    // Values of 1000 and 1600 both fall back to 2100 against Door::kStabilityMs. Only text that
    // parses as an integer above that bound is kept, as the default row shows.
    QTest::newRow("below the debounce") << "1000"
                                        << 2100
                                        << "[Door] open door validity time cannot be less than stability timer. "
                                           "Defaulting to  2100";
    QTest::newRow("equal to the debounce") << "1600" << 2100 << "[Door] open door validity time cannot";
    QTest::newRow("not a number") << "abc" << 5000
                                  << "[Door] failed to obtain setting: expected value as integer. Defaulting to  5000";
}

void TestDoorModel::settingFallbacks()
{
    QFETCH(QString, validity);
    QFETCH(int, window);
    QFETCH(QString, logged);
    LogCapture log;
    QCOMPARE(UnrequestedOpening::validityWindow(validity, Door::kStabilityMs), window);
    // An empty expected line means the parse must log nothing at all, not merely omit the fallback
    // warning.
    if (logged.isEmpty())
        QVERIFY2(log.lines().isEmpty(), qPrintable(log.text()));
    else
        QVERIFY2(!log.matching(logged).isEmpty(), qPrintable(log.text()));

    // A fresh capture keeps the backoff's warning apart from the validity lines checked above.
    LogCapture backoffLog;
    // Non-numeric backoff text falls back to one hour, while valid text such as "60000" is used as
    // given.
    QCOMPARE(UnrequestedOpening::repeatBackoff(QStringLiteral("abc")), qint64(3600000));
    QVERIFY(!backoffLog.matching("[Door] open door repeatedly backoff time incorrect value. Defaulting to  3600000")
                 .isEmpty());
    QCOMPARE(UnrequestedOpening::repeatBackoff(QStringLiteral("60000")), qint64(60000));
}

void TestDoorModel::qmlDoorDefaults()
{
    // A Door built with no row shows the QML defaults: "--", unknown type, inhibited and in Error.
    // Opening it reports doorError(true) instead of driving any lock.
    Door door;
    QCOMPARE(door.property("number").toString(), QStringLiteral("--"));
    QCOMPARE(door.property("type").toInt(), int(Door::Type_Unknown));
    QCOMPARE(door.property("climatization").toInt(), int(Door::Climatization_Unknown));
    QCOMPARE(door.property("inhibited").toBool(), true);
    QCOMPARE(door.property("temperature").toString(), QString(""));
    QCOMPARE(door.property("temperatureError").toBool(), true);
    QCOMPARE(door.property("state").toInt(), int(Door::Error));
    QCOMPARE(door.property("assigned").toBool(), false);

    QSignalSpy errors(&door, &Door::doorError);
    LogCapture log;
    door.open();
    QCOMPARE(arguments(errors), QList<bool>{true});
    QVERIFY(log.contains("[Door::open]: invalid door configuration, check database"));
}

// A door without reeds is neither open nor closed.
void TestDoorModel::doorWithoutReeds()
{
    Rig rig;
    QVERIFY(rig.database.isValid());
    // doorRow creates door 3 with no addresses, so the door has no reed handles to read.
    Door door(Rig::doorRow("3"), nullptr);
    QVERIFY(!door.isDoorOpened());
    QVERIFY(!door.isDoorClosed());
    QCOMPARE(door.getState(), Door::Error);

    QSignalSpy errors(&door, &Door::doorError);
    LogCapture log;
    door.open();
    QCOMPARE(arguments(errors), QList<bool>{true});
    QVERIFY2(!log.matching("[Door::open] door number  3 cannot be open").isEmpty(), qPrintable(log.text()));
}

void TestDoorModel::openingWithinTheCheck()
{
    Rig rig;
    // The reed poll must be running, otherwise the open check would never see the reed change.
    QVERIFY(rig.startWithPolls());
    auto door = boundDoor(rig, "5", {aux(5)});
    QSignalSpy raw(door.get(), &Door::rawDoorStateChanged);
    QSignalSpy state(door.get(), &Door::doorStateChanged);
    QSignalSpy errors(door.get(), &Door::doorError);

    door->open();
    QTRY_COMPARE(state.count(), 1);
    // The rig counts lock pulses per board; one pulse means the opening was confirmed within the
    // check and nothing was retried.
    QCOMPARE(rig.openings(5), 1);
    QCOMPARE(arguments(raw), QList<bool>{true});
    // The open check cleared the flag before the opening was confirmed.
    QCOMPARE(arguments(state), QList<bool>{false});
    QVERIFY(door->isDoorOpened());
    QCOMPARE(errors.count(), 0);
    // After the whole default check has passed there is still one pulse and no event row, because
    // a commanded opening records no unrequested event.
    QVERIFY(TimerOrder::waitPast(std::chrono::milliseconds(Door::kDefaultOpenCheckMs)));
    QCOMPARE(rig.openings(5), 1);
    QVERIFY(Rig::eventReasons().isEmpty());
}

// A lock board that acknowledges the opening but whose door stays closed.
void TestDoorModel::doorThatNeverOpens()
{
    Rig rig;
    rig.lockBoards->addBoard(1, 2);
    // With assumed_closed_time at 400 ms, each failed check ends quickly enough for all retries to
    // finish inside the test's waits.
    Rig::setting("door.assumed_closed_time", "400");
    auto door = boundDoor(rig, "12", {"/modbus/locker:1-2/0"});
    QTRY_VERIFY(rig.deviceReady("locker:1-2"));
    QSignalSpy errors(door.get(), &Door::doorError);
    LogCapture log;
    log.keepTraffic = false;

    door->open();
    QTRY_COMPARE(errors.count(), 1);
    QCOMPARE(arguments(errors), QList<bool>{false});
    // Four lock writes in all are the first attempt plus its retries before the door gives up with
    // doorError(false) and a DoorDidNotOpen event.
    QTRY_COMPARE(rig.lockBoards->count(LockerBoardFixture::TOF::WRITE_LOCK), 4);
    QVERIFY2(!log.matching("[Door::onOpenDoorTimeout] Error, could not open door with number").isEmpty(),
             qPrintable(log.text()));
    QVERIFY(log.text().contains("door timeout"));
    QCOMPARE(Rig::eventReasons(), QList<int>{int(Reason::DoorDidNotOpen)});
    // Past the check and the pause before a retry.
    QVERIFY(TimerOrder::waitPast(std::chrono::milliseconds(1000)));
    QCOMPARE(rig.lockBoards->count(LockerBoardFixture::TOF::WRITE_LOCK), 4);
    QCOMPARE(errors.count(), 1);
}

void TestDoorModel::openTooLong()
{
    Rig rig;
    QVERIFY(rig.start());
    // The limit is set before the door is built, so the door must read the setting when it is
    // constructed or bound.
    Rig::setting("door.open_exceed_time", "300");
    auto door = boundDoor(rig, "5", {aux(5)});
    door->setStabilityInterval(100);
    QSignalSpy alarms(door.get(), &Door::doorOpenedAlarm);

    QVERIFY(rig.doorState(5, true));
    QTRY_COMPARE(alarms.count(), 1);
    QVERIFY(TimerOrder::waitPast(std::chrono::milliseconds(300)));
    // The alarm fires once per opening; another 300 ms of staying open does not raise it again.
    QCOMPARE(alarms.count(), 1);
    // The opening itself waits as an unsaved event; the alarm's row is saved.
    QCOMPARE(Rig::eventReasons(), QList<int>{int(Reason::DoorLeftOpen)});
}

void TestDoorModel::disagreeingReeds()
{
    Rig rig;
    QVERIFY(rig.start());
    // The door has two reeds on boards 5 and 6. Opening only board 5 makes them disagree, which
    // gives doorError(false), no state change and the Error state.
    auto door = boundDoor(rig, "5", {aux(5), aux(6)});
    door->setStabilityInterval(100);
    QSignalSpy errors(door.get(), &Door::doorError);
    QSignalSpy state(door.get(), &Door::doorStateChanged);

    QVERIFY(rig.doorState(5, true));
    QTRY_COMPARE(errors.count(), 1);
    QCOMPARE(arguments(errors), QList<bool>{false});
    QCOMPARE(state.count(), 0);
    QCOMPARE(door->getState(), Door::Error);
}

// Two openings without a command: the first event is saved as reason 1, the
// manager node confirms it, and the second opening raises it to reason 2,
// which must reach the node again.
void TestDoorModel::repeatedOpeningRaisesTheEvent()
{
    Rig rig;
    QVERIFY(rig.start());
    auto door = boundDoor(rig, "5", {aux(5)});
    door->setStabilityInterval(50);
    door->setPendingEventInterval(50);
    QSignalSpy state(door.get(), &Door::doorStateChanged);

    QVERIFY(rig.doorState(5, true));
    QTRY_COMPARE(Rig::eventReasons(), QList<int>{int(Reason::DoorOpenEvent)});
    // Marking every event as synced behind the model's back lets the last check show that raising
    // the reason clears IsSynced, so the node receives the row again.
    QVERIFY(TestDatabase::execFile(rig.database.path(), "UPDATE `Event` SET `IsSynced` = 1;"));

    QVERIFY(rig.doorState(5, false));
    // Two state changes are the first opening and the close, which must both settle before the
    // second opening is made.
    QTRY_COMPARE(state.count(), 2);
    QVERIFY(rig.doorState(5, true));
    QTRY_COMPARE(Rig::eventReasons(), QList<int>{int(Reason::DoorOpenRepeatedlyEvent)});
    std::unique_ptr<DB::OpenDoorEvent> event;
    DB::OpenDoorEvent::getAll([&event](std::unique_ptr<DB::OpenDoorEvent> row) { event = std::move(row); });
    QVERIFY(event);
    QVERIFY(!event->getIsSynced());
}

void TestDoorModel::inhibitTwice()
{
    Rig rig;
    QVERIFY(rig.database.isValid());
    Door door(Rig::doorRow("8"), nullptr);
    QSignalSpy inhibited(&door, &Door::doorInhibitedChanged);
    QSignalSpy state(&door, &Door::doorStateChanged);
    const long long journalBefore = DB::MainJournalDoor::getRecordsCount();

    // Each call emits inhibitedChanged and a false state change and writes an InhibitedDoorEvent
    // row, even when the door is already inhibited.
    door.setInhibited(true);
    door.setInhibited(true);
    QCOMPARE(inhibited.count(), 2);
    QCOMPARE(arguments(state), (QList<bool>{false, false}));
    QVERIFY(door.getInhibited());
    QCOMPARE(DB::InhibitedDoorEvent::getRecordsCount(), 2LL);
    // The second save changes nothing and so journals nothing.
    QCOMPARE(DB::MainJournalDoor::getRecordsCount() - journalBefore, 1LL);
    QVERIFY(DB::Door::findByPk(door.row()->getId())->getIsInhibited());
}

void TestDoorModel::terminateEveryAssignment()
{
    Rig rig;
    QVERIFY(rig.database.isValid());
    auto row = Rig::doorRow("4");
    const int doorId = row->getId();
    const int other = Rig::doorRow("40")->getId();
    // Door 4 gets three assignments, built with arguments 10, 11 and 12; door 40 gets one, which
    // terminate must leave alone.
    for (int i = 0; i < 3; ++i)
        Rig::addAssignment(doorId, 10 + i);
    Rig::addAssignment(other);
    Door door(std::move(row), nullptr);
    QVERIFY(door.isAssigned());
    QSignalSpy assigned(&door, &Door::doorAssignedChanged);

    // All three assignments are removed in one call, yet doorAssignedChanged fires only once.
    door.terminate();
    QCOMPARE(assigned.count(), 1);
    QVERIFY(!door.isAssigned());
    int deleted = 0;
    // IncludeDeleted is needed because the terminated assignments are only flagged IsDeleted and
    // would otherwise be skipped.
    DB::DoorAssignment::getAll([&](std::unique_ptr<DB::DoorAssignment> a) { deleted += a->getIsDeleted() ? 1 : 0; },
                               DB::Flags(DB::Flag::IncludeDeleted));
    QCOMPARE(deleted, 3);
    QVERIFY(DB::DoorAssignmentQueryBuilder()
                .where_eq(false, DB::DoorAssignment::Field::DoorId, other)
                .where_eq(false, DB::DoorAssignment::Field::IsDeleted, 0)
                .count() == 1);
}

void TestDoorModel::setLocksKeepsUnchangedHandles()
{
    Rig rig;
    QVERIFY(rig.database.isValid());
    Door door(Rig::doorRow("9"), nullptr);
    door.setLocks(*rig.controller, {aux(1), aux(2)});
    const auto first = door.lockHandles();
    QCOMPARE(first.size(), std::size_t(2));
    QVERIFY(door.containsLock("lockeraux:1/0"));

    // Rebinding the same addresses returns the very same handle objects, not fresh ones.
    door.setLocks(*rig.controller, {aux(1), aux(2)});
    QCOMPARE(door.lockHandles(), first);

    QPointer<QObject> replaced(first[1]);
    // Only the changed address gets a new handle. The old handle for lockeraux:2 is destroyed,
    // which the QPointer shows, while the first handle stays in place.
    door.setLocks(*rig.controller, {aux(1), aux(3)});
    const auto second = door.lockHandles();
    QCOMPARE(second[0], first[0]);
    QVERIFY(replaced.isNull());
    QCOMPARE(second[1]->address(), QStringLiteral("lockeraux:3/0"));
    QVERIFY(!door.containsLock("lockeraux:2/0"));
}

void TestDoorModel::rejectedAddressKeepsTheOthers()
{
    Rig rig;
    QVERIFY(rig.database.isValid());
    Door door(Rig::doorRow("9"), nullptr);
    door.setReeds(*rig.controller, {aux(1), aux(2)});
    const auto before = door.reedHandles();
    // A malformed address makes setReeds throw std::runtime_error, but only after the valid
    // addresses have kept their existing handles.
    QVERIFY_EXCEPTION_THROWN(door.setReeds(*rig.controller, {aux(1), "/i2c/lockeraux:1/x", aux(2)}),
                             std::runtime_error);
    // Both valid handles are still bound; the bad address is left out.
    QCOMPARE(door.reedHandles(), before);
}

// QTEST_MAIN supplies main(), and including the moc output is required because the Q_OBJECT test
// class is declared in this .cpp file.
QTEST_MAIN(TestDoorModel)
#include "tst_doormodel.moc"
