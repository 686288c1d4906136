// Logging in by card and by PIN over real parts (database, board simulator,
// the user-accounts lookups and PIN hashing, the cluster link to a fake
// manager node): the terminal's attempt limit and its growing blocks, the
// PIN of a card user, ambiguous credentials, the exact card text, the
// maintenance-card registration, and what reaches the log.
#include "cluster/baykeeper.h"
#include "cluster/clusternetwork.h"
#include "cluster/useraccounts.h"
#include "db/core/settings.h"
#include "sim/manager/fakemanagernode.h"
#include "sim/simulator.h"
#include "tests/support/catchingtestmain.h"
#include "tests/support/logcapture.h"
#include "tests/support/testcertificates.h"
#include "tests/support/timerorder.h"
#include "tests/support/nodewaits.h"
#include "tests/ui/sessionrig.h"
#include "ui/authenticator.h"
#include "ui/doormanager.h"
#include "ui/officeuser.h"

#include <QDir>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace SessionTest;
using Office::User;

namespace {

// Drives the Authenticator against a per-test rig. init gives each test a fresh working directory
// holding copies of the test certificates, a SessionRig whose database stores the PIN salt, and a
// fixed clock time. Each test seeds card or PIN rows and then calls startAuthenticator, which
// builds the cluster manager, the link, the user accounts and the Authenticator in that order, and
// points the Authenticator's clock at m_now. Time moves only when a test assigns m_now, so block
// lengths and remaining seconds come out exact. SignalLog, LogCapture and QSignalSpy record what
// is emitted and logged, and stopAuthenticator resets the chain in reverse, each object before the
// one it was built on.
const char kSerial[] = "T-0042";
const char kMasterKey[] = "{11111111-2222-3333-4444-555555555555}";
// 22 characters of the bcrypt alphabet.
const char kSalt[] = "abcdefghijklmnopqrstuv";

// Seeded rows carry a PIN in the form produced by UserAccounts::hashPin, so the lookup under test
// meets them as it would a stored hash.
QString hashOf(const QString &pin)
{
    return UserAccounts::hashPin(pin.toUtf8().toStdString());
}

// The authenticator's signals, in the order they came, by name.
class SignalLog : public QObject
{
public:
    // Every connection uses this as its context object, so a log records only what comes after it
    // is created and stops when it is destroyed; tests rely on this to skip the signals from
    // setup.
    explicit SignalLog(Authenticator &authenticator)
    {
        // The User pointer is ignored here; tests that need it use a QSignalSpy alongside.
        connect(&authenticator, &Authenticator::authenticated, this, [this](User *) { seen << "authenticated"; });
        connect(&authenticator, &Authenticator::unknownRFIDCard, this, [this] { seen << "unknownRFIDCard"; });
        connect(&authenticator, &Authenticator::failure, this, [this] { seen << "failure"; });
        connect(&authenticator, &Authenticator::blockedChanged, this, [this] { seen << "blockedChanged"; });
        connect(&authenticator, &Authenticator::remainingTimeChanged, this,
                [this] { seen << "remainingTimeChanged"; });
    }
    // Returns what came since the last take and clears it, so each comparison covers only the
    // calls between two takes; an empty list means nothing was emitted.
    QStringList take()
    {
        QStringList out = seen;
        seen.clear();
        return out;
    }
    QStringList seen;
};

} // namespace

class TestAuthenticator : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void limiterSettings_data();
    void limiterSettings();
    void thirdWrongPinBlocks();
    void blocksGrowUntilAPinIsAccepted();
    void acceptedPinRestartsTheCount();
    void cardLogin();
    void cardsWhileLoggedIn();
    void exactCardText();
    void blockShownToACardUserOwingHisPin();
    void cardUserPin_data();
    void cardUserPin();
    void pinNeverSwitchesTheUser();
    void ambiguousCredentials();
    void nothingSecretIsLogged();
    void maintenanceCardRegistration();
    void userReachesQml();
    void logoutFromAHandlerOfTheUser();

private:
    // The cluster link stays down unless a port is given.
    void startAuthenticator(quint16 port = 1);
    void stopAuthenticator();

    TestDebugEngine m_debug;
    // init makes this directory current and copies the certificates into it; cleanup switches back
    // to the previous directory before deleting it.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_previousDir;
    std::unique_ptr<SessionRig> m_session;
    std::unique_ptr<ClusterNetwork::Manager> m_cluster;
    std::unique_ptr<Baykeeper::LockerComponent> m_link;
    std::unique_ptr<UserAccounts::LockerComponent> m_userAccounts;
    std::unique_ptr<Authenticator> m_authenticator;
    // The only time the authenticator sees, through the clock set in startAuthenticator; tests end
    // a block by adding its length here instead of waiting.
    QDateTime m_now;
};

// Fails the whole run early if the test certificates could not be made, and records the starting
// directory once, since init changes it before every test.
void TestAuthenticator::initTestCase()
{
    QVERIFY2(TestCertificates::instance().ok(), qPrintable(TestCertificates::instance().error()));
    m_previousDir = QDir::currentPath();
}

