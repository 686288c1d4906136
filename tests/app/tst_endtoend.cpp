// The whole road in one process: the composition root on the board simulator
// with every debug category on, and the fake manager node over TLS. The node
// hands the locker a user (card with a PIN, a PIN of its own, a dynamic
// assignment of door 3) through one downstream journal entry; the user logs
// in with a card read by the simulated board, opens the reservation, the
// lock frame reaches the board, the door reads open, and the access-log row
// goes up through the upstream journal. Nothing secret may reach the log on
// the way.
#include "app/commonapplication.h"
#include "app/lockerapplication.h"
#include "cluster/baykeeper.h"
#include "cluster/clusternetwork.h"
#include "cluster/useraccounts.h"
#include "db/models/access.h"
#include "hardware/devices/boardcontroller.h"
#include "sim/manager/fakemanagernode.h"
#include "sim/simulator.h"
#include "tests/app/programapplication.h"
#include "tests/cluster/syncfixture.h"
#include "tests/hardware/devices/boardrig.h"
#include "tests/support/logcapture.h"
#include "tests/support/testcertificates.h"
#include "tests/support/testdb.h"
#include "tests/support/nodewaits.h"
#include "ui/authenticator.h"
#include "ui/door.h"
#include "ui/doormanager.h"
#include "ui/doorreservation.h"
#include "ui/officeuser.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>

#include <chrono>
#include <cstdio>
#include <memory>

namespace HI = VT::HardwareInterface;
using namespace std::chrono_literals;

namespace {

using SyncFixture::rows;

const char kDatabaseKey[] = "{5e1d0c0a-7e2e-4d1b-9a31-e2e0e2e0e2e0}";

// Values no log line can hold by chance: long, and unlike any number the
// program prints.
constexpr qint64 kCardNumber = 7316942058513792;
const char kCardPin[] = "47093618";
const char kPin[] = "58203716";
// 22 characters of the bcrypt alphabet.
const char kPinSalt[] = "EndToEndSaltXq7Zw3Kv9u";

constexpr int kUserId = 4100;
constexpr int kCardId = 5101;
constexpr int kPinId = 5102;
constexpr int kAssignmentId = 6100;
constexpr int kDoorId = 3;

QString doorsSql()
{
    QString sql;
    for (int n = 1; n <= 4; ++n) {
        sql += QStringLiteral("INSERT INTO `Door` (`Id`, `Number`, `Type`, `Temperature`, `Size`, `IsInhibited`,"
                              " `Priority`) VALUES (%1, '%1', 1, 1, 1, 0, 0);")
                   .arg(n);
        sql += QStringLiteral("INSERT INTO `DoorLock` (`Id`, `DoorId`, `PhysicalAddress`)"
                              " VALUES (%1, %1, '/i2c/lockeraux:%1/0');")
                   .arg(n);
    }
    return sql;
}

QString settingSql(const QString &key, const QString &value)
{
    return QStringLiteral("INSERT OR REPLACE INTO `Settings` (`Key`, `Value`) VALUES ('%1', '%2');").arg(key, value);
}

// The auxiliary boards whose lock register (2) was written, in order.
QList<int> openedDevices(const BoardTest::Tap &tap)
{
    QList<int> devices;
    for (const BoardTest::Tap::Frame &frame : tap.frames)
        if (frame.fields.value(1) == "1" && frame.fields.value(4) == "2")
            devices << frame.fields.value(3).toInt();
    return devices;
}

} // namespace

class TestEndToEnd : public QObject
{
    Q_OBJECT

public:
    TestEndToEnd(CommonApplication &root, FakeManagerNode &fake, const LogCapture &startLog)
        : m_root(root)
        , m_fake(fake)
        , m_startLog(startLog)
    {
    }

    // What no log line may hold; complete once the PINs have been hashed.
    QStringList secrets() const;
    // The lines the tests recorded.
    QString testLog() const { return m_testLog; }

private slots:
    void initTestCase();
    void cleanupTestCase();

