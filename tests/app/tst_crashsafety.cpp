// The built program killed with SIGKILL at random moments, again and again,
// while a fake manager node streams its journal down to it and takes the
// locker's journal up, and the simulator's pipe opens and closes doors.
// After every kill the database, as the next start finds it, must be whole:
// each downstream entry applied entirely or not at all, nothing the manager
// node acknowledged lost, and the upstream push resuming right after what the
// manager node holds.
//
// The kills go on for a time, not a count: a slow machine kills less often
// and the test still ends well within CTest's and QtTest's limits.
// BK_CRASH_SEED replays a run (the seed is printed first); BK_CRASH_KILLS
// makes it a number of kills instead, which a replay of a failed run needs
// too (the failure names both).

#include "sim/manager/fakemanagernode.h"
#include "tests/app/programdir.h"
#include "tests/app/programrun.h"
#include "tests/support/pipewriter.h"
#include "tests/support/testcertificates.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <map>
#include <set>
#include <vector>

namespace {

using PipeWriter::writeToPipe;

const QString kProgram = QStringLiteral(BAYKEEPER_PATH);
const QString kDatabaseKey = QStringLiteral("{6f1d2c3b-4a59-4e87-9b10-c2d3e4f5a6b7}");
const QString kDatabase = QStringLiteral("baykeeper.sqlite3");
constexpr int kDoors = 4;
// Kills until this long has passed, at least kMinKills of them; the last
// clean run and its catch-up come on top.
constexpr qint64 kKillingMs = 100000;
constexpr int kMinKills = 10;
// The pace of the three streams: a door change every 100 ms, the next
// downstream entry 10 ms after an answer, an upstream entry acknowledged
// within 20 ms; slow enough for the push of a Debug build on a busy machine
// (one entry per acknowledgement) to keep up.
constexpr int kDoorIntervalMs = 100;
constexpr int kDownstreamPauseMs = 10;
constexpr quint32 kAcknowledgeDelayMs = 20;

// Downstream entry n creates cards cardBase(n)+1..+3 and cardBase(n) (which
// entry n+1 deletes again) and PIN cardBase(n)+9, and renames card 1 to
// "M<n>": a half-applied entry shows in more than one table. Entry 1 also
// creates dynamic assignment 50 on door 1, and every fourth entry sends it
// with an older UpdatedAt, over which the locker's value wins: that entry's
// answer names it, a link row remembers it for a repeated delivery, and an
// echo entry goes into the locker's own journal, all in the entry's
// transaction.
constexpr int kCardBase = 100000;
constexpr int kLocalWinAssignment = 50;
constexpr int kLocalWinEvery = 4;
int cardBase(long long n)
{
    return kCardBase + 10 * int(n);
}

QJsonObject downstreamEntry(long long n)
{
    const QJsonValue null(QJsonValue::Null);
    const int user = 1000 + int(n);
    QJsonArray cards{QJsonObject{{"Id", 1}, {"UserId", 1}, {"Number", QStringLiteral("M%1").arg(n)}, {"Pin", null}}};
    for (int i = 0; i < 4; ++i)
        cards.append(QJsonObject{{"Id", cardBase(n) + i},
                                 {"UserId", user},
                                 {"Number", QStringLiteral("C%1-%2").arg(n).arg(i)},
                                 {"Pin", null}});
    if (n >= 2)
        cards.append(QJsonObject{{"Id", cardBase(n - 1)}, {"_deleted", true}});
    const QJsonArray pins{
        QJsonObject{{"Id", cardBase(n) + 9},
                    {"UserId", user},
                    {"Value", QStringLiteral("$2b$06$crashsafety%1").arg(n, 24, 10, QLatin1Char('0'))}}};
    QJsonObject entry{{"id", double(n)}, {"AccessCard", cards}, {"AccessPin", pins}};
    if (n == 1 || n % kLocalWinEvery == 0) {
        const QJsonValue none(QJsonValue::Null);
        entry.insert("DynamicDoorAssignment",
                     QJsonArray{QJsonObject{{"Id", kLocalWinAssignment},
                                            {"DoorId", 1},
                                            {"UserId", 1},
                                            {"RuleId", 4},
                                            {"CreatedAt", "2026-01-01 08:00:00"},
                                            {"UpdatedAt", n == 1 ? "2030-01-01 08:00:00" : "2026-01-01 08:00:00"},
                                            {"IsDeleted", false},
                                            {"DeletedAt", none},
                                            {"Expired", false},
                                            {"ExpiredReason", none},
                                            {"ExpiredAt", none},
                                            {"AllowTerminateByUser", true},
                                            {"AllowRemovalByUserAfterExpiration", false},
                                            {"ExpiresAt", none},
                                            {"ExpiresAtReason", none}}});
    }
    return entry;
}

// The answer to entry n, first or repeated delivery alike.
QJsonObject downstreamAnswer(long long n)
{
    if (n >= kLocalWinEvery && n % kLocalWinEvery == 0)
        return QJsonObject{{"DynamicDoorAssignment", QJsonArray{QJsonObject{{"Id", kLocalWinAssignment}}}}};
    return QJsonObject();
}

// What the tables hold after entries 1..last.
std::vector<int> expectedCards(long long last)
{
    std::vector<int> ids;
    for (long long m = 1; m <= last; ++m) {
        if (m == last)
            ids.push_back(cardBase(m));
        for (int i = 1; i < 4; ++i)
            ids.push_back(cardBase(m) + i);
    }
    return ids;
}

std::vector<int> expectedPins(long long last)
{
    std::vector<int> ids;
    for (long long m = 1; m <= last; ++m)
        ids.push_back(cardBase(m) + 9);
    return ids;
}

QString joined(const std::vector<int> &ids, int limit = 12)
{
    QStringList parts;
    for (size_t i = 0; i < ids.size() && int(i) < limit; ++i)
        parts << QString::number(ids[i]);
    if (int(ids.size()) > limit)
        parts << QStringLiteral("... (%1)").arg(ids.size());
    return parts.join(QLatin1Char(','));
}

// A date-time as the database or an entry writes it, as UTC.
QDateTime utcOf(QString text)
{
    if (text.size() > 10 && text.at(10) == QLatin1Char(' '))
        text[10] = QLatin1Char('T');
    QDateTime moment = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!moment.isValid() || moment.timeSpec() == Qt::LocalTime)
        moment = QDateTime::fromString(text + QLatin1Char('Z'), Qt::ISODateWithMs);
    return moment.toUTC();
}

