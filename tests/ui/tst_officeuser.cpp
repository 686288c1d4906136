// The logged-in office user and his door reservations over real doors (board
// simulator) and the office service on the real link: the cluster manager,
// the link component, the journal push and the office service, over TLS to a
// fake manager node that answers as the manager node does. It acknowledges
// the journal entries it receives, delivers rows through its own journal,
// and creates an assignment by delivering the row before it answers with the
// key. Covered: usage rules, new reservations, the reservation list, opening,
// giving up, and what a logout leaves behind.
#include "cluster/baykeeper.h"
#include "cluster/clusternetwork.h"
#include "cluster/databasesynchronization_p.h"
#include "db/core/entity.h"
#include "db/core/keptwrites.h"
#include "db/models/mainjournal.h"
#include "sim/manager/fakemanagernode.h"
#include "tests/cluster/scriptedremote.h"
#include "tests/cluster/syncfixture.h"
#include "tests/support/catchingtestmain.h"
#include "tests/support/logcapture.h"
#include "tests/support/testcertificates.h"
#include "tests/support/nodewaits.h"
#include "tests/ui/sessionrig.h"
#include "ui/door.h"
#include "ui/doorreservation.h"
#include "ui/officeuser.h"
#include "ui/qmllistmodelwrapper.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace SessionTest;
using namespace std::chrono_literals;
using Office::User;
namespace DS = DatabaseSynchronization;

namespace {

// Drives Office::User and DoorReservation against simulated doors and a FakeManagerNode speaking
// the manager protocol over TLS. init() makes a working directory with certificates and a
// SessionRig with three live doors. It then starts the cluster manager, link, journal sync and
// office service, and waits until the link is authenticated and the fake holds every locker
// journal entry; tearDown() undoes this in reverse. The fake acknowledges each sync_journal,
// tracking m_held, while deliver() and createsAssignment() push rows the other way. Tests then
// check signals, rows, log lines and the requests the fake saw.
const char kSerial[] = "T-0027";
// Key that startLink() runs the fake's transport handshake with.
const char kMasterKey[] = "{11111111-2222-3333-4444-555555555555}";
// Method names the fake answers or calls: usage options, assignment creation, and the two journal
// calls, which run in both directions.
const QString kOptions = QStringLiteral("OfficeManager::get_options_for_user");
const QString kCreate = QStringLiteral("OfficeManager::create_assignment_for_user");
const QString kGetId = QStringLiteral("DatabaseSynchronization::get_sync_journal_id");
const QString kSync = QStringLiteral("DatabaseSynchronization::sync_journal");

// A usage rule as the options reply lists it; its Pk Id is the rule a later create request
// carries, 41 in loggedInWithRule.
QJsonObject rule(const QString &status, int pk)
{
    return QJsonObject{{"Status", status}, {"Pk", QJsonObject{{"Id", pk}}}};
}

// Wraps rules in the object shape of the options reply; a reply without this key is tested as
// having no rule at all.
QJsonValue rules(const QJsonArray &list)
{
    return QJsonObject{{"Rules", list}};
}

// The create reply: the new assignment's Id, which the user then looks up among the rows the
// locker holds.
QJsonObject key(int id)
{
    return QJsonObject{{"assignment", QJsonObject{{"Id", id}}}};
}

// An assignment row as the manager node sends it.
QJsonObject record(int id, int doorId, int userId, bool dynamic, QJsonObject extra = {})
{
    // UserId is always set. A permanent row also gets AllowTerminateByUser false unless extra
    // already names it, while a dynamic row takes extra unchanged apart from UserId.
    extra.insert("UserId", userId);
    if (!dynamic && !extra.contains("AllowTerminateByUser"))
        extra.insert("AllowTerminateByUser", false);
    return dynamic ? SyncFixture::dynamicAssignment(id, doorId, extra) : SyncFixture::assignment(id, doorId, extra);
}

QString stamp(const QDateTime &utc)
{
    // UTC in the form used for ExpiresAt, ExpiredAt and DeletedAt below; 13:05 local time at UTC+1
    // becomes 12:05.
    return utc.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QStringList numbersOf(const QmlListModelWrapper *list)
{
    // Door numbers in list order; every item of a reservations list is taken to be a
    // DoorReservation.
    QStringList numbers;
    for (QObject *item : list->items())
        numbers << static_cast<DoorReservation *>(item)->getNumber();
    return numbers;
}

} // namespace

// Each test starts from init()'s fresh link and database. When a wait fails, the helpers below
// report the caller's file and line through their __builtin_FILE and __builtin_LINE defaults.
class TestOfficeUser : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void credentialProperties();
    void usageRules_data();
    void usageRules();
    void failedRequestKeepsEarlierRules_data();
    void failedRequestKeepsEarlierRules();
    void repliesAfterLogoutAreDropped_data();
    void repliesAfterLogoutAreDropped();
    void reservationWithoutRulesFailsAtOnce();
    void reservationOutcomes_data();
    void reservationOutcomes();
    void remoteCallsCarryTheirTimeouts();
    void listShowsCurrentAssignmentsWithLiveDoors();
    void expiredAssignmentIsTheWholeAnswer();
    void listWithoutServiceOrCredential();
    void openAndLeaveOnAnOpenDoor();
    void openAfterOpenAndLeaveKeepsTheAssignment();
    void expiredAssignmentEndsOnceWhenItsDoorOpens();
    void assignmentEndsOnceTheDatabaseLockIsGone();
    void assignmentEndedMeanwhileIsLeftAsItIs();
    void closingAndDoorErrorsReachTheReservation();
    void reservationWithoutDoor();
    void logoutSilencesTheReservations();

private:
    // Everything init() built, in reverse order; false when the working
    // directory could not be restored.
    bool tearDown();
    // The link and the services in the composition root's order.
    void startLink();
    // Authenticated, and the fake holds every journal entry the locker has.
    bool linkSynced(const char *file = __builtin_FILE(), int line = __builtin_LINE());
    // One entry of the fake's own journal; true once the locker took it.
    bool deliver(QJsonObject entry, const char *file = __builtin_FILE(), int line = __builtin_LINE());
    // The fake answers a reservation by delivering a dynamic assignment row
    // on that door, then its key (or the key first when `rowFirst` is false).
    void createsAssignment(int id, int doorId, bool rowFirst = true);
    // Every line the fake sent before has been handled: the locker answers
    // a later call only after them.
    bool roundTrip(const char *file = __builtin_FILE(), int line = __builtin_LINE());
    // An upstream journal entry carried the assignment as deleted.
    bool journalCarriesDeletion(int assignmentId) const;
    std::shared_ptr<User> loggedInWithRule(int userId = 5, const char *file = __builtin_FILE(),
                                           int line = __builtin_LINE());

