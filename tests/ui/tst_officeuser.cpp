// The logged-in office user and his door reservations over real doors (board
// simulator) and the office service, whose calls the test answers: usage
// rules, new reservations, the reservation list, opening, giving up, and
// what a logout leaves behind.
#include "tests/cluster/scriptedremote.h"
#include "tests/support/logcapture.h"
#include "tests/ui/sessionrig.h"
#include "ui/door.h"
#include "ui/doorreservation.h"
#include "ui/officeuser.h"
#include "ui/qmllistmodelwrapper.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

using namespace SessionTest;
using Office::User;

namespace {

const QString kOptions = QStringLiteral("OfficeManager::get_options_for_user");
const QString kCreate = QStringLiteral("OfficeManager::create_assignment_for_user");

QJsonObject rule(const QString &status, int pk)
{
    return QJsonObject{{"Status", status}, {"Pk", QJsonObject{{"Id", pk}}}};
}

QJsonValue rules(const QJsonArray &list)
{
    return QJsonObject{{"Rules", list}};
}

QStringList numbersOf(const QmlListModelWrapper *list)
{
    QStringList numbers;
    for (QObject *item : list->items())
        numbers << static_cast<DoorReservation *>(item)->getNumber();
    return numbers;
}

} // namespace

class TestOfficeUser : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void credentialProperties();
    void usageRules_data();
    void usageRules();
    void failedRequestKeepsEarlierRules();
    void repliesAfterLogoutAreDropped();
    void reservationWithoutRulesFailsAtOnce();
    void reservationOutcomes_data();
    void reservationOutcomes();
    void listShowsCurrentAssignmentsWithLiveDoors();
    void expiredAssignmentIsTheWholeAnswer();
    void listWithoutServiceOrCredential();
    void openAndLeaveOnAnOpenDoor();
    void openAfterOpenAndLeaveKeepsTheAssignment();
    void expiredAssignmentEndsOnceWhenItsDoorOpens();
    void closingAndDoorErrorsReachTheReservation();
    void reservationWithoutDoor();
    void logoutSilencesTheReservations();

private:
    std::unique_ptr<ScriptedRemote> m_remote;
    std::unique_ptr<SessionRig> m_session;
    int m_door1 = 0;
    int m_door2 = 0;
    int m_door3 = 0;
};

void TestOfficeUser::init()
{
    m_remote = std::make_unique<ScriptedRemote>();
    m_session = std::make_unique<SessionRig>(m_remote->function());
    QVERIFY(m_session->rig.database.isValid());
    m_door1 = Rig::addDoor(QStringLiteral("1"), {aux(1)});
    m_door2 = Rig::addDoor(QStringLiteral("2"), {aux(2)});
    m_door3 = Rig::addDoor(QStringLiteral("3"), {aux(3)});
    QVERIFY(m_session->loadDoors());
}

void TestOfficeUser::cleanup()
{
    m_session.reset();
    m_remote.reset();
}

void TestOfficeUser::credentialProperties()
{
    auto plain = m_session->cardUser(5, QStringLiteral("1001"));
    QVERIFY(plain->isValid());
    QVERIFY(!plain->requiresPIN());
    QVERIFY(!plain->isAdmin());

    auto withPin = std::make_shared<User>(cardRow(6, QStringLiteral("1002"), QStringLiteral("4711")),
                                          *m_session->doorManager);
    QVERIFY(withPin->requiresPIN());
    auto emptyPin = std::make_shared<User>(cardRow(7, QStringLiteral("1003"), QString("")), *m_session->doorManager);
    QVERIFY(!emptyPin->requiresPIN());

    makeAdmin(8);
    auto admin = std::make_shared<User>(pinRow(8, QStringLiteral("$2b$10$abcdefghijklmnopqrstuu")),
                                        *m_session->doorManager);
    QVERIFY(admin->isAdmin());
    QVERIFY(!admin->requiresPIN());

    // A user made by QML holds nothing; reading isAdmin is logged, not thrown.
    User empty;
    LogCapture log;
    QVERIFY(!empty.isValid());
    QVERIFY(!empty.requiresPIN());
    QVERIFY(!empty.isAdmin());
    QVERIFY2(log.text().contains("user is in default state"), qPrintable(log.text()));
}

