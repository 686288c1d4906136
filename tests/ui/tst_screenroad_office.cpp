// The user's reservation screens over the program's own wiring with the
// link up: the fake manager node over TLS (certificates made at test time)
// answers the office service's calls, the board simulator opens the doors
// and the test database holds the users and their assignments. Every QML
// warning fails a test, the window's teardown included.
#include "tests/ui/realscreenrig.h"
#include "tests/ui/screenfit.h"
#include "tests/ui/translationfile.h"
#include "tests/support/nodewaits.h"

#include <QJsonArray>

using RealScreens::Rig;
using RealScreens::Root;
namespace Rows = RealScreens::Rows;

namespace {

// Users, by their cards: asks and gets a locker; asks and cancels; asks and
// is refused; holds an expired one.
const int kGets = 11;
const int kCancels = 12;
const int kRefused = 13;
const int kExpired = 14;
// Users of the screen-fit walk, one per row: each holds one expired locker.
const int kFirstWalker = 20;

// The open-and-leave road's texts in a language far longer than English,
// as several are; and one whose footer is a single long word.
QList<TranslationFile::Message> longTexts(bool oneWord)
{
    return {
        {"AssignmentOptions", "please take away all your belongings",
         oneWord ? QStringLiteral("Schließfachinhaltsentnahmeaufforderungsbestätigungsverfahren")
                 : QStringLiteral("bitte nehmen Sie alle Ihre persönlichen Gegenstände aus dem Schließfach mit")},
        {"AssignmentOptions", "your reservation has expired, please remove your belongings",
         QStringLiteral("Ihre Reservierung ist abgelaufen, bitte entnehmen Sie alle Ihre persönlichen Gegenstände "
                        "aus dem Schließfach")},
        {"AssignmentOptions", "open and leave", QStringLiteral("öffnen und Schließfach zurückgeben")},
        {"AssignmentOptions", "it's open", QStringLiteral("das Schließfach ist jetzt geöffnet")},
        {"AssignmentOptions", "opening door %1", QStringLiteral("Schließfachtür %1 wird geöffnet")},
        {"VTOpenLocker", "locker <b>%1</b>", QStringLiteral("Schließfachnummer <b>%1</b>")},
    };
}

// The sample languages of the run command: label and translation file.
QList<QPair<QString, QString>> sampleLanguages()
{
    QList<QPair<QString, QString>> languages;
    QFile file(QStringLiteral(BK_SAMPLE_LANGUAGES_FILE));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return languages;
    for (const QString &line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        if (line.trimmed().isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const QStringList fields = line.split(QLatin1Char('|'));
        if (fields.size() >= 3)
            languages.append({fields.at(1).trimmed(), fields.at(2).trimmed()});
    }
    return languages;
}

// What a page draws where nobody sees it, or over what lies beside it.
QStringList unfit(QQuickItem *page)
{
    return ScreenFit::outside(page) + ScreenFit::hiddenMore(page) + ScreenFit::spilled(page);
}

int userOf(const QJsonObject &request)
{
    return request.value(QStringLiteral("params")).toObject().value(QStringLiteral("User")).toObject()
        .value(QStringLiteral("Id")).toInt();
}

} // namespace

class TestScreenRoadOffice : public QObject
{
    Q_OBJECT

public:
    explicit TestScreenRoadOffice(Root &root) : m_root(root) {}

private slots:
    void initTestCase();
    void cleanup();
    void cleanupTestCase() { m_root.stopQmlLog(); }

    void requestAcceptedOpensTheNewDoor();
    void requestCancelled();
    void requestRefused();
    void expiredReservationOnlyOpensAndLeaves();
    void openAndLeaveFitsTheScreen_data();
    void openAndLeaveFitsTheScreen();

private:
    // The user's menu over the manager node's answer.
    bool toMenu(Rig &rig, int user, const char *file = __builtin_FILE(), int line = __builtin_LINE())
    {
        return m_root.card(7000 + user) && rig.waitPage(QStringLiteral("UserMenu"), file, line);
    }