// An access-log row, as compared between the manager node and the database.
QString accessLogText(int doorId, const QDateTime &when, bool requested, bool opened)
{
    return QStringLiteral("door %1 at %2 requested %3 opened %4")
        .arg(doorId)
        .arg(when.toString(Qt::ISODateWithMs))
        .arg(int(requested))
        .arg(int(opened));
}

QString accessLogText(const QJsonObject &row)
{
    return accessLogText(row.value("DoorId").toInt(), utcOf(row.value("When").toString()),
                         row.value("WasRequested").toBool(), row.value("DidOpen").toBool());
}

// Whether a write-ahead log ends in frames written after its last commit
// (frames of the log's current run, by their salts): a transaction the kill
// cut off, which the next open leaves out.
bool endsInCutOffTransaction(const QString &log)
{
    QFile file(log);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray header = file.read(32);
    if (header.size() < 32)
        return false;
    auto word = [](const QByteArray &bytes, int at) {
        return quint32(quint8(bytes[at])) << 24 | quint32(quint8(bytes[at + 1])) << 16
               | quint32(quint8(bytes[at + 2])) << 8 | quint32(quint8(bytes[at + 3]));
    };
    const quint32 pageSize = word(header, 8);
    bool uncommitted = false;
    for (;;) {
        const QByteArray frame = file.read(24);
        if (frame.size() < 24 || word(frame, 8) != word(header, 16) || word(frame, 12) != word(header, 20))
            break;
        uncommitted = word(frame, 4) == 0; // a commit frame holds the database's size
        if (!file.seek(file.pos() + pageSize))
            break;
    }
    return uncommitted;
}

// What the database holds, read from a copy of the file and its write-ahead
// log: opening the copy leaves out a transaction that was cut off exactly as
// the next start of the program does, and the program's own files stay as
// the kill left them, for the program to recover.
struct Snapshot
{
    QString error;
    bool interrupted = false; // the log ends in frames of a transaction that was cut off
    QString integrity;
    long long syncPosition = -1; // SyncJournal row 1, -1 without it
    std::vector<int> cards; // AccessCard ids >= kCardBase
    std::vector<int> pins; // AccessPin ids >= kCardBase
    QString card1; // card 1's number, empty without the row
    int orphanAccessRows = 0; // Access rows >= kCardBase without their card or PIN row
    int localWinLinks = 0; // SyncJournalDynamicDoorAssignment rows naming the local-win assignment
    int localWinEchoes = 0; // MainJournalDynamicDoorAssignment rows naming it
    std::vector<long long> journal; // MainJournal ids, ascending
    long long lastAcknowledged = -1; // the setting "LastMainJournalId"
    std::map<int, QString> accessLog;
};