    TestDebugEngine m_debug;
    // The temporary working directory, deleted only after the earlier directory is restored.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_previousDir;
    std::unique_ptr<SessionRig> m_session;
    std::unique_ptr<FakeManagerNode> m_fake;
    std::unique_ptr<ClusterNetwork::Manager> m_cluster;
    std::unique_ptr<Baykeeper::LockerComponent> m_link;
    std::unique_ptr<DS::LockerComponent> m_sync;
    std::unique_ptr<OfficeManager::LockerComponent> m_office;
    // The last entry of the locker's journal the fake holds, and the last
    // entry of its own it delivered.
    qint64 m_held = 0;
    // Journal id for the next entry the fake delivers; deliver() and createsAssignment() both
    // advance it, so their entries never share an id.
    int m_delivered = 0;
    // Row ids of the doors numbered 1, 2 and 3 that init() adds.
    int m_door1 = 0;
    int m_door2 = 0;
    int m_door3 = 0;
};

void TestOfficeUser::initTestCase()
{
    // The certificates must load; the starting directory is stored so tearDown() can return to it.
    QVERIFY2(TestCertificates::instance().ok(), qPrintable(TestCertificates::instance().error()));
    m_previousDir = QDir::currentPath();
}

void TestOfficeUser::init()
{
    // After a failed init() the test framework skips cleanup(): what it
    // left would meet the singletons built here.
    QVERIFY(tearDown());
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(QDir::setCurrent(m_dir->path()));
    // The TLS files go into the fresh working directory under their own names.
    for (const char *file : {"server.crt", "client.crt", "client.key"})
        QVERIFY(TestCertificates::instance().copyTo(file, m_dir->path(), file));
    m_session = std::make_unique<SessionRig>();
    QVERIFY(m_session->rig.database.isValid());
    // Each door gets its auxiliary address, and loadDoors() makes all three live before the link
    // starts.
    m_door1 = Rig::addDoor(QStringLiteral("1"), {aux(1)});
    m_door2 = Rig::addDoor(QStringLiteral("2"), {aux(2)});
    m_door3 = Rig::addDoor(QStringLiteral("3"), {aux(3)});
    QVERIFY(m_session->loadDoors());
    startLink();
    QVERIFY(linkSynced());
}

void TestOfficeUser::cleanup()
{
    QVERIFY(tearDown());
}

bool TestOfficeUser::tearDown()
{
    // Services go before the link they were built on, the link before the cluster manager, and the
    // fake only after the locker side is gone; the session and its database go last.
    m_office.reset();
    m_sync.reset();
    m_link.reset();
    m_cluster.reset();
    m_fake.reset();
    m_session.reset();
    // The directory is restored before the temporary one is deleted. The counters are reset so the
    // next fake's journal starts from zero.
    const bool back = QDir::setCurrent(m_previousDir);
    m_dir.reset();
    m_held = 0;
    m_delivered = 0;
    return back;
}

void TestOfficeUser::startLink()
{
    m_fake = std::make_unique<FakeManagerNode>();
    m_fake->useTls(TestCertificates::instance().certificate("server"), TestCertificates::instance().key("server"));
    m_fake->runTransportHandshake(kMasterKey);
    m_fake->runAppHandshake();
    // The fake's journal position is m_held. Each sync_journal from the locker stores its params
    // id there and is acknowledged with null, so the locker counts that entry as held.
    m_fake->answerWith(kGetId, [this](const QJsonObject &request) { m_fake->reply(request, double(m_held)); });
    m_fake->answerWith(kSync, [this](const QJsonObject &request) {
        m_held = qint64(request.value("params").toObject().value("id").toDouble());
        m_fake->reply(request, QJsonValue(QJsonValue::Null));
    });
    QVERIFY(m_fake->listen());

    // The locker side connects to the fake on the loopback address.
    m_cluster = std::make_unique<ClusterNetwork::Manager>(kSerial, QStringLiteral("127.0.0.1"), m_fake->port(), true);
    ClusterNetwork::LinkTimings quick;
    // A 20 ms backoff lets the link reconnect quickly after the drop and stop cases.
    quick.backoffBase = 20ms;
    m_cluster->setLinkTimings(quick);
    m_link = std::make_unique<Baykeeper::LockerComponent>(*m_cluster);
    DS::Timings quietSync;
    // Hour-long first delays keep the sync's polling and cleanup, and the office service's first
    // timed action, out of every test, so the fake sees only the calls a test causes.
    quietSync.firstPoll = 1h;
    quietSync.firstCleanup = 1h;
    m_sync = std::make_unique<DS::LockerComponent>(*m_link, quietSync);
    OfficeManager::Timings quietOffice;
    quietOffice.first = 1h;
    m_office = std::make_unique<OfficeManager::LockerComponent>(*m_link, quietOffice);
    // Connecting starts only once every component exists.
    m_cluster->enable_master_connect();
}

bool TestOfficeUser::linkSynced(const char *file, int line)
{
    QString behind;
    const auto synced = [&] {
        // g_private is null until the synchronisation has begun.
        const auto device = DS::g_private ? DS::g_private->device : nullptr;
        // The checks run in order and behind keeps the first unmet one, which StateWait::until
        // reports when time runs out. For example, a fake at id 4 of 6 reads as holding journal
        // entries up to 4 of 6.
        if (m_link->getState() != Baykeeper::LockerComponent::AUTHENTICATED)
            behind = QStringLiteral("the link is not authenticated");
        else if (!device)
            behind = QStringLiteral("the journals' synchronisation has not begun");
        else if (!device->remoteJournalIdKnown)
            behind = QStringLiteral("the fake's journal position is not known");
        else if (device->remoteJournalId < DB::MainJournal::getMaximumId())
            behind = QStringLiteral("the fake holds journal entries up to %1 of %2")
                         .arg(device->remoteJournalId)
                         .arg(DB::MainJournal::getMaximumId());
        else
            behind.clear();
        return behind.isEmpty();
    };
    return StateWait::until(synced, [&] { return behind; }, file, line);
}

bool TestOfficeUser::deliver(QJsonObject entry, const char *file, int line)
{
    // Ids run 1, 2, 3 and on across deliveries, since m_delivered is shared with
    // createsAssignment().
    entry.insert("id", ++m_delivered);
    auto answer = m_fake->call(kSync, entry);
    if (!waitForAnswer(answer, file, line))
        return false;
    // A refusal is logged with its message and returns false; no answer within the wait also
    // returns false.
    if (answer->isError())
        qWarning() << "delivery refused:" << answer->errorMessage();
    return !answer->isError();
}

