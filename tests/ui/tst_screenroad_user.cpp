// The user's screens over the program's own wiring, with the link to the
// manager node down: cards read by the simulated board, the real
// authenticator, office user, reservations and door model on a test
// database, doors opened and closed through the simulator. Every QML
// warning fails a test, the window's teardown included.
#include "tests/support/timerorder.h"
#include "tests/ui/realscreenrig.h"

using RealScreens::Rig;
using RealScreens::Root;
namespace Rows = RealScreens::Rows;

namespace {

const char kSalt[] = "screenroadsaltscreenro";
// 2^56 + 1: a number in a script would lose its last digit.
const qint64 kLongCard = 72057594037927937LL;

} // namespace

class TestScreenRoadUser : public QObject
{
    Q_OBJECT

public:
    explicit TestScreenRoadUser(Root &root) : m_root(root) {}

private slots:
    void initTestCase();
    void cleanup();
    void cleanupTestCase() { m_root.stopQmlLog(); }

    void permanentReservationRoundTrip();
    void pinUserOpensHisDynamicLocker();
    void cardUserWithPin();
    void threeWrongPinsBlockUntilTheEnd_data();
    void threeWrongPinsBlockUntilTheEnd();
    void blockedCardUserSeesTheBlock();
    void blockPageLastsUntilTheBlockEnds();
    void cardOnTheBlockPageIsAnswered();
    void cardWithoutPinLeavesTheBlockPage();
    void unknownCard_data();
    void unknownCard();
    void pageTimeoutLogsOut();
    void menuGetsTheWholePageTimeout();

private:
    // Blocks the terminal with wrong PINs; the block's seconds.
    int block()
    {
        for (int i = 0; i < Authenticator::pinMaxTries(); ++i)
            m_root.authenticator().authenticate(QStringLiteral("0000"));
        return m_root.authenticator().isBlocked() ? m_root.authenticator().remainingTime() : 0;
    }
    // Card 5353's PIN, typed on the PIN page, brings his menu.
    bool pinLetsTheCardIn(Rig &rig, const char *file = __builtin_FILE(), int line = __builtin_LINE())
    {
        if (!rig.type(QStringLiteral("2468"), file, line)
            || !rig.tap(rig.find(QStringLiteral("confirmButton")), file, line)
            || !rig.waitPage(QStringLiteral("UserMenu"), file, line))
            return false;
        const Office::User *user = m_root.authenticator().currentUser();
        return user && user->card() && user->card()->getNumber() == QLatin1String("5353");
    }
    // The PIN page with the block on it, reached by a touch on the greeting.
    bool toBlockPage(Rig &rig, const char *file = __builtin_FILE(), int line = __builtin_LINE())
    {
        rig.tap(QPointF(640, 300));
        const auto overlay = [&] { return rig.find(QStringLiteral("blockedOverlay"))->opacity(); };
        return rig.waitPage(QStringLiteral("Authenticator"), file, line)
               && StateWait::until([&] { return overlay() == 1.0; },
                                   [&] { return QStringLiteral("the block's overlay at opacity %1").arg(overlay()); },
                                   file, line);
    }

    Root &m_root;
    QDateTime m_now;
    int m_permanentId = 0;
    int m_doorFour = 0;
    int m_doorSix = 0;
    int m_dynamicId = 0;
};

void TestScreenRoadUser::initTestCase()
{
    m_root.qmlLog();
    DB::Settings::setValue(QString::fromLatin1(UserAccounts::kPinSaltKey), QString::fromLatin1(kSalt), DB::Sensitive);
    QStringList numbers;
    for (int board = 1; board <= 6; ++board) {
        const int id = Rows::door(QString::number(board), board);
        if (board == 4)
            m_doorFour = id;
        if (board == 6)
            m_doorSix = id;
        numbers << QString::number(board);
    }
    // A card with the permanent locker 4; a card that needs its PIN; the
    // long card; a card without any locker.
    Rows::card(1, QStringLiteral("4242"));
    m_permanentId = Rows::permanent(m_doorFour, 1);
    Rows::card(2, QStringLiteral("5353"), QStringLiteral("2468"));
    Rows::card(5, QString::number(kLongCard));
    Rows::card(6, QStringLiteral("6161"));
    // A PIN user with a dynamic assignment of door 6.
    Rows::pin(3, QStringLiteral("1357"));
    m_dynamicId = Rows::dynamic(m_doorSix, 3);
    QVERIFY(m_root.startBoard(numbers));

    m_now = QDateTime::currentDateTimeUtc();
    m_root.authenticator().setClock([this] { return m_now; });
}

