// The administrator's screens and the installation panel over the program's
// own wiring, with the link to the manager node down: the maintenance menu
// reached by card, the door lists and grid over the real door model, the
// board's button opening the panel, the idle time-out that ends both, card
// registration without the link, the terminal table and the stand-in sudo.
// Every QML warning fails a test, the window's teardown included.
#include "app/softwareupdater.h"
#include "db/models/charterminal.h"
#include "tests/support/timerorder.h"
#include "tests/ui/realscreenrig.h"
#include "tests/ui/screenfit.h"

#include <functional>

namespace HI = VT::HardwareInterface;
using RealScreens::Rig;
using RealScreens::Root;
namespace Rows = RealScreens::Rows;

namespace {

// User id of the administrator; initTestCase gives this user the card below and the administrator
// row.
const int kAdministrator = 4;
// Stored as its decimal string "9090" by Rows::card, and presented as a number by toMaintenance.
const qint64 kAdministratorCard = 9090;

// A grid of doors 1 to 6 in `dir`; its path.
QString writeLayout(const QTemporaryDir &dir)
{
    // The file gets the name the layout specification looks for by default, inside the temporary
    // directory, so it goes away with the directory.
    const QString path = dir.filePath(LockerLayoutSpecification::defaultFileName());
    QFile file(path);
    // An empty path tells the caller that no layout could be written; gridWithALayoutFile checks
    // for it.
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    // Three rows whose column spans each add up to 3 (1+2, 1+1+1, 3), naming doors 1 to 6, the
    // same numbers initTestCase creates.
    file.write(R"({"lockerSpec": [[{"number": "1", "colSpan": 1}, {"number": "2", "colSpan": 2}],
                                  [{"number": "3", "colSpan": 1}, {"number": "4", "colSpan": 1},
                                   {"number": "5", "colSpan": 1}],
                                  [{"number": "6", "colSpan": 3}]]})");
    // The QFile closes, and so flushes, when it goes out of scope on return.
    return path;
}

} // namespace

// Each slot drives the real screens from a fresh Rig, but all share one Root, so its board,
// database rows and sudo record carry from one test to the next; cleanup puts doors, session and
// log back after each.
class TestScreenRoadAdmin : public QObject
{
    Q_OBJECT

public:
    // Only a reference is kept, so the Root must outlive this object.
    explicit TestScreenRoadAdmin(Root &root) : m_root(root) {}

private slots:
    // Runs once before every test: creates the doors, the administrator and an assignment, then
    // starts the board.
    void initTestCase();
    // Runs after every test function and after every data row of one.
    void cleanup();
    // Stops the QML log started in initTestCase once all tests are done.
    void cleanupTestCase() { m_root.stopQmlLog(); }

    void idleScreensEndTheSession_data();
    void idleScreensEndTheSession();
    void buttonOpensThePanelOnTop();
    void listWithoutLayoutTerminateThenCancel();
    void gridWithALayoutFile();
    void doorStateSavesOnlyAChange();
    void openDoorsGuardTheClose();
    void powerPageSaysTheRequestWasMade_data();
    void powerPageSaysTheRequestWasMade();
    void doorPagesOutlastThePageTimeout_data();
    void doorPagesOutlastThePageTimeout();
    // Last: it fills the bank up to twenty boards.
    void panelPagesShowEverything_data();
    void panelPagesShowEverything();

private:
    // The default arguments take the caller's file and line, so a failed wait is reported at the
    // test's line. The && skips the wait when the card is not taken.
    bool toMaintenance(Rig &rig, const char *file = __builtin_FILE(), int line = __builtin_LINE())
    {
        return m_root.card(kAdministratorCard) && rig.waitPage(QStringLiteral("MaintenanceMenu"), file, line);
    }
    // Finds the item "option<N>" and taps its child "optionButton"; in the data below option 0
    // leads to the doors, 1 to the devices and 2 to the door states.
    bool tapOption(Rig &rig, int option, const char *file = __builtin_FILE(), int line = __builtin_LINE())
    {
        return rig.tap(rig.item(QStringLiteral("optionButton"), rig.item(QStringLiteral("option%1").arg(option))),
                       file, line);
    }