void TestAuthenticator::init()
{
    // A fresh directory for each test keeps files written by one test out of the next.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(QDir::setCurrent(m_dir->path()));
    // The server certificate and the client certificate and key are copied under their own names.
    for (const char *file : {"server.crt", "client.crt", "client.key"})
        QVERIFY(TestCertificates::instance().copyTo(file, m_dir->path(), file));
    m_session = std::make_unique<SessionRig>(LockerServices::CallFunction());
    QVERIFY(m_session->rig.database.isValid());
    // Stored under UserAccounts' PIN-salt key and marked sensitive; nothingSecretIsLogged checks
    // that this salt never appears in the log.
    DB::Settings::setValue(QString::fromLatin1(UserAccounts::kPinSaltKey), QString::fromLatin1(kSalt), DB::Sensitive);
    // A fixed UTC start, so every remaining time below is a whole number of seconds from here.
    m_now = QDateTime(QDate(2026, 3, 1), QTime(9, 0, 0), Qt::UTC);
}

void TestAuthenticator::cleanup()
{
    // The authenticator chain goes first, while the session it was built on still exists.
    stopAuthenticator();
    m_session.reset();
    // Leaves the temporary directory before it is removed.
    QVERIFY(QDir::setCurrent(m_previousDir));
    m_dir.reset();
}

void TestAuthenticator::startAuthenticator(quint16 port)
{
    // Kept across restarts of the authenticator, because maintenanceCardRegistration stops and
    // starts it within one test.
    if (!m_session->doorManager)
        m_session->doorManager = std::make_unique<DoorManager>(m_session->rig.controller);
    // Built in dependency order: the cluster, the link on the cluster, the user accounts on the
    // link, then the authenticator over the board controller, the door manager, the user accounts
    // and the cluster.
    m_cluster = std::make_unique<ClusterNetwork::Manager>(kSerial, QStringLiteral("127.0.0.1"), port, true);
    m_link = std::make_unique<Baykeeper::LockerComponent>(*m_cluster);
    // With the default port 1 the master connection is never enabled, so the link stays down; any
    // other port belongs to a FakeManagerNode.
    if (port != 1)
        m_cluster->enable_master_connect();
    m_userAccounts = std::make_unique<UserAccounts::LockerComponent>(*m_link);
    m_authenticator = std::make_unique<Authenticator>(*m_session->rig.controller, *m_session->doorManager,
                                                      *m_userAccounts, *m_cluster);
    // The lambda captures this, so the clock reads m_now live; the authenticator is reset in
    // cleanup, before the test object could go away.
    m_authenticator->setClock([this] { return m_now; });
}

void TestAuthenticator::stopAuthenticator()
{
    // The reverse of construction, so each object is destroyed before the one it was built on.
    m_authenticator.reset();
    m_userAccounts.reset();
    m_link.reset();
    m_cluster.reset();
}

// Each row holds a key, the stored text, the value the reader must return, and whether one
// invalid-setting line is expected.
void TestAuthenticator::limiterSettings_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("expected");
    QTest::addColumn<bool>("logged");

    for (const char *key : {"Authenticator.pin.n_tries", "Authenticator.pin.timeout"}) {
        // The defaults are 3 tries and a first block of 30 s; every refused value must fall back
        // to these.
        const int fallback = QByteArray(key).endsWith("n_tries") ? 3 : 30;
        // Text, zero, a negative number, a fraction, the empty string, the int maximum (above both
        // upper bounds) and a value beyond int range are each refused.
        for (const char *bad : {"abc", "0", "-5", "2.5", "", "2147483647", "99999999999"})
            QTest::addRow("%s=%s", key, bad) << key << bad << fallback << true;
        QTest::addRow("%s=7", key) << key << "7" << 7 << false;
        // A null QString means the key is never written, which yields the default with no log
        // line; the empty string above, by contrast, is written and logged.
        QTest::addRow("%s unset", key) << key << QString() << fallback << false;
    }
    // The bounds: 1 to 10 tries, a first block of 5 s to an hour.
    QTest::newRow("one try") << "Authenticator.pin.n_tries" << "1" << 1 << false;
    QTest::newRow("ten tries") << "Authenticator.pin.n_tries" << "10" << 10 << false;
    // One past the upper bound of 10 falls back to 3, with a log line.
    QTest::newRow("eleven tries") << "Authenticator.pin.n_tries" << "11" << 3 << true;
    QTest::newRow("block of 4 s") << "Authenticator.pin.timeout" << "4" << 30 << true;
    QTest::newRow("block of 5 s") << "Authenticator.pin.timeout" << "5" << 5 << false;
    QTest::newRow("block of an hour") << "Authenticator.pin.timeout" << "3600" << 3600 << false;
    // 30000 is a 30 s block written in milliseconds; it is above 3600, so it is refused.
    QTest::newRow("block in milliseconds") << "Authenticator.pin.timeout" << "30000" << 30 << true;
}