void TestOfficeUser::usageRules_data()
{
    QTest::addColumn<bool>("fails");
    QTest::addColumn<QJsonValue>("reply");
    QTest::addColumn<int>("permission");
    QTest::addColumn<QString>("message");

    const int allowed = User::RESERVATIONS_ALLOWED;
    const int disallowed = User::RESERVATIONS_DISALLOWED;
    const QString maximum = QStringLiteral("maximum number of assignments reached");
    QTest::newRow("no rule") << false << rules({}) << disallowed
                             << "locker usage denied. please contact locker administration";
    QTest::newRow("available") << false << rules({rule("Available", 1)}) << allowed << maximum;
    QTest::newRow("no doors") << false << rules({rule("NoAvailableDoors", 1)}) << disallowed
                              << "no locker available. please try another cabinet";
    QTest::newRow("maximum reached") << false << rules({rule("MaxNumberOfAssignmentsReached", 1)}) << disallowed
                                     << maximum;
    QTest::newRow("expired") << false << rules({rule("Expired", 1)}) << disallowed << maximum;
    QTest::newRow("unknown status") << false << rules({rule("Later", 1)}) << disallowed << maximum;
    QTest::newRow("only the first decides") << false
                                            << rules({rule("NoAvailableDoors", 1), rule("Available", 2)})
                                            << disallowed << "no locker available. please try another cabinet";
    QTest::newRow("first available") << false << rules({rule("Available", 1), rule("Expired", 2)}) << allowed
                                     << maximum;
    QTest::newRow("error") << true << QJsonValue() << disallowed << "failed to connect to server";
}

void TestOfficeUser::usageRules()
{
    QFETCH(bool, fails);
    QFETCH(QJsonValue, reply);
    QFETCH(int, permission);
    QFETCH(QString, message);

    if (fails)
        m_remote->error(kOptions, QStringLiteral("link down"));
    else
        m_remote->result(kOptions, reply);
    auto user = m_session->cardUser(5);
    QSignalSpy changed(user.get(), &User::makeReservationsChanged);

    user->getRemoteOptions();
    QCOMPARE(changed.count(), 1);
    QCOMPARE(int(user->allowsReservations()), int(User::RESERVATIONS_LOADING));
    QTRY_COMPARE(changed.count(), 2);
    QCOMPARE(int(user->allowsReservations()), permission);
    QCOMPARE(user->errorMessage(), message);

    const auto calls = m_remote->calls(kOptions);
    QCOMPARE(calls.size(), std::size_t(1));
    QCOMPARE(calls.front()->params.toObject(), (QJsonObject{{"User", QJsonObject{{"Id", 5}}}}));
    QCOMPARE(calls.front()->timeout, std::optional<std::chrono::milliseconds>(std::chrono::milliseconds(10000)));
}

void TestOfficeUser::failedRequestKeepsEarlierRules()
{
    m_remote->result(kOptions, rules({rule("Available", 41)}));
    auto user = m_session->cardUser(5);
    QSignalSpy changed(user.get(), &User::makeReservationsChanged);
    user->getRemoteOptions();
    QTRY_COMPARE(changed.count(), 2);

    m_remote->error(kOptions, QStringLiteral("Timeout happened"));
    user->getRemoteOptions();
    QTRY_COMPARE(changed.count(), 4);
    QCOMPARE(int(user->allowsReservations()), int(User::RESERVATIONS_DISALLOWED));
    QCOMPARE(user->errorMessage(), QStringLiteral("failed to connect to server"));

    // The rule of the earlier reply still serves a reservation.
    user->makeReservation();
    QTRY_COMPARE(m_remote->calls(kCreate).size(), std::size_t(1));
    const auto calls = m_remote->calls(kCreate);
    QCOMPARE(calls.front()->params.toObject(),
             (QJsonObject{{"User", QJsonObject{{"Id", 5}}}, {"Rule", QJsonObject{{"Id", 41}}}}));
    QCOMPARE(calls.front()->timeout, std::optional<std::chrono::milliseconds>(std::chrono::milliseconds(5000)));
}