    Root &m_root;
    // Id of the permanent assignment of door 2, set in initTestCase; the terminate test checks
    // that it survives a cancel.
    int m_assignment = 0;
};

void TestScreenRoadAdmin::initTestCase()
{
    // Started before the board so that warnings from the start are caught; cleanup drains it after
    // each test.
    m_root.qmlLog();
    QStringList numbers;
    int doorTwo = 0;
    // Door n sits on board n; the numbers collected here are what startBoard is given.
    for (int board = 1; board <= 6; ++board) {
        const int id = Rows::door(QString::number(board), board);
        if (board == 2)
            doorTwo = id;
        numbers << QString::number(board);
    }
    Rows::card(kAdministrator, QString::number(kAdministratorCard));
    Rows::administrator(kAdministrator);
    // Door 2 belongs to somebody else.
    m_assignment = Rows::permanent(doorTwo, 7);
    QVERIFY(m_root.startBoard(numbers));
    // Confirms the door model has picked up the assignment before any test relies on it.
    QVERIFY(m_root.doors().getDoor(QStringLiteral("2"))->isAssigned());
}

void TestScreenRoadAdmin::cleanup()
{
    // Shuts every door a test left open, so the next test starts with all six closed.
    for (int board = 1; board <= 6; ++board)
        if (Door *door = m_root.doors().getDoor(QString::number(board)); door && door->isDoorOpened())
            m_root.doorSwitch(board, false);
    // Ends any session still open, so no test starts logged in.
    m_root.authenticator().logout();
    // take() empties the log; whatever QML printed during the test and not already accounted for
    // fails the test that just ran.
    const QStringList left = m_root.qmlLog().take();
    QVERIFY2(left.isEmpty(), qPrintable(left.join('\n')));
}

void TestScreenRoadAdmin::idleScreensEndTheSession_data()
{
    QTest::addColumn<bool>("panel");
    QTest::newRow("maintenance menu") << false;
    QTest::newRow("control panel") << true;
}

void TestScreenRoadAdmin::idleScreensEndTheSession()
{
    QFETCH(bool, panel);
    Rig rig(m_root);
    REAL_LOAD(rig);
    // Without the link the administrator goes straight to his menu.
    QVERIFY(toMaintenance(rig));
    // The maintenance menu reports shouldExit, the state in which its idle timer may end the
    // session.
    QVERIFY(rig.current()->property("shouldExit").toBool());
    QVERIFY(m_root.authenticator().currentUser());
    QVERIFY(m_root.authenticator().currentUser()->isAdmin());
    QQuickItem *menu = rig.current();
    QObject *idle = rig.timer(QStringLiteral("maintenanceIdleTimer"));
    // The default is 120000 ms (two minutes); only after that check is it cut to 80 ms, so the
    // test does not wait.
    QCOMPARE(idle->property("interval").toInt(), 120000);
    if (panel) {
        QVERIFY(m_root.longPress());
        QVERIFY(rig.waitPage(QStringLiteral("technicalMenu")));
        // Shortened only once the panel is on top, so the time-out fires while the panel is
        // showing.
        idle->setProperty("interval", 80);
        // The panel closes, back to the menu, which then ends the session.
        QTRY_COMPARE(rig.current(), menu);
    } else {
        idle->setProperty("interval", 80);
    }
    QVERIFY(rig.waitPage(QStringLiteral("greeting")));
    // Depth 1: the whole stack has unwound back to the greeting alone.
    QCOMPARE(rig.depth(), 1);
    QVERIFY(!m_root.authenticator().currentUser());
    REAL_NO_WARNINGS(rig);
}