void TestAuthenticator::limiterSettings()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(int, expected);
    QFETCH(bool, logged);

    // Only a non-null value is written, so the unset row reads a key that is missing from the
    // settings.
    if (!value.isNull())
        DB::Settings::setValue(key, value);
    // Created after the write, so it captures only the lines from the read itself.
    LogCapture log;
    // Both readers are static, so no authenticator needs to be started to check them.
    const int read = key.endsWith("n_tries") ? Authenticator::pinMaxTries() : Authenticator::pinBlockSeconds();
    QCOMPARE(read, expected);
    QCOMPARE(log.matching("[Authenticator] invalid setting").size(), logged ? 1 : 0);
    if (logged) {
        // The key, the range, the value when it is a number, the default.
        bool number = false;
        // toInt fails for text, empty, fractional and out-of-range input, and then the ", not N"
        // part is left out; for example "-5" gives ", not -5", while "2.5" gives nothing there.
        const int asNumber = value.toInt(&number);
        // For key Authenticator.pin.n_tries and value 0 the expected line is: [Authenticator]
        // invalid setting "Authenticator.pin.n_tries" (expects a whole number from 1 to 10, not
        // 0), using default 3.
        const QString line = QStringLiteral("[Authenticator] invalid setting \"%1\" (expects a whole number from %2%3), "
                                            "using default %4")
                                 .arg(key, key.endsWith("n_tries") ? "1 to 10" : "5 to 3600",
                                      number ? ", not " + QString::number(asNumber) : QString(),
                                      QString::number(expected));
        QVERIFY2(log.lines().contains(line), qPrintable(log.text()));
    }
}

void TestAuthenticator::thirdWrongPinBlocks()
{
    // User 5 owns the PIN 2468; every other PIN typed below belongs to nobody.
    pinRow(5, hashOf("2468"));
    // The default port leaves the link down; PIN login works without it.
    startAuthenticator();
    SignalLog signalLog(*m_authenticator);

    m_authenticator->authenticate("1111");
    m_authenticator->authenticate("1112");
    // The first two misses only fail, because the default limit of 3 is not reached yet.
    QCOMPARE(signalLog.take(), QStringList({"failure", "failure"}));
    m_authenticator->authenticate("1113");
    // On the third miss the block signals come before failure, so a page handling failure already
    // reads the block.
    QCOMPARE(signalLog.take(), QStringList({"blockedChanged", "remainingTimeChanged", "failure"}));
    QVERIFY(m_authenticator->isBlocked());
    // The first block lasts the default 30 s, counted on the fake clock, which has not moved.
    QCOMPARE(m_authenticator->remainingTime(), 30);

    // Even the right PIN is refused during the block, unlooked-at.
    m_authenticator->authenticate("2468");
    // An attempt during the block emits failure and then announces the block again; the count
    // stays at 3, so the attempt is not a miss.
    QCOMPARE(signalLog.take(), QStringList({"failure", "blockedChanged", "remainingTimeChanged"}));
    QVERIFY(!m_authenticator->currentUser());
    QCOMPARE(m_authenticator->limiterEntry().attempts, 3);

    // The block ends unannounced; the next read notices it.
    m_now = m_now.addSecs(30);
    // Exactly 30 s later the block is over: the reads notice this without emitting anything.
    QVERIFY(!m_authenticator->isBlocked());
    QCOMPARE(m_authenticator->remainingTime(), 0);
    QVERIFY(signalLog.take().isEmpty());
    // One miss straight after a block gives failure alone, with no new block.
    m_authenticator->authenticate("1114");
    QCOMPARE(signalLog.take(), QStringList{"failure"});
}

void TestAuthenticator::blocksGrowUntilAPinIsAccepted()
{
    pinRow(5, hashOf("2468"));
    startAuthenticator();
    // Each round of three misses starts a block twice as long as the one before: 30, then 60, then
    // 120 s.
    for (int length : {30, 60, 120}) {
        for (int i = 0; i < 3; ++i)
            m_authenticator->authenticate("0000");
        QCOMPARE(m_authenticator->remainingTime(), length);
        // Moving the clock by exactly the block's length ends the block before the next round.
        m_now = m_now.addSecs(length);
    }
    // The right PIN after the third block logs in, and the final round shows that the next block
    // starts at 30 s again.
    m_authenticator->authenticate("2468");
    QVERIFY(m_authenticator->currentUser());
    m_authenticator->logout();
    for (int i = 0; i < 3; ++i)
        m_authenticator->authenticate("0000");
    QCOMPARE(m_authenticator->remainingTime(), 30);
}

void TestAuthenticator::acceptedPinRestartsTheCount()
{
    pinRow(5, hashOf("2468"));
    startAuthenticator();
    SignalLog signalLog(*m_authenticator);
    LogCapture log;
    m_authenticator->authenticate("1111");
    m_authenticator->authenticate("1112");
    m_authenticator->authenticate("2468");
    QCOMPARE(signalLog.take(), QStringList({"failure", "failure", "authenticated"}));
    QVERIFY(log.contains("[Authenticator] PIN accepted"));
    // A PIN that matches nobody is logged with this reason, once for each miss.
    QCOMPARE(log.matching("[Authenticator] PIN failed: is not registered to a user").size(), 2);
    // The logged-in user carries the user id of the PIN row.
    QCOMPARE(m_authenticator->currentUser()->pin()->getUserId(), 5);

    m_authenticator->logout();
    QVERIFY(!m_authenticator->currentUser());
    m_authenticator->authenticate("1111");
    m_authenticator->authenticate("1112");
    // Two misses after the accepted PIN start no block, so the login cleared the two misses before
    // it.
    QVERIFY(!m_authenticator->isBlocked());
}