void TestOfficeUser::repliesAfterLogoutAreDropped()
{
    m_remote->result(kOptions, rules({rule("Available", 41)}));
    auto user = m_session->cardUser(5);
    QSignalSpy changed(user.get(), &User::makeReservationsChanged);
    user->getRemoteOptions();
    QTRY_COMPARE(changed.count(), 2);

    // Both calls wait for their answers while the user logs out.
    m_remote->pending(kOptions);
    m_remote->pending(kCreate);
    user->getRemoteOptions();
    user->makeReservation();
    QPointer<User> gone = user.get();
    user.reset();
    QVERIFY(!gone);

    const int assignment = addAssignment({m_door1, 5, true});
    for (ScriptedRemote::Call *call : m_remote->calls(kOptions))
        if (!call->answered)
            m_remote->answer(*call, ScriptedRemote::ok(rules({rule("Available", 1)})));
    for (ScriptedRemote::Call *call : m_remote->calls(kCreate))
        m_remote->answer(*call, ScriptedRemote::ok(QJsonObject{{"assignment", QJsonObject{{"Id", assignment}}}}));
    // Nothing to reach and nothing to break.
    QTest::qWait(50);
    QVERIFY(!isDeleted(assignment));
}

void TestOfficeUser::reservationWithoutRulesFailsAtOnce()
{
    auto user = m_session->cardUser(5);
    QSignalSpy failed(user.get(), &User::reservationFailed);
    user->makeReservation();
    QCOMPARE(failed.count(), 1);
    QVERIFY(m_remote->calls(kCreate).empty());

    // A reply without rules leaves nothing to reserve under either.
    m_remote->result(kOptions, rules({}));
    QSignalSpy changed(user.get(), &User::makeReservationsChanged);
    user->getRemoteOptions();
    QTRY_COMPARE(changed.count(), 2);
    user->makeReservation();
    QCOMPARE(failed.count(), 2);
    QVERIFY(m_remote->calls(kCreate).empty());
}

void TestOfficeUser::reservationOutcomes_data()
{
    QTest::addColumn<QString>("row"); // "live door", "unknown door", "no row", "error"
    QTest::addColumn<bool>("succeeds");

    QTest::newRow("a row the test inserted") << "live door" << true;
    QTest::newRow("an unknown key") << "no row" << false;
    QTest::newRow("a door that is not live") << "unknown door" << false;
    QTest::newRow("refused") << "error" << false;
}

void TestOfficeUser::reservationOutcomes()
{
    QFETCH(QString, row);
    QFETCH(bool, succeeds);

    int assignment = 999;
    if (row == QLatin1String("live door")) {
        assignment = addAssignment({m_door3, 5, true});
    } else if (row == QLatin1String("unknown door")) {
        // A door row the manager has not loaded (no reload within the test).
        m_session->doorManager->setReloadDelay(3600000);
        auto door = Rig::doorRow(QStringLiteral("77"));
        assignment = addAssignment({door->getId(), 5, true});
    }
    if (row == QLatin1String("error"))
        m_remote->error(kCreate, QStringLiteral("refused"));
    else
        m_remote->result(kCreate, QJsonObject{{"assignment", QJsonObject{{"Id", assignment}}}});
    m_remote->result(kOptions, rules({rule("Available", 41)}));

    auto user = m_session->cardUser(5);
    QSignalSpy changed(user.get(), &User::makeReservationsChanged);
    user->getRemoteOptions();
    QTRY_COMPARE(changed.count(), 2);

    QSignalSpy succeeded(user.get(), &User::reservationSucceeded);
    QSignalSpy failed(user.get(), &User::reservationFailed);
    QSignalSpy listChanged(user.get(), &User::reservationsChanged);
    LogCapture log;
    user->makeReservation();
    QTRY_COMPARE(succeeded.count() + failed.count(), 1);
    QCOMPARE(succeeded.count(), succeeds ? 1 : 0);
    if (succeeds) {
        auto *reservation = succeeded.front().front().value<DoorReservation *>();
        QVERIFY(reservation);
        QCOMPARE(reservation->getNumber(), QStringLiteral("3"));
        QCOMPARE(reservation->assignment().assignment()->getId(), assignment);
        // The user's child: the page keeps it until the logout.
        QCOMPARE(reservation->parent(), user.get());
        QPointer<DoorReservation> held = reservation;
        user.reset();
        QVERIFY(!held);
    } else if (row == QLatin1String("unknown door")) {
        QCOMPARE(listChanged.count(), 1);
        QVERIFY(log.contains("Assignment made but there's not physical door associated with it"));
    } else {
        QCOMPARE(listChanged.count(), 0);
    }
}