    // In this order: each step needs the ones before.
    void handshake();
    void entryDeliversTheUser();
    void cardAndItsPinLogIn();
    void reservationOpensDoorThree();
    void accessLogGoesUp();
    void pinUserSeesTheSameReservation();
    void logHoldsNoSecret();

private:
    HI::BoardController &board() { return *m_root.boardController(); }
    Authenticator &authenticator() { return *m_root.authenticator(); }
    // The access-log rows the locker has pushed so far.
    QJsonArray pushedAccessLogs() const;

    CommonApplication &m_root;
    FakeManagerNode &m_fake;
    // The lines of the start, before the test's own capture.
    const LogCapture &m_startLog;
    // The test framework puts its own message handler in front of the
    // start's capture: this one records from the first test on.
    std::unique_ptr<LogCapture> m_log;
    QString m_testLog;
    QString m_pinHash;
    QString m_cardPinHash;
    int m_openingLogId = 0;
    // Clock readings on either side of the opening that logged that row.
    QDateTime m_beforeOpening;
    QDateTime m_afterOpening;
};

void TestEndToEnd::initTestCase()
{
    m_log = std::make_unique<LogCapture>();
    QVERIFY(m_root.simulator());
    // Delays this test does not look at.
    HI::BoardController::Timings timings = board().timings();
    timings.pollStart = 50ms;
    board().setTimings(timings);
    // The user closes the door, not the simulator.
    m_root.simulator()->setDoorCloseDelay(600s);

    // The board's start, as exec() asks for it; the door manager then binds
    // the doors of the table.
    QSignalSpy started(&board(), &HI::BoardController::started);
    board().reloadDevices();
    QTRY_COMPARE(started.count(), 1);
    QTRY_VERIFY(m_root.doorManager()->getDoor(QStringLiteral("3")));
    // Every board read, and the reed polls running: an opening is then seen
    // within the door's open check.
    Door *door = m_root.doorManager()->getDoor(QStringLiteral("3"));
    QCOMPARE(door->reedHandles().size(), size_t(1));
    QSignalSpy reads(door->reedHandles().front(), &HI::Interface::Reed::valueUpdated);
    QTRY_VERIFY(!reads.isEmpty());

    // The greeting screen's part: every card presented is a card login.
    connect(&authenticator(), &Authenticator::cardTextPresented, &authenticator(),
            qOverload<const QString &>(&Authenticator::authenticateRFID));
}

void TestEndToEnd::cleanupTestCase()
{
    m_testLog = m_log->text();
    m_log.reset();
}

void TestEndToEnd::handshake()
{
    auto *cluster = ClusterNetwork::Manager::instance();
    QVERIFY(cluster);
    QTRY_COMPARE(cluster->getState(), ClusterNetwork::Manager::AUTHENTICATED);
    QTRY_VERIFY(m_fake.appHandshakeDone());
    QTRY_COMPARE(m_root.lockerComponent()->getState(), Baykeeper::LockerComponent::AUTHENTICATED);

    // Over TLS with the locker's own certificate.
    QCOMPARE(m_fake.clientCertificate(), TestCertificates::instance().certificate("client"));
    QCOMPARE(m_fake.connectionCount(), 1);
    // Both halves of the acceptance: the locker asked for the key and to be
    // accepted, and accepted the node itself.
    QCOMPARE(m_fake.requests("ClusterNetwork.get_database_key").size(), size_t(1));
    QCOMPARE(m_fake.requests("ClusterNetwork.notify_is_accepted").size(), size_t(1));
    QVERIFY(m_fake.transportHandshakeDone());
    QCOMPARE(rows("SELECT Id, DatabaseKey FROM ClusterNode"), QString("1|%1").arg(kDatabaseKey));

    // The upstream push learns where the node stands, and has nothing to send.
    QVERIFY(waitForRequests(m_fake, "DatabaseSynchronization::get_sync_journal_id"));
    QTRY_VERIFY(m_log->contains("[DatabaseSynchronization::MainJournal] Device is synced, journal_id = 0"));
    QVERIFY(m_fake.requests("DatabaseSynchronization::sync_journal").empty());
}