void TestScreenRoadUser::cleanup()
{
    // Whatever a test left open is closed, and nobody stays logged in.
    for (int board = 1; board <= 6; ++board)
        if (Door *door = m_root.doors().getDoor(QString::number(board)); door && door->isDoorOpened())
            m_root.doorSwitch(board, false);
    m_root.authenticator().logout();
    // And no block outlasts its test.
    m_now = m_now.addSecs(4 * 3600);
    // The window's teardown writes nothing from QML.
    const QStringList left = m_root.qmlLog().take();
    QVERIFY2(left.isEmpty(), qPrintable(left.join('\n')));
}

void TestScreenRoadUser::permanentReservationRoundTrip()
{
    {
        Rig rig(m_root);
        REAL_LOAD(rig);
        // The invitation, in the source language too.
        QCOMPARE(rig.find(QStringLiteral("greetingMessage"))->property("text").toString(),
                 QStringLiteral("swipe your RFID card or touch screen for PIN"));
        rig.shot(QStringLiteral("road-user-01-greeting"));
        const std::size_t rowsBefore = Rows::accessRows(m_doorFour).size();

        // The card's only reservation: the menu gives way to it, and the door opens at once.
        QVERIFY(m_root.card(4242));
        QVERIFY(rig.waitPage(QStringLiteral("OpenLocker")));
        QCOMPARE(rig.trail->pages, QStringList({"UserMenu", "", "OpenLocker"}));
        Door *door = m_root.doors().getDoor(QStringLiteral("4"));
        QVERIFY(door->isDoorOpened());
        QCOMPARE(rig.current()->property("doorNumber").toString(), QStringLiteral("4"));
        rig.shot(QStringLiteral("road-user-02-open-locker"));

        // The door is shut: back to the greeting, nobody logged in.
        QVERIFY(m_root.doorSwitch(4, false));
        QVERIFY(rig.waitPage(QStringLiteral("greeting")));
        QTRY_VERIFY(!door->isDoorOpened());
        QVERIFY(!m_root.authenticator().currentUser());
        rig.shot(QStringLiteral("road-user-03-closed"));

        // The opening and the closing, under the assignment. (Whether the
        // opening counts as asked for depends on when the reeds answered
        // within the door's open check: the door model's tests show that.)
        std::vector<Rows::AccessRow> rows;
        QTRY_VERIFY((rows = Rows::accessRows(m_doorFour)).size() >= rowsBefore + 2);
        const Rows::AccessRow &opening = rows.at(rowsBefore);
        const Rows::AccessRow &closing = rows.at(rowsBefore + 1);
        QVERIFY(opening.didOpen);
        QCOMPARE(opening.assignmentId.value_or(0), m_permanentId);
        QVERIFY(!closing.didOpen);
        QCOMPARE(closing.assignmentId.value_or(0), m_permanentId);
        REAL_NO_WARNINGS(rig);
    }
    QVERIFY(m_root.qmlLog().take().isEmpty());

    // A card shown on the open-door page is logged in once the greeting is back.
    Rig rig(m_root);
    REAL_LOAD(rig);
    QVERIFY(m_root.card(4242));
    QVERIFY(rig.waitPage(QStringLiteral("OpenLocker")));
    QVERIFY(m_root.card(kLongCard));
    QVERIFY(rig.waitPage(QStringLiteral("UserMenu")));
    QCOMPARE(rig.depth(), 2);
    Office::User *user = m_root.authenticator().currentUser();
    QVERIFY(user);
    QVERIFY(user->card());
    QCOMPARE(user->card()->getNumber(), QString::number(kLongCard));
    // Without the link, no options: the menu says so.
    QQuickItem *message = rig.find(QStringLiteral("msgBox"));
    QTRY_VERIFY(Rig::shown(message));
    QCOMPARE(message->property("message").toString(), QStringLiteral("failed to connect to server"));
    rig.shot(QStringLiteral("road-user-04-long-card-menu"));
    QVERIFY(rig.tap(rig.item(QStringLiteral("acceptButton"), message)));
    QVERIFY(rig.waitPage(QStringLiteral("greeting")));
    QVERIFY(!m_root.authenticator().currentUser());
    REAL_NO_WARNINGS(rig);
}