    Root &m_root;
    QMap<int, int> m_doorIds; // by door number
    int m_expiredAssignment = 0;
    int m_newAssignment = 0;
    int m_nextWalker = kFirstWalker;
};

void TestScreenRoadOffice::initTestCase()
{
    m_root.qmlLog();
    FakeManagerNode &fake = *m_root.fake();
    QStringList numbers;
    for (int board = 1; board <= 6; ++board) {
        m_doorIds[board] = Rows::door(QString::number(board), board);
        numbers << QString::number(board);
    }
    for (int user : {kGets, kCancels, kRefused, kExpired})
        Rows::card(user, QString::number(7000 + user));
    m_expiredAssignment = Rows::dynamic(m_doorIds[6], kExpired, true);

    // One rule, available, for everybody but the holder of the expired locker.
    fake.answerWith(QStringLiteral("OfficeManager::get_options_for_user"), [&fake](const QJsonObject &request) {
        const QJsonArray rules = userOf(request) == kExpired || userOf(request) >= kFirstWalker
                                     ? QJsonArray()
                                     : QJsonArray({QJsonObject{{"Pk", 3}, {"Status", "Available"}}});
        fake.reply(request, QJsonObject{{"Rules", rules}});
    });
    // The new assignment arrives as synchronisation brings it, then its key.
    fake.answerWith(QStringLiteral("OfficeManager::create_assignment_for_user"), [this, &fake](const QJsonObject &request) {
        if (userOf(request) != kGets) {
            fake.replyError(request, 7, QStringLiteral("no locker for you"));
            return;
        }
        m_newAssignment = Rows::dynamic(m_doorIds[5], kGets);
        fake.reply(request, QJsonObject{{"assignment", QJsonObject{{"Id", m_newAssignment}}}});
    });

    QVERIFY(m_root.startBoard(numbers));
    QTRY_VERIFY(fake.appHandshakeDone());
    QTRY_VERIFY(m_root.common().lockerComponent()->property("connected").toBool());
}

void TestScreenRoadOffice::cleanup()
{
    for (int board = 1; board <= 6; ++board)
        if (Door *door = m_root.doors().getDoor(QString::number(board)); door && door->isDoorOpened())
            m_root.doorSwitch(board, false);
    m_root.authenticator().logout();
    const QStringList left = m_root.qmlLog().take();
    QVERIFY2(left.isEmpty(), qPrintable(left.join('\n')));
}

void TestScreenRoadOffice::requestAcceptedOpensTheNewDoor()
{
    Rig rig(m_root);
    REAL_LOAD(rig);
    // Linked: the greeting shows no disconnection.
    QTRY_VERIFY(!rig.find(QStringLiteral("disconnectedIcon"))->isVisible());
    rig.shot(QStringLiteral("road-office-01-greeting"));

    QVERIFY(toMenu(rig, kGets));
    QQuickItem *question = rig.find(QStringLiteral("questionBox"));
    QTRY_VERIFY(Rig::shown(question));
    QCOMPARE(question->property("boxTitle").toString(), QStringLiteral("assign locker ?"));
    rig.shot(QStringLiteral("road-office-02-question"));

    QVERIFY(rig.tap(rig.item(QStringLiteral("acceptButton"), question)));
    QVERIFY(rig.waitPage(QStringLiteral("OpenLocker")));
    Door *door = m_root.doors().getDoor(QStringLiteral("5"));
    QVERIFY(door->isDoorOpened());
    QCOMPARE(rig.current()->property("doorNumber").toString(), QStringLiteral("5"));
    QCOMPARE(rig.current()->property("subtitle").toString(), QStringLiteral("was assigned\nand opened"));
    const auto requests = m_root.fake()->requests(QStringLiteral("OfficeManager::create_assignment_for_user"));
    QCOMPARE(requests.size(), std::size_t(1));
    QCOMPARE(requests.front().value("params").toObject().value("Rule"), QJsonValue(3));
    rig.shot(QStringLiteral("road-office-03-assigned-and-open"));

    QVERIFY(m_root.doorSwitch(5, false));
    QVERIFY(rig.waitPage(QStringLiteral("greeting")));
    QVERIFY(!m_root.authenticator().currentUser());
    std::vector<Rows::AccessRow> rows;
    QTRY_VERIFY(!(rows = Rows::accessRows(m_doorIds[5])).empty());
    QVERIFY(rows.front().didOpen);
    QCOMPARE(rows.front().assignmentId.value_or(0), m_newAssignment);
    REAL_NO_WARNINGS(rig);
}

void TestScreenRoadOffice::requestCancelled()
{
    Rig rig(m_root);
    REAL_LOAD(rig);
    QVERIFY(toMenu(rig, kCancels));
    QQuickItem *question = rig.find(QStringLiteral("questionBox"));
    QTRY_VERIFY(Rig::shown(question));
    const std::size_t asked =
        m_root.fake()->requests(QStringLiteral("OfficeManager::create_assignment_for_user")).size();
    QVERIFY(rig.tap(rig.item(QStringLiteral("cancelButton"), question)));
    QVERIFY(rig.waitPage(QStringLiteral("greeting")));
    QVERIFY(!m_root.authenticator().currentUser());
    // A request the cancel set off would reach the node before the locker's
    // answer to a later call.
    auto later = m_root.fake()->call(QStringLiteral("Node.after"));
    QVERIFY(waitForAnswer(later));
    QCOMPARE(m_root.fake()->requests(QStringLiteral("OfficeManager::create_assignment_for_user")).size(), asked);
    REAL_NO_WARNINGS(rig);
}

void TestScreenRoadOffice::requestRefused()
{
    Rig rig(m_root);
    REAL_LOAD(rig);
    QVERIFY(toMenu(rig, kRefused));
    QQuickItem *question = rig.find(QStringLiteral("questionBox"));
    QTRY_VERIFY(Rig::shown(question));
    QVERIFY(rig.tap(rig.item(QStringLiteral("acceptButton"), question)));
    QQuickItem *message = rig.find(QStringLiteral("msgBox"));
    QTRY_COMPARE(message->property("message").toString(), QStringLiteral("failed to request a new locker"));
    QTRY_VERIFY(Rig::shown(message));
    QCOMPARE(message->property("acceptButtonText").toString(), QStringLiteral("back"));
    rig.shot(QStringLiteral("road-office-04-refused"));
    QVERIFY(rig.tap(rig.item(QStringLiteral("acceptButton"), message)));
    QVERIFY(rig.waitPage(QStringLiteral("greeting")));
    QVERIFY(!m_root.authenticator().currentUser());
    REAL_NO_WARNINGS(rig);
}

void TestScreenRoadOffice::expiredReservationOnlyOpensAndLeaves()
{
    Rig rig(m_root);
    REAL_LOAD(rig);
    QVERIFY(m_root.card(7000 + kExpired));
    QVERIFY(rig.waitPage(QString()));
    QQuickItem *page = rig.current();
    QTRY_VERIFY(page->property("assignment").value<QObject *>());
    QCOMPARE(page->property("button1Text").toString(), QString());
    QQuickItem *message = rig.find(QStringLiteral("msgBox"));
    QTRY_VERIFY(Rig::shown(message));
    QCOMPARE(message->property("message").toString(),
             QStringLiteral("your reservation has expired, please remove your belongings"));
    QCOMPARE(message->property("acceptButtonText").toString(), QStringLiteral("open and leave"));
    Door *door = m_root.doors().getDoor(QStringLiteral("6"));
    QVERIFY(!door->isDoorOpened());
    rig.shot(QStringLiteral("road-office-05-expired"));

    // The only way on: the door opens and the locker is given back.
    QVERIFY(rig.tap(rig.item(QStringLiteral("acceptButton"), message)));
    QVERIFY(rig.waitPage(QStringLiteral("OpenLocker")));
    QVERIFY(door->isDoorOpened());
    QCOMPARE(rig.current()->property("footerText").toString(), QStringLiteral("please take away all your belongings"));
    QTRY_VERIFY(Rows::assignmentDeleted(m_expiredAssignment));
    rig.shot(QStringLiteral("road-office-06-open-and-leave"));
    QVERIFY(m_root.doorSwitch(6, false));
    QVERIFY(rig.waitPage(QStringLiteral("greeting")));
    REAL_NO_WARNINGS(rig, {QStringLiteral("Expired assignment, open and leave")});
}

void TestScreenRoadOffice::openAndLeaveFitsTheScreen_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("made");
    // Every sample language, with its translation file (none for the
    // source language); then languages longer than any of them.
    const auto languages = sampleLanguages();
    QVERIFY2(!languages.isEmpty(), "no sample languages");
    for (const auto &language : languages)
        QTest::newRow(qPrintable(language.first)) << language.second << 0;
    QTest::newRow("long sentences") << QString() << 1;
    QTest::newRow("one long word") << QString() << 2;
}