void TestEndToEnd::entryDeliversTheUser()
{
    // The node hashes PINs with the salt it shares with the locker.
    m_pinHash = UserAccounts::hashPin(kPin);
    m_cardPinHash = UserAccounts::hashPin(kCardPin);
    QVERIFY(m_pinHash.startsWith("$2"));
    QVERIFY(m_cardPinHash.startsWith("$2"));

    const QJsonObject assignment = SyncFixture::dynamicAssignment(
        kAssignmentId, kDoorId, {{"UserId", kUserId}, {"UpdatedAt", "2026-12-01 08:00:00"}});
    const QJsonObject entry{
        {"id", 1},
        {"AccessCard", QJsonArray{QJsonObject{{"Id", kCardId},
                                              {"UserId", kUserId},
                                              {"Number", QString::number(kCardNumber)},
                                              {"Pin", m_cardPinHash}}}},
        {"AccessPin", QJsonArray{QJsonObject{{"Id", kPinId}, {"UserId", kUserId}, {"Value", m_pinHash}}}},
        {"DynamicDoorAssignment", QJsonArray{assignment}}};
    const FakeManagerNode::AnswerHandle answer = m_fake.call("DatabaseSynchronization::sync_journal", entry);
    QVERIFY(waitForAnswer(answer));
    QVERIFY2(!answer->isError(), qPrintable(answer->errorMessage()));
    // Nothing kept locally, so nothing to report back.
    QCOMPARE(SyncFixture::json(answer->result()), QString("{}"));

    QCOMPARE(rows("SELECT Id, LastJournalId FROM SyncJournal"), QString("1|1"));
    QCOMPARE(rows("SELECT a.Id, a.UserId, a.Type FROM Access a ORDER BY a.Id"),
             QString("%1|%2|4\n%3|%2|5").arg(kCardId).arg(kUserId).arg(kPinId));
    QCOMPARE(rows("SELECT d.Id, d.DoorId, d.IsDeleted, o.UserId FROM DoorAssignment d"
                  " JOIN DynamicDoorAssignment o ON o.RefDoorAssignmentId = d.Id"),
             QString("%1|%2|0|%3").arg(kAssignmentId).arg(kDoorId).arg(kUserId));
    // Received rows are no local change: nothing to push.
    QCOMPARE(rows("SELECT COUNT(*) FROM MainJournal"), QString("0"));
    QVERIFY(m_root.doorManager()->getDoor(QStringLiteral("3"))->isAssigned());
}

void TestEndToEnd::cardAndItsPinLogIn()
{
    QSignalSpy cards(&authenticator(), &Authenticator::cardNumberPresented);
    QSignalSpy logins(&authenticator(), &Authenticator::authenticated);
    QSignalSpy failures(&authenticator(), &Authenticator::failure);

    QVERIFY(m_root.simulator()->inject(HI::HMI::CommandProcessorSimulator::card_frame(kCardNumber)));
    QTRY_COMPARE(logins.count(), 1);
    QCOMPARE(cards.count(), 1);
    QCOMPARE(cards.first().first().toLongLong(), kCardNumber);
    Office::User *user = authenticator().currentUser();
    QVERIFY(user);
    QVERIFY(user->card());
    QCOMPARE(user->credential().getUserId(), kUserId);
    QVERIFY(user->requiresPIN());
    QVERIFY(!user->isAdmin());

    // The PIN page: a wrong PIN fails, the card's own PIN goes on.
    authenticator().authenticate(QString::fromLatin1(kPin));
    QCOMPARE(failures.count(), 1);
    QCOMPARE(logins.count(), 1);
    authenticator().authenticate(QString::fromLatin1(kCardPin));
    QCOMPARE(failures.count(), 1);
    QCOMPARE(logins.count(), 2);
    QCOMPARE(logins.last().first().value<Office::User *>(), user);
    QVERIFY(m_log->contains("[Authenticator] ' ****3792 ' RFID card accepted"));
}