void TestScreenRoadAdmin::buttonOpensThePanelOnTop()
{
    Rig rig(m_root);
    REAL_LOAD(rig);
    QVERIFY(toMaintenance(rig));
    QQuickItem *menu = rig.current();
    const int depth = rig.depth();
    rig.shot(QStringLiteral("road-admin-01-maintenance-menu"));

    // A short press does nothing; one of 2.5 s opens the panel on top.
    QVERIFY(m_root.setLongPressTime(std::chrono::milliseconds(2000)));
    QVERIFY(m_root.press(std::chrono::milliseconds(100)));
    // The panel would open as the board takes the release.
    QVERIFY(TimerOrder::waitForQueued());
    QCOMPARE(rig.current(), menu);
    QVERIFY(m_root.press(std::chrono::milliseconds(2500)));
    QVERIFY(rig.waitPage(QStringLiteral("technicalMenu")));
    // The panel is pushed above the menu rather than replacing it.
    QCOMPARE(rig.depth(), depth + 1);
    QQuickItem *panel = rig.current();
    QQuickItem *inner = rig.find(QStringLiteral("innerStack"));
    rig.shot(QStringLiteral("road-admin-02-panel"));

    // Card registration needs the link: it fails with its text.
    QVERIFY(rig.tap(rig.item(QStringLiteral("entry5"), panel)));
    // The card is presented only after the inner stack's transition has finished, so the
    // registration page is the one listening.
    QTRY_VERIFY(!inner->property("busy").toBool());
    // 9988 belongs to no user, and without the link the registration cannot succeed.
    QVERIFY(m_root.card(9988));
    QTRY_COMPARE(rig.item(QStringLiteral("registrationText"), panel)->property("text").toString(),
                 QStringLiteral("registration for card 9988 failed, please try again!"));
    rig.shot(QStringLiteral("road-admin-03-registration-failed"));

    // A terminal typed as "12.5" is added as 12.
    QVERIFY(rig.tap(rig.item(QStringLiteral("entry6"), panel)));
    QTRY_VERIFY(!inner->property("busy").toBool());
    QQuickItem *field = rig.item(QStringLiteral("terminalAddressField"), panel);
    QVERIFY(field);
    // Sets the text directly instead of typing; "12.5" must come out as the whole number 12.
    field->setProperty("text", QStringLiteral("12.5"));
    QVERIFY(rig.tap(rig.item(QStringLiteral("addButton"), panel)));
    QList<int> addresses;
    // getAll calls the lambda once per stored row; a single row with 12 means one terminal was
    // added, and with that address.
    DB::CharTerminal::getAll([&](std::unique_ptr<DB::CharTerminal> row) { addresses << row->getAddress(); });
    QCOMPARE(addresses, QList<int>({12}));
    // After a successful add the field is cleared.
    QCOMPARE(field->property("text").toString(), QString());
    rig.shot(QStringLiteral("road-admin-04-terminal"));

    // The updates page asks the package manager through sudo: the stand-in's.
    QVERIFY(rig.tap(rig.item(QStringLiteral("entry1"), panel)));
    QTRY_VERIFY(!m_root.sudoCalls().isEmpty());
    QVERIFY2(m_root.sudoCalls().first().startsWith(QStringLiteral("-n ")), qPrintable(m_root.sudoCalls().join('\n')));

    // Closing the panel returns to the page below.
    QVERIFY(rig.tap(rig.find(QStringLiteral("upperButton"))));
    QTRY_COMPARE(rig.current(), menu);
    QCOMPARE(rig.depth(), depth);
    QVERIFY(m_root.authenticator().currentUser());
    // Lines tagged [SoftwareUpdater] are allowed here because the updates page ran the updater.
    REAL_NO_WARNINGS(rig, {QStringLiteral("[SoftwareUpdater]")});
}