void TestAuthenticator::cardLogin()
{
    // User 5 has a card and no PIN; user 6 has card 4661, a PIN and admin rights.
    cardRow(5, QStringLiteral("4660"));
    cardRow(6, QStringLiteral("4661"), hashOf("2468"));
    makeAdmin(6);
    startAuthenticator();
    QSignalSpy presented(m_authenticator.get(), &Authenticator::cardNumberPresented);
    QSignalSpy presentedText(m_authenticator.get(), &Authenticator::cardTextPresented);
    QSignalSpy authenticated(m_authenticator.get(), &Authenticator::authenticated);
    QSignalSpy unknown(m_authenticator.get(), &Authenticator::unknownRFIDCard);

    // The board's card reaches the screens as number and as text.
    QVERIFY(m_session->rig.inject(VT::HardwareInterface::HMI::CommandProcessorSimulator::card_frame(4660)));
    QTRY_COMPARE(presented.count(), 1);
    QCOMPARE(presented.front().front().toLongLong(), 4660LL);
    QCOMPARE(presentedText.front().front().toString(), QStringLiteral("4660"));
    QCOMPARE(authenticated.count(), 0); // the screens decide what a card does

    LogCapture log;
    // The qlonglong argument selects the number overload; exactCardText covers the text overload.
    m_authenticator->authenticateRFID(qlonglong(4660));
    QCOMPARE(authenticated.count(), 1);
    User *user = authenticated.front().front().value<User *>();
    QCOMPARE(user, m_authenticator->currentUser());
    QVERIFY(!user->requiresPIN());
    QVERIFY(!user->isAdmin());
    // The log shows the card masked down to its last four digits.
    QCOMPARE(log.lines(), QStringList{"[Authenticator] ' ****4660 ' RFID card accepted"});
    m_authenticator->logout();

    m_authenticator->authenticateRFID(qlonglong(4661));
    QVERIFY(m_authenticator->currentUser()->requiresPIN());
    QVERIFY(m_authenticator->currentUser()->isAdmin());
    m_authenticator->logout();

    log.clear();
    // An unknown card is masked the same way, keeping 9123 of 99123.
    m_authenticator->authenticateRFID(qlonglong(99123));
    QCOMPARE(unknown.count(), 1);
    QVERIFY(!m_authenticator->currentUser());
    QCOMPARE(log.lines(), QStringList{"[Authenticator] ' ****9123 ' is not registered to a user"});
}

void TestAuthenticator::cardsWhileLoggedIn()
{
    cardRow(5, QStringLiteral("4660"));
    cardRow(6, QStringLiteral("4661"));
    startAuthenticator();
    // A block is running when the card user logs in.
    for (int i = 0; i < 3; ++i)
        m_authenticator->authenticate("0000");
    QVERIFY(m_authenticator->isBlocked());
    // For a card user who owes no PIN, the running block is hidden: isBlocked is false and the
    // remaining time is 0.
    m_authenticator->authenticateRFID(qlonglong(4660));
    User *user = m_authenticator->currentUser();
    QVERIFY(user);
    QVERIFY(!m_authenticator->isBlocked());
    QCOMPARE(m_authenticator->remainingTime(), 0);

    // The recorders start after the login, so they see only what the second card does.
    SignalLog signalLog(*m_authenticator);
    QSignalSpy presented(m_authenticator.get(), &Authenticator::cardNumberPresented);
    LogCapture log;
    QVERIFY(m_session->rig.inject(VT::HardwareInterface::HMI::CommandProcessorSimulator::card_frame(4661)));
    QTRY_COMPARE(presented.count(), 1);
    // Card 4661 belongs to user 6, yet while someone is logged in neither overload emits, logs or
    // switches the user; the board still presents the card.
    m_authenticator->authenticateRFID(qlonglong(4661));
    m_authenticator->authenticateRFID(QStringLiteral("4661"));
    QVERIFY(signalLog.take().isEmpty());
    QCOMPARE(m_authenticator->currentUser(), user);
    QCOMPARE(log.matching("[Authenticator]").size(), 0);
}

