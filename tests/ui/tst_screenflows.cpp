// The user, maintenance and control-panel screens over the program's
// wiring, with stand-ins for the office user, his reservations, the door
// model and the authenticator: the menu's routes, a reservation from the
// request to the open door, the administrator's pages and their idle
// time-out, and the control panel. Every QML warning fails a test.
#include "tests/support/testdb.h"
#include "tests/ui/screenrig.h"

#include <QFile>
#include <QJSValue>
#include <QQmlComponent>

// Each test builds its own ScreenRig, loads the screens, waits for the greeting and drives them
// through signals and taps on named items.
class TestScreenFlows : public QObject
{
    Q_OBJECT

private slots:
    void menuRoutes_data();
    void menuRoutes();
    void requestAcceptedOpensTheNewDoor();
    void requestRefusedAndCancelled();
    void permanentReservationOpensAtOnce();
    void expiredReservationOffersOnlyOpenAndLeave();
    void doorErrorShowsItsText();
    void cardOnOpenDoorLogsItInAtTheGreeting();
    void idleAdministratorScreensEnd_data();
    void idleAdministratorScreensEnd();
    void maintenanceMenuGuardsItsClose();
    void doorListTerminateThenCancel();
    void doorStateSavesOnlyAChange();
    void doorGridWithALayoutFile();
    void sampleLayoutFileDrawsTwentyDoors();
    void panelPages();
    void terminalAddress_data();
    void terminalAddress();
    void readableRam_data();
    void readableRam();
};

// The QVERIFYs return from the calling function on failure, so this macro only works inside void
// test functions.
#define LOAD(rig) QVERIFY((rig).load()); QVERIFY((rig).waitPage(QStringLiteral("greeting")))
// problems() is handed any extra text the flow is expected to log; whatever else was warned fails
// the test, with all the messages joined in the output. do/while(false) keeps the macro one
// statement after an if.
#define NO_WARNINGS(rig, ...) do { const QStringList seen = (rig).problems(__VA_ARGS__); \
    QVERIFY2(seen.isEmpty(), qPrintable(seen.join('\n'))); } while (false)

namespace {

// Logs the user in at the greeting and waits for his menu.
bool toMenu(ScreenRig &rig, StandInUser &user, const char *file = __builtin_FILE(), int line = __builtin_LINE())
{
    // A card is presented first, then authentication is signalled with the given user. The
    // caller's file and line come from the compiler builtins, so a failed wait names the test line
    // and not this helper.
    rig.auth.present(QStringLiteral("1001"));
    emit rig.auth.authenticated(&user);
    return rig.waitPage(QStringLiteral("UserMenu"), file, line);
}

// Looks the item up by its object name anywhere on the screens.
QQuickItem *layer(ScreenRig &rig, const char *name) { return rig.find(QString::fromLatin1(name)); }

// An item counts as shown only when it exists, is visible and is not faded to zero opacity.
bool shown(QQuickItem *item) { return item && item->isVisible() && item->opacity() > 0; }

} // namespace

// Each row gives the user's rule answer, how many reservations he holds, whether he is an
// administrator, the page expected, a layer to check on it and the text that layer should carry.
// An empty layer skips the layer check.
void TestScreenFlows::menuRoutes_data()
{
    QTest::addColumn<int>("allows");
    QTest::addColumn<int>("reservations");
    QTest::addColumn<bool>("admin");
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("layer");
    QTest::addColumn<QString>("text");
    // 0 loading, 1 allowed, 2 disallowed
    QTest::newRow("loading") << 0 << 0 << false << "UserMenu" << "msgBox" << "checking...";
    QTest::newRow("disallowed, none") << 2 << 0 << false << "UserMenu" << "msgBox" << "no rule for you";
    QTest::newRow("allowed, none") << 1 << 0 << false << "UserMenu" << "questionBox" << "assign locker ?";
    // An administrator goes straight to the maintenance menu, even with no rule and no
    // reservation.
    QTest::newRow("admin, disallowed, none") << 2 << 0 << true << "MaintenanceMenu" << "" << "";
    QTest::newRow("admin, allowed") << 1 << 0 << true << "UserMenu" << "menu" << "request locker";
    // With two reservations and no rule the user picks a door first.
    QTest::newRow("disallowed, two") << 2 << 2 << false << "doorChooser" << "" << "";
    QTest::newRow("disallowed, one") << 2 << 1 << false << "" << "" << "";
    // The button text has a line break, and it must match exactly.
    QTest::newRow("allowed, one") << 1 << 1 << false << "UserMenu" << "menu" << "open\nlocker";
}