void TestScreenRoadAdmin::listWithoutLayoutTerminateThenCancel()
{
    Rig rig(m_root);
    REAL_LOAD(rig);
    QVERIFY(toMaintenance(rig));
    QQuickItem *menu = rig.current();
    QVERIFY(tapOption(rig, 0));
    QTRY_VERIFY(rig.current() != menu);
    // An empty name waits for a page that has no name, which is what the door list is.
    QVERIFY(rig.waitPage(QString()));
    // The lower-case title tells the list apart from the grid, whose title is "Doors".
    QCOMPARE(rig.current()->property("title").toString(), QStringLiteral("doors"));
    for (int n = 1; n <= 6; ++n)
        QTRY_VERIFY(rig.item(QStringLiteral("door_%1").arg(n)));
    rig.shot(QStringLiteral("road-admin-05-door-list"));

    // In terminate mode the assigned door opens and asks; cancel keeps it assigned.
    QVERIFY(rig.tap(rig.item(QStringLiteral("terminateMode"))));
    QVERIFY(rig.tap(rig.item(QStringLiteral("door_2"))));
    Door *door = m_root.doors().getDoor(QStringLiteral("2"));
    // Door 2 is the one assigned to user 7, so opening it is what starts the question.
    QTRY_VERIFY(door->isDoorOpened());
    QQuickItem *box = rig.find(QStringLiteral("terminateBox"));
    QTRY_VERIFY(Rig::shown(box));
    QCOMPARE(box->property("subtitle").toString(), QStringLiteral("door 2"));
    rig.shot(QStringLiteral("road-admin-06-terminate"));
    QVERIFY(rig.tap(rig.item(QStringLiteral("cancelButton"), box)));
    QTRY_VERIFY(!box->isVisible());
    // Cancel must leave both the database row and the door model's assigned state untouched.
    QVERIFY(!Rows::assignmentDeleted(m_assignment));
    QVERIFY(door->isAssigned());
    // The test shuts door 2 itself, as a user would, before the warnings check.
    QVERIFY(m_root.doorSwitch(2, false));
    QTRY_VERIFY(!door->isDoorOpened());
    REAL_NO_WARNINGS(rig);
}

void TestScreenRoadAdmin::gridWithALayoutFile()
{
    QTemporaryDir dir;
    const QString path = writeLayout(dir);
    QVERIFY(!path.isEmpty());
    // Passing a layout file makes the doors option open the grid instead of the list.
    Rig rig(m_root, path);
    REAL_LOAD(rig);
    QVERIFY(toMaintenance(rig));
    QQuickItem *menu = rig.current();
    QVERIFY(tapOption(rig, 0));
    QTRY_VERIFY(rig.current() != menu);
    // The grid page is named MaintenanceMenu like the menu itself, which is why the page pointer
    // was compared with the menu first.
    QVERIFY(rig.waitPage(QStringLiteral("MaintenanceMenu")));
    QCOMPARE(rig.current()->property("title").toString(), QStringLiteral("Doors"));
    QVERIFY(rig.find(QStringLiteral("lockerLayout")));
    rig.shot(QStringLiteral("road-admin-07-door-grid"));
    REAL_NO_WARNINGS(rig);
}

void TestScreenRoadAdmin::doorStateSavesOnlyAChange()
{
    Rig rig(m_root);
    REAL_LOAD(rig);
    QVERIFY(toMaintenance(rig));
    QQuickItem *menu = rig.current();
    QVERIFY(tapOption(rig, 2));
    QTRY_VERIFY(rig.current() != menu);
    QVERIFY(rig.waitPage(QString()));
    QTRY_VERIFY(rig.item(QStringLiteral("door_6")));
    QVERIFY(rig.tap(rig.item(QStringLiteral("door_6"))));
    QQuickItem *controller = rig.find(QStringLiteral("doorController"));
    QTRY_VERIFY(Rig::shown(controller));
    QQuickItem *save = rig.item(QStringLiteral("saveButton"), controller);
    // With nothing changed, save is disabled: the tap below must neither inhibit door 6 nor close
    // the controller.
    QVERIFY(save->property("disabled").toBool());
    QVERIFY(rig.tap(save));
    Door *door = m_root.doors().getDoor(QStringLiteral("6"));
    QVERIFY(!door->getInhibited());
    QVERIFY(Rig::shown(controller));

    QVERIFY(rig.tap(rig.item(QStringLiteral("disableButton"), controller)));
    QVERIFY(!save->property("disabled").toBool());
    rig.shot(QStringLiteral("road-admin-08-door-state"));
    QVERIFY(rig.tap(save));
    QTRY_VERIFY(door->getInhibited());
    QTRY_VERIFY(!controller->isVisible());
    // The row says so too.
    QVERIFY(DB::Door::findByPk(door->row()->getId())->getIsInhibited());
    // Door 6 is made usable again so later tests are not affected.
    door->setInhibited(false);
    QTRY_VERIFY(!door->getInhibited());
    REAL_NO_WARNINGS(rig);
}