void TestEndToEnd::reservationOpensDoorThree()
{
    Office::User *user = authenticator().currentUser();
    QVERIFY(user);
    Door *door = m_root.doorManager()->getDoor(QStringLiteral("3"));
    QVERIFY(door);
    QVERIFY(!door->isDoorOpened());

    QmlListModelWrapper *list = user->reservations();
    QCOMPARE(list->size(), 1);
    auto *reservation = qobject_cast<DoorReservation *>(list->at(0));
    QVERIFY(reservation);
    QCOMPARE(reservation->getNumber(), QString("3"));
    QCOMPARE(reservation->getType(), DoorReservation::Dynamic);

    BoardTest::Tap tap(m_root.simulator()->transport());
    QSignalSpy raw(door, &Door::rawDoorStateChanged);
    QSignalSpy logged(m_root.doorManager().get(), &DoorManager::doorAccessLogOccurred);
    QSignalSpy opened(reservation, &DoorReservation::opened);
    m_beforeOpening = QDateTime::currentDateTimeUtc();
    reservation->open();

    // The lock frame reaches the board, the board's door opens, the reed poll
    // reports it, and once it has stayed open the reservation says so.
    QTRY_VERIFY(openedDevices(tap).contains(3));
    QTRY_VERIFY(door->isDoorOpened());
    QVERIFY(m_root.simulator()->aux_board(3).doorOpen);
    QCOMPARE(raw.size(), 1);
    QCOMPARE(raw.first().first().toBool(), true);
    QTRY_COMPARE(opened.count(), 1);
    // Opened at the first activation: no retry.
    QCOMPARE(openedDevices(tap), QList<int>{3});
    QCOMPARE(logged.count(), 1);
    m_afterOpening = QDateTime::currentDateTimeUtc();
    m_openingLogId = logged.first().first().toInt();
    QCOMPARE(rows(QString("SELECT DoorId, WasRequested, DidOpen, DoorAssignmentId FROM DoorAccessLog WHERE Id = %1")
                      .arg(m_openingLogId)),
             QString("%1|1|1|%2").arg(kDoorId).arg(kAssignmentId));
}

QJsonArray TestEndToEnd::pushedAccessLogs() const
{
    QJsonArray found;
    for (const QJsonObject &request : m_fake.requests("DatabaseSynchronization::sync_journal")) {
        for (const QJsonValue &row : request.value("params").toObject().value("DoorAccessLog").toArray())
            found.append(row);
    }
    return found;
}