void TestScreenFlows::menuRoutes()
{
    QFETCH(int, allows);
    QFETCH(int, reservations);
    QFETCH(bool, admin);
    QFETCH(QString, page);
    QFETCH(QString, layer);
    QFETCH(QString, text);
    ScreenRig rig;
    LOAD(rig);
    StandInUser user;
    user.isAdmin = admin;
    for (int i = 0; i < reservations; ++i)
        user.addReservation(QString::number(7 + i));
    QVERIFY(toMenu(rig, user));
    // The answer comes only after the menu is up, so the menu is first seen waiting for it.
    user.answer(allows, QStringLiteral("no rule for you"));
    QVERIFY(rig.waitPage(page));
    if (!layer.isEmpty()) {
        QQuickItem *item = rig.find(layer);
        QTRY_VERIFY(shown(item));
        // Which property holds the text depends on the layer: the message box's message, the
        // question box's title, or else the menu's first button text.
        const char *property = layer == QLatin1String("msgBox") ? "message"
                               : layer == QLatin1String("questionBox") ? "boxTitle" : "button1Text";
        QCOMPARE(item->property(property).toString(), text);
    }
    if (page == QLatin1String("MaintenanceMenu")) {
        // The maintenance menu reached this way is marked to exit, and its upper button takes the
        // user back to the greeting.
        QVERIFY(rig.current()->property("shouldExit").toBool());
        // Closing it goes back to the greeting.
        QVERIFY(rig.tap(rig.find(QStringLiteral("upperButton"))));
        QVERIFY(rig.waitPage(QStringLiteral("greeting")));
    }
    // With one reservation and no rule, the page takes that reservation as its assignment; QTRY
    // waits because it is set after the routing.
    if (reservations == 1 && allows == 2)
        QTRY_COMPARE(rig.current()->property("assignment").value<QObject *>(), user.list.at(0));
    // The screenshot name is built from the data tag, with each run of spaces and commas turned
    // into one dash: "admin, allowed" gives "menu-admin-allowed".
    rig.shot(QStringLiteral("menu-") + QString(QTest::currentDataTag()).replace(QRegularExpression("[ ,]+"), "-"));
    NO_WARNINGS(rig);
}

void TestScreenFlows::requestAcceptedOpensTheNewDoor()
{
    ScreenRig rig;
    LOAD(rig);
    StandInUser user;
    QVERIFY(toMenu(rig, user));
    user.answer(1);
    QTRY_VERIFY(shown(layer(rig, "questionBox")));
    rig.shot(QStringLiteral("request-01-question"));
    QVERIFY(rig.tap(rig.item(QStringLiteral("acceptButton"), layer(rig, "questionBox"))));
    // Accepting the question first reads the remote options, then asks for the reservation, in
    // that order.
    QCOMPARE(user.calls, QStringList({"getRemoteOptions", "makeReservation"}));
    QCOMPARE(layer(rig, "msgBox")->property("message").toString(), QStringLiteral("requesting new door"));

    StandInReservation reservation(QStringLiteral("12"));
    emit user.reservationSucceeded(&reservation);
    // On success the screen opens the new door without a further tap.
    QTRY_COMPARE(reservation.calls, QStringList({"open"}));
    QCOMPARE(rig.current()->property("openMessage").toString(), QStringLiteral("was assigned\nand opened"));
    // Only the opened signal moves the screens to OpenLocker.
    emit reservation.opened(&reservation);
    QVERIFY(rig.waitPage(QStringLiteral("OpenLocker")));
    QCOMPARE(rig.current()->property("subtitle").toString(), QStringLiteral("was assigned\nand opened"));
    QCOMPARE(rig.current()->property("footerText").toString(), QStringLiteral("thank you"));
    rig.shot(QStringLiteral("request-02-open"));
    // The door closes: back to the greeting, logged out.
    rig.auth.calls.clear();
    emit reservation.closed(&reservation);
    QVERIFY(rig.waitPage(QStringLiteral("greeting")));
    QVERIFY(rig.auth.calls.contains(QStringLiteral("logout")));
    NO_WARNINGS(rig);
}

