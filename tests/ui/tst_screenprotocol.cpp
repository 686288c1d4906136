// The window's page protocol, the greeting, the PIN page and the window's
// timers, over the program's wiring with stand-ins for the authenticator,
// the door model and the link. Every QML warning fails a test.
#include "tests/ui/screenrig.h"
#include "tests/ui/translationfile.h"

#include <QSignalSpy>

// Each private slot runs as one test under QTEST_MAIN, and every test builds its own ScreenRig as
// a local. A slot with the _data suffix fills the table that its namesake reads through QFETCH,
// giving one run per row.
class TestScreenProtocol : public QObject
{
    Q_OBJECT

private slots:
    void pageInitOnEveryChange();
    void pageTimeout_data();
    void pageTimeout();
    void resetFromAnyDepthLeavesOneNewGreeting();
    void onlyTheCurrentPageIsHeard();
    void cardHandOverIsExactAndOnce();
    void touchRestartsTheTimeoutAndStillReaches();
    void greetingMessages_data();
    void greetingMessages();
    void greetingIgnoresSignalsBelowOtherPages();
    void languageIsResetAfterItsTime();
    void pinPage();
    void cardUserNeedsThePinTypedHere();
    void blockedOverlayCountsDown();
    void installationMenuOpensThePanelOnTop();
    void installationMenuBringsBackTheOpenPanel_data();
    void installationMenuBringsBackTheOpenPanel();
    void settledPageMovesNoMore_data();
    void settledPageMovesNoMore();

private:
    void cleanup();
};

// LOAD expands to two bare statements with no do/while wrapper, so it must not be the body of an
// unbraced if. QVERIFY returns from the calling function on failure, so both macros belong only in
// void test functions.
#define LOAD(rig) QVERIFY((rig).load()); QVERIFY((rig).waitPage(QStringLiteral("greeting")))
// The optional argument is handed to problems unchanged; the tests pass it the log lines they
// expect to see, such as a prefix. The do/while(false) makes the macro one statement, and the
// failure message lists every problem on its own line.
#define NO_WARNINGS(rig, ...) do { const QStringList seen = (rig).problems(__VA_ARGS__); \
    QVERIFY2(seen.isEmpty(), qPrintable(seen.join('\n'))); } while (false)

// Empty: everything a test creates lives in that test's own scope.
void TestScreenProtocol::cleanup() {}

// pageInit runs each time a page becomes current, not only when it is created. The first probe
// counts 1 on push and 2 after the page above it closes and it is shown again.
void TestScreenProtocol::pageInitOnEveryChange()
{
    ScreenRig rig;
    LOAD(rig);
    QQuickItem *first = rig.push(QStringLiteral("ProbePage.qml"));
    QVERIFY(first);
    QCOMPARE(first->property("inits").toInt(), 1);
    QQuickItem *second = rig.push(QStringLiteral("KeepingPage.qml"));
    QVERIFY(second);
    // A throwing pageInit is ignored.
    QCOMPARE(second->property("inits").toInt(), 1);
    // close is called on the page object itself, as a page would do from its own code.
    QVERIFY(QMetaObject::invokeMethod(second, "close"));
    QTRY_COMPARE(rig.current(), first);
    QCOMPARE(first->property("inits").toInt(), 2);

    // The replace mode puts the third page where the first was, so closing it next lands on the
    // greeting, not on the first probe.
    QQuickItem *third = rig.push(QStringLiteral("ProbePage.qml"), QStringLiteral("replace"));
    QVERIFY(third);
    QCOMPARE(third->property("inits").toInt(), 1);
    // Popped by URL: gone.
    QVERIFY(QMetaObject::invokeMethod(third, "close"));
    QVERIFY(rig.waitPage(QStringLiteral("greeting")));
    NO_WARNINGS(rig);
}

// closes is how many times the page's pageClose must have run by the timeout. ProbePage has none,
// so 0. ThrowingPage's call throws and the page is popped all the same. KeepingPage's call keeps
// it on top.
void TestScreenProtocol::pageTimeout_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("stays");
    QTest::addColumn<int>("closes");
    QTest::newRow("no pageClose: popped") << "ProbePage.qml" << false << 0;
    QTest::newRow("throwing pageClose: popped") << "ThrowingPage.qml" << false << 1;
    QTest::newRow("pageClose that keeps") << "KeepingPage.qml" << true << 1;
}