void TestScreenRoadAdmin::openDoorsGuardTheClose()
{
    Rig rig(m_root);
    REAL_LOAD(rig);
    QVERIFY(toMaintenance(rig));
    Door *door = m_root.doors().getDoor(QStringLiteral("3"));
    Door *other = m_root.doors().getDoor(QStringLiteral("5"));
    // Door 5 opens before door 3, yet the explanation lists "3, 5": the order is by door number,
    // not by opening.
    QVERIFY(m_root.doorSwitch(5, true));
    QVERIFY(m_root.doorSwitch(3, true));
    QTRY_VERIFY(door->isDoorOpened() && other->isDoorOpened());
    // Leaving the menu is what the open doors block.
    QVERIFY(rig.tap(rig.find(QStringLiteral("upperButton"))));
    QQuickItem *message = rig.find(QStringLiteral("openDoorsMessage"));
    QTRY_VERIFY(Rig::shown(message));
    QCOMPARE(message->property("message").toString(), QStringLiteral("There are open doors"));
    // It says which.
    QCOMPARE(message->property("explanation").toString(), QStringLiteral("doors 3, 5 are open"));
    // The guard keeps the administrator on the menu.
    QCOMPARE(rig.page(), QStringLiteral("MaintenanceMenu"));
    rig.shot(QStringLiteral("road-admin-09-open-doors"));
    QVERIFY(rig.tap(rig.item(QStringLiteral("acceptButton"), message)));
    QTRY_VERIFY(!message->isVisible());

    // Shown again, it follows the doors: one shut leaves the list...
    QVERIFY(rig.tap(rig.find(QStringLiteral("upperButton"))));
    QTRY_VERIFY(Rig::shown(message));
    QVERIFY(m_root.doorSwitch(5, false));
    QTRY_VERIFY(!other->isDoorOpened());
    QTRY_COMPARE(message->property("explanation").toString(), QStringLiteral("door 3 is open"));
    QVERIFY(Rig::shown(message));
    // Waits for animations to finish so the screenshot shows the final text.
    QVERIFY(rig.waitSettled());
    rig.shot(QStringLiteral("road-admin-09b-open-doors-one-shut"));

    // ... and with the last one the guard goes, leaving the menu as it was.
    QVERIFY(m_root.doorSwitch(3, false));
    QTRY_VERIFY(!door->isDoorOpened());
    QTRY_VERIFY(!message->isVisible());
    QCOMPARE(rig.page(), QStringLiteral("MaintenanceMenu"));
    QVERIFY(m_root.authenticator().currentUser());

    // Shut, the menu lets him go, and the session ends.
    QVERIFY(rig.tap(rig.find(QStringLiteral("upperButton"))));
    QVERIFY(rig.waitPage(QStringLiteral("greeting")));
    QVERIFY(!m_root.authenticator().currentUser());
    REAL_NO_WARNINGS(rig);
}