void TestScreenFlows::requestRefusedAndCancelled()
{
    ScreenRig rig;
    LOAD(rig);
    StandInUser user;
    QVERIFY(toMenu(rig, user));
    user.answer(1);
    QTRY_VERIFY(shown(layer(rig, "questionBox")));
    QVERIFY(rig.tap(rig.item(QStringLiteral("acceptButton"), layer(rig, "questionBox"))));
    // A failed request shows a message whose only way on is "back", which leads to the greeting.
    emit user.reservationFailed();
    QQuickItem *message = layer(rig, "msgBox");
    QCOMPARE(message->property("message").toString(), QStringLiteral("failed to request a new locker"));
    QCOMPARE(message->property("acceptButtonText").toString(), QStringLiteral("back"));
    rig.shot(QStringLiteral("request-refused"));
    QVERIFY(rig.tap(rig.item(QStringLiteral("acceptButton"), message)));
    QVERIFY(rig.waitPage(QStringLiteral("greeting")));

    // Cancel returns to the greeting.
    StandInUser other;
    // A second user on the same rig checks that the greeting is ready for a new session after the
    // first one.
    QVERIFY(toMenu(rig, other));
    other.answer(1);
    QTRY_VERIFY(shown(layer(rig, "questionBox")));
    QVERIFY(rig.tap(rig.item(QStringLiteral("cancelButton"), layer(rig, "questionBox"))));
    QVERIFY(rig.waitPage(QStringLiteral("greeting")));
    // Cancelling must not have asked for a reservation.
    QVERIFY(!other.calls.contains(QStringLiteral("makeReservation")));
    NO_WARNINGS(rig);
}

void TestScreenFlows::permanentReservationOpensAtOnce()
{
    ScreenRig rig;
    LOAD(rig);
    StandInUser user;
    // A permanent reservation whose door may not be removed: the page opens it at once and shows
    // no second button.
    StandInReservation *reservation = user.addReservation(QStringLiteral("3"));
    reservation->type = 0; // Permanent
    reservation->allowsRemoval = false;
    QVERIFY(toMenu(rig, user));
    user.answer(2);
    // The door is opened with no tap; QTRY waits for the page's own timer to start the open.
    QTRY_COMPARE(reservation->calls, QStringList({"open"}));
    // The stack then holds the greeting and the user menu.
    QCOMPARE(rig.depth(), 2);
    QCOMPARE(rig.current()->property("button2Text").toString(), QString());
    rig.shot(QStringLiteral("permanent-opening"));
    emit reservation->opened(reservation);
    QVERIFY(rig.waitPage(QStringLiteral("OpenLocker")));
    // Ten seconds later (here: now) the greeting is back.
    ScreenRig::fire(rig.find<QObject>(QStringLiteral("openDoorTimer")));
    QVERIFY(rig.waitPage(QStringLiteral("greeting")));
    NO_WARNINGS(rig);
}

// An expired reservation: the page shows a message whose single button opens the door and ends the
// reservation.
void TestScreenFlows::expiredReservationOffersOnlyOpenAndLeave()
{
    ScreenRig rig;
    LOAD(rig);
    StandInUser user;
    StandInReservation *reservation = user.addReservation(QStringLiteral("4"));
    reservation->expired = true;
    reservation->allowsRemoval = false;
    reservation->type = 0;
    QVERIFY(toMenu(rig, user));
    user.answer(2);
    // The assignment is set asynchronously, so the comparison is retried until it holds.
    QTRY_VERIFY(rig.current()->property("assignment").value<QObject *>() == reservation);
    QCOMPARE(rig.current()->property("button1Text").toString(), QString());
    QQuickItem *message = layer(rig, "msgBox");
    QTRY_VERIFY(shown(message));
    QCOMPARE(message->property("message").toString(),
             QStringLiteral("your reservation has expired, please remove your belongings"));
    QCOMPARE(message->property("acceptButtonText").toString(), QStringLiteral("open and leave"));
    // Expired: the page's timer that opens a permanent one at once is not started.
    QObject *openTimer = rig.current()->findChild<QObject *>(QStringLiteral("openTimer"));
    QVERIFY(openTimer);
    // The timer exists but is not running, and the door has had no call yet.
    QVERIFY(!openTimer->property("running").toBool());
    QVERIFY(reservation->calls.isEmpty());
    rig.shot(QStringLiteral("expired"));
    QVERIFY(rig.tap(rig.item(QStringLiteral("acceptButton"), message)));
    // The single button calls openAndLeave instead of open.
    QCOMPARE(reservation->calls, QStringList({"openAndLeave"}));
    QCOMPARE(rig.current()->property("footerMessage").toString(), QStringLiteral("please take away all your belongings"));
    // The listed text is a log line this flow writes on purpose, so it is not counted.
    NO_WARNINGS(rig, {QStringLiteral("Expired assignment, open and leave")});
}