void TestScreenProtocol::pageTimeout()
{
    QFETCH(QString, file);
    QFETCH(bool, stays);
    QFETCH(int, closes);
    ScreenRig rig;
    LOAD(rig);
    QQuickItem *page = rig.push(file);
    QVERIFY(page);
    // The QPointer turns null once the popped page is deleted. This shows the page is destroyed
    // and not only hidden.
    QPointer<QQuickItem> watch(page);
    // Firing waits until the push transition is over, so the timeout acts on a settled stack. The
    // second lambda gives the text for a failed wait.
    QVERIFY(StateWait::until([&] { return !rig.busy(); }, [] { return QStringLiteral("the page stack is busy"); }));
    // fire makes the timer trigger at once instead of waiting out its interval.
    ScreenRig::fire(rig.timer(QStringLiteral("mainPageTimer")));
    if (stays) {
        QCOMPARE(rig.current(), page);
        QCOMPARE(page->property("closes").toInt(), closes);
    } else {
        QVERIFY(rig.waitPage(QStringLiteral("greeting")));
        QCOMPARE(rig.depth(), 1);
        // QTRY because the popped page may be deleted later than the pop itself.
        QTRY_VERIFY(watch.isNull());
    }
    // The greeting itself never times out.
    while (rig.depth() > 1)
        rig.eval(QStringLiteral("stackPage.pop()"));
    // Only the keeping row still has its page here; the loop above pops it by script, and the
    // other rows skip the loop.
    QVERIFY(rig.waitPage(QStringLiteral("greeting")));
    QQuickItem *greeting = rig.current();
    ScreenRig::fire(rig.timer(QStringLiteral("mainPageTimer")));
    // The same greeting object is still current, so the timeout neither popped nor rebuilt it.
    QCOMPARE(rig.current(), greeting);
    NO_WARNINGS(rig);
}

void TestScreenProtocol::resetFromAnyDepthLeavesOneNewGreeting()
{
    ScreenRig rig;
    LOAD(rig);
    QPointer<QQuickItem> oldGreeting(rig.current());
    rig.push(QStringLiteral("ProbePage.qml"));
    rig.push(QStringLiteral("ProbePage.qml"));
    QQuickItem *top = rig.push(QStringLiteral("ProbePage.qml"));
    // Four is the greeting plus the three probes.
    QCOMPARE(rig.depth(), 4);
    // Clearing the calls leaves only those made by the reset in the list.
    rig.auth.calls.clear();
    QVERIFY(QMetaObject::invokeMethod(top, "reset"));
    QVERIFY(rig.waitPage(QStringLiteral("greeting")));
    QCOMPARE(rig.depth(), 1);
    // If the old greeting has been deleted, data() is null, and the compare holds either way:
    // reset builds a new greeting.
    QVERIFY(rig.current() != oldGreeting.data());
    // The window and the greeting's pageInit both log out.
    QCOMPARE(rig.auth.calls, QStringList({"logout", "logout"}));
    // Reset leaves the page timer running for the new greeting.
    QVERIFY(rig.timer(QStringLiteral("mainPageTimer"))->property("running").toBool());
    NO_WARNINGS(rig);
}

void TestScreenProtocol::onlyTheCurrentPageIsHeard()
{
    ScreenRig rig;
    LOAD(rig);
    QQuickItem *lower = rig.push(QStringLiteral("ProbePage.qml"));
    QQuickItem *upper = rig.push(QStringLiteral("ProbePage.qml"));
    QVERIFY(QMetaObject::invokeMethod(lower, "close"));
    // Both calls come from a page that is not on top, and neither the close nor the reset may move
    // the stack.
    QVERIFY(QMetaObject::invokeMethod(lower, "reset"));
    // Lets queued work run before the stack is checked, so a late reaction would show up.
    QCoreApplication::processEvents();
    QCOMPARE(rig.current(), upper);
    QCOMPARE(rig.depth(), 3);
    // The last page is never popped.
    QVERIFY(QMetaObject::invokeMethod(upper, "close"));
    QTRY_COMPARE(rig.current(), lower);
    QVERIFY(QMetaObject::invokeMethod(lower, "close"));
    QVERIFY(rig.waitPage(QStringLiteral("greeting")));
    // With only the greeting left, the window's closePage keeps the depth at one.
    QMetaObject::invokeMethod(rig.window, "closePage");
    QCOMPARE(rig.depth(), 1);
    NO_WARNINGS(rig);
}