void TestOfficeUser::createsAssignment(int id, int doorId, bool rowFirst)
{
    // Reads the user and rule from the request and builds a dynamic row for that user on doorId,
    // carrying the rule.
    m_fake->answerWith(kCreate, [this, id, doorId, rowFirst](const QJsonObject &request) {
        const QJsonObject params = request.value("params").toObject();
        const int user = params.value("User").toObject().value("Id").toInt();
        const int ruleId = params.value("Rule").toObject().value("Id").toInt();
        const QJsonObject entry{{"id", ++m_delivered},
                                {"DynamicDoorAssignment",
                                 QJsonArray{record(id, doorId, user, true, {{"RuleId", ruleId}})}}};
        // Key first: the locker gets the key before the row, and the sync callback below then does
        // nothing.
        if (!rowFirst)
            m_fake->reply(request, key(id));
        m_fake->call(kSync, entry, [this, request, id, rowFirst](const FakeManagerNode::Answer &answer) {
            if (!rowFirst)
                return;
            // Row first: the key goes out only after the locker acknowledged the row; if the row
            // was refused, the create call fails with -32000 instead.
            if (answer.isError())
                m_fake->replyError(request, -32000, QStringLiteral("Unknown Server Error"));
            else
                m_fake->reply(request, key(id));
        });
    });
}

bool TestOfficeUser::roundTrip(const char *file, int line)
{
    // A get_sync_journal_id call from the fake; once it is answered, the locker has handled every
    // line the fake sent earlier.
    return waitForAnswer(m_fake->call(kGetId), file, line);
}

bool TestOfficeUser::journalCarriesDeletion(int assignmentId) const
{
    // Searches every sync_journal request the fake received for a dynamic row with this Id marked
    // IsDeleted.
    for (const QJsonObject &request : m_fake->requests(kSync)) {
        for (const QJsonValue &row : request.value("params").toObject().value("DynamicDoorAssignment").toArray()) {
            const QJsonObject object = row.toObject();
            if (object.value("Id").toInt() == assignmentId && object.value("IsDeleted").toBool())
                return true;
        }
    }
    return false;
}

std::shared_ptr<User> TestOfficeUser::loggedInWithRule(int userId, const char *file, int line)
{
    // Rule 41 answers the options request. The card number is 1000 + userId, so user 5 gets 1005.
    m_fake->answerResult(kOptions, rules({rule("Available", 41)}));
    auto user = m_session->cardUser(userId, QString::number(1000 + userId));
    QSignalSpy changed(user.get(), &User::makeReservationsChanged);
    user->getRemoteOptions();
    // Two changes are expected, one to loading on asking and one when the reply applies. Any other
    // count, or a result other than allowed, returns null, which callers check with QVERIFY.
    if (!StateWait::forSignals(changed, 2, file, line))
        return nullptr;
    if (changed.count() != 2) {
        QTest::qWarn(qPrintable(QStringLiteral("%1 changes of the reservation right, 2 expected").arg(changed.count())),
                     file, line);
        return nullptr;
    }
    if (user->allowsReservations() != User::RESERVATIONS_ALLOWED)
        return nullptr;
    return user;
}

void TestOfficeUser::credentialProperties()
{
    // A card without PIN neither requires one nor makes its holder an admin.
    auto plain = m_session->cardUser(5, QStringLiteral("1001"));
    QVERIFY(plain->isValid());
    QVERIFY(!plain->requiresPIN());
    QVERIFY(!plain->isAdmin());

    auto withPin = std::make_shared<User>(cardRow(6, QStringLiteral("1002"), QStringLiteral("4711")),
                                          *m_session->doorManager);
    QVERIFY(withPin->requiresPIN());
    // An empty PIN string counts as no PIN.
    auto emptyPin = std::make_shared<User>(cardRow(7, QStringLiteral("1003"), QString("")), *m_session->doorManager);
    QVERIFY(!emptyPin->requiresPIN());

    makeAdmin(8);
    auto admin = std::make_shared<User>(pinRow(8, QStringLiteral("$2b$10$abcdefghijklmnopqrstuu")),
                                        *m_session->doorManager);
    {
        // Asked at every login: by statements that do not carry the user.
        StatementTrace trace;
        QVERIFY(admin->isAdmin());
        const QStringList adminTexts = trace.texts();
        trace.clear();
        QVERIFY(!plain->isAdmin());
        QVERIFY(!trace.texts().isEmpty());
        for (const QString &text : trace.texts())
            QVERIFY2(adminTexts.contains(text), qPrintable(text));
    }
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
    // A row gives the options reply, the allowsReservations() value that results, and the
    // errorMessage() left afterwards.
    QTest::addColumn<QJsonValue>("reply");
    QTest::addColumn<int>("permission");
    QTest::addColumn<QString>("message");

    const int allowed = User::RESERVATIONS_ALLOWED;
    const int disallowed = User::RESERVATIONS_DISALLOWED;
    const QString maximum = QStringLiteral("maximum number of assignments reached");
    const QString noDoors = QStringLiteral("no locker available. please try another cabinet");
    // No rule, or no Rules key at all, denies usage with the administration message.
    QTest::newRow("no rule") << rules({}) << disallowed << "locker usage denied. please contact locker administration";
    QTest::newRow("no Rules at all") << QJsonValue(QJsonObject{{"Other", 1}}) << disallowed
                                     << "locker usage denied. please contact locker administration";
    // An allowed reply still leaves the maximum-assignments text in errorMessage(); only the
    // permission tells the outcome.
    QTest::newRow("available") << rules({rule("Available", 1)}) << allowed << maximum;
    QTest::newRow("no doors") << rules({rule("NoAvailableDoors", 1)}) << disallowed << noDoors;
    QTest::newRow("maximum reached") << rules({rule("MaxNumberOfAssignmentsReached", 1)}) << disallowed << maximum;
    QTest::newRow("expired") << rules({rule("Expired", 1)}) << disallowed << maximum;
    // An unknown status ends like MaxNumberOfAssignmentsReached and Expired.
    QTest::newRow("unknown status") << rules({rule("Later", 1)}) << disallowed << maximum;
    // Only the first rule's status decides, whatever the later ones say.
    QTest::newRow("only the first decides") << rules({rule("NoAvailableDoors", 1), rule("Available", 2)})
                                            << disallowed << noDoors;
    QTest::newRow("first available") << rules({rule("Available", 1), rule("Expired", 2)}) << allowed << maximum;
}

void TestOfficeUser::usageRules()
{
    QFETCH(QJsonValue, reply);
    QFETCH(int, permission);
    QFETCH(QString, message);

    m_fake->answerResult(kOptions, reply);
    auto user = m_session->cardUser(5);
    QSignalSpy changed(user.get(), &User::makeReservationsChanged);

    user->getRemoteOptions();
    // The first change comes synchronously with the call and sets loading; the second follows the
    // reply.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(int(user->allowsReservations()), int(User::RESERVATIONS_LOADING));
    QTRY_COMPARE(changed.count(), 2);
    QCOMPARE(int(user->allowsReservations()), permission);
    QCOMPARE(user->errorMessage(), message);

    const auto requests = m_fake->requests(kOptions);
    QCOMPARE(requests.size(), std::size_t(1));
    // Exactly one request, whose params carry only the user's Id.
    QCOMPARE(requests.front().value("params").toObject(), (QJsonObject{{"User", QJsonObject{{"Id", 5}}}}));
}