void TestAuthenticator::exactCardText()
{
    // 2^56 + 1: a script number would make it 2^56.
    cardRow(5, QStringLiteral("72057594037927936"));
    // The two numbers differ by one, so finding user 6 below shows the text was matched exactly.
    cardRow(6, QStringLiteral("72057594037927937"));
    startAuthenticator();

    m_authenticator->authenticateRFID(QStringLiteral("72057594037927937"));
    QVERIFY(m_authenticator->currentUser());
    QCOMPARE(m_authenticator->currentUser()->card()->getNumber(), QStringLiteral("72057594037927937"));
    m_authenticator->logout();

    // From a script, the text picks the text overload.
    QQmlEngine engine;
    engine.rootContext()->setContextProperty(QStringLiteral("authenticator"), m_authenticator.get());
    QQmlComponent component(&engine);
    // The script passes a string literal, so the text overload runs and user 5's number matches
    // exactly.
    component.setData("import QtQml 2.15\nQtObject { Component.onCompleted: "
                      "authenticator.authenticateRFID(\"72057594037927936\") }",
                      QUrl());
    std::unique_ptr<QObject> object(component.create());
    QVERIFY2(object, qPrintable(component.errorString()));
    QVERIFY(m_authenticator->currentUser());
    QCOMPARE(m_authenticator->currentUser()->card()->getNumber(), QStringLiteral("72057594037927936"));
    m_authenticator->logout();

    QSignalSpy unknown(m_authenticator.get(), &Authenticator::unknownRFIDCard);
    // Text that is not a card number in digits is treated as an unknown card.
    m_authenticator->authenticateRFID(QStringLiteral("12ab"));
    QCOMPARE(unknown.count(), 1);
    QVERIFY(!m_authenticator->currentUser());
}

void TestAuthenticator::cardUserPin_data()
{
    QTest::addColumn<bool>("hashed");
    // Both stored forms of a card user's PIN must be accepted.
    QTest::newRow("stored as a bcrypt hash") << true;
    QTest::newRow("stored as plain text") << false;
}

void TestAuthenticator::cardUserPin()
{
    QFETCH(bool, hashed);
    // Row 5 stores either hashOf("4711") or the plain text 4711.
    cardRow(5, QStringLiteral("4660"), hashed ? hashOf("4711") : QStringLiteral("4711"));
    startAuthenticator();
    // The card logs user 5 in, but he still owes his PIN.
    m_authenticator->authenticateRFID(qlonglong(4660));
    User *user = m_authenticator->currentUser();
    QVERIFY(user && user->requiresPIN());
    SignalLog signalLog(*m_authenticator);
    QSignalSpy authenticated(m_authenticator.get(), &Authenticator::authenticated);

    m_authenticator->authenticate("4711");
    QCOMPARE(signalLog.take(), QStringList{"authenticated"});
    // The right PIN confirms the same User object that the card created.
    QCOMPARE(authenticated.front().front().value<User *>(), user);

    // Wrong ones count against the terminal's limit.
    m_authenticator->authenticate("4712");
    // An empty PIN counts as a miss like any other.
    m_authenticator->authenticate("");
    QCOMPARE(signalLog.take(), QStringList({"failure", "failure"}));
    // A longer PIN that starts with the right one is also a miss; as the third miss it starts the
    // 30 s block.
    m_authenticator->authenticate("47111");
    QCOMPARE(signalLog.take(), QStringList({"blockedChanged", "remainingTimeChanged", "failure"}));
    // During the block even the right PIN is refused, but the card user stays logged in.
    m_authenticator->authenticate("4711");
    QCOMPARE(signalLog.take(), QStringList({"failure", "blockedChanged", "remainingTimeChanged"}));
    QCOMPARE(m_authenticator->currentUser(), user);

    m_now = m_now.addSecs(30);
    // After the block the PIN is accepted, and the count is cleared to 0.
    m_authenticator->authenticate("4711");
    QCOMPARE(signalLog.take(), QStringList{"authenticated"});
    QCOMPARE(m_authenticator->limiterEntry().attempts, 0);
}

void TestAuthenticator::blockShownToACardUserOwingHisPin()
{
    cardRow(5, QStringLiteral("4660"), hashOf("4711"));
    startAuthenticator();
    for (int i = 0; i < 3; ++i)
        m_authenticator->authenticate("0000");
    QVERIFY(m_authenticator->isBlocked());
    // Kept to show that the refused PIN below adds no attempt.
    const int attempts = m_authenticator->limiterEntry().attempts;

    // The card is let in, and his PIN page learns of the block.
    m_authenticator->authenticateRFID(qlonglong(4660));
    User *user = m_authenticator->currentUser();
    QVERIFY(user && user->requiresPIN());
    QVERIFY(m_authenticator->isBlocked());
    // This card user owes a PIN, so he sees the running block with its full 30 s.
    QCOMPARE(m_authenticator->remainingTime(), 30);

    // His right PIN is neither checked nor counted, and the log says why.
    SignalLog signalLog(*m_authenticator);
    LogCapture log;
    // 10 s into the 30 s block, 20 s remain, which matches the logged line.
    m_now = m_now.addSecs(10);
    m_authenticator->authenticate("4711");
    QCOMPARE(signalLog.take(), QStringList({"failure", "blockedChanged", "remainingTimeChanged"}));
    QCOMPARE(m_authenticator->currentUser(), user);
    QCOMPARE(m_authenticator->limiterEntry().attempts, attempts);
    QCOMPARE(m_authenticator->remainingTime(), 20);
    QCOMPARE(log.matching("[Authenticator]"),
             QStringList{"[Authenticator] PIN not checked: login is blocked for 20 more seconds"});

    // Once the block is over it is, and then he is in: the block is no
    // longer his to see.
    m_now = m_now.addSecs(20);
    QVERIFY(!m_authenticator->isBlocked());
    m_authenticator->authenticate("4711");
    QCOMPARE(signalLog.take(), QStringList{"authenticated"});
    for (int i = 0; i < 3; ++i)
        m_authenticator->authenticate("0000");
    // The limiter records the block, yet isBlocked and remainingTime report it only to a user who
    // still owes a PIN, so here they read false and 0.
    QVERIFY(m_authenticator->limiterEntry().blocked);
    QVERIFY(!m_authenticator->isBlocked());
    QCOMPARE(m_authenticator->remainingTime(), 0);
}