void TestScreenProtocol::cardHandOverIsExactAndOnce()
{
    ScreenRig rig;
    LOAD(rig);
    QQuickItem *page = rig.push(QStringLiteral("ProbePage.qml"));
    // 2^56 + 1: a script number would round it.
    const QString card = QStringLiteral("72057594037927937");
    // The number is set as a string on the window, and reset later sends it to the authenticator
    // unchanged.
    rig.window->setProperty("cardNumber", card);
    rig.auth.calls.clear();
    QVERIFY(QMetaObject::invokeMethod(page, "reset"));
    QVERIFY(rig.waitPage(QStringLiteral("greeting")));
    QObject *pass = rig.timer(QStringLiteral("timerCardPass"));
    // After reset, the greeting waits 100 ms before passing the card on.
    QCOMPARE(pass->property("interval").toInt(), 100);
    QVERIFY(pass->property("running").toBool());
    // QTRY lets the real 100 ms timer fire. The call must hold all digits of the number, and the
    // window's cardNumber is emptied once it has been sent.
    QTRY_VERIFY(rig.auth.calls.contains(QStringLiteral("card ") + card));
    QCOMPARE(rig.window->property("cardNumber").toString(), QString());
    // A second trigger after cardNumber was emptied sends nothing, so the filter still finds one
    // card call.
    ScreenRig::fire(pass);
    QCOMPARE(rig.auth.calls.filter(QStringLiteral("card ")).size(), 1);
    NO_WARNINGS(rig);
}

void TestScreenProtocol::touchRestartsTheTimeoutAndStillReaches()
{
    ScreenRig rig;
    LOAD(rig);
    // A touch on the greeting's middle opens the PIN page.
    rig.tap(QPointF(640, 300));
    QVERIFY(rig.waitPage(QStringLiteral("Authenticator")));
    rig.shot(QStringLiteral("protocol-01-pin-page"));
    QObject *timer = rig.timer(QStringLiteral("mainPageTimer"));
    QSignalSpy restarted(timer, SIGNAL(runningChanged()));
    auto *keypad = rig.find(QStringLiteral("keypad"));
    QVERIFY(keypad);
    // The key "1" is the keypad's first child button.
    rig.tap(keypad->mapToScene(QPointF(45, 45)));
    // A restart shows as at least two running changes, one stop and one start. The tap on a key
    // restarted the page timeout.
    QVERIFY(restarted.count() >= 2);
    QTRY_COMPARE(rig.find(QStringLiteral("passwordBox"))->property("text").toString(), QStringLiteral("1"));

    // A short time-out then pops the PIN page.
    timer->setProperty("interval", 50);
    // The shortened interval lets the running timer elapse by itself, without fire. Even after
    // restarts, it still pops the PIN page.
    QVERIFY(rig.waitPage(QStringLiteral("greeting")));
    rig.shot(QStringLiteral("protocol-02-timed-out"));
    NO_WARNINGS(rig);
}

void TestScreenProtocol::greetingMessages_data()
{
    QTest::addColumn<QString>("signal");
    QTest::addColumn<QString>("text");
    QTest::newRow("unknown card") << "unknownRFIDCard" << "unknown RFID card";
    QTest::newRow("invalid user") << "invalidUser" << "not a valid user";
}

void TestScreenProtocol::greetingMessages()
{
    QFETCH(QString, signal);
    QFETCH(QString, text);
    ScreenRig rig;
    LOAD(rig);
    // An invalid user sent through authenticated gives the "not a valid user" message. The
    // unknown-card row ignores this user.
    StandInUser user;
    user.isValid = false;
    if (signal == QLatin1String("invalidUser"))
        emit rig.auth.authenticated(&user);
    else
        emit rig.auth.unknownRFIDCard();
    auto *message = rig.find(QStringLiteral("greetingMessagePage"));
    QVERIFY(message);
    QCOMPARE(message->property("message").toString(), text);
    // The message fades in, so the test waits for full opacity before the picture.
    QTRY_COMPARE(message->opacity(), 1.0);
    // Spaces in the row name become dashes in the picture's file name.
    rig.shot(QStringLiteral("greeting-") + QString(QTest::currentDataTag()).replace(' ', '-'));
    // When the message timer triggers, the message is hidden again.
    ScreenRig::fire(rig.timer(QStringLiteral("greetingMessageTimer")));
    QTRY_VERIFY(!message->isVisible());
    NO_WARNINGS(rig);
}