Snapshot readSnapshot(const QString &directory, const QString &scratch)
{
    Snapshot snap;
    QDir().mkpath(scratch);
    const QString copy = scratch + QLatin1Char('/') + kDatabase;
    snap.interrupted = endsInCutOffTransaction(directory + QLatin1Char('/') + kDatabase + QStringLiteral("-wal"));
    for (const QString &suffix :
         {QString(), QStringLiteral("-journal"), QStringLiteral("-wal"), QStringLiteral("-shm")}) {
        QFile::remove(copy + suffix);
        const QString source = directory + QLatin1Char('/') + kDatabase + suffix;
        if (QFile::exists(source) && !QFile::copy(source, copy + suffix)) {
            snap.error = QStringLiteral("cannot copy %1").arg(source);
            return snap;
        }
    }
    const QString name = QStringLiteral("crash-snapshot");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(copy);
        if (!db.open()) {
            snap.error = db.lastError().text();
        } else {
            QSqlQuery query(db);
            auto run = [&](const QString &sql) {
                if (!query.exec(sql) && snap.error.isEmpty())
                    snap.error = sql + QStringLiteral(": ") + query.lastError().text();
            };
            run(QStringLiteral("PRAGMA integrity_check"));
            while (query.next())
                snap.integrity
                    += (snap.integrity.isEmpty() ? QString() : QStringLiteral("; ")) + query.value(0).toString();
            run(QStringLiteral("SELECT `LastJournalId` FROM `SyncJournal` WHERE `Id` = 1"));
            if (query.next())
                snap.syncPosition = query.value(0).toLongLong();
            run(QStringLiteral("SELECT `RefAccessId` FROM `AccessCard` WHERE `RefAccessId` >= %1 ORDER BY 1")
                    .arg(kCardBase));
            while (query.next())
                snap.cards.push_back(query.value(0).toInt());
            run(QStringLiteral("SELECT `RefAccessId` FROM `AccessPin` WHERE `RefAccessId` >= %1 ORDER BY 1")
                    .arg(kCardBase));
            while (query.next())
                snap.pins.push_back(query.value(0).toInt());
            run(QStringLiteral("SELECT `Number` FROM `AccessCard` WHERE `RefAccessId` = 1"));
            if (query.next())
                snap.card1 = query.value(0).toString();
            run(QStringLiteral("SELECT COUNT(*) FROM `Access` a WHERE a.`Id` >= %1 AND NOT EXISTS (SELECT 1 FROM "
                               "`AccessCard` c WHERE c.`RefAccessId` = a.`Id`) AND NOT EXISTS (SELECT 1 FROM "
                               "`AccessPin` p WHERE p.`RefAccessId` = a.`Id`)")
                    .arg(kCardBase));
            if (query.next())
                snap.orphanAccessRows = query.value(0).toInt();
            run(QStringLiteral("SELECT (SELECT COUNT(*) FROM `SyncJournalDynamicDoorAssignment` WHERE "
                               "`DynamicDoorAssignmentId` = %1), (SELECT COUNT(*) FROM "
                               "`MainJournalDynamicDoorAssignment` WHERE `RefDynamicDoorAssignmentId` = %1)")
                    .arg(kLocalWinAssignment));
            if (query.next()) {
                snap.localWinLinks = query.value(0).toInt();
                snap.localWinEchoes = query.value(1).toInt();
            }
            run(QStringLiteral("SELECT `Value` FROM `Settings` WHERE `Key` = 'LastMainJournalId'"));
            if (query.next())
                snap.lastAcknowledged = query.value(0).toLongLong();
            run(QStringLiteral("SELECT `Id` FROM `MainJournal` ORDER BY 1"));
            while (query.next())
                snap.journal.push_back(query.value(0).toLongLong());
            run(QStringLiteral("SELECT `Id`, `DoorId`, `When`, `WasRequested`, `DidOpen` FROM `DoorAccessLog`"));
            while (query.next())
                snap.accessLog[query.value(0).toInt()]
                    = accessLogText(query.value(1).toInt(), utcOf(query.value(2).toString()), query.value(3).toBool(),
                                    query.value(4).toBool());
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return snap;
}

} // namespace

class TestCrashSafety : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void killsAtRandomMoments();