void TestAuthenticator::pinNeverSwitchesTheUser()
{
    cardRow(5, QStringLiteral("4660"), hashOf("4711"));
    cardRow(6, QStringLiteral("4661"));
    // User 9 has a PIN and no card.
    pinRow(9, hashOf("1357"));
    startAuthenticator();
    SignalLog signalLog(*m_authenticator);

    // Another user's PIN on the card user's PIN page.
    m_authenticator->authenticateRFID(qlonglong(4660));
    User *cardUser = m_authenticator->currentUser();
    // Discards the card login's signals so that only those from the PIN show.
    signalLog.take();
    m_authenticator->authenticate("1357");
    QCOMPARE(signalLog.take(), QStringList{"failure"});
    QCOMPARE(m_authenticator->currentUser(), cardUser);
    // Another user's PIN is a miss for the card user and counts once.
    QCOMPARE(m_authenticator->limiterEntry().attempts, 1);
    m_authenticator->logout();

    // A user who needs no PIN gets nothing from typing one.
    m_authenticator->authenticateRFID(qlonglong(4661));
    User *plainUser = m_authenticator->currentUser();
    signalLog.take();
    // For user 6, who needs no PIN, typing one fails without logging him out.
    m_authenticator->authenticate("1357");
    QCOMPARE(signalLog.take(), QStringList{"failure"});
    QCOMPARE(m_authenticator->currentUser(), plainUser);
    m_authenticator->logout();

    // With nobody logged in, this PIN logs user 9 in.
    m_authenticator->authenticate("1357");
    User *pinUser = m_authenticator->currentUser();
    QVERIFY(pinUser && pinUser->pin());
    signalLog.take();
    // Typing his own PIN again while logged in fails and leaves him as he is.
    m_authenticator->authenticate("1357");
    QCOMPARE(signalLog.take(), QStringList{"failure"});
    QCOMPARE(m_authenticator->currentUser(), pinUser);
}

void TestAuthenticator::ambiguousCredentials()
{
    // Two users share card 5555 and two share the PIN 8642, so neither credential names a single
    // user.
    cardRow(5, QStringLiteral("5555"));
    cardRow(6, QStringLiteral("5555"));
    pinRow(7, hashOf("8642"));
    pinRow(8, hashOf("8642"));
    startAuthenticator();
    SignalLog signalLog(*m_authenticator);
    LogCapture log;

    // An ambiguous card is reported as unknown and does not count against the limit.
    m_authenticator->authenticateRFID(qlonglong(5555));
    QCOMPARE(signalLog.take(), QStringList{"unknownRFIDCard"});
    QCOMPARE(log.lines(), QStringList{"[Authenticator] ambiguous credential, login refused"});
    QCOMPARE(m_authenticator->limiterEntry().attempts, 0);

    log.clear();
    // An ambiguous PIN counts once against the limit and logs no one in.
    m_authenticator->authenticate("8642");
    QCOMPARE(signalLog.take(), QStringList{"failure"});
    QVERIFY(log.contains("[Authenticator] ambiguous credential, login refused"));
    QCOMPARE(m_authenticator->limiterEntry().attempts, 1);
    QVERIFY(!m_authenticator->currentUser());
}

void TestAuthenticator::nothingSecretIsLogged()
{
    // Long enough not to turn up by chance inside a pointer that a device
    // line prints.
    const QString cardHash = hashOf("471147");
    const QString pinHash = hashOf("135713");
    // User 5's card PIN is stored hashed, user 6's as plain text, and user 9 has a PIN only.
    cardRow(5, QStringLiteral("987654321"), cardHash);
    cardRow(6, QStringLiteral("123454321"), QStringLiteral("808056"));
    pinRow(9, pinHash);
    // Every logging category is switched on, debug included, so debug lines are searched too.
    m_debug.setRules("*=true\n");
    // Capturing starts before the chain is built, so its start-up lines are included.
    LogCapture log;
    startAuthenticator();

    // Covers right and wrong PINs after a card with a hashed PIN, after a card with a plain PIN,
    // for a PIN-only user and with nobody in, and ends with an unknown card.
    m_authenticator->authenticateRFID(qlonglong(987654321));
    m_authenticator->authenticate("471147");
    m_authenticator->authenticate("471949");
    m_authenticator->logout();
    m_authenticator->authenticateRFID(QStringLiteral("123454321"));
    m_authenticator->authenticate("808056");
    m_authenticator->authenticate("808893");
    m_authenticator->logout();
    m_authenticator->authenticate("135713");
    m_authenticator->logout();
    m_authenticator->authenticate("135926");
    m_authenticator->authenticateRFID(qlonglong(555666777));

    const QString text = log.text();
    // Both card numbers end in 4321, so the masked form must appear; this shows that card lines
    // were logged at all.
    QVERIFY(text.contains("****4321"));
    // No full card number, typed PIN, stored hash or the salt may appear anywhere in the captured
    // text.
    for (const QString &secret : {QStringLiteral("987654321"), QStringLiteral("123454321"), QStringLiteral("555666777"),
                                  QStringLiteral("471147"), QStringLiteral("471949"), QStringLiteral("808056"),
                                  QStringLiteral("808893"), QStringLiteral("135713"), QStringLiteral("135926"),
                                  cardHash, pinHash, QString::fromLatin1(kSalt)})
        QVERIFY2(!text.contains(secret), qPrintable(secret + " in:\n" + text));
}