void TestScreenProtocol::greetingIgnoresSignalsBelowOtherPages()
{
    ScreenRig rig;
    LOAD(rig);
    // The invitation, also before a language is chosen.
    QCOMPARE(rig.find(QStringLiteral("greetingMessage"))->property("text").toString(),
             QStringLiteral("swipe your RFID card or touch screen for PIN"));
    // With a page over the greeting, the greeting must react neither to cards nor to the
    // authenticator's answers.
    rig.push(QStringLiteral("ProbePage.qml"));
    rig.auth.calls.clear();
    StandInUser user;
    rig.auth.present(QStringLiteral("1234"));
    emit rig.auth.authenticated(&user);
    emit rig.auth.unknownRFIDCard();
    QCoreApplication::processEvents();
    // No page was pushed and the authenticator was not called.
    QCOMPARE(rig.depth(), 2);
    QVERIFY(rig.auth.calls.isEmpty());

    QMetaObject::invokeMethod(rig.window, "closePage");
    QVERIFY(rig.waitPage(QStringLiteral("greeting")));
    rig.auth.calls.clear();
    rig.auth.present(QStringLiteral("1234"));
    // Now the greeting is current, and a presented card goes to the authenticator as "card 1234".
    QCOMPARE(rig.auth.calls, QStringList({"card 1234"}));
    emit rig.auth.authenticated(&user);
    QVERIFY(rig.waitPage(QStringLiteral("UserMenu")));
    // Opening the user menu asks the user for getRemoteOptions exactly once.
    QCOMPARE(user.calls, QStringList({"getRemoteOptions"}));
    NO_WARNINGS(rig);
}

void TestScreenProtocol::languageIsResetAfterItsTime()
{
    ScreenRig rig;
    const QString file = rig.dir.filePath(QStringLiteral("pt.qm"));
    // The translation file holds one entry: context, source text and Portuguese text.
    QVERIFY(TranslationFile::write(file, {{"Credits", "swipe your RFID card or touch screen for PIN",
                                           QStringLiteral("passe o cartão")}}));
    auto list = std::make_unique<QmlListModelWrapper>();
    // Each option is parented to the list. English has an empty file path.
    list->append(new LanguageOption(QStringLiteral("Português"), file, list.get()));
    list->append(new LanguageOption(QStringLiteral("English"), QString(), list.get()));
    // The chooser takes the list over; list is empty after the move.
    rig.languages->setLanguages(std::move(list));
    // By name: the icon file has flags for the sample languages only.
    rig.theme.setShowLanguageFlags(false);
    LOAD(rig);
    // The language button is found by the object name language_Português.
    auto *flag = rig.item(QStringLiteral("language_Português"));
    QVERIFY(flag);
    QVERIFY(rig.tap(flag));
    QTRY_COMPARE(rig.languages->currentLanguage(), file);
    auto *message = rig.find(QStringLiteral("greetingMessage"));
    QTRY_COMPARE(message->property("text").toString(), QStringLiteral("passe o cartão"));
    rig.shot(QStringLiteral("greeting-language"));
    QObject *reset = rig.timer(QStringLiteral("timerResetLanguage"));
    // The language falls back after 30000 ms, that is 30 s.
    QCOMPARE(reset->property("interval").toInt(), 30000);
    QVERIFY(reset->property("running").toBool());
    // Also in the middle of a session.
    rig.push(QStringLiteral("ProbePage.qml"));
    // Triggered while a probe page is on top, the reset still clears the current language.
    ScreenRig::fire(reset);
    QCOMPARE(rig.languages->currentLanguage(), QString());
    QMetaObject::invokeMethod(rig.window, "closePage");
    QVERIFY(rig.waitPage(QStringLiteral("greeting")));
    // Back at the greeting, the invitation is in the source language again.
    QCOMPARE(message->property("text").toString(), QStringLiteral("swipe your RFID card or touch screen for PIN"));
    // The chooser logs a line when it translates, and that line is expected here.
    NO_WARNINGS(rig, {QStringLiteral("[LanguageChooser] Translating app")});
}