private:
    // One "DatabaseSynchronization::sync_journal" the locker sent up.
    struct Receipt
    {
        int connection = 0;
        long long id = 0;
        long long heldBefore = 0; // what the manager node held when it came
        QJsonObject entry;
        bool acknowledged = false;
    };

    void fault(const QString &text)
    {
        if (m_faults.size() < 20)
            m_faults << text;
    }
    void onAuthenticated();
    void sendDown(int connection, long long id);
    void onUpstreamEntry(const QJsonObject &request);
    void driveDoors();
    bool startProgram();
    // `ended`: whether a program asked to end (not killed) did so; one that
    // does not is killed all the same.
    QByteArray stopProgram(bool kill, bool *ended = nullptr);
    void takeOutput(const QByteArray &bytes);
    QString tail() const;
    QString linkState() const;
    QString checkSnapshot(const Snapshot &snap) const;
    QString context() const;

    std::unique_ptr<ProgramDir> m_dir;
    std::unique_ptr<QTemporaryDir> m_scratch;
    std::unique_ptr<FakeManagerNode> m_fake;
    std::unique_ptr<QProcess> m_process;
    QByteArray m_err; // whole lines only
    QByteArray m_partial; // a line not yet ended
    int m_noBusLines = 0;
    QRandomGenerator m_random;
    quint32 m_seed = 0;
    int m_run = 0;
    int m_kills = 0; // the kill of the current run, or the number done once they are over
    QStringList m_faults;

    // Downstream: the highest entry sent and the highest one the locker
    // answered with success.
    bool m_streamDown = true;
    long long m_downSent = 0;
    long long m_downAnswered = 0;
    bool m_downInFlight = false;
    int m_downRepeats = 0;
    int m_readyConnection = 0;

    // Upstream: what the manager node holds (the last acknowledged entry).
    long long m_upHeld = 0;
    int m_upPending = 0;
    std::vector<Receipt> m_receipts;

    // The doors the pipe has opened.
    QTimer m_driver;
    bool m_driving = false;
    int m_nextDoor = 0;
    bool m_open[kDoors] = {};
};

void TestCrashSafety::initTestCase()
{
    QVERIFY2(TestCertificates::instance().ok(), qPrintable(TestCertificates::instance().error()));
    bool ok = false;
    m_seed = qEnvironmentVariable("BK_CRASH_SEED").toUInt(&ok);
    if (!ok)
        m_seed = QRandomGenerator::global()->generate();
    m_random.seed(m_seed);
    qInfo().noquote() << "crash seed" << m_seed
                      << "(replay with BK_CRASH_SEED=" + QString::number(m_seed)
                             + " and BK_CRASH_KILLS set to the kills of the last line)";

    m_dir = std::make_unique<ProgramDir>();
    m_scratch = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid() && m_scratch->isValid());
    QString sql;
    for (int door = 1; door <= kDoors; ++door)
        sql += QStringLiteral("INSERT INTO `Door` (`Id`, `Number`, `Type`, `Temperature`, `Size`, `IsInhibited`, "
                              "`Priority`) VALUES (%1, '%1', 1, 1, 1, 0, 0);"
                              "INSERT INTO `DoorLock` (`Id`, `DoorId`, `PhysicalAddress`) VALUES (%1, %1, "
                              "'/i2c/lockeraux:%1/0');")
                   .arg(door);
    QCOMPARE(m_dir->makeDatabase(sql), QString());
    QVERIFY(m_dir->writeSerialCode("CRASH-0001\n"));
    for (const char *file : {"server.crt", "client.crt", "client.key"})
        QVERIFY(TestCertificates::instance().copyTo(file, m_dir->path(), file));

    m_fake = std::make_unique<FakeManagerNode>();
    m_fake->useTls(TestCertificates::instance().certificate("server"), TestCertificates::instance().key("server"));
    m_fake->runTransportHandshake(kDatabaseKey);
    m_fake->runAppHandshake();
    // The manager node holds nothing of this locker's journal at first (0,
    // not -1: -1 asks for a full synchronisation).
    m_fake->answerWith("DatabaseSynchronization::get_sync_journal_id",
                       [this](const QJsonObject &request) { m_fake->reply(request, double(m_upHeld)); });
    m_fake->answerWith("DatabaseSynchronization::sync_journal",
                       [this](const QJsonObject &request) { onUpstreamEntry(request); });
    m_fake->acknowledgeEvents();
    connect(m_fake.get(), &FakeManagerNode::appHandshakeFinished, this, &TestCrashSafety::onAuthenticated);
    QVERIFY(m_fake->listen());

    m_driver.setInterval(kDoorIntervalMs);
    connect(&m_driver, &QTimer::timeout, this, &TestCrashSafety::driveDoors);
}

QString TestCrashSafety::context() const
{
    return QStringLiteral("seed %1, run %2 (BK_CRASH_SEED=%1 BK_CRASH_KILLS=%3 replays it): ")
        .arg(m_seed)
        .arg(m_run)
        .arg(m_kills);
}