void TestScreenRoadUser::pinUserOpensHisDynamicLocker()
{
    Rig rig(m_root);
    REAL_LOAD(rig);
    rig.tap(QPointF(640, 300));
    QVERIFY(rig.waitPage(QStringLiteral("Authenticator")));
    QVERIFY(rig.type(QStringLiteral("1357")));
    QVERIFY(rig.tap(rig.find(QStringLiteral("confirmButton"))));
    // The menu takes the PIN page's place and gives way to the only
    // reservation, which, being dynamic, waits for a touch.
    QVERIFY(rig.waitPage(QString()));
    QQuickItem *page = rig.current();
    QCOMPARE(rig.trail->pages.mid(rig.trail->pages.size() - 3),
             QStringList({"Authenticator", "UserMenu", ""}));
    QCOMPARE(rig.depth(), 2);
    QTRY_VERIFY(page->property("assignment").value<QObject *>());
    QCOMPARE(page->property("button1Text").toString(), QStringLiteral("open"));
    Door *door = m_root.doors().getDoor(QStringLiteral("6"));
    // The page's timer that opens the others at once is not started.
    QObject *openTimer = rig.find<QObject>(QStringLiteral("openTimer"), page);
    QVERIFY(openTimer);
    QVERIFY(!openTimer->property("running").toBool());
    QVERIFY(!door->isDoorOpened());
    rig.shot(QStringLiteral("road-user-07-pin-user-reservation"));

    QVERIFY(rig.tap(rig.item(QStringLiteral("optionButton1"))));
    QVERIFY(rig.waitPage(QStringLiteral("OpenLocker")));
    QVERIFY(door->isDoorOpened());
    QVERIFY(m_root.doorSwitch(6, false));
    QVERIFY(rig.waitPage(QStringLiteral("greeting")));
    QVERIFY(!m_root.authenticator().currentUser());
    // Opening it kept the assignment.
    QVERIFY(!Rows::assignmentDeleted(m_dynamicId));
    std::vector<Rows::AccessRow> rows;
    QTRY_VERIFY((rows = Rows::accessRows(m_doorSix)).size() >= 2);
    QCOMPARE(rows.front().assignmentId.value_or(0), m_dynamicId);
    REAL_NO_WARNINGS(rig);
}

void TestScreenRoadUser::cardUserWithPin()
{
    Rig rig(m_root);
    REAL_LOAD(rig);
    QVERIFY(m_root.card(5353));
    QVERIFY(rig.waitPage(QStringLiteral("Authenticator")));
    QVERIFY(rig.type(QStringLiteral("1111")));
    QVERIFY(rig.tap(rig.find(QStringLiteral("confirmButton"))));
    QTRY_VERIFY(rig.find(QStringLiteral("retryArea"))->isVisible());
    QCOMPARE(rig.find(QStringLiteral("retryText"))->property("text").toString(), QStringLiteral("invalid password"));
    rig.shot(QStringLiteral("road-pin-01-invalid-password"));

    // The same card again does not get past the page.
    QQuickItem *page = rig.current();
    QSignalSpy cards(&m_root.board(), &VT::HardwareInterface::BoardController::incomingRFIDCard);
    QVERIFY(m_root.card(5353));
    QTRY_COMPARE(cards.count(), 1);
    QVERIFY(TimerOrder::waitForQueued());
    QCOMPARE(rig.current(), page);
    QCOMPARE(rig.page(), QStringLiteral("Authenticator"));

    // The right PIN does, in place of the PIN page.
    QVERIFY(rig.tap(rig.find(QStringLiteral("retryButton"))));
    QVERIFY(rig.type(QStringLiteral("2468")));
    QVERIFY(rig.tap(rig.find(QStringLiteral("confirmButton"))));
    QVERIFY(rig.waitPage(QStringLiteral("UserMenu")));
    QCOMPARE(rig.depth(), 2);
    QVERIFY(m_root.authenticator().currentUser());
    QCOMPARE(m_root.authenticator().currentUser()->card()->getNumber(), QStringLiteral("5353"));
    rig.shot(QStringLiteral("road-pin-02-menu"));
    REAL_NO_WARNINGS(rig);
}