void TestScreenProtocol::pinPage()
{
    ScreenRig rig;
    LOAD(rig);
    rig.tap(QPointF(640, 300));
    QVERIFY(rig.waitPage(QStringLiteral("Authenticator")));
    QQuickItem *page = rig.current();
    auto *keypad = rig.find(QStringLiteral("keypad"));
    // Two taps on key 1 type "11". The confirm button then sends it as "pin 11".
    rig.tap(keypad->mapToScene(QPointF(45, 45)));
    rig.tap(keypad->mapToScene(QPointF(45, 45)));
    QVERIFY(rig.tap(rig.find(QStringLiteral("confirmButton"))));
    // filter keeps only the PIN calls, whatever else the authenticator got.
    QCOMPARE(rig.auth.calls.filter(QStringLiteral("pin ")), QStringList({"pin 11"}));
    QVERIFY(rig.find(QStringLiteral("waitingBox"))->isVisible());
    // On failure, the waiting box gives way to the retry area with its message.
    emit rig.auth.failure();
    QVERIFY(rig.find(QStringLiteral("retryArea"))->isVisible());
    QCOMPARE(rig.find(QStringLiteral("retryText"))->property("text").toString(), QStringLiteral("invalid password"));
    QVERIFY(!rig.find(QStringLiteral("waitingBox"))->isVisible());
    rig.shot(QStringLiteral("pin-invalid-password"));
    QVERIFY(rig.tap(rig.find(QStringLiteral("retryButton"))));
    // Retry brings back the keypad with an empty password box.
    QVERIFY(rig.find(QStringLiteral("pinArea"))->isVisible());
    QCOMPARE(rig.find(QStringLiteral("passwordBox"))->property("text").toString(), QString());

    // The right PIN reaches the menu, in place of the PIN page.
    rig.tap(keypad->mapToScene(QPointF(45, 45)));
    QVERIFY(rig.tap(rig.find(QStringLiteral("confirmButton"))));
    StandInUser user;
    emit rig.auth.authenticated(&user);
    QVERIFY(rig.waitPage(QStringLiteral("UserMenu")));
    // Depth two is the greeting plus the menu: the menu took the PIN page's place.
    QCOMPARE(rig.depth(), 2);
    Q_UNUSED(page);
    NO_WARNINGS(rig);
}

void TestScreenProtocol::cardUserNeedsThePinTypedHere()
{
    ScreenRig rig;
    LOAD(rig);
    StandInUser user;
    // requiresPIN makes a card alone not enough, so the answer brings the PIN page.
    user.requiresPIN = true;
    // At the greeting, such a card brings the PIN page.
    rig.auth.present(QStringLiteral("5555"));
    emit rig.auth.authenticated(&user);
    QVERIFY(rig.waitPage(QStringLiteral("Authenticator")));
    // A card presented here is passed on, and its answer does not open the menu.
    rig.auth.calls.clear();
    rig.auth.present(QStringLiteral("5555"));
    QCOMPARE(rig.auth.calls, QStringList({"card 5555"}));
    emit rig.auth.authenticated(&user);
    QCoreApplication::processEvents();
    // On the PIN page, the answer to a card leaves the page in place.
    QCOMPARE(rig.page(), QStringLiteral("Authenticator"));
    // Not while the board is down either.
    rig.board.operational = false;
    rig.auth.calls.clear();
    rig.auth.present(QStringLiteral("5555"));
    QVERIFY(rig.auth.calls.isEmpty());
    // The PIN typed here lets him through.
    auto *keypad = rig.find(QStringLiteral("keypad"));
    // The typed PIN path still works with the board down, and its answer opens the menu.
    rig.tap(keypad->mapToScene(QPointF(45, 45)));
    QVERIFY(rig.tap(rig.find(QStringLiteral("confirmButton"))));
    emit rig.auth.authenticated(&user);
    QVERIFY(rig.waitPage(QStringLiteral("UserMenu")));
    NO_WARNINGS(rig);
}