// The locker is authenticated on a new connection: ask where it stands and
// stream entries from there, one at a time, as the manager node does.
void TestCrashSafety::onAuthenticated()
{
    const int connection = m_fake->connectionCount();
    m_readyConnection = connection;
    // Whatever was in flight went with the previous connection.
    m_downInFlight = false;
    // A manager node that missed the answer to its last entry may also send
    // that entry again as it was, whether the locker applied it or not.
    if (m_downSent > m_downAnswered && m_random.bounded(2) == 0) {
        ++m_downRepeats;
        sendDown(connection, m_downSent);
        return;
    }
    m_fake->call("DatabaseSynchronization::get_sync_journal_id", QJsonValue(QJsonValue::Null),
                 [this, connection](const FakeManagerNode::Answer &answer) {
                     if (connection != m_fake->connectionCount())
                         return;
                     if (answer.isError() || !answer.result().isDouble()) {
                         fault(context() + "get_sync_journal_id failed");
                         return;
                     }
                     // -1: no entry applied yet.
                     const long long position = std::max<qint64>(qint64(answer.result().toDouble()), 0);
                     // An entry the locker answered must stay applied; it cannot
                     // hold one that was never sent.
                     if (position < m_downAnswered || position > m_downSent)
                         fault(context()
                               + QStringLiteral("locker stands at entry %1, answered up to %2, sent up to %3")
                                     .arg(position)
                                     .arg(m_downAnswered)
                                     .arg(m_downSent));
                     sendDown(connection, position + 1);
                 });
}

void TestCrashSafety::sendDown(int connection, long long id)
{
    if (!m_streamDown || connection != m_fake->connectionCount() || !m_fake->isConnected())
        return;
    m_downSent = std::max(m_downSent, id);
    m_downInFlight = true;
    m_fake->call(
        "DatabaseSynchronization::sync_journal", downstreamEntry(id),
        [this, connection, id](const FakeManagerNode::Answer &answer) {
            if (connection != m_fake->connectionCount())
                return;
            m_downInFlight = false;
            if (answer.isError() || answer.result() != QJsonValue(downstreamAnswer(id))) {
                fault(context()
                      + QStringLiteral("entry %1 answered %2")
                            .arg(id)
                            .arg(QString::fromUtf8(QJsonDocument(answer.response).toJson(QJsonDocument::Compact))));
                return;
            }
            m_downAnswered = std::max(m_downAnswered, id);
            QTimer::singleShot(kDownstreamPauseMs, this, [this, connection, id] { sendDown(connection, id + 1); });
        });
}

// The manager node stores an entry when it answers it, a little later; an
// entry whose connection is gone by then stays unacknowledged, and the
// locker must send it again.
void TestCrashSafety::onUpstreamEntry(const QJsonObject &request)
{
    Receipt receipt;
    receipt.connection = m_fake->connectionCount();
    receipt.entry = request.value("params").toObject();
    receipt.id = qint64(receipt.entry.value("id").toDouble());
    receipt.heldBefore = m_upHeld;
    const size_t index = m_receipts.size();
    m_receipts.push_back(receipt);
    ++m_upPending;
    QTimer::singleShot(int(m_random.bounded(kAcknowledgeDelayMs)), this, [this, request, index] {
        --m_upPending;
        Receipt &receipt = m_receipts[index];
        if (receipt.connection != m_fake->connectionCount() || !m_fake->isConnected())
            return;
        if (receipt.id <= m_upHeld) {
            fault(context()
                  + QStringLiteral("entry %1 sent up again, the manager node holds %2").arg(receipt.id).arg(m_upHeld));
            return;
        }
        m_upHeld = receipt.id;
        receipt.acknowledged = true;
        m_fake->reply(request, QJsonValue(QJsonValue::Null));
    });
}

void TestCrashSafety::driveDoors()
{
    if (!m_driving)
        return;
    const int door = m_nextDoor;
    const QByteArray line = "door " + QByteArray::number(door + 1) + (m_open[door] ? " closed\n" : " open\n");
    // Refused while no program reads the pipe: the door then keeps its state.
    if (writeToPipe(m_dir->filePath(QStringLiteral("simulator.in")), line)) {
        m_open[door] = !m_open[door];
        m_nextDoor = (m_nextDoor + 1) % kDoors;
    }
}

bool TestCrashSafety::startProgram()
{
    ++m_run;
    m_err.clear();
    m_partial.clear();
    m_noBusLines = 0;
    // The board simulator starts with every door closed.
    std::fill(std::begin(m_open), std::end(m_open), false);
    m_process = std::make_unique<QProcess>();
    m_process->setWorkingDirectory(m_dir->path());
    m_process->setProcessEnvironment(ProgramRun::environment(m_dir->path()));
    connect(m_process.get(), &QProcess::readyReadStandardError, this, [this] {
        takeOutput(m_process->readAllStandardError());
    });
    m_process->start(kProgram,
                     {"--serial-port", "simulator", "--master-host", "127.0.0.1", "--master-port",
                      QString::number(m_fake->port()), "--master-ssl", "yes"});
    m_driving = true;
    m_driver.start();
    return m_process->waitForStarted(StateWait::limitMs());
}