void TestOfficeUser::failedRequestKeepsEarlierRules_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("logged");

    QTest::newRow("error answer") << "error answer" << "Could not getRemoteOptionsForUser: no such user";
    QTest::newRow("malformed reply") << "malformed reply"
                                     << "Could not getRemoteOptionsForUser: could not decode value as object";
    // The silent and stopped rows both end by time-out; drop ends with Disconnected.
    QTest::newRow("no answer within the time-out") << "silent" << "Could not getRemoteOptionsForUser: Timeout happened";
    // A call pending when the link drops ends with it, well before its time-out.
    QTest::newRow("link drops while asking") << "drop" << "Could not getRemoteOptionsForUser: Disconnected";
    QTest::newRow("manager node stopped") << "stopped" << "Could not getRemoteOptionsForUser: Timeout happened";
}

void TestOfficeUser::failedRequestKeepsEarlierRules()
{
    QFETCH(QString, failure);
    QFETCH(QString, logged);

    auto user = loggedInWithRule();
    QVERIFY(user);
    // Only where no answer comes is the time-out what ends the request; an
    // answer or a dropped link ends it long before, however busy the machine.
    const bool unanswered = failure == QLatin1String("silent") || failure == QLatin1String("stopped");
    // The first argument is the options time-out and the second the create time-out. 300 ms keeps
    // the unanswered rows short, while 60 s leaves the others to end by answer or drop.
    user->setRemoteTimeouts(unanswered ? 300ms : 60000ms, 60000ms);
    QSignalSpy changed(user.get(), &User::makeReservationsChanged);

    if (failure == QLatin1String("error answer")) {
        m_fake->answerError(kOptions, 4, QStringLiteral("no such user"));
    } else if (failure == QLatin1String("malformed reply")) {
        // An array where an object is expected, so decoding fails.
        m_fake->answerResult(kOptions, QJsonArray{rule("Available", 1)});
    } else if (failure == QLatin1String("silent")) {
        m_fake->answerNone(kOptions);
    } else if (failure == QLatin1String("drop")) {
        m_fake->answerWith(kOptions, [this](const QJsonObject &) {
            // The connection closes on the next event-loop turn after the request arrives, with no
            // answer sent.
            QTimer::singleShot(0, m_fake.get(), [this] { m_fake->closeConnection(); });
        });
    } else {
        // The stopped fake answers nothing; the test waits for the link to leave the authenticated
        // state before asking.
        m_fake->stop();
        QTRY_VERIFY(m_link->getState() != Baykeeper::LockerComponent::AUTHENTICATED);
    }

    LogCapture log;
    user->getRemoteOptions();
    QTRY_COMPARE(changed.count(), 2);
    QCOMPARE(int(user->allowsReservations()), int(User::RESERVATIONS_DISALLOWED));
    // The user sees the same text for every failure; only the log tells them apart.
    QCOMPARE(user->errorMessage(), QStringLiteral("failed to connect to server"));
    QVERIFY2(log.matching("[OfficeManager]").contains("[OfficeManager] " + logged),
             qPrintable(log.matching("[OfficeManager]").join('\n')));

    // Back in touch, the rule of the earlier reply still serves a reservation.
    if (failure == QLatin1String("stopped"))
        QVERIFY(m_fake->listen());
    // The stopped fake listens again first; in every row the link must be authenticated and synced
    // again before the reservation.
    QVERIFY(linkSynced());
    createsAssignment(300, m_door2);
    QSignalSpy succeeded(user.get(), &User::reservationSucceeded);
    // The create request carries rule 41, kept from the earlier sound reply, although the latest
    // options request failed.
    user->makeReservation();
    QTRY_COMPARE(succeeded.count(), 1);
    const auto requests = m_fake->requests(kCreate);
    QCOMPARE(requests.size(), std::size_t(1));
    QCOMPARE(requests.front().value("params").toObject(),
             (QJsonObject{{"User", QJsonObject{{"Id", 5}}}, {"Rule", QJsonObject{{"Id", 41}}}}));
    QCOMPARE(succeeded.front().front().value<DoorReservation *>()->getNumber(), QStringLiteral("2"));
}

void TestOfficeUser::repliesAfterLogoutAreDropped_data()
{
    // The logout ends the session at once and lets the user go later.
    QTest::addColumn<bool>("released");
    QTest::newRow("session ended, user not yet released") << false;
    QTest::newRow("user released") << true;
}

void TestOfficeUser::repliesAfterLogoutAreDropped()
{
    QFETCH(bool, released);
    auto user = loggedInWithRule();
    QVERIFY(user);

    // The manager node holds both answers until the user has logged out.
    auto held = std::make_shared<std::vector<QJsonObject>>();
    // Both requests are stored unanswered so their replies can come after the logout.
    auto hold = [held](const QJsonObject &request) { held->push_back(request); };
    m_fake->answerWith(kOptions, hold);
    m_fake->answerWith(kCreate, hold);
    user->getRemoteOptions();
    user->makeReservation();
    // Two options requests: the one from loggedInWithRule and this one.
    QVERIFY(waitForRequests(*m_fake, kOptions, 2));
    QVERIFY(waitForRequests(*m_fake, kCreate, 1));
    QSignalSpy changed(user.get(), &User::makeReservationsChanged);
    QSignalSpy succeeded(user.get(), &User::reservationSucceeded);
    QSignalSpy failed(user.get(), &User::reservationFailed);
    user->endSession();
    QPointer<User> gone = user.get();
    if (released) {
        user.reset();
        // Resetting the last shared_ptr destroys the user, as the QPointer confirms.
        QVERIFY(!gone);
    }

    LogCapture log;
    // The row the create reply names arrives first, as a live creation would deliver it.
    QVERIFY(deliver({{"DynamicDoorAssignment", QJsonArray{record(310, m_door1, 5, true)}}}));
    for (const QJsonObject &request : *held) {
        if (request.value("method").toString() == kOptions)
            m_fake->reply(request, rules({rule("Available", 1)}));
        else
            m_fake->reply(request, key(310));
    }
    // After the round trip both late replies are handled. The assignment is kept and no office or
    // RPC line is logged, and a user still alive has emitted nothing and holds no reservation.
    QVERIFY(roundTrip());
    QVERIFY(!isDeleted(310));
    QVERIFY(DB::OfficeDoorAssignmentPk{310}.findByPk());
    QVERIFY2(log.matching("[OfficeManager]").isEmpty(), qPrintable(log.text()));
    QVERIFY2(log.matching("[RpcEngine").isEmpty(), qPrintable(log.text()));
    if (!released) {
        QCOMPARE(changed.count(), 0);
        QCOMPARE(succeeded.count() + failed.count(), 0);
        // Still waiting, as the second request left it.
        QCOMPARE(int(user->allowsReservations()), int(User::RESERVATIONS_LOADING));
        QVERIFY(user->findChildren<DoorReservation *>().isEmpty());
    }
}