void TestOfficeUser::listShowsCurrentAssignmentsWithLiveDoors()
{
    addAssignment({m_door1, 5, false});
    addAssignment({m_door2, 5, true});
    addAssignment({m_door3, 6, true}); // someone else's
    m_session->doorManager->setReloadDelay(3600000);
    auto notLive = Rig::doorRow(QStringLiteral("44"));
    addAssignment({notLive->getId(), 5, true});

    auto user = m_session->cardUser(5);
    QmlListModelWrapper *list = user->reservations();
    QCOMPARE(list->parent(), user.get());
    // Permanent first, then dynamic; each goes first in the list.
    QCOMPARE(numbersOf(list), QStringList({"2", "1"}));
    auto *dynamic = static_cast<DoorReservation *>(list->at(0));
    QCOMPARE(int(dynamic->getType()), int(DoorReservation::Dynamic));
    QVERIFY(dynamic->getAllowsRemoval());
    auto *permanent = static_cast<DoorReservation *>(list->at(1));
    QCOMPARE(int(permanent->getType()), int(DoorReservation::Permanent));
    QVERIFY(!permanent->getExpired());

    // Every read builds a new list.
    QVERIFY(user->reservations() != list);
}

void TestOfficeUser::expiredAssignmentIsTheWholeAnswer()
{
    addAssignment({m_door1, 5, false});
    const int expired = addAssignment({m_door2, 5, true, true});
    addAssignment({m_door3, 5, true});

    auto user = m_session->cardUser(5);
    QmlListModelWrapper *list = user->reservations();
    QCOMPARE(numbersOf(list), QStringList{"2"});
    auto *only = static_cast<DoorReservation *>(list->at(0));
    QVERIFY(only->getExpired());
    QCOMPARE(only->assignment().assignment()->getId(), expired);
    QCOMPARE(only->parent(), list);
    QCOMPARE(list->parent(), user.get());

    // Also without a live door.
    m_session->doorManager->setReloadDelay(3600000);
    auto notLive = Rig::doorRow(QStringLiteral("45"));
    auto other = m_session->cardUser(6, QStringLiteral("1006"));
    addAssignment({notLive->getId(), 6, true, true});
    addAssignment({m_door3, 6, true});
    QmlListModelWrapper *otherList = other->reservations();
    QCOMPARE(numbersOf(otherList), QStringList{"--"});
    QSignalSpy error(static_cast<DoorReservation *>(otherList->at(0)), &DoorReservation::error);
    static_cast<DoorReservation *>(otherList->at(0))->open();
    QCOMPARE(error.count(), 1);
}