// The reservation page of an expired locker and the open-door page after
// "open and leave", in the window of the locker's screen: every text within
// the screen and within its own band of the page.
void TestScreenRoadOffice::openAndLeaveFitsTheScreen()
{
    QFETCH(QString, file);
    QFETCH(int, made);
    const int user = m_nextWalker++;
    Rows::card(user, QString::number(7000 + user));
    const int assignment = Rows::dynamic(m_doorIds[6], user, true);

    Rig rig(m_root);
    REAL_LOAD(rig);
    QString translation;
    if (made) {
        translation = rig.dir.filePath(QStringLiteral("long.qm"));
        QVERIFY(TranslationFile::write(translation, longTexts(made == 2)));
    } else if (!file.isEmpty()) {
        QFAIL(qPrintable(QStringLiteral("the walk has no copy of the translation file %1").arg(file)));
    }
    if (!translation.isEmpty()) {
        QVERIFY(rig.languages->setLanguage(translation));
        // Not back to English in the middle of the walk.
        QMetaObject::invokeMethod(rig.timer(QStringLiteral("timerResetLanguage")), "stop");
    }

    QVERIFY(m_root.card(7000 + user));
    QVERIFY(rig.waitPage(QString()));
    QQuickItem *page = rig.current();
    QQuickItem *message = rig.find(QStringLiteral("msgBox"));
    QTRY_VERIFY(Rig::shown(message));
    QTRY_COMPARE(message->opacity(), 1.0);
    if (made)
        QVERIFY(message->property("message").toString().startsWith(QStringLiteral("Ihre Reservierung")));
    const QString tag = QString(QTest::currentDataTag()).replace(' ', '-');
    rig.shot(QStringLiteral("road-office-fit-%1-expired").arg(tag));
    QStringList problems = unfit(page);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));

    QVERIFY(rig.tap(rig.item(QStringLiteral("acceptButton"), message)));
    QVERIFY(rig.waitPage(QStringLiteral("OpenLocker")));
    page = rig.current();
    QVERIFY(page->property("footerText").toString().size() > 20);
    rig.shot(QStringLiteral("road-office-fit-%1-open-and-leave").arg(tag));
    problems = unfit(page);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
    // The image at its largest, as it pulses: the texts keep clear of it.
    QQuickItem *lockerImage = rig.find(QStringLiteral("lockerImage"));
    const QPointF centre = lockerImage->mapToScene(QPointF(lockerImage->width() / 2, lockerImage->height() / 2));
    const qreal largest = 130 * 1.233;
    const QRectF image(centre.x() - largest / 2, centre.y() - largest / 2, largest, largest);
    for (const char *name : {"doorNumberText", "subtitleText", "footerText"}) {
        QQuickItem *text = rig.find(QString::fromLatin1(name));
        const QRectF drawn = text->mapRectToScene(ScreenFit::drawnRect(text));
        QVERIFY2(drawn.bottom() <= image.top() || drawn.top() >= image.bottom(),
                 qPrintable(QStringLiteral("%1 %2 over the image").arg(ScreenFit::describe(text),
                                                                       ScreenFit::rectText(drawn))));
    }

    QTRY_VERIFY(Rows::assignmentDeleted(assignment));
    QVERIFY(m_root.doorSwitch(6, false));
    QVERIFY(rig.waitPage(QStringLiteral("greeting")));
    if (!translation.isEmpty())
        QVERIFY(rig.languages->setLanguage(QString()));
    REAL_NO_WARNINGS(rig, {QStringLiteral("Expired assignment, open and leave")});
}

BK_REAL_SCREENS_MAIN(TestScreenRoadOffice, true)
#include "tst_screenroad_office.moc"