void TestOfficeUser::reservationWithoutRulesFailsAtOnce()
{
    auto user = m_session->cardUser(5);
    QSignalSpy failed(user.get(), &User::reservationFailed);
    // With no options reply yet there is no rule, and the failure is signalled synchronously.
    user->makeReservation();
    QCOMPARE(failed.count(), 1);

    // A reply without rules leaves nothing to reserve under either.
    m_fake->answerResult(kOptions, rules({}));
    QSignalSpy changed(user.get(), &User::makeReservationsChanged);
    user->getRemoteOptions();
    QTRY_COMPARE(changed.count(), 2);
    user->makeReservation();
    QCOMPARE(failed.count(), 2);
    // The round trip confirms that no create request was on its way either.
    QVERIFY(roundTrip());
    QVERIFY(m_fake->requests(kCreate).empty());
}

void TestOfficeUser::reservationOutcomes_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("succeeds");

    QTest::newRow("a row the test inserted") << "inserted" << true;
    QTest::newRow("a row delivered before the answer") << "delivered" << true;
    QTest::newRow("an unknown key") << "unknown key" << false;
    QTest::newRow("a row delivered after the answer") << "late row" << false;
    QTest::newRow("a door that is not live") << "not live" << false;
    QTest::newRow("refused") << "refused" << false;
    QTest::newRow("answered after the time-out") << "late answer" << false;
}

void TestOfficeUser::reservationOutcomes()
{
    QFETCH(QString, how);
    QFETCH(bool, succeeds);

    auto user = loggedInWithRule();
    QVERIFY(user);
    // 320 is the assignment id unless the inserted row gets its own.
    int assignment = 320;
    auto held = std::make_shared<std::vector<QJsonObject>>();
    if (how == QLatin1String("inserted")) {
        // addAssignment writes the row locally; the create reply only names it.
        assignment = addAssignment({m_door3, 5, true});
        m_fake->answerResult(kCreate, key(assignment));
    } else if (how == QLatin1String("delivered")) {
        createsAssignment(assignment, m_door3);
    } else if (how == QLatin1String("unknown key")) {
        // No row 999 ever exists, so the key finds nothing.
        m_fake->answerResult(kCreate, key(999));
    } else if (how == QLatin1String("late row")) {
        // Key before row: the reply is handled while the row is still on its way.
        createsAssignment(assignment, m_door3, false);
    } else if (how == QLatin1String("not live")) {
        // A door row the manager has not loaded (no reload within the test).
        m_session->doorManager->setReloadDelay(3600000);
        createsAssignment(assignment, Rig::doorRow(QStringLiteral("77"))->getId());
    } else if (how == QLatin1String("refused")) {
        m_fake->answerError(kCreate, 7, QStringLiteral("no door left"));
    } else {
        // The options time-out is 10 s and the create time-out 300 ms, and the create request is
        // held unanswered past that.
        user->setRemoteTimeouts(10000ms, 300ms);
        m_fake->answerWith(kCreate, [held](const QJsonObject &request) { held->push_back(request); });
    }

    QSignalSpy succeeded(user.get(), &User::reservationSucceeded);
    QSignalSpy failed(user.get(), &User::reservationFailed);
    QSignalSpy listChanged(user.get(), &User::reservationsChanged);
    LogCapture log;
    user->makeReservation();
    // Every row ends with exactly one of the two outcome signals.
    QTRY_COMPARE(succeeded.count() + failed.count(), 1);
    QCOMPARE(succeeded.count(), succeeds ? 1 : 0);
    // Every row sends the same params: user 5 and rule 41.
    QCOMPARE(m_fake->requests(kCreate).front().value("params").toObject(),
             (QJsonObject{{"User", QJsonObject{{"Id", 5}}}, {"Rule", QJsonObject{{"Id", 41}}}}));

    if (succeeds) {
        auto *reservation = succeeded.front().front().value<DoorReservation *>();
        QVERIFY(reservation);
        QCOMPARE(reservation->getNumber(), QStringLiteral("3"));
        QCOMPARE(reservation->assignment().assignment()->getId(), assignment);
        QCOMPARE(int(reservation->getType()), int(DoorReservation::Dynamic));
        // The user's child: the page keeps it until the logout.
        QCOMPARE(reservation->parent(), user.get());
        QPointer<DoorReservation> kept = reservation;
        // Releasing the user destroys its child reservation.
        user.reset();
        QVERIFY(!kept);
    } else if (how == QLatin1String("not live")) {
        // The list changed once although the reservation failed: the assignment exists, but
        // without a live door.
        QCOMPARE(listChanged.count(), 1);
        QVERIFY(log.contains("Assignment made but there's not physical door associated with it"));
    } else if (how == QLatin1String("refused")) {
        QCOMPARE(listChanged.count(), 0);
        QVERIFY2(log.contains("[OfficeManager] Could not make_reservation: no door left"), qPrintable(log.text()));
    } else if (how == QLatin1String("late row")) {
        // Too late for the answer, but the next list shows it.
        QTRY_VERIFY(DB::OfficeDoorAssignmentPk{assignment}.findByPk());
        // The row arrives later, and the list, built anew, shows door 3.
        QCOMPARE(numbersOf(user->reservations()), QStringList{"3"});
    } else if (how == QLatin1String("late answer")) {
        QVERIFY(log.contains("[OfficeManager] Could not make_reservation: Timeout happened"));
        // The row and the key come now; the failure stays the only outcome.
        QCOMPARE(held->size(), std::size_t(1));
        QVERIFY(deliver({{"DynamicDoorAssignment", QJsonArray{record(assignment, m_door3, 5, true)}}}));
        m_fake->reply(held->front(), key(assignment));
        // After the round trip the row and key are handled, yet no success follows the failure.
        QVERIFY(roundTrip());
        QCOMPARE(succeeded.count(), 0);
        QCOMPARE(failed.count(), 1);
    } else {
        // A key without a row is no error of the call.
        QCOMPARE(listChanged.count(), 0);
        QVERIFY2(log.matching("[OfficeManager]").isEmpty(), qPrintable(log.text()));
    }
}