void TestScreenRoadUser::threeWrongPinsBlockUntilTheEnd_data()
{
    QTest::addColumn<bool>("card"); // the PINs are a card user's, who still waits
    QTest::newRow("nobody's card") << false;
    QTest::newRow("a card user's") << true;
}

void TestScreenRoadUser::threeWrongPinsBlockUntilTheEnd()
{
    QFETCH(bool, card);
    const QString tag = card ? QStringLiteral("-card") : QString();
    Rig rig(m_root);
    REAL_LOAD(rig);
    if (card)
        QVERIFY(m_root.card(5353));
    else
        rig.tap(QPointF(640, 300));
    QVERIFY(rig.waitPage(QStringLiteral("Authenticator")));
    QQuickItem *overlay = rig.find(QStringLiteral("blockedOverlay"));
    QQuickItem *text = rig.find(QStringLiteral("blockedText"));
    for (int attempt = 1; attempt <= 3; ++attempt) {
        QVERIFY(!Rig::shown(overlay));
        QVERIFY(rig.type(QStringLiteral("0000")));
        QVERIFY(rig.tap(rig.find(QStringLiteral("confirmButton"))));
        QTRY_VERIFY(rig.find(QStringLiteral("retryArea"))->isVisible());
        if (attempt < 3)
            QVERIFY(rig.tap(rig.find(QStringLiteral("retryButton"))));
    }
    QTRY_COMPARE(overlay->opacity(), 1.0);
    // 30 s, or longer after an earlier block without an accepted PIN since.
    const int seconds = m_root.authenticator().remainingTime();
    QVERIFY(seconds >= 30);
    QCOMPARE(text->property("text").toString(),
             QStringLiteral("login is blocked.\nTime remaining %1 seconds").arg(seconds));
    rig.shot(QStringLiteral("road-pin-03-blocked") + tag);

    // The countdown follows the limiter's clock.
    QObject *tick = rig.find<QObject>(QStringLiteral("blockedTimer"));
    m_now = m_now.addSecs(12);
    Rig::fire(tick);
    QCOMPARE(text->property("text").toString(),
             QStringLiteral("login is blocked.\nTime remaining %1 seconds").arg(seconds - 12));
    // The block ends: the overlay goes, and the page is as new: no word of
    // the PIN that was wrong half a minute ago, the keypad ready.
    m_now = m_now.addSecs(seconds - 11);
    Rig::fire(tick);
    QTRY_VERIFY(!overlay->isVisible());
    QVERIFY(!m_root.authenticator().isBlocked());
    QVERIFY(!rig.find(QStringLiteral("retryArea"))->isVisible());
    QVERIFY(rig.find(QStringLiteral("pinArea"))->isVisible());
    QCOMPARE(rig.find(QStringLiteral("passwordBox"))->property("text").toString(), QString());
    QVERIFY(!rig.find(QStringLiteral("keypad"))->property("disabled").toBool());
    QVERIFY(rig.waitSettled());
    rig.shot(QStringLiteral("road-pin-04-unblocked") + tag);
    if (card) {
        // Still his page: his PIN lets him in.
        QVERIFY(pinLetsTheCardIn(rig));
    } else {
        QVERIFY(rig.type(QStringLiteral("7")));
        QCOMPARE(rig.find(QStringLiteral("passwordBox"))->property("text").toString(), QStringLiteral("7"));
    }
    REAL_NO_WARNINGS(rig);
}