void TestScreenRoadAdmin::powerPageSaysTheRequestWasMade_data()
{
    QTest::addColumn<int>("choice");
    QTest::addColumn<QString>("call");
    QTest::addColumn<QString>("said");
    QTest::newRow("restart locker") << 1 << "/usr/bin/reboot" << "restart of the locker requested";
    QTest::newRow("power off locker") << 2 << "/usr/bin/shutdown -h now" << "power off of the locker requested";
}

// The stand-in "sudo" runs nothing, as under the run command: the screen
// still says that the system was asked, and the panel stays.
void TestScreenRoadAdmin::powerPageSaysTheRequestWasMade()
{
    QFETCH(int, choice);
    QFETCH(QString, call);
    QFETCH(QString, said);
    Rig rig(m_root);
    REAL_LOAD(rig);
    // A long press from the greeting opens the panel without any card or session.
    QVERIFY(m_root.longPress());
    QVERIFY(rig.waitPage(QStringLiteral("technicalMenu")));
    QQuickItem *panel = rig.current();
    QVERIFY(rig.tap(rig.item(QStringLiteral("entry7"), panel)));
    QTRY_VERIFY(!rig.find(QStringLiteral("innerStack"))->property("busy").toBool());
    QQuickItem *note = rig.find(QStringLiteral("cardNotification"));
    QVERIFY(!Rig::shown(note));
    // sudoCalls accumulates over the whole run, so only the growth during this row is counted.
    const int callsBefore = m_root.sudoCalls().size();

    QVERIFY(rig.tap(rig.item(QStringLiteral("choice%1").arg(choice), panel)));
    QVERIFY(rig.tap(rig.item(QStringLiteral("confirmButton"), panel)));
    // The message is set as soon as confirm is tapped, before the notification has finished
    // appearing.
    QCOMPARE(note->property("message").toString(), said);
    QTRY_VERIFY(Rig::shown(note));
    // Exactly one call per confirm.
    QTRY_COMPARE(m_root.sudoCalls().size(), callsBefore + 1);
    QCOMPARE(m_root.sudoCalls().last(), call);
    // The panel is still current after the request.
    QCOMPARE(rig.current(), panel);
    // Spaces in the data tag become dashes, e.g. "restart locker" gives
    // "road-admin-11-restart-locker".
    rig.shot(QStringLiteral("road-admin-11-") + QString(QTest::currentDataTag()).replace(' ', '-'));
    REAL_NO_WARNINGS(rig);
}

void TestScreenRoadAdmin::doorPagesOutlastThePageTimeout_data()
{
    QTest::addColumn<bool>("layout");
    QTest::addColumn<int>("option");
    QTest::addColumn<QString>("title");
    // The page's line in the log: the grid shares the menu's name, the
    // lists are built on DoorList.qml, and most have no name at all.
    QTest::addColumn<QString>("logged");
    // The grid rows need a layout file; the list rows run with no file and get the list pages.
    QTest::newRow("door grid") << true << 0 << QStringLiteral("Doors")
                               << QStringLiteral("MaintenanceMenu (Maintenance/LockerOpenDoors.qml)");
    QTest::newRow("door list") << false << 0 << QStringLiteral("doors")
                               << QStringLiteral("(unnamed) (Maintenance/OpenDoorsList.qml)");
    QTest::newRow("door state grid") << true << 2 << QStringLiteral("change state")
                                     << QStringLiteral("(unnamed) (Maintenance/DoorState.qml)");
    QTest::newRow("door state list") << false << 2 << QStringLiteral("change state")
                                     << QStringLiteral("(unnamed) (Maintenance/ChangeDoorStateList.qml)");
    // Only a prefix is compared for the devices title, through startsWith.
    QTest::newRow("device list") << false << 1 << QStringLiteral("devices [")
                                 << QStringLiteral("(unnamed) (Maintenance/DeviceList.qml)");
}