void TestScreenFlows::doorErrorShowsItsText()
{
    ScreenRig rig;
    LOAD(rig);
    StandInUser user;
    StandInReservation *reservation = user.addReservation(QStringLiteral("9"));
    QVERIFY(toMenu(rig, user));
    user.answer(2);
    QVERIFY(rig.waitPage(QString()));
    QTRY_VERIFY(rig.current()->property("assignment").value<QObject *>() == reservation);
    QVERIFY(rig.tap(rig.item(QStringLiteral("optionButton1"))));
    QCOMPARE(reservation->calls, QStringList({"open"}));
    // An error signal from the reservation shows the door's number in the message and logs a line
    // with it.
    emit reservation->error(reservation);
    QQuickItem *message = layer(rig, "msgBox");
    QCOMPARE(message->property("message").toString(),
             QStringLiteral("error opening door 9\ncontact technical support for more information"));
    rig.shot(QStringLiteral("door-error"));
    QVERIFY(rig.tap(rig.item(QStringLiteral("acceptButton"), message)));
    QVERIFY(rig.waitPage(QStringLiteral("greeting")));
    NO_WARNINGS(rig, {QStringLiteral("error opening door number: 9")});
}

void TestScreenFlows::cardOnOpenDoorLogsItInAtTheGreeting()
{
    ScreenRig rig;
    LOAD(rig);
    StandInUser user;
    StandInReservation *reservation = user.addReservation(QStringLiteral("5"));
    reservation->type = 0;
    QVERIFY(toMenu(rig, user));
    user.answer(2);
    // One call, the open, must be seen before the opened signal is sent.
    QTRY_COMPARE(reservation->calls.size(), 1);
    emit reservation->opened(reservation);
    QVERIFY(rig.waitPage(QStringLiteral("OpenLocker")));
    rig.auth.calls.clear();
    // A card presented while the door is open returns to the greeting and is passed on to be
    // logged in there.
    const QString card = QStringLiteral("72057594037927937");
    rig.auth.present(card);
    QVERIFY(rig.waitPage(QStringLiteral("greeting")));
    QTRY_VERIFY(rig.auth.calls.contains(QStringLiteral("card ") + card));
    // The card reaches the authenticator once, so the greeting does not submit it twice.
    QCOMPARE(rig.auth.calls.filter(QStringLiteral("card ")).size(), 1);
    NO_WARNINGS(rig);
}

// Each row names the administrator screen that is left idle: the maintenance menu, the door list
// opened from it, or the control panel opened above it.
void TestScreenFlows::idleAdministratorScreensEnd_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("maintenance menu") << "menu";
    QTest::newRow("door list") << "doors";
    QTest::newRow("control panel") << "panel";
}

void TestScreenFlows::idleAdministratorScreensEnd()
{
    QFETCH(QString, how);
    ScreenRig rig;
    LOAD(rig);
    StandInUser admin;
    admin.isAdmin = true;
    QVERIFY(toMenu(rig, admin));
    admin.answer(1);
    QTRY_VERIFY(shown(layer(rig, "menu")));
    // For an administrator with a rule, the user menu's second button opens the maintenance menu.
    QVERIFY(rig.tap(rig.item(QStringLiteral("optionButton2"))));
    QVERIFY(rig.waitPage(QStringLiteral("MaintenanceMenu")));
    if (how == QLatin1String("doors")) {
        // The first option of the maintenance menu opens the door list.
        QVERIFY(rig.tap(rig.item(QStringLiteral("optionButton"), rig.item(QStringLiteral("option0")))));
        QVERIFY(rig.waitPage(QString()));
    }
    QObject *idle = rig.timer(QStringLiteral("maintenanceIdleTimer"));
    // The idle limit is 120000 ms (two minutes), and it must match the window's own setting.
    QCOMPARE(idle->property("interval").toInt(), 120000);
    QCOMPARE(idle->property("interval").toInt(), rig.window->property("maintenanceIdleInterval").toInt());
    // The page timeout alone leaves these pages alone.
    ScreenRig::fire(rig.timer(QStringLiteral("mainPageTimer")));
    QVERIFY(rig.depth() >= 3);
    QQuickItem *below = rig.current();
    if (how == QLatin1String("panel")) {
        // The panel opens above the current page; when it goes idle it first closes back to that
        // page.
        emit rig.board.installationMenu();
        QVERIFY(rig.waitPage(QStringLiteral("technicalMenu")));
        // Shortening the interval to 80 ms makes the idle end come within the wait that follows.
        idle->setProperty("interval", 80);
        // The panel closes, back to the page below it ...
        QTRY_COMPARE(rig.current(), below);
        // ... which, left alone too, ends the session.
    } else {
        idle->setProperty("interval", 80);
    }
    rig.auth.calls.clear();
    // However deep the stack, an idle end leaves only the greeting and logs the user out.
    QVERIFY(rig.waitPage(QStringLiteral("greeting")));
    QCOMPARE(rig.depth(), 1);
    QVERIFY(rig.auth.calls.contains(QStringLiteral("logout")));
    NO_WARNINGS(rig);
}