// What the wire does not show: the time-outs the calls are made with.
void TestOfficeUser::remoteCallsCarryTheirTimeouts()
{
    // The office service is replaced by one over ScriptedRemote, which records each call with the
    // time-out it carries.
    m_office.reset();
    ScriptedRemote remote;
    OfficeManager::Timings quiet;
    quiet.first = 1h;
    OfficeManager::LockerComponent office(remote.function(), quiet);
    remote.result(kOptions, rules({rule("Available", 41)}));

    auto user = m_session->cardUser(5);
    QSignalSpy changed(user.get(), &User::makeReservationsChanged);
    user->getRemoteOptions();
    QTRY_COMPARE(changed.count(), 2);
    user->makeReservation();
    QTRY_COMPARE(remote.calls(kCreate).size(), std::size_t(1));
    // The defaults are 10000 ms for options and 5000 ms for create.
    QCOMPARE(remote.calls(kOptions).front()->timeout, std::optional<std::chrono::milliseconds>(10000ms));
    QCOMPARE(remote.calls(kCreate).front()->timeout, std::optional<std::chrono::milliseconds>(5000ms));

    user->setRemoteTimeouts(250ms, 120ms);
    user->getRemoteOptions();
    // The second options request brings changes three and four.
    QTRY_COMPARE(changed.count(), 4);
    user->makeReservation();
    QTRY_COMPARE(remote.calls(kCreate).size(), std::size_t(2));
    QCOMPARE(remote.calls(kOptions).back()->timeout, std::optional<std::chrono::milliseconds>(250ms));
    QCOMPARE(remote.calls(kCreate).back()->timeout, std::optional<std::chrono::milliseconds>(120ms));
}

void TestOfficeUser::listShowsCurrentAssignmentsWithLiveDoors()
{
    // An hour's reload delay keeps door 44, added next, out of the live doors.
    m_session->doorManager->setReloadDelay(3600000);
    auto notLive = Rig::doorRow(QStringLiteral("44"));
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Rows 200 (permanent) and 201 are user 5's on live doors. 202 is user 6's, 203 sits on the
    // door that is not live, and 204 ran out an hour ago, so only 201 and 200 are listed.
    QVERIFY(deliver(
        {{"PermanentDoorAssignment", QJsonArray{record(200, m_door1, 5, false)}},
         {"DynamicDoorAssignment",
          QJsonArray{record(201, m_door2, 5, true), record(202, m_door3, 6, true), // someone else's
                     record(203, notLive->getId(), 5, true),
                     // Ran out an hour ago and may not be removed: expired on the way, not listed.
                     record(204, m_door3, 5, true, {{"ExpiresAt", stamp(now.addSecs(-3600))}})}}}));

    auto user = m_session->cardUser(5);
    QmlListModelWrapper *list = user->reservations();
    QCOMPARE(list->parent(), user.get());
    // Permanent first, then dynamic; each goes first in the list.
    QCOMPARE(numbersOf(list), QStringList({"2", "1"}));
    auto *dynamic = static_cast<DoorReservation *>(list->at(0));
    QCOMPARE(int(dynamic->getType()), int(DoorReservation::Dynamic));
    // The dynamic reservation allows removal, and the permanent one is not expired.
    QVERIFY(dynamic->getAllowsRemoval());
    QCOMPARE(dynamic->assignment().assignment()->getId(), 201);
    auto *permanent = static_cast<DoorReservation *>(list->at(1));
    QCOMPARE(int(permanent->getType()), int(DoorReservation::Permanent));
    QVERIFY(!permanent->getExpired());
    // Row 204 is stored as expired by the time the list is read.
    QVERIFY(DB::OfficeDoorAssignmentPk{204}.findByPk()->getExpired());

    // Every read builds a new list; the manager node's deletion takes one out.
    QVERIFY(deliver({{"DynamicDoorAssignment",
                      QJsonArray{record(201, m_door2, 5, true, {{"IsDeleted", true}, {"DeletedAt", stamp(now)}})}}}));
    // The delivered IsDeleted row removes 201, so the new list holds only door 1.
    QmlListModelWrapper *again = user->reservations();
    QVERIFY(again != list);
    QCOMPARE(numbersOf(again), QStringList{"1"});
}

void TestOfficeUser::expiredAssignmentIsTheWholeAnswer()
{
    // 211 is expired and removable after expiry, among a permanent 210 and a running 212; only the
    // expired one is listed.
    QVERIFY(deliver({{"PermanentDoorAssignment", QJsonArray{record(210, m_door1, 5, false)}},
                     {"DynamicDoorAssignment",
                      QJsonArray{record(211, m_door2, 5, true,
                                        {{"Expired", true},
                                         {"ExpiredAt", stamp(QDateTime::currentDateTimeUtc().addSecs(-60))},
                                         {"AllowRemovalByUserAfterExpiration", true}}),
                                 record(212, m_door3, 5, true)}}}));

    auto user = m_session->cardUser(5);
    QmlListModelWrapper *list = user->reservations();
    QCOMPARE(numbersOf(list), QStringList{"2"});
    auto *only = static_cast<DoorReservation *>(list->at(0));
    QVERIFY(only->getExpired());
    QCOMPARE(only->assignment().assignment()->getId(), 211);
    // This reservation's parent is the list, and the list's parent is the user.
    QCOMPARE(only->parent(), list);
    QCOMPARE(list->parent(), user.get());

    // Also without a live door.
    m_session->doorManager->setReloadDelay(3600000);
    auto notLive = Rig::doorRow(QStringLiteral("45"));
    auto other = m_session->cardUser(6, QStringLiteral("1006"));
    // User 6 has an expired assignment on door 45, which is not live, and a running one on door 3.
    // Again only the expired one is listed, shown as --.
    addAssignment({notLive->getId(), 6, true, true});
    addAssignment({m_door3, 6, true});
    QmlListModelWrapper *otherList = other->reservations();
    QCOMPARE(numbersOf(otherList), QStringList{"--"});
    QSignalSpy error(static_cast<DoorReservation *>(otherList->at(0)), &DoorReservation::error);
    // Opening a reservation without a door emits error once, synchronously.
    static_cast<DoorReservation *>(otherList->at(0))->open();
    QCOMPARE(error.count(), 1);
}

void TestOfficeUser::listWithoutServiceOrCredential()
{
    User empty;
    LogCapture log;
    // The caller owns the returned list; a default User has no door manager and lists nothing.
    std::unique_ptr<QmlListModelWrapper> first(empty.reservations());
    QCOMPARE(first->size(), 0);
    QVERIFY(log.contains("[User] failed to get reservations because there no working door manager"));

    // Without the office service, logged with its reason.
    addAssignment({m_door1, 5, false});
    auto user = m_session->cardUser(5);
    // Without the office service the list is empty and the reason is logged.
    m_office.reset();
    log.clear();
    QCOMPARE(user->reservations()->size(), 0);
    QVERIFY2(log.text().contains("[User] failed to get reservations because:"), qPrintable(log.text()));
    QSignalSpy changed(user.get(), &User::makeReservationsChanged);
    user->getRemoteOptions();
    // Only the change to loading comes, and nothing follows it.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(int(user->allowsReservations()), int(User::RESERVATIONS_LOADING));
}