void TestScreenRoadUser::blockedCardUserSeesTheBlock()
{
    // Somebody typed wrong PINs: the terminal is blocked.
    for (int i = 0; i < 3; ++i)
        m_root.authenticator().authenticate(QStringLiteral("0000"));
    QVERIFY(m_root.authenticator().isBlocked());

    // The card user who owes a PIN sees the block and its countdown.
    Rig rig(m_root);
    REAL_LOAD(rig);
    QVERIFY(m_root.card(5353));
    QVERIFY(rig.waitPage(QStringLiteral("Authenticator")));
    QQuickItem *overlay = rig.find(QStringLiteral("blockedOverlay"));
    QQuickItem *text = rig.find(QStringLiteral("blockedText"));
    QTRY_COMPARE(overlay->opacity(), 1.0);
    const int remaining = m_root.authenticator().remainingTime();
    QVERIFY(remaining > 0);
    QCOMPARE(text->property("text").toString(),
             QStringLiteral("login is blocked.\nTime remaining %1 seconds").arg(remaining));
    rig.shot(QStringLiteral("road-pin-05-card-user-blocked"));

    // The countdown runs out, and then his PIN lets him in.
    m_now = m_now.addSecs(remaining - 5);
    Rig::fire(rig.find<QObject>(QStringLiteral("blockedTimer")));
    QCOMPARE(text->property("text").toString(), QStringLiteral("login is blocked.\nTime remaining 5 seconds"));
    m_now = m_now.addSecs(5);
    Rig::fire(rig.find<QObject>(QStringLiteral("blockedTimer")));
    QTRY_VERIFY(!overlay->isVisible());
    QVERIFY(!rig.find(QStringLiteral("retryArea"))->isVisible());
    QVERIFY(pinLetsTheCardIn(rig));
    REAL_NO_WARNINGS(rig);
}

void TestScreenRoadUser::blockPageLastsUntilTheBlockEnds()
{
    // A card user who owes his PIN meets a block.
    const int seconds = block();
    QVERIFY(seconds > 0);
    Rig rig(m_root);
    REAL_LOAD(rig);
    QVERIFY(m_root.card(5353));
    QVERIFY(rig.waitPage(QStringLiteral("Authenticator")));
    QQuickItem *page = rig.current();
    QQuickItem *overlay = rig.find(QStringLiteral("blockedOverlay"));
    QTRY_COMPARE(overlay->opacity(), 1.0);

    // Page timeouts go by while the block runs: the block stays in sight.
    const QDateTime start = m_now;
    QObject *timer = rig.timer(QStringLiteral("mainPageTimer"));
    for (int elapsed = 20; elapsed < seconds; elapsed += 20) {
        m_now = start.addSecs(elapsed);
        Rig::fire(timer);
        QCoreApplication::processEvents();
        QCOMPARE(rig.current(), page);
        QVERIFY(Rig::shown(overlay));
    }
    QVERIFY(m_root.authenticator().currentUser());
    rig.shot(QStringLiteral("road-pin-06-block-outlasts-page-timeout"));

    // The block ends as a page timeout comes: the page stays for his PIN,
    // with a whole page timeout from then on.
    m_now = start.addSecs(seconds + 1);
    QVERIFY(!m_root.authenticator().isBlocked());
    QSignalSpy restarted(timer, SIGNAL(runningChanged()));
    Rig::fire(timer);
    QCOMPARE(rig.current(), page);
    QTRY_VERIFY(!overlay->isVisible());
    QVERIFY(restarted.count() >= 2);
    QVERIFY(timer->property("running").toBool());
    QVERIFY(m_root.authenticator().currentUser());

    // Without a block, the page timeout ends the page as ever.
    Rig::fire(timer);
    QVERIFY(rig.waitPage(QStringLiteral("greeting")));
    QVERIFY(!m_root.authenticator().currentUser());
    REAL_NO_WARNINGS(rig);
}