void TestOfficeUser::listWithoutServiceOrCredential()
{
    User empty;
    LogCapture log;
    std::unique_ptr<QmlListModelWrapper> first(empty.reservations());
    QCOMPARE(first->size(), 0);
    QVERIFY(log.contains("[User] failed to get reservations because there no working door manager"));

    // Without the office service, logged with its reason.
    addAssignment({m_door1, 5, false});
    auto user = m_session->cardUser(5);
    m_session->office.reset();
    log.clear();
    QCOMPARE(user->reservations()->size(), 0);
    QVERIFY2(log.text().contains("[User] failed to get reservations because:"), qPrintable(log.text()));
    QSignalSpy changed(user.get(), &User::makeReservationsChanged);
    user->getRemoteOptions();
    QCOMPARE(changed.count(), 1);
    QCOMPARE(int(user->allowsReservations()), int(User::RESERVATIONS_LOADING));
}

void TestOfficeUser::openAndLeaveOnAnOpenDoor()
{
    const int assignment = addAssignment({m_door1, 5, true});
    Door *door = m_session->doorManager->getDoor(1u);
    door->setStabilityInterval(50);
    QVERIFY(m_session->rig.doorState(1, true));
    QTRY_VERIFY(door->isDoorOpened());

    auto user = m_session->cardUser(5);
    auto *reservation = static_cast<DoorReservation *>(user->reservations()->at(0));
    QVERIFY(reservation->isOpened());
    QStringList order;
    connect(reservation, &DoorReservation::removed, this, [&order] { order << "removed"; });
    connect(reservation, &DoorReservation::opened, this, [&order] { order << "opened"; });
    connect(door, &Door::openCommandIssued, this, [&order] { order << "door opens"; });
    QSignalSpy listChanged(user.get(), &User::reservationsChanged);

    LogCapture log;
    reservation->openAndLeave();
    QCOMPARE(order.mid(0, 2), QStringList({"removed", "opened"}));
    QVERIFY(isDeleted(assignment));
    QCOMPARE(listChanged.count(), 1);
    QVERIFY(log.contains("[DoorReservation] Automatically removing door after closing, reason  asked to be removed"));
    // The door is opened all the same.
    QTRY_VERIFY(m_session->rig.openings(1) >= 1);
}

void TestOfficeUser::openAfterOpenAndLeaveKeepsTheAssignment()
{
    const int assignment = addAssignment({m_door1, 5, true});
    Door *door = m_session->doorManager->getDoor(1u);
    door->setStabilityInterval(50);
    auto user = m_session->cardUser(5);
    auto *reservation = static_cast<DoorReservation *>(user->reservations()->at(0));
    QSignalSpy opened(reservation, &DoorReservation::opened);
    QSignalSpy removed(reservation, &DoorReservation::removed);

    reservation->openAndLeave();
    reservation->open(); // changed his mind before the door opened
    QVERIFY(m_session->rig.doorState(1, true));
    QTRY_COMPARE(opened.count(), 1);
    QCOMPARE(removed.count(), 0);
    QVERIFY(!isDeleted(assignment));
}

void TestOfficeUser::expiredAssignmentEndsOnceWhenItsDoorOpens()
{
    const int assignment = addAssignment({m_door2, 5, true, true});
    Door *door = m_session->doorManager->getDoor(2u);
    door->setStabilityInterval(50);
    auto user = m_session->cardUser(5);
    auto *reservation = static_cast<DoorReservation *>(user->reservations()->at(0));
    QSignalSpy removed(reservation, &DoorReservation::removed);
    QSignalSpy opened(reservation, &DoorReservation::opened);
    QSignalSpy closed(reservation, &DoorReservation::closed);

    // Whoever opens it: the termination comes with the opening, not the closing.
    QVERIFY(m_session->rig.doorState(2, true));
    QTRY_COMPARE(opened.count(), 1);
    QCOMPARE(removed.count(), 1);
    QVERIFY(isDeleted(assignment));

    QVERIFY(m_session->rig.doorState(2, false));
    QTRY_COMPARE(closed.count(), 1);
    QVERIFY(m_session->rig.doorState(2, true));
    QTRY_COMPARE(opened.count(), 2);
    QCOMPARE(removed.count(), 1);
    QVERIFY(reservation->isTerminated());
}