void TestScreenRoadAdmin::doorPagesOutlastThePageTimeout()
{
    QFETCH(bool, layout);
    QFETCH(int, option);
    QFETCH(QString, title);
    QFETCH(QString, logged);
    // Lines the row must log (one missing fails it): the greeting, declared
    // in main.qml, names its own file; the menu and the page opened from it
    // tell apart pages of one name.
    for (const QString &page : {QStringLiteral("greeting (Credits.qml)"),
                                QStringLiteral("MaintenanceMenu (Maintenance/Menu.qml)"), logged})
        QTest::ignoreMessage(QtDebugMsg, qPrintable(QStringLiteral("[Screen] page: ") + page));
    QTemporaryDir dir;
    // The directory outlives the Rig to the end of the test; with no layout an empty path is
    // passed.
    Rig rig(m_root, layout ? writeLayout(dir) : QString());
    REAL_LOAD(rig);
    QVERIFY(toMaintenance(rig));
    QQuickItem *menu = rig.current();
    QVERIFY(tapOption(rig, option));
    QTRY_VERIFY(rig.current() != menu);
    // Waits for the push to finish so the current page is the opened one.
    QTRY_VERIFY(!rig.stack->property("busy").toBool());
    QQuickItem *page = rig.current();
    QVERIFY(page->property("title").toString().startsWith(title));

    // The page timeouts of two minutes go by without a touch: the
    // administrator at work keeps his page.
    QObject *pageTimer = rig.timer(QStringLiteral("mainPageTimer"));
    QObject *idle = rig.timer(QStringLiteral("maintenanceIdleTimer"));
    // The page time-out must be shorter than the two-minute idle time-out for the loop below to
    // mean anything.
    const int interval = pageTimer->property("interval").toInt();
    QCOMPARE(idle->property("interval").toInt(), 120000);
    QVERIFY(interval > 0 && interval < 120000);
    QVERIFY(pageTimer->property("running").toBool());
    QVERIFY(idle->property("running").toBool());
    // Fires the page timer as many times as fit in two minutes, e.g. 4 times for a 30000 ms
    // interval; after each the opened page must still be current.
    for (int timeout = 1; timeout <= 120000 / interval; ++timeout) {
        Rig::fire(pageTimer);
        QCoreApplication::processEvents();
        QCOMPARE(rig.current(), page);
    }
    rig.shot(QStringLiteral("road-admin-10-kept-") + QString(QTest::currentDataTag()).replace(' ', '-'));

    // Two minutes without a touch end the visit and the session.
    Rig::fire(idle);
    QVERIFY(rig.waitPage(QStringLiteral("greeting")));
    QCOMPARE(rig.depth(), 1);
    QVERIFY(!m_root.authenticator().currentUser());
    REAL_NO_WARNINGS(rig);
}

void TestScreenRoadAdmin::panelPagesShowEverything_data()
{
    QTest::addColumn<int>("entry");
    QTest::addColumn<int>("sudoExit");
    QTest::newRow("server settings") << 0 << 0;
    QTest::newRow("updates") << 1 << 0;
    QTest::newRow("updates, search failed") << 1 << 1;
    QTest::newRow("appearance") << 2 << 0;
    QTest::newRow("devices") << 3 << 0;
    QTest::newRow("about") << 4 << 0;
    QTest::newRow("card registration") << 5 << 0;
    QTest::newRow("char terminals") << 6 << 0;
    QTest::newRow("power off") << 7 << 0;
}