void TestScreenRoadUser::cardOnTheBlockPageIsAnswered()
{
    const int seconds = block();
    QVERIFY(seconds > 0);
    Rig rig(m_root);
    REAL_LOAD(rig);
    QVERIFY(toBlockPage(rig));
    QQuickItem *page = rig.current();
    QQuickItem *overlay = rig.find(QStringLiteral("blockedOverlay"));
    QQuickItem *text = rig.find(QStringLiteral("blockedText"));
    QQuickItem *answer = rig.find(QStringLiteral("blockedCardText"));
    QVERIFY(answer);
    QVERIFY(!answer->isVisible());

    // An unknown card.
    QVERIFY(m_root.card(987654321));
    QTRY_COMPARE(answer->property("text").toString(), QStringLiteral("unknown RFID card"));
    QVERIFY(answer->isVisible());
    QVERIFY(!m_root.authenticator().currentUser());

    // The card of a user who owes his PIN: taken, and told to wait for the end.
    m_now = m_now.addSecs(5);
    QVERIFY(m_root.card(5353));
    QTRY_COMPARE(answer->property("text").toString(),
                 QStringLiteral("card accepted: type your PIN when the block ends"));
    QVERIFY(m_root.authenticator().currentUser());
    // The countdown comes with the answer, not at the next tick.
    QCOMPARE(text->property("text").toString(),
             QStringLiteral("login is blocked.\nTime remaining %1 seconds").arg(seconds - 5));
    QCOMPARE(rig.current(), page);
    QVERIFY(Rig::shown(overlay));
    rig.shot(QStringLiteral("road-pin-07-card-on-the-block"));

    // The same card again: nothing more to do, and the page says why.
    QVERIFY(m_root.card(5353));
    QTRY_COMPARE(answer->property("text").toString(), QStringLiteral("card read: login is blocked"));
    QCOMPARE(m_root.authenticator().currentUser()->card()->getNumber(), QStringLiteral("5353"));

    // The block ends: the answer goes with it, and his PIN lets him in.
    m_now = m_now.addSecs(seconds);
    Rig::fire(rig.find<QObject>(QStringLiteral("blockedTimer")));
    QTRY_VERIFY(!overlay->isVisible());
    QCOMPARE(answer->property("text").toString(), QString());
    QVERIFY(pinLetsTheCardIn(rig));
    REAL_NO_WARNINGS(rig);
}

// The block is against PIN guessing: a card that needs no PIN goes on, as
// it would from the greeting.
void TestScreenRoadUser::cardWithoutPinLeavesTheBlockPage()
{
    QVERIFY(block() > 0);
    Rig rig(m_root);
    REAL_LOAD(rig);
    QVERIFY(toBlockPage(rig));
    QVERIFY(m_root.card(6161));
    QVERIFY(rig.waitPage(QStringLiteral("UserMenu")));
    QCOMPARE(m_root.authenticator().currentUser()->card()->getNumber(), QStringLiteral("6161"));
    REAL_NO_WARNINGS(rig);
}

void TestScreenRoadUser::unknownCard_data()
{
    QTest::addColumn<bool>("onPinPage");
    QTest::addColumn<QString>("messagePage");
    QTest::addColumn<QString>("hideTimer");
    QTest::newRow("greeting") << false << "greetingMessagePage" << "greetingMessageTimer";
    QTest::newRow("PIN page") << true << "pinMessagePage" << "pinMessageTimer";
}

// The same answer wherever the card is shown; it goes by itself, and what
// was typed on the PIN page is still there.
void TestScreenRoadUser::unknownCard()
{
    QFETCH(bool, onPinPage);
    QFETCH(QString, messagePage);
    QFETCH(QString, hideTimer);
    Rig rig(m_root);
    REAL_LOAD(rig);
    if (onPinPage) {
        rig.tap(QPointF(640, 300));
        QVERIFY(rig.waitPage(QStringLiteral("Authenticator")));
        QVERIFY(rig.type(QStringLiteral("12")));
    }
    QQuickItem *page = rig.current();
    QVERIFY(m_root.card(987654321));
    QQuickItem *message = rig.find(messagePage);
    QVERIFY(message);
    QTRY_COMPARE(message->opacity(), 1.0);
    QCOMPARE(message->property("message").toString(), QStringLiteral("unknown RFID card"));
    QCOMPARE(rig.item(QStringLiteral("messageText"), message)->property("text").toString(),
             QStringLiteral("unknown RFID card"));
    QVERIFY(!m_root.authenticator().currentUser());
    QCOMPARE(rig.current(), page);
    QVERIFY(rig.waitSettled());
    rig.shot(QStringLiteral("road-user-05-unknown-card-") + QString(QTest::currentDataTag()).replace(' ', '-'));

    Rig::fire(rig.find<QObject>(hideTimer));
    QTRY_VERIFY(!message->isVisible());
    QCOMPARE(rig.current(), page);
    if (onPinPage) {
        QCOMPARE(rig.find(QStringLiteral("passwordBox"))->property("text").toString(), QStringLiteral("12"));
        QVERIFY(rig.find(QStringLiteral("pinArea"))->isVisible());
    }
    REAL_NO_WARNINGS(rig);
    // The watch does hear QML's own log lines.
    rig.eval(QStringLiteral("console.warn('watched')"));
    QCOMPARE(rig.problems(), QStringList{QStringLiteral("watched")});
}