void TestOfficeUser::openAndLeaveOnAnOpenDoor()
{
    Door *door = m_session->doorManager->getDoor(1u);
    door->setStabilityInterval(50);
    // The simulated door is opened, and the test waits until the Door reports it.
    QVERIFY(m_session->rig.doorState(1, true));
    QTRY_VERIFY(door->isDoorOpened());

    // A reservation just made, on the door that stands open.
    auto user = loggedInWithRule();
    QVERIFY(user);
    createsAssignment(330, m_door1);
    QSignalSpy succeeded(user.get(), &User::reservationSucceeded);
    user->makeReservation();
    QTRY_COMPARE(succeeded.count(), 1);
    auto *reservation = succeeded.front().front().value<DoorReservation *>();
    // A reservation made on a door that stands open reports opened at once.
    QVERIFY(reservation->isOpened());
    QStringList order;
    connect(reservation, &DoorReservation::removed, this, [&order] { order << "removed"; });
    connect(reservation, &DoorReservation::opened, this, [&order] { order << "opened"; });
    connect(door, &Door::openCommandIssued, this, [&order] { order << "door opens"; });
    QSignalSpy listChanged(user.get(), &User::reservationsChanged);

    LogCapture log;
    reservation->openAndLeave();
    // On an open door, openAndLeave() emits removed before opened, deletes assignment 330 and
    // changes the list once, all before it returns.
    QCOMPARE(order.mid(0, 2), QStringList({"removed", "opened"}));
    QVERIFY(isDeleted(330));
    QCOMPARE(listChanged.count(), 1);
    QVERIFY(log.contains("[DoorReservation] Automatically removing door after closing, reason  asked to be removed"));
    // The door is opened all the same, and the manager node learns of the
    // given-up assignment through the journal.
    QTRY_VERIFY(m_session->rig.openings(1) >= 1);
    QTRY_VERIFY(journalCarriesDeletion(330));
    // With 330 deleted the next list is empty.
    QVERIFY(user->reservations()->items().isEmpty());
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

    // open() after openAndLeave(), before the door opened, cancels the leaving: opened once,
    // removed never, and the assignment kept.
    reservation->openAndLeave();
    reservation->open(); // changed his mind before the door opened
    QVERIFY(m_session->rig.doorState(1, true));
    QTRY_COMPARE(opened.count(), 1);
    QCOMPARE(removed.count(), 0);
    QVERIFY(!isDeleted(assignment));
}

void TestOfficeUser::expiredAssignmentEndsOnceWhenItsDoorOpens()
{
    // An expired dynamic assignment of user 5 on door 2.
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

    // A second close and open emits closed and opened again, but removed stays at one and the
    // reservation stays terminated.
    QVERIFY(m_session->rig.doorState(2, false));
    QTRY_COMPARE(closed.count(), 1);
    QVERIFY(m_session->rig.doorState(2, true));
    QTRY_COMPARE(opened.count(), 2);
    QCOMPARE(removed.count(), 1);
    QVERIFY(reservation->isTerminated());
}

// Another program holds the database's write lock as the door of an expired
// assignment opens: the assignment ends once the lock is gone, after the
// door's access-log row, also when its reservation is gone by then.
void TestOfficeUser::assignmentEndsOnceTheDatabaseLockIsGone()
{
    const int assignment = addAssignment({m_door2, 5, true, true});
    Door *door = m_session->doorManager->getDoor(2u);
    door->setStabilityInterval(50);
    // Writes the database refuses while it is locked are kept and retried every 50 ms.
    DB::KeptWrites &kept = m_session->rig.database.manager()->keptWrites();
    kept.setRetryInterval(50);
    auto user = m_session->cardUser(5);
    std::unique_ptr<QmlListModelWrapper> list(user->reservations());
    QPointer<DoorReservation> reservation = static_cast<DoorReservation *>(list->at(0));
    QSignalSpy removed(reservation.data(), &DoorReservation::removed);

    // ForeignWriteLock holds the database's write lock from outside this connection until it is
    // reset.
    auto lock = std::make_unique<ForeignWriteLock>(m_session->rig.database.path());
    QVERIFY2(lock->isHeld(), qPrintable(lock->error()));
    QVERIFY(m_session->rig.doorState(2, true));
    QTRY_COMPARE(removed.count(), 1);
    QVERIFY(reservation->isTerminated());
    // At least two writes wait in the kept queue. The reservation already counts as terminated
    // while the row is not yet deleted.
    QVERIFY(kept.size() >= 2);
    QVERIFY(!isDeleted(assignment));

    // Destroying the list destroys the reservation, yet the kept termination still applies.
    list.reset();
    QVERIFY(!reservation);
    lock.reset();
    // Releasing the lock lets the retries drain to zero; the assignment is then deleted, and the
    // deletion reaches the fake's journal.
    QTRY_COMPARE(kept.size(), std::size_t(0));
    QVERIFY(isDeleted(assignment));
    QTRY_VERIFY(journalCarriesDeletion(assignment));
}

// The assignment of an open reservation was ended meanwhile (a maintenance
// user terminated the door's assignments): its door's opening ends it as the
// row stands, that is no second time; its removal time and the journal stay.
void TestOfficeUser::assignmentEndedMeanwhileIsLeftAsItIs()
{
    const int assignment = addAssignment({m_door2, 5, true, true});
    Door *door = m_session->doorManager->getDoor(2u);
    door->setStabilityInterval(50);
    auto user = m_session->cardUser(5);
    std::unique_ptr<QmlListModelWrapper> list(user->reservations());
    QPointer<DoorReservation> reservation = static_cast<DoorReservation *>(list->at(0));
    QSignalSpy opened(reservation.data(), &DoorReservation::opened);
    // Counts the main-journal links to this assignment.
    const auto journaled = [assignment] {
        int links = 0;
        DB::MainJournalDynamicDoorAssignment::getAll(
            [&links, assignment](std::unique_ptr<DB::MainJournalDynamicDoorAssignment> link) {
                links += link->getRefDynamicDoorAssignmentId() == assignment ? 1 : 0;
            });
        return links;
    };
    // The stored removal time, read with deleted rows included; an invalid QDateTime when no row
    // is found.
    const auto deletedAt = [assignment] {
        const auto row = DB::OfficeDoorAssignment::findByPk(assignment, DB::Flags(DB::Flag::IncludeDeleted));
        return row ? row->getDeletedAt() : QDateTime();
    };

    const QDateTime ended = QDateTime::fromString("2031-02-03T04:05:06Z", Qt::ISODate);
    // The guard restores the real clock when the test returns, whatever the outcome.
    const auto clock = qScopeGuard([] { DB::Internal::Entity::setClock({}); });
    DB::Internal::Entity::setClock([ended] { return ended; });
    // terminate() ends the door's assignments at the fixed clock time and journals the removal.
    door->terminate();
    QVERIFY(isDeleted(assignment));
    QCOMPARE(deletedAt(), ended);
    const int links = journaled();
    QVERIFY(links > 0);

    // The clock moves an hour on, so a second ending would show in deletedAt.
    DB::Internal::Entity::setClock([ended] { return ended.addSecs(3600); });
    QVERIFY(m_session->rig.doorState(2, true));
    QTRY_COMPARE(opened.count(), 1);
    QVERIFY(reservation && reservation->isTerminated());
    // The opening terminates the reservation, but the removal time stays at the first ending and
    // no journal link is added.
    QCOMPARE(deletedAt(), ended);
    QCOMPARE(journaled(), links);
}