void TestScreenRoadAdmin::panelPagesShowEverything()
{
    QFETCH(int, entry);
    QFETCH(int, sudoExit);
    // A full bank, as on site: more devices than the page has rows for.
    if (!m_root.doors().getDoor(QStringLiteral("20"))) {
        QStringList numbers;
        for (int board = 1; board <= 20; ++board) {
            // Doors 1 to 6 already exist from initTestCase; only 7 to 20 get new rows, but
            // startBoard is given all twenty numbers.
            if (board > 6)
                Rows::door(QString::number(board), board);
            numbers << QString::number(board);
        }
        QVERIFY(m_root.startBoard(numbers));
    }
    QVERIFY(m_root.setSudoExit(sudoExit));
    Rig rig(m_root);
    REAL_LOAD(rig);
    QVERIFY(m_root.longPress());
    QVERIFY(rig.waitPage(QStringLiteral("technicalMenu")));
    QQuickItem *panel = rig.current();
    QQuickItem *inner = rig.find(QStringLiteral("innerStack"));
    QVERIFY(rig.tap(rig.item(QStringLiteral("entry%1").arg(entry), panel)));
    QTRY_VERIFY(!inner->property("busy").toBool());
    // The side bar's highlighted entry must match the tapped one.
    QTRY_COMPARE(rig.find(QStringLiteral("sideBar"))->property("currentIndex").toInt(), entry);
    if (entry == 1) {
        // Exit code 0 must leave the updater at NoUpdates, any other at Error.
        const int expected = sudoExit == 0 ? SoftwareUpdater::NoUpdates : SoftwareUpdater::Error;
        QTRY_COMPARE(rig.updater.property("status").toInt(), expected);
    }
    // The page being tested is the inner stack's current item, not the whole panel.
    QQuickItem *page = qvariant_cast<QQuickItem *>(inner->property("currentItem"));
    QVERIFY(page);
    // What the page draws once every fade and list has come to rest.
    QVERIFY2(rig.waitSettled(), "the page does not come to rest");
    rig.shot(QStringLiteral("road-admin-panel-%1-").arg(entry)
             + QString(QTest::currentDataTag()).replace(QLatin1String(", "), QLatin1String("-")).replace(' ', '-'));

    QVERIFY2(ScreenFit::showsSomething(page), "the page is blank");
    // outside and hiddenMore each return one line per problem found; an empty list passes.
    const QStringList outside = ScreenFit::outside(panel);
    QVERIFY2(outside.isEmpty(), qPrintable(outside.join('\n')));
    const QStringList hidden = ScreenFit::hiddenMore(panel);
    QVERIFY2(hidden.isEmpty(), qPrintable(hidden.join('\n')));
    // One brand on the screen.
    int brands = 0;
    // A std::function so the lambda can call itself. It only goes down into shown children, so a
    // brand image in a hidden part is not counted.
    std::function<void(QQuickItem *)> count = [&](QQuickItem *item) {
        if (item->objectName() == QLatin1String("brandImage") && ScreenFit::shown(item))
            ++brands;
        for (QQuickItem *child : item->childItems())
            if (ScreenFit::shown(child))
                count(child);
    };
    count(panel);
    QCOMPARE(brands, 1);

    if (entry == 2) {
        // The theme in use is the one marked.
        QQuickItem *themes = rig.item(QStringLiteral("themeList"), page);
        QVERIFY(themes);
        auto *marked = qvariant_cast<QQuickItem *>(themes->property("currentItem"));
        QVERIFY(marked);
        // Orange is the theme these tests run with, so its entry is the one marked.
        QCOMPARE(marked->objectName(), QStringLiteral("theme_Orange"));
    }
    if (entry == 4) {
        // The Qt the program runs on.
        QStringList values;
        // Unlike the brand count, this goes into every child, shown or not.
        std::function<void(QQuickItem *)> collect = [&](QQuickItem *item) {
            if (item->objectName() == QLatin1String("value"))
                values << item->property("text").toString();
            for (QQuickItem *child : item->childItems())
                collect(child);
        };
        collect(page);
        // qVersion gives the version of the Qt library loaded at run time, which the about page
        // must list among its values.
        QVERIFY2(values.contains(QString::fromLatin1(qVersion())), qPrintable(values.join(", ")));
    }
    // Back to exit code 0 once the row has finished its checks.
    QVERIFY(m_root.setSudoExit(0));
    REAL_NO_WARNINGS(rig, {QStringLiteral("[SoftwareUpdater]")});
}

BK_REAL_SCREENS_MAIN(TestScreenRoadAdmin, false)
#include "tst_screenroad_admin.moc"