void TestScreenFlows::maintenanceMenuGuardsItsClose()
{
    ScreenRig rig;
    LOAD(rig);
    StandInDoor *door = rig.doors.addDoor(QStringLiteral("1"));
    door->opened = true;
    StandInUser admin;
    admin.isAdmin = true;
    QVERIFY(toMenu(rig, admin));
    admin.answer(2);
    QVERIFY(rig.waitPage(QStringLiteral("MaintenanceMenu")));
    rig.shot(QStringLiteral("maintenance-menu"));
    // With a door open, closing the menu shows a warning and stays on the maintenance menu.
    QVERIFY(rig.tap(rig.find(QStringLiteral("upperButton"))));
    QQuickItem *message = rig.find(QStringLiteral("openDoorsMessage"));
    QTRY_VERIFY(shown(message));
    QCOMPARE(message->property("message").toString(), QStringLiteral("There are open doors"));
    QCOMPARE(rig.page(), QStringLiteral("MaintenanceMenu"));
    rig.shot(QStringLiteral("maintenance-open-doors"));
    QVERIFY(rig.tap(rig.item(QStringLiteral("acceptButton"), message)));
    QTRY_VERIFY(!message->isVisible());

    // A service door asks first.
    door->opened = false;
    rig.doors.serviceDoorsOpened = true;
    // With no door open but service doors open, closing asks first; accepting goes to the
    // greeting.
    QVERIFY(rig.tap(rig.find(QStringLiteral("upperButton"))));
    QQuickItem *box = rig.find(QStringLiteral("serviceDoorBox"));
    QTRY_VERIFY(shown(box));
    QVERIFY(rig.tap(rig.item(QStringLiteral("acceptButton"), box)));
    QVERIFY(rig.waitPage(QStringLiteral("greeting")));

    // A card on the menu shows its number.
    QVERIFY(toMenu(rig, admin));
    admin.answer(2);
    QVERIFY(rig.waitPage(QStringLiteral("MaintenanceMenu")));
    // A card presented on the maintenance menu only shows its number and logs nobody in.
    rig.auth.present(QStringLiteral("4321"));
    QTRY_COMPARE(rig.find(QStringLiteral("cardNotification"))->property("message").toString(),
                 QStringLiteral("<b>card id:</b> 4321"));
    NO_WARNINGS(rig);
}