void TestOfficeUser::closingAndDoorErrorsReachTheReservation()
{
    // A permanent assignment of user 5 on door 1.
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
    // opened, closed and error carry the reservation itself as their argument.
    QCOMPARE(opened.front().front().value<DoorReservation *>(), reservation);
    QVERIFY(m_session->rig.doorState(1, false));
    QTRY_COMPARE(closed.count(), 1);
    QCOMPARE(closed.front().front().value<DoorReservation *>(), reservation);
    // No limit set: the open-time signal never comes.
    QCOMPARE(exceeded.count(), 0);

    // Emitting the door's error reaches the reservation synchronously.
    emit door->doorError(true);
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.front().front().value<DoorReservation *>(), reservation);
}

void TestOfficeUser::reservationWithoutDoor()
{
    DoorReservation empty;
    QSignalSpy errors(&empty, &DoorReservation::error);
    // A default reservation has no door: its number reads --, it is neither opened nor expiring,
    // and open() and openAndLeave() each emit error.
    QCOMPARE(empty.getNumber(), QStringLiteral("--"));
    QVERIFY(!empty.isOpened());
    QVERIFY(!empty.getExpired());
    QVERIFY(!empty.getAboutToExpire());
    empty.open();
    empty.openAndLeave();
    QCOMPARE(errors.count(), 2);

    // The last day: the stored date is today's.
    const QDateTime soon = QDateTime::currentDateTimeUtc().addSecs(120);
    // Door 3 runs out in two minutes and door 2 in three days; door 2, added later, comes first in
    // the list.
    addAssignment({m_door3, 5, false, false, soon});
    addAssignment({m_door2, 5, false, false, soon.addDays(3)});
    auto user = m_session->cardUser(5);
    QmlListModelWrapper *list = user->reservations();
    QCOMPARE(numbersOf(list), QStringList({"2", "3"}));
    auto *reservation = static_cast<DoorReservation *>(list->at(1));
    // The expected value is computed from soon's date, so the check holds whichever day the two
    // minutes fall on.
    QCOMPARE(reservation->getAboutToExpire(), soon.date() == QDate::currentDate());
    QVERIFY(!static_cast<DoorReservation *>(list->at(0))->getAboutToExpire());

    // A door that a reload destroys leaves the reservation without door.
    QVERIFY(TestDatabase::execFile(m_session->rig.database.path(),
                                   QStringLiteral("UPDATE `Door` SET `Number` = '33' WHERE `Id` = %1;").arg(m_door3)));
    // Door 3 is renumbered to 33 and reloaded, which destroys its old Door object.
    QPointer<Door> old = m_session->doorManager->getDoor(3u);
    QMetaObject::invokeMethod(m_session->doorManager.get(), "load");
    QTRY_VERIFY(!old);
    // The reservation is then without a door: its number is -- and open() gives an error.
    QCOMPARE(reservation->getNumber(), QStringLiteral("--"));
    QSignalSpy reservationErrors(reservation, &DoorReservation::error);
    reservation->open();
    QCOMPARE(reservationErrors.count(), 1);
}

void TestOfficeUser::logoutSilencesTheReservations()
{
    // An expired assignment of user 5 on door 2.
    const int listed = addAssignment({m_door2, 5, true, true});
    Door *door1 = m_session->doorManager->getDoor(1u);
    Door *door2 = m_session->doorManager->getDoor(2u);
    door1->setStabilityInterval(50);
    door2->setStabilityInterval(50);

    // One reservation just made and asked to be given up, one listed whose
    // assignment has expired: both would end their assignments on opening.
    auto user = loggedInWithRule();
    QVERIFY(user);
    createsAssignment(340, m_door1);
    QSignalSpy succeeded(user.get(), &User::reservationSucceeded);
    user->makeReservation();
    QTRY_COMPARE(succeeded.count(), 1);
    QPointer<DoorReservation> made = succeeded.front().front().value<DoorReservation *>();
    // On a closed door, openAndLeave() leaves the ending for when the door opens.
    made->openAndLeave();
    QPointer<QmlListModelWrapper> list = user->reservations();
    // The expired assignment alone makes up the list, as in expiredAssignmentIsTheWholeAnswer.
    QCOMPARE(numbersOf(list), QStringList{"2"});
    QPointer<DoorReservation> expired = static_cast<DoorReservation *>(list->at(0));
    QSignalSpy madeOpened(made.data(), &DoorReservation::opened);
    QSignalSpy expiredOpened(expired.data(), &DoorReservation::opened);

    // The session ends; the doors open before the user is let go (a
    // maintenance user, say).
    user->endSession();
    // After endSession() the opening reaches the Door but not the reservation: no opened signal,
    // and 340 is kept.
    QSignalSpy state1(door1, &Door::doorStateChanged);
    QVERIFY(m_session->rig.doorState(1, true));
    QTRY_COMPARE(state1.count(), 1);
    QCOMPARE(madeOpened.count(), 0);
    QVERIFY(!isDeleted(340));

    // And after.
    user.reset();
    QVERIFY(!made);
    QVERIFY(!list);
    QVERIFY(!expired);
    QSignalSpy state2(door2, &Door::doorStateChanged);
    QVERIFY(m_session->rig.doorState(2, true));
    QTRY_COMPARE(state2.count(), 1);
    QCOMPARE(expiredOpened.count(), 0);
    // Door 2 opening after that ends nothing, and the expired assignment stays.
    QVERIFY(!isDeleted(listed));
}

BK_CATCHING_TEST_MAIN(TestOfficeUser)
#include "tst_officeuser.moc"