void TestEndToEnd::accessLogGoesUp()
{
    QTRY_VERIFY(!pushedAccessLogs().isEmpty());
    const QJsonObject opening = pushedAccessLogs().first().toObject();
    // The whole row, as the node stores it.
    QCOMPARE(opening.keys(), QStringList({"DidOpen", "DoorAssignmentId", "DoorId", "DoorTemperature", "Id",
                                          "WasRequested", "When"}));
    QCOMPARE(opening.value("Id"), QJsonValue(m_openingLogId));
    QCOMPARE(opening.value("DoorId"), QJsonValue(kDoorId));
    QCOMPARE(opening.value("WasRequested"), QJsonValue(true));
    QCOMPARE(opening.value("DidOpen"), QJsonValue(true));
    QCOMPARE(opening.value("DoorAssignmentId"), QJsonValue(kAssignmentId));
    QCOMPARE(opening.value("DoorTemperature"), QJsonValue(QJsonValue::Null));
    QDateTime when = QDateTime::fromString(opening.value("When").toString(), "yyyy-MM-dd hh:mm:ss");
    QVERIFY2(when.isValid(), qPrintable(opening.value("When").toString()));
    when.setTimeSpec(Qt::UTC);
    // Stored to the second: the reading before the opening is cut to it too.
    QVERIFY(m_beforeOpening.isValid() && m_afterOpening.isValid());
    const QDateTime earliest = m_beforeOpening.addMSecs(-m_beforeOpening.time().msec());
    QVERIFY2(when >= earliest && when <= m_afterOpening,
             qPrintable(QStringLiteral("%1 not within %2 .. %3")
                            .arg(when.toString(Qt::ISODateWithMs), m_beforeOpening.toString(Qt::ISODateWithMs),
                                 m_afterOpening.toString(Qt::ISODateWithMs))));
    // Acknowledged: the locker knows where the node stands.
    QTRY_VERIFY(m_log->contains("[DatabaseSynchronization::MainJournal] Device is synced, journal_id = 1"));
    QCOMPARE(rows("SELECT Value FROM Settings WHERE Key = 'LastMainJournalId'"), QString("1"));

    // The user shuts the door; that row follows the same road.
    QVERIFY(m_root.simulator()->inject(HI::HMI::CommandProcessorSimulator::door_state_frame(kDoorId, false)));
    QTRY_VERIFY(pushedAccessLogs().size() >= 2);
    const QJsonObject closing = pushedAccessLogs().at(1).toObject();
    QCOMPARE(closing.value("DoorId"), QJsonValue(kDoorId));
    QCOMPARE(closing.value("DidOpen"), QJsonValue(false));
    QCOMPARE(closing.value("DoorAssignmentId"), QJsonValue(kAssignmentId));
    QTRY_VERIFY(m_log->contains("[DatabaseSynchronization::MainJournal] Device is synced, journal_id = 2"));
    QCOMPARE(rows("SELECT Value FROM Settings WHERE Key = 'LastMainJournalId'"), QString("2"));

    // One entry per row, in order: the first local changes of this locker.
    const auto entries = m_fake.requests("DatabaseSynchronization::sync_journal");
    QCOMPARE(entries.size(), size_t(2));
    for (int i = 0; i < 2; ++i) {
        const QJsonObject entry = entries[i].value("params").toObject();
        QCOMPARE(entry.value("id"), QJsonValue(i + 1));
        QCOMPARE(entry.keys(), QStringList({"DoorAccessLog", "id"}));
    }
}

void TestEndToEnd::pinUserSeesTheSameReservation()
{
    authenticator().logout();
    QVERIFY(!authenticator().currentUser());
    QSignalSpy logins(&authenticator(), &Authenticator::authenticated);

    // The card's PIN is no PIN login of its own.
    authenticator().authenticate(QString::fromLatin1(kCardPin));
    QCOMPARE(logins.count(), 0);
    authenticator().authenticate(QString::fromLatin1(kPin));
    QCOMPARE(logins.count(), 1);
    Office::User *user = authenticator().currentUser();
    QVERIFY(user);
    QVERIFY(user->pin());
    QVERIFY(!user->requiresPIN());
    QCOMPARE(user->credential().getUserId(), kUserId);
    QmlListModelWrapper *list = user->reservations();
    QCOMPARE(list->size(), 1);
    QCOMPARE(qobject_cast<DoorReservation *>(list->at(0))->getNumber(), QString("3"));
    authenticator().logout();
}

QStringList TestEndToEnd::secrets() const
{
    const QString card = QString::number(kCardNumber);
    QStringList secrets{card,
                        card.chopped(4),
                        card.right(8),
                        QString::number(kCardNumber, 16).toUpper(),
                        QString::fromLatin1(QByteArray::number(kCardNumber, 16).toUpper().toHex().toUpper()),
                        kCardPin,
                        kPin,
                        kPinSalt,
                        m_pinHash,
                        m_pinHash.right(31),
                        m_cardPinHash,
                        m_cardPinHash.right(31)};
    // Every line of the private keys' PEM bodies.
    for (const char *key : {"client", "server"}) {
        for (const QByteArray &line : TestCertificates::instance().file(QString("%1.key").arg(key)).split('\n')) {
            if (!line.isEmpty() && !line.startsWith("-----"))
                secrets << QString::fromLatin1(line);
        }
    }
    secrets << "PRIVATE KEY";
    secrets.removeAll(QString());
    return secrets;
}