void TestAuthenticator::maintenanceCardRegistration()
{
    // The default port leaves the link down for the first call.
    startAuthenticator();
    QSignalSpy failed(m_authenticator.get(), &Authenticator::cardRegistrationFailed);
    QSignalSpy succeeded(m_authenticator.get(), &Authenticator::cardRegistrationSucceed);

    // The link is down.
    m_authenticator->makeMaintenanceUser(QStringLiteral("72057594037927937"));
    // The failure hands the card text back to the page; QTRY is used because the signal may come
    // later.
    QTRY_COMPARE(failed.count(), 1);
    QCOMPARE(failed.front().front().toString(), QStringLiteral("72057594037927937"));

    // Answered and refused by the manager node.
    stopAuthenticator();
    FakeManagerNode fake;
    // The fake node uses TLS with the server certificate and runs both handshakes, so the cluster
    // manager can connect.
    fake.useTls(TestCertificates::instance().certificate("server"), TestCertificates::instance().key("server"));
    QVERIFY(fake.listen());
    fake.runTransportHandshake(kMasterKey);
    fake.runAppHandshake();
    startAuthenticator(fake.port());
    QSignalSpy failedNow(m_authenticator.get(), &Authenticator::cardRegistrationFailed);
    QSignalSpy succeededNow(m_authenticator.get(), &Authenticator::cardRegistrationSucceed);
    // Requests go out only once connected.
    QTRY_VERIFY(m_cluster->isConnected());

    // The fake answers the next call with a result, so the registration succeeds.
    fake.answerResult(QStringLiteral("temp::App::make_tecnical_user"), QJsonObject{{"User", 12}});
    m_authenticator->makeMaintenanceUser(QStringLiteral("4660"));
    QTRY_COMPARE(succeededNow.count(), 1);
    QCOMPARE(succeededNow.front().front().toString(), QStringLiteral("4660"));
    const auto requests = fake.requests(QStringLiteral("temp::App::make_tecnical_user"));
    QCOMPARE(requests.size(), std::size_t(1));
    // The card text is sent unchanged as the request's params.
    QCOMPARE(requests.front().value("params"), QJsonValue(QStringLiteral("4660")));

    // Refused: the answer's text, which repeats the card number, stays out of the log.
    fake.answerError(QStringLiteral("temp::App::make_tecnical_user"), 3, QStringLiteral("card 987654321 is taken"));
    LogCapture log;
    m_authenticator->makeMaintenanceUser(QStringLiteral("987654321"));
    QTRY_COMPARE(failedNow.count(), 1);
    QCOMPARE(failedNow.front().front().toString(), QStringLiteral("987654321"));
    // The refused call adds no success.
    QCOMPARE(succeededNow.count(), 1);
    QVERIFY2(log.contains("[Authenticator] maintenance card registration failed"), qPrintable(log.text()));
    QVERIFY2(!log.text().contains("987654321"), qPrintable(log.text()));

    // A timer of the test's, armed before a call and due before the call's
    // time-out of 60 s: a failure that comes before it fires is not the
    // time-out's.
    QObject watches;
    // Returns a flag set by a timer due just before the call's 60 s time-out; if the flag is set
    // before the failure arrives, the failure was the time-out's.
    const auto watchTimeout = [&watches] {
        auto fired = std::make_shared<bool>(false);
        QTimer::singleShot(TimerOrder::before(std::chrono::seconds(60)), Qt::PreciseTimer, &watches,
                           [fired] { *fired = true; });
        return fired;
    };

    // Pending when the node closes the link: failed with the link, not after
    // the call's time-out.
    fake.answerNone(QStringLiteral("temp::App::make_tecnical_user"));
    const auto timedOut = watchTimeout();
    m_authenticator->makeMaintenanceUser(QStringLiteral("4661"));
    // This is the third request, after 4660 and 987654321, so the close below hits a pending call.
    QVERIFY(waitForRequests(fake, QStringLiteral("temp::App::make_tecnical_user"), 3));
    // Still one failure, because the pending call has not failed yet.
    QCOMPARE(failedNow.count(), 1);
    fake.closeConnection();
    // Waits for whichever comes first, the failure or the watch timer.
    QTRY_VERIFY(failedNow.count() == 2 || *timedOut);
    QVERIFY2(!*timedOut, "the call failed with its time-out, not with the link");
    QCOMPARE(failedNow.count(), 2);
    QCOMPARE(failedNow.back().front().toString(), QStringLiteral("4661"));
    QCOMPARE(succeededNow.count(), 1);

    // The manager node has gone away: refused at once.
    fake.stop();
    QTRY_VERIFY(!m_cluster->isConnected());
    const auto timedOutNow = watchTimeout();
    m_authenticator->makeMaintenanceUser(QStringLiteral("4662"));
    QTRY_VERIFY(failedNow.count() == 3 || *timedOutNow);
    QVERIFY2(!*timedOutNow, "the call failed with its time-out, not at once");
    QCOMPARE(failedNow.count(), 3);
    QCOMPARE(failedNow.back().front().toString(), QStringLiteral("4662"));
    // Still three requests: the call made after the node stopped never reached it.
    QCOMPARE(fake.requests(QStringLiteral("temp::App::make_tecnical_user")).size(), std::size_t(3));
    stopAuthenticator();
}