void TestOfficeUser::closingAndDoorErrorsReachTheReservation()
{
    addAssignment({m_door1, 5, false});
    Door *door = m_session->doorManager->getDoor(1u);
    door->setStabilityInterval(50);
    auto user = m_session->cardUser(5);
    auto *reservation = static_cast<DoorReservation *>(user->reservations()->at(0));
    QSignalSpy opened(reservation, &DoorReservation::opened);
    QSignalSpy closed(reservation, &DoorReservation::closed);
    QSignalSpy errors(reservation, &DoorReservation::error);
    QSignalSpy exceeded(reservation, &DoorReservation::openedTimeExceeded);

    QVERIFY(m_session->rig.doorState(1, true));
    QTRY_COMPARE(opened.count(), 1);
    QCOMPARE(opened.front().front().value<DoorReservation *>(), reservation);
    QVERIFY(m_session->rig.doorState(1, false));
    QTRY_COMPARE(closed.count(), 1);
    QCOMPARE(closed.front().front().value<DoorReservation *>(), reservation);
    // No limit set: the open-time signal never comes.
    QCOMPARE(exceeded.count(), 0);

    emit door->doorError(true);
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.front().front().value<DoorReservation *>(), reservation);
}

void TestOfficeUser::reservationWithoutDoor()
{
    DoorReservation empty;
    QSignalSpy errors(&empty, &DoorReservation::error);
    QCOMPARE(empty.getNumber(), QStringLiteral("--"));
    QVERIFY(!empty.isOpened());
    QVERIFY(!empty.getExpired());
    QVERIFY(!empty.getAboutToExpire());
    empty.open();
    empty.openAndLeave();
    QCOMPARE(errors.count(), 2);

    // The last day: the stored date is today's.
    const QDateTime soon = QDateTime::currentDateTimeUtc().addSecs(120);
    addAssignment({m_door3, 5, false, false, soon});
    addAssignment({m_door2, 5, false, false, soon.addDays(3)});
    auto user = m_session->cardUser(5);
    QmlListModelWrapper *list = user->reservations();
    QCOMPARE(numbersOf(list), QStringList({"2", "3"}));
    auto *reservation = static_cast<DoorReservation *>(list->at(1));
    QCOMPARE(reservation->getAboutToExpire(), soon.date() == QDate::currentDate());
    QVERIFY(!static_cast<DoorReservation *>(list->at(0))->getAboutToExpire());

    // A door that a reload destroys leaves the reservation without door.
    QVERIFY(TestDatabase::execFile(m_session->rig.database.path(),
                                   QStringLiteral("UPDATE `Door` SET `Number` = '33' WHERE `Id` = %1;").arg(m_door3)));
    QPointer<Door> old = m_session->doorManager->getDoor(3u);
    QMetaObject::invokeMethod(m_session->doorManager.get(), "load");
    QTRY_VERIFY(!old);
    QCOMPARE(reservation->getNumber(), QStringLiteral("--"));
    QSignalSpy reservationErrors(reservation, &DoorReservation::error);
    reservation->open();
    QCOMPARE(reservationErrors.count(), 1);
}

void TestOfficeUser::logoutSilencesTheReservations()
{
    const int assignment = addAssignment({m_door2, 5, true, true});
    Door *door = m_session->doorManager->getDoor(2u);
    door->setStabilityInterval(50);
    auto user = m_session->cardUser(5);
    QPointer<QmlListModelWrapper> list = user->reservations();
    QPointer<DoorReservation> reservation = static_cast<DoorReservation *>(list->at(0));

    user.reset();
    QVERIFY(!list);
    QVERIFY(!reservation);

    // A maintenance user opens the door later: the assignment stays.
    QSignalSpy state(door, &Door::doorStateChanged);
    QVERIFY(m_session->rig.doorState(2, true));
    QTRY_COMPARE(state.count(), 1);
    QVERIFY(!isDeleted(assignment));
}

QTEST_MAIN(TestOfficeUser)
#include "tst_officeuser.moc"