QByteArray TestCrashSafety::stopProgram(bool kill, bool *ended)
{
    m_driving = false;
    m_driver.stop();
    if (kill)
        m_process->kill();
    const bool finished = kill ? ProgramRun::awaitEnd(*m_process) : ProgramRun::end(*m_process);
    if (ended)
        *ended = finished;
    takeOutput(m_process->readAllStandardError());
    takeOutput("\n");
    m_process->disconnect(this);
    m_process.reset();
    return tail().toUtf8();
}

// The program runs without a system bus here and says so for every object it
// would export, again after each reload of the devices: those lines are
// counted, not kept, or they would fill the tail a report shows.
void TestCrashSafety::takeOutput(const QByteArray &bytes)
{
    m_partial += bytes;
    const int end = m_partial.lastIndexOf('\n');
    if (end < 0)
        return;
    const QList<QByteArray> lines = m_partial.left(end).split('\n');
    m_partial.remove(0, end + 1);
    for (const QByteArray &line : lines) {
        if (line.trimmed().isEmpty())
            continue;
        if (line.contains("Unable to connect to the D-Bus system bus")) {
            ++m_noBusLines;
            continue;
        }
        m_err += line + '\n';
    }
    // Only the tail is kept for the report.
    if (m_err.size() > 200000)
        m_err = m_err.right(100000);
}

QString TestCrashSafety::tail() const
{
    return QStringLiteral("(the program's last lines; %1 lines of its \"no system bus\" message left out)\n")
               .arg(m_noBusLines)
           + QString::fromUtf8(m_err.right(8000) + m_partial);
}

// The fake's side of the link, for a report that the link did not come up.
QString TestCrashSafety::linkState() const
{
    return QStringLiteral("the link never came up: %1 connections in all, connected %2, transport handshake %3, "
                          "application handshake %4, program %5\n")
        .arg(m_fake->connectionCount())
        .arg(m_fake->isConnected() ? "yes" : "no")
        .arg(m_fake->transportHandshakeDone() ? "done" : "not done")
        .arg(m_fake->appHandshakeDone() ? "done" : "not done")
        .arg(m_process && m_process->state() == QProcess::Running ? "running" : "not running");
}

QString TestCrashSafety::checkSnapshot(const Snapshot &snap) const
{
    if (!snap.error.isEmpty())
        return QStringLiteral("reading the database: ") + snap.error;
    if (snap.integrity != QLatin1String("ok"))
        return QStringLiteral("integrity_check: ") + snap.integrity;

    // Downstream: the position and the rows agree.
    const long long last = std::max<long long>(snap.syncPosition, 0);
    if (last < m_downAnswered || last > m_downSent)
        return QStringLiteral("locker stands at entry %1, answered up to %2, sent up to %3")
            .arg(last)
            .arg(m_downAnswered)
            .arg(m_downSent);
    if (snap.cards != expectedCards(last) || snap.pins != expectedPins(last))
        return QStringLiteral("entry %1 not wholly applied: cards %2, PINs %3")
            .arg(last)
            .arg(joined(snap.cards), joined(snap.pins));
    if (snap.card1 != (last >= 1 ? QStringLiteral("M%1").arg(last) : QString()))
        return QStringLiteral("position %1, card 1 is \"%2\"").arg(last).arg(snap.card1);
    if (snap.orphanAccessRows)
        return QStringLiteral("%1 Access rows without their card or PIN").arg(snap.orphanAccessRows);
    const int links = downstreamAnswer(last).isEmpty() ? 0 : 1;
    if (snap.localWinLinks != links || snap.localWinEchoes != last / kLocalWinEvery)
        return QStringLiteral(
                   "position %1: %2 link rows and %3 echo entries of the local-win assignment, expected %4 and %5")
            .arg(last)
            .arg(snap.localWinLinks)
            .arg(snap.localWinEchoes)
            .arg(links)
            .arg(last / kLocalWinEvery);

    // Upstream: the locker counts as acknowledged only what the manager node
    // holds (its cleanup deletes by that count); each entry sent is the one
    // that follows what the manager node held then, and everything it
    // acknowledged is still there as sent.
    if (snap.lastAcknowledged > m_upHeld)
        return QStringLiteral("\"LastMainJournalId\" is %1, the manager node holds %2")
            .arg(snap.lastAcknowledged)
            .arg(m_upHeld);
    const std::set<long long> journal(snap.journal.begin(), snap.journal.end());
    for (const Receipt &receipt : m_receipts) {
        const auto next = journal.upper_bound(receipt.heldBefore);
        if (next == journal.end() || *next != receipt.id)
            return QStringLiteral("entry %1 sent up while the manager node held %2; the journal's next entry is %3")
                .arg(receipt.id)
                .arg(receipt.heldBefore)
                .arg(next == journal.end() ? QStringLiteral("none") : QString::number(*next));
        if (!receipt.acknowledged)
            continue;
        for (const QJsonValue &element : receipt.entry.value("DoorAccessLog").toArray()) {
            const QJsonObject row = element.toObject();
            const auto found = snap.accessLog.find(row.value("Id").toInt());
            if (found == snap.accessLog.end() || found->second != accessLogText(row))
                return QStringLiteral("access-log row %1 acknowledged in entry %2 as \"%3\", the database holds \"%4\"")
                    .arg(row.value("Id").toInt())
                    .arg(receipt.id)
                    .arg(accessLogText(row), found == snap.accessLog.end() ? QStringLiteral("nothing") : found->second);
        }
    }
    return QString();
}