void TestScreenFlows::doorListTerminateThenCancel()
{
    ScreenRig rig;
    LOAD(rig);
    StandInDoor *free = rig.doors.addDoor(QStringLiteral("2"));
    // The second argument makes door 1 the taken one, while door 2 stays free.
    StandInDoor *taken = rig.doors.addDoor(QStringLiteral("1"), true);
    StandInUser admin;
    admin.isAdmin = true;
    QVERIFY(toMenu(rig, admin));
    admin.answer(2);
    QVERIFY(rig.waitPage(QStringLiteral("MaintenanceMenu")));
    // Without a layout file: the list.
    QVERIFY(rig.tap(rig.item(QStringLiteral("optionButton"), rig.item(QStringLiteral("option0")))));
    QVERIFY(rig.waitPage(QString()));
    QCOMPARE(rig.current()->property("title").toString(), QStringLiteral("doors"));
    // In terminate mode a free door is just opened, with no question asked.
    QVERIFY(rig.tap(rig.item(QStringLiteral("terminateMode"))));
    QVERIFY(rig.tap(rig.item(QStringLiteral("door_2"))));
    QCOMPARE(free->calls, QStringList({"open"}));
    QVERIFY(!shown(rig.find(QStringLiteral("terminateBox"))));
    // A taken door is opened first, and then the page asks whether to end its reservation.
    QVERIFY(rig.tap(rig.item(QStringLiteral("door_1"))));
    QCOMPARE(taken->calls, QStringList({"open"}));
    QQuickItem *box = rig.find(QStringLiteral("terminateBox"));
    QTRY_VERIFY(shown(box));
    QCOMPARE(box->property("subtitle").toString(), QStringLiteral("door 1"));
    rig.shot(QStringLiteral("maintenance-terminate"));
    // Cancel adds no call; a second tap opens the door again, and accepting adds terminate, giving
    // open, open, terminate.
    QVERIFY(rig.tap(rig.item(QStringLiteral("cancelButton"), box)));
    QTRY_VERIFY(!box->isVisible());
    QCOMPARE(taken->calls, QStringList({"open"}));
    QVERIFY(rig.tap(rig.item(QStringLiteral("door_1"))));
    QTRY_VERIFY(shown(box));
    QVERIFY(rig.tap(rig.item(QStringLiteral("acceptButton"), box)));
    QCOMPARE(taken->calls, QStringList({"open", "open", "terminate"}));
    NO_WARNINGS(rig);
}

void TestScreenFlows::doorStateSavesOnlyAChange()
{
    ScreenRig rig;
    LOAD(rig);
    StandInDoor *door = rig.doors.addDoor(QStringLiteral("6"));
    StandInUser admin;
    admin.isAdmin = true;
    QVERIFY(toMenu(rig, admin));
    admin.answer(2);
    QVERIFY(rig.waitPage(QStringLiteral("MaintenanceMenu")));
    // The third option opens the page that changes a door's state.
    QVERIFY(rig.tap(rig.item(QStringLiteral("optionButton"), rig.item(QStringLiteral("option2")))));
    QVERIFY(rig.waitPage(QString()));
    QVERIFY(rig.tap(rig.item(QStringLiteral("door_6"))));
    QQuickItem *controller = rig.find(QStringLiteral("doorController"));
    QTRY_VERIFY(shown(controller));
    QQuickItem *save = rig.item(QStringLiteral("saveButton"), controller);
    // With nothing changed, save is disabled, and tapping it calls nothing on the door.
    QVERIFY(save->property("disabled").toBool());
    QVERIFY(rig.tap(save));
    QVERIFY(door->calls.isEmpty());
    // Disabling only records a pending state and enables save; saving sends a single call and
    // closes the controller.
    QVERIFY(rig.tap(rig.item(QStringLiteral("disableButton"), controller)));
    QCOMPARE(controller->property("pendingInhibited").toBool(), true);
    QVERIFY(!save->property("disabled").toBool());
    rig.shot(QStringLiteral("maintenance-door-state"));
    QVERIFY(rig.tap(save));
    QCOMPARE(door->calls, QStringList({"setInhibited 1"}));
    QTRY_VERIFY(!controller->isVisible());
    NO_WARNINGS(rig);
}