void TestAuthenticator::userReachesQml()
{
    // A stored PIN makes the card user require one, so requiresPIN reads true in the script.
    cardRow(5, QStringLiteral("4660"), QStringLiteral("1234"));
    startAuthenticator();
    qmlRegisterType<User>("pt.norvale", 1, 0, "OfficeUser");
    QQmlEngine engine;
    engine.rootContext()->setContextProperty(QStringLiteral("authenticator"), m_authenticator.get());
    QQmlComponent component(&engine);
    component.setData(R"(
        import QtQml 2.15
        import pt.norvale 1.0
        QtObject {
            property OfficeUser user: null
            property string seen: ""
            property Connections c: Connections {
                target: authenticator
                function onAuthenticated(currentUser) {
                    user = currentUser
                    seen = currentUser ? ("valid " + currentUser.isValid + " pin " + currentUser.requiresPIN) : "undefined"
                }
            }
        }
    )",
                      QUrl());
    std::unique_ptr<QObject> page(component.create());
    QVERIFY2(page, qPrintable(component.errorString()));
    m_authenticator->authenticateRFID(qlonglong(4660));
    // The script handler ran inside authenticateRFID, before the call returned.
    QCOMPARE(page->property("seen").toString(), QStringLiteral("valid true pin true"));
    // The script never owns the user: collecting leaves it alone.
    engine.collectGarbage();
    // Runs any deleteLater that the collection queued, so a user freed by it would be gone by now.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(m_authenticator->currentUser());
    QCOMPARE(page->property("user").value<QObject *>(), m_authenticator->currentUser());
    m_authenticator->logout();
    // Logout drops the current user at once, while the page still holds its own reference.
    QVERIFY(!m_authenticator->currentUser());
    // Gone once control is back in the event loop.
    QTRY_VERIFY(!page->property("user").value<QObject *>());
}

void TestAuthenticator::logoutFromAHandlerOfTheUser()
{
    cardRow(5, QStringLiteral("4660"));
    startAuthenticator();
    QQmlEngine engine;
    engine.rootContext()->setContextProperty(QStringLiteral("authenticator"), m_authenticator.get());
    QQmlComponent component(&engine);
    // A page that logs out as soon as the user's permission changes.
    component.setData(R"(
        import QtQml 2.15
        QtObject {
            property var user: null
            property int handled: 0
            property Connections login: Connections {
                target: authenticator
                function onAuthenticated(currentUser) { user = currentUser }
            }
            property Connections leave: Connections {
                target: user
                ignoreUnknownSignals: true
                function onMakeReservationsChanged() { handled++; authenticator.logout() }
            }
        }
    )",
                      QUrl());
    std::unique_ptr<QObject> page(component.create());
    QVERIFY2(page, qPrintable(component.errorString()));
    m_authenticator->authenticateRFID(qlonglong(4660));
    // The QPointer becomes null when the user is deleted, so the test can see when that happens.
    QPointer<User> user = m_authenticator->currentUser();
    QVERIFY(user);

    // The handler runs to its end with its sender alive; the session is over
    // at once.
    user->getRemoteOptions();
    QCOMPARE(page->property("handled").toInt(), 1);
    QVERIFY(!m_authenticator->currentUser());
    // The user outlives the handler but is marked as ended.
    QVERIFY(user && user->sessionEnded());
    QSignalSpy changed(user.data(), &User::makeReservationsChanged);
    // A user whose session has ended emits no further change.
    user->getRemoteOptions();
    QCOMPARE(changed.count(), 0);
    // The user is deleted later, once control returns to the event loop.
    QTRY_VERIFY(!user);
    QCOMPARE(page->property("handled").toInt(), 1);
}

BK_CATCHING_TEST_MAIN(TestAuthenticator)
#include "tst_authenticator.moc"