void TestScreenProtocol::blockedOverlayCountsDown()
{
    ScreenRig rig;
    LOAD(rig);
    rig.tap(QPointF(640, 300));
    QVERIFY(rig.waitPage(QStringLiteral("Authenticator")));
    auto *overlay = rig.find(QStringLiteral("blockedOverlay"));
    auto *text = rig.find(QStringLiteral("blockedText"));
    QVERIFY(!overlay->isVisible());
    // Blocking shows the overlay, which fades in, with the remaining seconds.
    rig.auth.setBlocked(true, 30);
    QTRY_COMPARE(overlay->opacity(), 1.0);
    QCOMPARE(text->property("text").toString(), QStringLiteral("login is blocked.\nTime remaining 30 seconds"));
    rig.shot(QStringLiteral("pin-blocked"));
    // The Timer is not a QQuickItem, so it is found as a QObject.
    QObject *tick = rig.find<QObject>(QStringLiteral("blockedTimer"));
    QCOMPARE(tick->property("interval").toInt(), 1000);
    QVERIFY(tick->property("running").toBool());
    rig.auth.remainingTime = 29;
    ScreenRig::fire(tick);
    QCOMPARE(text->property("text").toString(), QStringLiteral("login is blocked.\nTime remaining 29 seconds"));
    // Unblocking hides the overlay and stops the tick timer.
    rig.auth.setBlocked(false, 0);
    QTRY_VERIFY(!overlay->isVisible());
    QVERIFY(!tick->property("running").toBool());
    NO_WARNINGS(rig);
}

void TestScreenProtocol::installationMenuOpensThePanelOnTop()
{
    ScreenRig rig;
    LOAD(rig);
    QQuickItem *page = rig.push(QStringLiteral("ProbePage.qml"));
    // The board's installation menu signal puts the technical panel over the probe page.
    emit rig.board.installationMenu();
    QVERIFY(rig.waitPage(QStringLiteral("technicalMenu")));
    rig.shot(QStringLiteral("panel-01-start"));
    // The page timeout leaves the panel alone.
    ScreenRig::fire(rig.timer(QStringLiteral("mainPageTimer")));
    QCOMPARE(rig.page(), QStringLiteral("technicalMenu"));
    // The panel's upper button closes it and returns to the page that lay below.
    QVERIFY(rig.tap(rig.find(QStringLiteral("upperButton"))));
    QTRY_COMPARE(rig.current(), page);
    NO_WARNINGS(rig);
}

// presses counts the first press, which opens the panel. The loop then repeats the press presses
// minus one times: for the panel itself, three more presses.
void TestScreenProtocol::installationMenuBringsBackTheOpenPanel_data()
{
    // `under`: a session page below the panel; `above`: what lies over the
    // panel at the second press.
    QTest::addColumn<bool>("under");
    QTest::addColumn<QString>("above");
    QTest::addColumn<int>("presses");
    QTest::newRow("the panel itself") << false << "" << 4;
    QTest::newRow("one of its entries") << false << "entry" << 2;
    QTest::newRow("its keyboard") << false << "keyboard" << 3;
    QTest::newRow("a page over it") << false << "page" << 2;
    QTest::newRow("a page under and one over it") << true << "page" << 2;
    QTest::newRow("the screensaver over it") << false << "screensaver" << 2;
}