void TestScreenFlows::doorGridWithALayoutFile()
{
    QTemporaryDir dir;
    // The file gets the layout's default name in a fresh temporary directory, and the rig is given
    // its path.
    const QString path = dir.filePath(LockerLayoutSpecification::defaultFileName());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Two rows: doors 1 and 2 with spans 1 and 2, then door 3 spanning 3, so each row spans three
    // columns.
    file.write(R"({"lockerSpec": [[{"number": "1", "colSpan": 1}, {"number": "2", "colSpan": 2}],
                                  [{"number": "3", "colSpan": 3}]]})");
    file.close();
    ScreenRig rig(path);
    LOAD(rig);
    rig.doors.addDoor(QStringLiteral("1"));
    StandInDoor *taken = rig.doors.addDoor(QStringLiteral("2"), true);
    rig.doors.addDoor(QStringLiteral("3"));
    StandInUser admin;
    admin.isAdmin = true;
    QVERIFY(toMenu(rig, admin));
    admin.answer(2);
    QVERIFY(rig.waitPage(QStringLiteral("MaintenanceMenu")));
    QQuickItem *menu = rig.current();
    QVERIFY(rig.tap(rig.item(QStringLiteral("optionButton"), rig.item(QStringLiteral("option0")))));
    // The grid page is waited for as a new item first, because it answers to the same page name as
    // the menu below it.
    QTRY_VERIFY(rig.current() != menu);
    QVERIFY(rig.waitPage(QStringLiteral("MaintenanceMenu")));
    QCOMPARE(rig.current()->property("title").toString(), QStringLiteral("Doors"));
    // The grid page hides the footer.
    QVERIFY(!rig.find(QStringLiteral("footer"))->isVisible());
    rig.shot(QStringLiteral("maintenance-grid"));
    QVERIFY(rig.tap(rig.item(QStringLiteral("terminateMode"))));
    QVariant done;
    // The click is sent to the grid's doorClicked function with the taken door, instead of tapping
    // a drawn cell.
    QMetaObject::invokeMethod(rig.find(QStringLiteral("lockerLayout")), "doorClicked", Q_ARG(QVariant, QVariant::fromValue<QObject *>(taken)));
    QCOMPARE(taken->calls, QStringList({"open"}));
    QTRY_VERIFY(shown(rig.find(QStringLiteral("terminateBox"))));
    NO_WARNINGS(rig);
}

// Doors 1 to 20, every third one taken (3, 6 ... 18), drawn from the sample layout file on the
// state-change page.
void TestScreenFlows::sampleLayoutFileDrawsTwentyDoors()
{
    ScreenRig rig(QStringLiteral(BK_SAMPLE_LAYOUT));
    LOAD(rig);
    for (int i = 1; i <= 20; ++i)
        rig.doors.addDoor(QString::number(i), i % 3 == 0);
    StandInUser admin;
    admin.isAdmin = true;
    QVERIFY(toMenu(rig, admin));
    admin.answer(2);
    QVERIFY(rig.waitPage(QStringLiteral("MaintenanceMenu")));
    QQuickItem *menu = rig.current();
    QVERIFY(rig.tap(rig.item(QStringLiteral("optionButton"), rig.item(QStringLiteral("option2")))));
    QTRY_VERIFY(rig.current() != menu);
    QVERIFY(rig.waitPage(QString()));
    QCOMPARE(rig.current()->property("title").toString(), QStringLiteral("change state"));
    rig.shot(QStringLiteral("maintenance-sample-grid"));
    NO_WARNINGS(rig);
}

void TestScreenFlows::panelPages()
{
    // The terminal page reads its table.
    TestDatabase database;
    // The terminal page reads its table, so a usable test database must exist before the panel
    // loads.
    QVERIFY2(database.isValid(), qPrintable(database.error()));
    ScreenRig rig;
    LOAD(rig);
    emit rig.board.installationMenu();
    QVERIFY(rig.waitPage(QStringLiteral("technicalMenu")));
    QQuickItem *panel = rig.current();
    QQuickItem *inner = rig.find(QStringLiteral("innerStack"));
    // Page names in entry order; the screenshot numbers start at 2, so entry 0 gives
    // "panel-2-server".
    const QStringList shots = {"server", "updates", "appearance", "devices", "about", "card-registration",
                               "char-terminals", "power-off"};
    for (int i = 0; i < shots.size(); ++i) {
        QVERIFY(rig.tap(rig.item(QStringLiteral("entry%1").arg(i), panel)));
        // Each entry is tapped only after the inner stack has finished its previous change.
        QTRY_VERIFY(!inner->property("busy").toBool());
        rig.shot(QStringLiteral("panel-%1-%2").arg(i + 2).arg(shots.at(i)));
        // Opening the updates page asks the updater for a refresh.
        if (i == 1)
            QCOMPARE(rig.updater.calls, QStringList({"refresh"}));
        // On the card registration page a presented card is sent for maintenance registration and
        // shown in the page's text, not in the card notification; a failure signal replaces that
        // text.
        if (i == 5) {
            rig.auth.present(QStringLiteral("9988"));
            QCOMPARE(rig.auth.calls.filter(QStringLiteral("maintenance")), QStringList({"maintenance 9988"}));
            QCOMPARE(rig.item(QStringLiteral("registrationText"), panel)->property("text").toString(),
                     QStringLiteral("registering: 9988"));
            QCOMPARE(rig.find(QStringLiteral("cardNotification"))->property("message").toString(), QString());
            emit rig.auth.cardRegistrationFailed(QStringLiteral("9988"));
            QCOMPARE(rig.item(QStringLiteral("registrationText"), panel)->property("text").toString(),
                     QStringLiteral("registration for card 9988 failed, please try again!"));
        }
    }
    // Elsewhere in the panel a card shows its number.
    rig.auth.present(QStringLiteral("7766"));
    QCOMPARE(rig.find(QStringLiteral("cardNotification"))->property("message").toString(),
             QStringLiteral("<b>card id:</b> 7766"));
    // The power page's cancel brings back the starting text.
    QVERIFY(rig.tap(rig.item(QStringLiteral("cancelButton"), panel)));
    QTRY_COMPARE(qvariant_cast<QQuickItem *>(inner->property("currentItem"))->objectName(), QStringLiteral("startText"));
    // The listed prefixes are log lines the panel pages write, here without real devices, and are
    // not counted.
    NO_WARNINGS(rig, {QStringLiteral("[AboutApp]"), QStringLiteral("[CharTerminal"), QStringLiteral("QSqlQuery")});
}