void TestCrashSafety::killsAtRandomMoments()
{
    bool counted = false;
    const int asked = qEnvironmentVariable("BK_CRASH_KILLS").toInt(&counted);
    counted = counted && asked >= 1;
    QElapsedTimer clock;
    clock.start();
    int kills = 0;
    int duringStart = 0;
    int interrupted = 0;
    qint64 startUpMs = 1000;
    const auto anotherKill = [&] {
        return counted ? kills < asked : kills < kMinKills || clock.elapsed() < kKillingMs;
    };

    while (anotherKill()) {
        m_kills = ++kills;
        const int connections = m_fake->connectionCount();
        QVERIFY2(startProgram(), qPrintable(context() + "the program did not start"));
        QElapsedTimer sinceStart;
        sinceStart.start();
        // Some kills land in the start-up (the database opened, the screens
        // loading, the link's handshakes), the rest while the link, the pipe
        // and both journals work.
        if (m_random.bounded(100) < 20) {
            ++duringStart;
            QTest::qWait(int(m_random.bounded(quint32(startUpMs))));
        } else {
            (void)StateWait::until(
                [&] { return m_readyConnection > connections || m_process->state() == QProcess::NotRunning; });
            QVERIFY2(m_readyConnection > connections,
                     qPrintable(context() + linkState() + tail()));
            // The start-up's length, as a moving average.
            startUpMs = (3 * startUpMs + sinceStart.elapsed()) / 4;
            QTest::qWait(int(m_random.bounded(800)));
        }
        QVERIFY2(m_process->state() == QProcess::Running,
                 qPrintable(context() + "the program ended on its own\n" + tail()));
        const QByteArray tail = stopProgram(true);
        QVERIFY2(m_faults.isEmpty(), qPrintable(m_faults.join('\n') + '\n' + QString::fromUtf8(tail)));
        const QString scratch = m_scratch->filePath(QString::number(m_run));
        const Snapshot snap = readSnapshot(m_dir->path(), scratch);
        interrupted += snap.interrupted ? 1 : 0;
        const QString found = checkSnapshot(snap);
        QVERIFY2(found.isEmpty(), qPrintable(context() + found + '\n' + QString::fromUtf8(tail)));
        // Only a copy that shows a fault is worth its space (a long run makes
        // hundreds).
        QDir(scratch).removeRecursively();
    }

    const qint64 killingMs = clock.elapsed();

    // A last clean run: the doors stop, the downstream stream ends, and the
    // push catches up with everything the journal holds.
    const int connections = m_fake->connectionCount();
    QVERIFY(startProgram());
    QVERIFY2(StateWait::until([&] { return m_readyConnection > connections; }),
             qPrintable(context() + linkState() + tail()));
    QTest::qWait(300);
    m_driving = false;
    m_driver.stop();
    m_streamDown = false;
    const QByteArray synced = "Device is synced, journal_id = ";
    auto caughtUp = [&] {
        if (m_downInFlight || m_upPending)
            return false;
        const int at = m_err.lastIndexOf(synced);
        if (at < 0)
            return false;
        const long long reported = m_err.mid(at + synced.size(), 20).split('\n').value(0).trimmed().toLongLong();
        return reported == m_upHeld && !m_receipts.empty() && m_receipts.back().acknowledged;
    };
    // Caught up, and still so a moment later (a door's last closing may
    // still be on its way).
    QElapsedTimer catchUp;
    catchUp.start();
    const bool caught = StateWait::until([&] { return caughtUp() && (QTest::qWait(500), caughtUp()); });
    const qint64 catchUpMs = catchUp.elapsed();
    QVERIFY2(caught,
             qPrintable(context()
                        + QStringLiteral("the push never caught up: the manager node holds %1, %2 answers pending, "
                                         "downstream %3\n")
                              .arg(m_upHeld)
                              .arg(m_upPending)
                              .arg(m_downInFlight ? "busy" : "idle")
                        + tail()));
    QVERIFY2(m_process->state() == QProcess::Running, qPrintable(tail()));
    bool ended = false;
    const QByteArray tail = stopProgram(false, &ended);
    QVERIFY2(ended, qPrintable(context() + ProgramRun::kKilledMessage + '\n' + QString::fromUtf8(tail)));
    QVERIFY2(m_faults.isEmpty(), qPrintable(m_faults.join('\n') + '\n' + QString::fromUtf8(tail)));
    const Snapshot final = readSnapshot(m_dir->path(), m_scratch->filePath(QStringLiteral("final")));
    const QString found = checkSnapshot(final);
    QVERIFY2(found.isEmpty(), qPrintable(context() + found));

    // The manager node holds the whole journal, each entry acknowledged
    // once; and every access-log row of the database, each in one entry only,
    // acknowledged once, sent again only while unacknowledged.
    QVERIFY(!final.journal.empty());
    QCOMPARE(m_upHeld, final.journal.back());
    QCOMPARE(final.lastAcknowledged, m_upHeld);
    std::map<long long, int> acknowledgements;
    std::map<int, std::set<long long>> entriesOfRow;
    std::map<int, int> rowAcknowledgements;
    std::map<int, std::set<QString>> contentsOfRow;
    int unacknowledged = 0;
    for (const Receipt &receipt : m_receipts) {
        if (!receipt.acknowledged)
            ++unacknowledged;
        acknowledgements[receipt.id] += receipt.acknowledged ? 1 : 0;
        for (const QJsonValue &element : receipt.entry.value("DoorAccessLog").toArray()) {
            const int id = element.toObject().value("Id").toInt();
            entriesOfRow[id].insert(receipt.id);
            contentsOfRow[id].insert(accessLogText(element.toObject()));
            rowAcknowledgements[id] += receipt.acknowledged ? 1 : 0;
        }
    }
    for (long long id : final.journal)
        QVERIFY2(
            acknowledgements[id] == 1,
            qPrintable(context() + QStringLiteral("entry %1 acknowledged %2 times").arg(id).arg(acknowledgements[id])));
    QCOMPARE(acknowledgements.size(), final.journal.size());
    std::set<int> databaseRows;
    for (const auto &row : final.accessLog)
        databaseRows.insert(row.first);
    std::set<int> receivedRows;
    for (const auto &row : entriesOfRow) {
        receivedRows.insert(row.first);
        QVERIFY2(row.second.size() == 1 && contentsOfRow[row.first].size() == 1,
                 qPrintable(context()
                            + QStringLiteral("access-log row %1 came in %2 entries, as %3 different rows")
                                  .arg(row.first)
                                  .arg(row.second.size())
                                  .arg(contentsOfRow[row.first].size())));
        QVERIFY2(rowAcknowledgements[row.first] == 1,
                 qPrintable(context()
                            + QStringLiteral("access-log row %1 acknowledged %2 times")
                                  .arg(row.first)
                                  .arg(rowAcknowledgements[row.first])));
    }
    QVERIFY2(receivedRows == databaseRows,
             qPrintable(context()
                        + QStringLiteral("the manager node holds %1 access-log rows, the database %2")
                              .arg(receivedRows.size())
                              .arg(databaseRows.size())));
    QVERIFY2(databaseRows.size() >= size_t(kills), qPrintable(context() + "too few door openings were logged"));
    QVERIFY2(final.syncPosition >= kills, qPrintable(context() + "too few downstream entries were applied"));

    qInfo().noquote() << QStringLiteral("%1 kills survived (%2 during start-up, %3 cutting a transaction off, "
                                        "start-up %4 ms) in %5 s; %6 downstream entries applied (%7 delivered "
                                        "again unasked), %8 upstream entries acknowledged (%9 sent again after "
                                        "a kill), %10 access-log rows; the last run caught up in %11 s; "
                                        "%12 s in all (%13)")
                             .arg(kills)
                             .arg(duringStart)
                             .arg(interrupted)
                             .arg(startUpMs)
                             .arg(killingMs / 1000.0, 0, 'f', 1)
                             .arg(final.syncPosition)
                             .arg(m_downRepeats)
                             .arg(final.journal.size())
                             .arg(unacknowledged)
                             .arg(databaseRows.size())
                             .arg(catchUpMs / 1000.0, 0, 'f', 1)
                             .arg(clock.elapsed() / 1000.0, 0, 'f', 1)
                             .arg(counted ? QStringLiteral("BK_CRASH_KILLS=%1").arg(asked)
                                          : QStringLiteral("kills for %1 s").arg(kKillingMs / 1000));
}

QTEST_GUILESS_MAIN(TestCrashSafety)
#include "tst_crashsafety.moc"