void TestScreenRoadUser::pageTimeoutLogsOut()
{
    Rig rig(m_root);
    REAL_LOAD(rig);
    QVERIFY(m_root.card(6161));
    QVERIFY(rig.waitPage(QStringLiteral("UserMenu")));
    QVERIFY(m_root.authenticator().currentUser());
    QObject *timer = rig.timer(QStringLiteral("mainPageTimer"));
    QVERIFY(timer->property("running").toBool());
    // A short page timeout sends the menu back to the greeting, logged out.
    timer->setProperty("interval", 60);
    QVERIFY(rig.waitPage(QStringLiteral("greeting")));
    QCOMPARE(rig.depth(), 1);
    QVERIFY(!m_root.authenticator().currentUser());

    // On the PIN page a touch restarts it and still reaches the key; then it pops the page.
    timer->setProperty("interval", 30000);
    rig.tap(QPointF(640, 300));
    QVERIFY(rig.waitPage(QStringLiteral("Authenticator")));
    QSignalSpy restarted(timer, SIGNAL(runningChanged()));
    QVERIFY(rig.type(QStringLiteral("5")));
    QVERIFY(restarted.count() >= 2);
    QCOMPARE(rig.find(QStringLiteral("passwordBox"))->property("text").toString(), QStringLiteral("5"));
    timer->setProperty("interval", 60);
    QVERIFY(rig.waitPage(QStringLiteral("greeting")));
    QCOMPARE(rig.depth(), 1);
    rig.shot(QStringLiteral("road-user-06-timed-out"));
    REAL_NO_WARNINGS(rig);
}

void TestScreenRoadUser::menuGetsTheWholePageTimeout()
{
    Rig rig(m_root);
    REAL_LOAD(rig);
    // A short page timeout, restarted as on entering the greeting.
    const int timeout = 2000;
    QObject *timer = rig.timer(QStringLiteral("mainPageTimer"));
    timer->setProperty("interval", timeout);
    QMetaObject::invokeMethod(timer, "restart");
    const qint64 cycleStart = rig.trail->clock.elapsed();

    // A card near the end of the greeting's cycle: sent by a timer due a
    // quarter of the cycle before the page timer's (a QML Timer, which no
    // timer of the test's fires in order with: timerorder.h).
    bool sent = false;
    qint64 sentAt = -1;
    QTimer::singleShot(timeout * 3 / 4, Qt::PreciseTimer, timer, [&] {
        sentAt = rig.trail->clock.elapsed();
        sent = m_root.card(6161);
    });
    QTRY_VERIFY(sent);
    QVERIFY(rig.waitPage(QStringLiteral("UserMenu")));
    const int menuAt = int(rig.trail->pages.lastIndexOf(QStringLiteral("UserMenu")));
    QVERIFY(rig.trail->times.at(menuAt) - cycleStart >= timeout * 3 / 4);

    // Untouched, the menu still gets the whole timeout before it goes, not
    // the quarter the greeting left. Timed from the card, before the menu
    // (re)starts the page timer: the page's own time is noted after that,
    // and after the page's set-up. A QML Timer may end early (timerorder.h).
    QVERIFY(rig.waitPage(QStringLiteral("greeting")));
    QVERIFY(!m_root.authenticator().currentUser());
    const int greetingAt = int(rig.trail->pages.lastIndexOf(QStringLiteral("greeting")));
    QVERIFY(greetingAt > menuAt);
    const qint64 shown = rig.trail->times.at(greetingAt) - sentAt;
    QVERIFY2(shown >= TimerOrder::before(std::chrono::milliseconds(timeout)).count(),
             qPrintable(QStringLiteral("the menu went %1 ms after the card").arg(shown)));
    REAL_NO_WARNINGS(rig);
}

BK_REAL_SCREENS_MAIN(TestScreenRoadUser, false)
#include "tst_screenroad_user.moc"