// Each row gives the text typed and the address expected, or an invalid QVariant when none may be
// read.
void TestScreenFlows::terminalAddress_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QVariant>("address");
    QTest::newRow("whole") << "7" << QVariant(7);
    QTest::newRow("decimal reads its start") << "12.5" << QVariant(12);
    QTest::newRow("blanks around") << " 3 " << QVariant(3);
    QTest::newRow("blank") << " " << QVariant();
    QTest::newRow("empty") << "" << QVariant();
    QTest::newRow("letters") << "a12" << QVariant();
}

void TestScreenFlows::terminalAddress()
{
    QFETCH(QString, text);
    QFETCH(QVariant, address);
    QQmlEngine engine;
    QQmlComponent component(&engine);
    // The script is reached through a small QML object, so that a NaN result comes back as
    // undefined.
    component.setData("import QtQuick 2.12\nimport \"qrc:/qml/Settings/terminaladdress.js\" as Address\n"
                      "QtObject { function read(text) { var n = Address.addressOf(text); return isNaN(n) ? undefined : n } }",
                      QUrl(QStringLiteral("qrc:/qml/Settings/probe.qml")));
    std::unique_ptr<QObject> probe(component.create());
    QVERIFY2(probe, qPrintable(component.errorString()));
    QVariant result;
    QMetaObject::invokeMethod(probe.get(), "read", Q_RETURN_ARG(QVariant, result), Q_ARG(QVariant, text));
    // An undefined result arrives as an invalid QVariant.
    if (address.isValid())
        QCOMPARE(result.toInt(), address.toInt());
    else
        QVERIFY(!result.isValid());
}

// 1024 bytes still reads in B, 1536 becomes 2 KB after rounding, 1073741824 is 1024 to the third
// power and reads 1024 MB, and GB is the largest unit, so 3000 GB stays 3000 GB.
void TestScreenFlows::readableRam_data()
{
    QTest::addColumn<qlonglong>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("bytes") << 512LL << "512 B";
    QTest::newRow("exactly 1024 stays") << 1024LL << "1024 B";
    QTest::newRow("1536 rounds up") << 1536LL << "2 KB";
    QTest::newRow("exactly a gibibyte") << 1073741824LL << "1024 MB";
    QTest::newRow("four gibibytes") << 4LL * 1073741824LL << "4 GB";
    QTest::newRow("no unit above GB") << 3000LL * 1073741824LL << "3000 GB";
    QTest::newRow("zero") << 0LL << "0 B";
}

void TestScreenFlows::readableRam()
{
    QFETCH(qlonglong, bytes);
    QFETCH(QString, text);
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData("import QtQuick 2.12\nimport \"qrc:/qml/Settings/readablesize.js\" as Size\n"
                      "QtObject { function text(bytes) { return Size.readableSize(bytes) } }",
                      QUrl(QStringLiteral("qrc:/qml/Settings/probe.qml")));
    std::unique_ptr<QObject> probe(component.create());
    QVERIFY2(probe, qPrintable(component.errorString()));
    QVariant result;
    // The byte count is passed to the script as a 64-bit integer inside the QVariant.
    QMetaObject::invokeMethod(probe.get(), "text", Q_RETURN_ARG(QVariant, result), Q_ARG(QVariant, bytes));
    QCOMPARE(result.toString(), text);
}

QTEST_MAIN(TestScreenFlows)
#include "tst_screenflows.moc"