void TestScreenProtocol::installationMenuBringsBackTheOpenPanel()
{
    QFETCH(bool, under);
    QFETCH(QString, above);
    QFETCH(int, presses);
    ScreenRig rig;
    LOAD(rig);
    if (under)
        QVERIFY(rig.push(QStringLiteral("ProbePage.qml")));
    QQuickItem *home = rig.current();
    // depth is taken before the panel opens. The panel adds one page, and anything above it adds
    // one more.
    const int depth = rig.depth();
    emit rig.board.installationMenu();
    QVERIFY(rig.waitPage(QStringLiteral("technicalMenu")));
    QQuickItem *panel = rig.current();
    // The panel's entries open in its own inner stack, not on the window's stack.
    QQuickItem *inner = rig.find(QStringLiteral("innerStack"));
    if (above == QLatin1String("entry") || above == QLatin1String("keyboard")) {
        // The server page: its fields open the keyboard.
        QVERIFY(rig.tap(rig.item(QStringLiteral("entry0"), panel)));
        // The entry must be fully shown before its current item is read.
        QTRY_VERIFY(!inner->property("busy").toBool());
    }
    // shown is what the panel displays; it must still be displayed after the presses.
    QQuickItem *shown = qvariant_cast<QQuickItem *>(inner->property("currentItem"));
    QPointer<QQuickItem> over;
    if (above == QLatin1String("keyboard")) {
        QVERIFY(rig.tap(rig.item(QStringLiteral("addressField"), panel)));
        // The keyboard comes onto the window's stack as a page with an empty name.
        QVERIFY(rig.waitPage(QString()));
        over = rig.current();
    } else if (above == QLatin1String("page")) {
        over = rig.push(QStringLiteral("ProbePage.qml"));
    } else if (above == QLatin1String("screensaver")) {
        // The screensaver is pushed by script, and the push result is the new page.
        over = qvariant_cast<QQuickItem *>(rig.eval(QStringLiteral("stackPage.push(screensaverComponent)")));
        QVERIFY(rig.waitPage(QStringLiteral("screensaver")));
    }
    // An entry stays inside the panel, so only the other rows add a page above it.
    QCOMPARE(rig.depth(), depth + (over ? 2 : 1));

    for (int press = 1; press < presses; ++press) {
        emit rig.board.installationMenu();
        QVERIFY(rig.waitPage(QStringLiteral("technicalMenu")));
        // Each press brings back the same panel object, not a new one, with nothing left above it.
        QCOMPARE(rig.current(), panel);
        QCOMPARE(rig.depth(), depth + 1);
    }
    // What lay above is closed and gone; the panel shows what it showed.
    QTRY_VERIFY(over.isNull());
    QCOMPARE(qvariant_cast<QQuickItem *>(inner->property("currentItem")), shown);
    rig.shot(QStringLiteral("panel-back-") + QString(QTest::currentDataTag()).replace(' ', '-'));

    // One touch of its X leaves it.
    QVERIFY(rig.tap(rig.find(QStringLiteral("upperButton"))));
    // home is the greeting or the probe page below, and its object name is what the wait compares.
    QVERIFY(rig.waitPage(home->objectName()));
    QCOMPARE(rig.current(), home);
    QCOMPARE(rig.depth(), depth);
    // The server page finds no settings database here, and says so.
    NO_WARNINGS(rig, {QStringLiteral("[AboutApp]")});
}

void TestScreenProtocol::settledPageMovesNoMore_data()
{
    QTest::addColumn<bool>("slide");
    QTest::newRow("a slide that starts as the rest is drawn") << true;
    QTest::newRow("a scroll bar that fades after a pause") << false;
}

// The rig's wait for a settled page, which screen checks and pictures rely
// on, ends only once nothing moves: also not what starts to move as the
// frame of the rest is drawn, nor what waits in a pause, during which Qt's
// animation clock stands still.
void TestScreenProtocol::settledPageMovesNoMore()
{
    QFETCH(bool, slide);
    ScreenRig rig;
    LOAD(rig);
    QQuickItem *page = rig.push(QStringLiteral("SettlingPage.qml"));
    QVERIFY(page);
    QVERIFY(rig.waitSettled());
    QQuickItem *box = rig.item(QStringLiteral("box"), page);
    QQuickItem *bar = rig.item(QStringLiteral("bar"), page);
    QVERIFY(box && bar);
    auto *handle = qvariant_cast<QQuickItem *>(bar->property("contentItem"));
    QVERIFY(handle);
    // The scroll bar's handle starts visible; the no-slide row later expects it faded to zero.
    const qreal shown = handle->opacity();
    QVERIFY(shown > 0);

    // The connection is tied to context, which goes out of scope before rig. The lambda, which
    // holds references to locals, never runs after the test ends.
    QObject context;
    bool started = false;
    if (slide) {
        // The next frame, the one that shows the page at rest, starts the slide.
        QObject::connect(rig.window, &QQuickWindow::frameSwapped, &context, [&] {
            // started makes the slide start only once, on the first frame after the connect. It
            // stays false if the call fails.
            if (!started)
                started = QMetaObject::invokeMethod(page, "slide");
        });
    } else {
        // Every row fits: the bar leaves its state, and fades after a pause.
        page->setProperty("rows", 2);
    }
    // The second wait must outlast both the slide and the pause before the fade.
    QVERIFY(rig.waitSettled());
    QCOMPARE(started, slide);
    // The slide ends at x 400 and the fade at opacity 0; the row that moves nothing leaves its
    // value as it was.
    QCOMPARE(box->x(), slide ? 400.0 : 0.0);
    QCOMPARE(handle->opacity(), slide ? shown : 0.0);
    NO_WARNINGS(rig);
}

// QTEST_MAIN builds the application and runs every test slot. The moc include is needed because
// the Q_OBJECT class is declared in this file.
QTEST_MAIN(TestScreenProtocol)
#include "tst_screenprotocol.moc"