void TestEndToEnd::logHoldsNoSecret()
{
    QVERIFY(!m_pinHash.isEmpty());
    const QString text = m_startLog.text() + '\n' + m_log->text();
    // The road was logged, with every category on.
    QVERIFY(m_startLog.entries().size() > 5);
    QVERIFY(m_log->entries().size() > 100);
    QVERIFY2(text.contains("****3792"), "the masked card number is logged");
    for (const QString &secret : secrets())
        QVERIFY2(!text.contains(secret), qPrintable("logged: " + secret));
}

int main(int argc, char *argv[])
{
    // The program's working directory: a database made from the schema with
    // four doors and the PIN salt, the TLS identity and the pinned node
    // certificate, a serial code, and debug rules that turn everything on.
    QTemporaryDir dir;
    const QString database = dir.filePath("locker.db");
    QString error;
    if (!dir.isValid() || !TestDatabase::createDatabaseFile(database, &error)
        || !TestDatabase::execFile(database,
                                   doorsSql() + settingSql("UserAccounts::pin_salt", QString::fromLatin1(kPinSalt)),
                                   &error)) {
        std::fprintf(stderr, "cannot make the test database: %s\n", qPrintable(error));
        return 1;
    }
    const TestCertificates &certificates = TestCertificates::instance();
    if (!certificates.ok()) {
        std::fprintf(stderr, "cannot make the certificates: %s\n", qPrintable(certificates.error()));
        return 1;
    }
    for (const char *file : {"server.crt", "client.crt", "client.key"}) {
        if (!certificates.copyTo(file, dir.path(), file))
            return 1;
    }
    {
        QFile rules(dir.filePath("debug_rules.txt"));
        if (!rules.open(QIODevice::WriteOnly) || rules.write("*\n") != 2)
            return 1;
    }
    const QString buildDir = QDir::currentPath();
    QDir::setCurrent(dir.path());

    ProgramApplication program({QByteArray(argv[0]), "--serial-port", "simulator", "--database",
                                QFile::encodeName(database), "--serial-code", "TEST-E2E-0031"});

    // The node listens before the locker starts its link; the locker finds it
    // through its settings.
    FakeManagerNode fake;
    fake.useTls(certificates.certificate("server"), certificates.key("server"));
    fake.runTransportHandshake(QString::fromLatin1(kDatabaseKey));
    fake.runAppHandshake();
    fake.answerResult("DatabaseSynchronization::get_sync_journal_id", 0);
    fake.answerResult("DatabaseSynchronization::sync_journal", QJsonValue(QJsonValue::Null));
    fake.acknowledgeEvents();
    if (!fake.listen()
        || !TestDatabase::execFile(database,
                                   settingSql("master-host", "127.0.0.1")
                                       + settingSql("master-port", QString::number(fake.port()))
                                       + settingSql("master-ssl", "yes"),
                                   &error)) {
        std::fprintf(stderr, "cannot start the fake manager node: %s\n", qPrintable(error));
        return 1;
    }

    // Everything from the start on, the hardware traffic included.
    LogCapture log;
    int status = 1;
    QStringList secrets;
    QString testLog;
    {
        CommonApplication root(program.application());
        TestEndToEnd test(root, fake, log);
        status = QTest::qExec(&test, argc, argv);
        secrets = test.secrets();
        testLog = test.testLog();
    }
    // The lines of the teardown.
    for (const QString &secret : secrets) {
        if (log.text().contains(secret)) {
            std::fprintf(stderr, "FAIL: logged at the end: %s\n", qPrintable(secret));
            status = 1;
        }
    }

    // For whoever reads a failure: the log of the start and the end beside
    // the test.
    QFile saved(QDir(buildDir).filePath("tst_endtoend.log"));
    if (saved.open(QIODevice::WriteOnly | QIODevice::Truncate))
        saved.write((testLog + "\n== start and end\n" + log.text()).toUtf8());
    return status;
}

#include "tst_endtoend.moc"
