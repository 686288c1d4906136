// The upstream journal push on a database made from the schema: the entry
// encoding, the Device's steps against a remote that answers as scripted,
// the wait for the manager node, the poll and the cleanup.

#include "cluster/databasesynchronization_p.h"
#include "db/core/connection.h"
#include "db/core/settings.h"
#include "db/models/door.h"
#include "db/models/dooraccesslog.h"
#include "db/models/doorassignment.h"
#include "db/models/mainjournal.h"

#include "scriptedremote.h"
#include "tests/support/catchingtestmain.h"
#include "tests/support/logcapture.h"
#include "tests/support/testdb.h"
#include "tests/support/timerorder.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlQuery>
#include <QtTest>

using namespace std::chrono_literals;
namespace DS = DatabaseSynchronization;

namespace {

// The names the scripted remote answers: one for the remote's journal position, one for each entry
// sent.
const QString kGetId = QStringLiteral("DatabaseSynchronization::get_sync_journal_id");
const QString kSync = QStringLiteral("DatabaseSynchronization::sync_journal");
// Lets findByPk return soft-deleted rows too.
const DB::Flags kWithDeleted(DB::Flag::IncludeDeleted);

bool run(const QString &sql)
{
    QSqlQuery query(DB::Internal::g_connection.database);
    return query.exec(sql);
}

// Writes the door through plain SQL, which makes no journal entry: entries come only from the
// entity saves in journalDoor and journalAccessLog.
void addDoor(int id)
{
    QVERIFY(run(QString("INSERT INTO Door (Id, Number, Type, Temperature, Size) VALUES (%1, 'D%1', 1, 1, 1)").arg(id)));
}

// A journaled door update; the entry's id.
qint64 journalDoor(int id)
{
    auto door = DB::Door::findByPk(id);
    // Raising the priority makes the save a real change that is journaled. The new entry is then
    // the journal's largest id.
    door->setPriority(door->getPriority() + 1);
    door->save();
    return DB::MainJournal::getMaximumId();
}

// A journaled access-log creation; the entry's id.
qint64 journalAccessLog(int doorId, int *logId = nullptr)
{
    // Creating an access log through the entity layer writes a journal entry whose link names the
    // new log row.
    auto log = DB::DoorAccessLog::create();
    log->setDoorId(doorId);
    log->setWhen(QDateTime(QDate(2026, 5, 6), QTime(12, 0, 0), Qt::UTC));
    log->setWasRequested(true);
    log->setDidOpen(false);
    log->save();
    if (logId)
        *logId = log->getId();
    return DB::MainJournal::getMaximumId();
}

// An entry without link rows.
qint64 bareEntry()
{
    // An entry with no link rows. Its encoding carries only its id.
    auto entry = DB::MainJournal::create();
    entry->save();
    return entry->getId();
}

std::unique_ptr<DB::DynamicDoorAssignment> storedDynamic(int id, int door)
{
    // Uses a fixed id 30 with user 5 and rule 9. It is read back so the caller holds the stored
    // record.
    auto a = DB::DynamicDoorAssignment::create();
    a->setId(id);
    a->setDoorId(door);
    a->setUserId(5);
    a->setRuleId(9);
    a->save();
    return DB::DynamicDoorAssignment::findByPk(id);
}

QString compact(const QJsonValue &value)
{
    // Wraps the value in a one-element array so any JSON value can be serialised. Every result
    // therefore starts with "[" and ends with "]".
    return QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact));
}

QString encoded(qint64 id)
{
    return compact(DS::MainJournal::encode_journal(*DB::MainJournal::findByPk(id)));
}

// The "id" of each sync call in the order sent. It is read as a double and cast, so ids beyond 32
// bits come through whole.
std::vector<qint64> sentIds(ScriptedRemote &remote)
{
    std::vector<qint64> ids;
    for (auto *call : remote.calls(kSync))
        ids.push_back(qint64(call->params.toObject().value("id").toDouble()));
    return ids;
}

QString lastAcknowledged()
{
    // "-1" stands for a setting never written.
    return DB::Settings::getValue("LastMainJournalId", "-1");
}

// Spins the event loop for a while.
void spin(int ms)
{
    QTest::qWait(ms);
}

// Counts the times a timer fires, seen before any slot of its timeout runs.
class FiringCounter : public QObject
{
public:
    // The filter sees the QEvent::Timer before QTimer emits timeout. count is therefore already
    // current when any slot of the timeout runs.
    explicit FiringCounter(QTimer &timer) { timer.installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Timer)
            ++count;
        // Returning false lets the timer handle the event as usual.
        return false;
    }
};

} // namespace

class TestJournalPush : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TestDatabase> m_db;
    std::unique_ptr<TestDebugEngine> m_debug;
    ScriptedRemote *m_remote = nullptr;
    std::unique_ptr<ScriptedRemote> m_remoteOwner;

    // The component's state on the database as it is now; the poll and the
    // cleanup only when asked.
    DS::Private &startSync(DS::Timings timings = quietTimings())
    {
        // Assigning the global destroys any earlier component first. The new one reads the
        // database as it is at this moment.
        DS::g_private = std::make_unique<DS::Private>(nullptr, m_remote->function(), timings);
        return *DS::g_private;
    }
    // Both the first poll and the first cleanup are set an hour away, so neither runs within a
    // test that does not ask for it.
    static DS::Timings quietTimings()
    {
        DS::Timings t;
        t.firstPoll = 3600000ms;
        t.firstCleanup = 3600000ms;
        return t;
    }

private slots:
    void init()
    {
        m_db = std::make_unique<TestDatabase>();
        QVERIFY2(m_db->isValid(), qPrintable(m_db->error()));
        m_debug = std::make_unique<TestDebugEngine>();
        m_remoteOwner = std::make_unique<ScriptedRemote>();
        m_remote = m_remoteOwner.get();
        // By default every entry sent is acknowledged with a null result.
        m_remote->result(kSync, QJsonValue(QJsonValue::Null));
    }
    void cleanup()
    {
        // The global component goes first, and spin(0) runs whatever it queued before the remote
        // and the database are destroyed.
        DS::g_private.reset();
        spin(0);
        m_remoteOwner.reset();
        m_debug.reset();
        m_db.reset();
    }

    // ---------------------------------------------------------------- encoding

    void encoding()
    {
        addDoor(1);
        addDoor(7);
        // The entry is written while door 7 exists, and then the row is deleted. The encoding can
        // then give only the door's Id and "_deleted".
        const qint64 goneDoor = journalDoor(7);
        QVERIFY(run("DELETE FROM Door WHERE Id = 7"));

        auto assignment = storedDynamic(30, 1);
        // A soft delete keeps the row with IsDeleted true, so the encoding still carries the full
        // record. That record can only be read back with kWithDeleted.
        assignment->remove(); // soft delete
        const qint64 softDeleted = bareEntry();
        // The link is made by hand so the entry names the soft-deleted assignment.
        auto link = DB::MainJournalDynamicDoorAssignment::create();
        link->setRefMainJournalPk(DB::MainJournalPk{softDeleted});
        link->setRefDynamicDoorAssignmentId(30);
        link->save();

        const qint64 bare = bareEntry();
        int logId = 0;
        const qint64 log = journalAccessLog(1, &logId);

        QCOMPARE(encoded(goneDoor), QString("[{\"Door\":[{\"Id\":7,\"_deleted\":true}],\"id\":%1}]").arg(goneDoor));
        QCOMPARE(encoded(bare), QString("[{\"id\":%1}]").arg(bare));

        const QJsonObject withAssignment = DS::MainJournal::encode_journal(*DB::MainJournal::findByPk(softDeleted)).toObject();
        // QJsonObject keys come back sorted, and capital letters sort before lower case. So "id"
        // comes after the table names.
        QCOMPARE(withAssignment.keys(), QStringList({"DynamicDoorAssignment", "id"}));
        const QJsonArray rows = withAssignment.value("DynamicDoorAssignment").toArray();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].toObject(), DB::DynamicDoorAssignment::findByPk(30, kWithDeleted)->getPropertiesAsJson());
        QCOMPARE(rows[0].toObject().value("IsDeleted"), QJsonValue(true));
        QCOMPARE(rows[0].toObject().value("RuleId"), QJsonValue(9));

        const QJsonObject withLog = DS::MainJournal::encode_journal(*DB::MainJournal::findByPk(log)).toObject();
        QCOMPARE(withLog.keys(), QStringList({"DoorAccessLog", "id"}));
        QCOMPARE(withLog.value("DoorAccessLog").toArray(),
                 QJsonArray{DB::DoorAccessLog::findByPk(logId)->getPropertiesAsJson()});
        QCOMPARE(withLog.value("DoorAccessLog").toArray()[0].toObject().value("DoorId"), QJsonValue(1));
    }

    // An entry naming rows of several tables, one of them twice (an echo).
    void encodingSeveralLinks()
    {
        addDoor(1);
        addDoor(2);
        const qint64 id = bareEntry();
        // Door 9 does not exist. Linked in the order 2, 1, 9, the doors come back as 1, 2 and then
        // the stub for 9.
        for (int door : {2, 1, 9}) {
            auto link = DB::MainJournalDoor::create();
            link->setRefMainJournalPk(DB::MainJournalPk{id});
            link->setRefDoorId(door);
            link->save();
        }
        auto permanent = DB::PermanentDoorAssignment::create();
        permanent->setId(40);
        permanent->setDoorId(2);
        permanent->setUserId(5);
        permanent->save();
        auto link = DB::MainJournalPermanentDoorAssignment::create();
        link->setRefMainJournalPk(DB::MainJournalPk{id});
        link->setRefPermanentDoorAssignmentId(40);
        link->save();

        const QJsonObject entry = DS::MainJournal::encode_journal(*DB::MainJournal::findByPk(id)).toObject();
        QCOMPARE(entry.keys(), QStringList({"Door", "PermanentDoorAssignment", "id"}));
        const QJsonArray doors = entry.value("Door").toArray();
        QCOMPARE(doors.size(), 3);
        QCOMPARE(doors[0].toObject().value("Number"), QJsonValue("D1"));
        QCOMPARE(doors[1].toObject().value("Number"), QJsonValue("D2"));
        QCOMPARE(doors[2].toObject(), QJsonObject({{"_deleted", true}, {"Id", 9}}));
        QCOMPARE(entry.value("PermanentDoorAssignment").toArray()[0].toObject().value("Type"),
                 QJsonValue("PermanentDoorAssignment"));
    }

    // ------------------------------------------------------------ the Device

    void remoteIdAgainstJournal_data()
    {
        QTest::addColumn<double>("remote");
        // The journal is written by entity saves, so entries 1 to n are consecutive.
        QTest::addColumn<int>("entries");      // entries 1..n are written
        QTest::addColumn<int>("dropBelow");    // then those below this are removed
        QTest::addColumn<QString>("sent");
        QTest::addColumn<QString>("logLine");

        // The remote's id must be 0 or at least the journal's smallest id. Remote 0 sends
        // everything from 5. Remote 4 against minimum 5 needs a full sync, as -1 does. Remote 5
        // sends 6 and 7. 3.9 is cut to 3, so entry 4 goes.
        QTest::newRow("0, entries 5-7") << 0.0 << 7 << 5 << "5,6,7" << "Device is synced, journal_id = 7";
        QTest::newRow("4, minimum 5") << 4.0 << 7 << 5 << "" << "full sync is needed: my id 5 remote id 4";
        QTest::newRow("5, minimum 5") << 5.0 << 7 << 5 << "6,7" << "Device is synced, journal_id = 7";
        QTest::newRow("-1") << -1.0 << 3 << 0 << "" << "full sync is needed: my id 1 remote id -1";
        QTest::newRow("0, empty journal") << 0.0 << 0 << 0 << "" << "Device is synced, journal_id = 0";
        QTest::newRow("3.9 truncated") << 3.9 << 4 << 0 << "4" << "Device is synced, journal_id = 4";
    }
    void remoteIdAgainstJournal()
    {
        QFETCH(double, remote);
        QFETCH(int, entries);
        QFETCH(int, dropBelow);
        QFETCH(QString, sent);
        QFETCH(QString, logLine);

        addDoor(1);
        for (int i = 0; i < entries; ++i)
            journalDoor(1);
        if (dropBelow > 0)
            QVERIFY(run(QString("DELETE FROM MainJournal WHERE Id < %1").arg(dropBelow)));
        std::map<qint64, QString> expected;
        // The encodings are taken before the push starts, for every entry still present from
        // max(1, dropBelow) to the last.
        for (qint64 id = std::max(1, dropBelow); id <= entries; ++id)
            expected[id] = compact(DS::MainJournal::encode_journal(*DB::MainJournal::findByPk(id)));

        m_remote->result(kGetId, remote);
        LogCapture log;
        DS::Private &sync = startSync();
        // Authenticating the link builds the Device, which asks for the remote's position.
        sync.setLinkAuthenticated(true);
        // Said when the pass ends: nothing is sent after it.
        QTRY_VERIFY(log.text().contains(logLine));

        QStringList ids;
        for (auto *call : m_remote->calls(kSync)) {
            const qint64 id = qint64(call->params.toObject().value("id").toDouble());
            ids << QString::number(id);
            // Each call must carry exactly the encoding of the entry it names.
            QCOMPARE(compact(call->params), expected[id]);
        }
        QCOMPARE(ids.join(','), sent);
        QCOMPARE(m_remote->calls(kGetId).size(), size_t(1));
        // The setting holds the last acknowledged id, or "-1" when nothing was sent.
        QCOMPARE(lastAcknowledged(), ids.isEmpty() ? QString("-1") : ids.last());
    }

    // A refused entry goes again about one kick after the next commit, not
    // after the long retry; the setting follows the acknowledgements only.
    void refusedEntryResentAfterNextCommit()
    {
        addDoor(1);
        const qint64 first = journalDoor(1);
        m_remote->result(kGetId, 0);
        // Every entry is refused, so the Device waits out the 300000 ms retry without storing
        // anything.
        m_remote->error(kSync, "refused");
        DS::Private &sync = startSync();
        sync.setLinkAuthenticated(true);
        QTRY_COMPARE(m_remote->calls(kSync).size(), size_t(1));
        QTRY_COMPARE(sync.device->stepTimer.interval(), 300000);
        QVERIFY(!sync.device->busy);
        QCOMPARE(lastAcknowledged(), QString("-1"));

        // Each entry sent from now on notes whether the commit's kick has
        // come and the long retry is still pending.
        FiringCounter kicks(sync.device->kickTimer);
        // Records, for each entry sent from here on, how many kicks have fired and whether the
        // 300000 ms retry is still pending. A resend caused by the kick shows "retry pending".
        QStringList whenSent;
        m_remote->script(kSync, [&](const QJsonValue &) -> std::optional<Baykeeper::CallResult> {
            const QTimer &retry = sync.device->stepTimer;
            whenSent << QStringLiteral("kicks %1, retry %2")
                            .arg(kicks.count)
                            .arg(retry.isActive() && retry.interval() == 300000 ? "pending" : "not pending");
            return ScriptedRemote::ok(QJsonValue(QJsonValue::Null));
        });
        const qint64 commitAt = m_remote->elapsedMs();
        // This commit kicks the Device, which resends the refused first entry before sending this
        // one.
        const qint64 second = journalDoor(1);
        QTRY_COMPARE(m_remote->calls(kSync).size(), size_t(3));
        const auto calls = m_remote->calls(kSync);
        QCOMPARE(sentIds(*m_remote), std::vector<qint64>({first, first, second}));
        QCOMPARE(whenSent.value(0), QString("kicks 1, retry pending"));
        // The resend comes no sooner than the 100 ms kick, with a little allowance for a timer
        // firing early.
        QVERIFY2(calls[1]->atMs - commitAt >= 90, qPrintable(QString::number(calls[1]->atMs - commitAt)));
        QTRY_COMPARE(lastAcknowledged(), QString::number(second));
        // Restores the default null answer for what remains of the test.
        m_remote->result(kSync, QJsonValue(QJsonValue::Null));
    }

    // Commits close together make one step; entries then follow one per
    // acknowledgement, never two at once.
    void commitsCoalesce()
    {
        addDoor(1);
        m_remote->result(kGetId, 0);
        std::vector<ScriptedRemote::Call *> held;
        // Every entry sent stays unanswered until answer() is called.
        m_remote->script(kSync, [](const QJsonValue &) { return std::nullopt; });
        DS::Private &sync = startSync();
        sync.setLinkAuthenticated(true);
        QTRY_VERIFY(sync.device->remoteJournalIdKnown);

        int steps = 0;
        // Counts the steps the kick timer starts.
        QObject::connect(&sync.device->kickTimer, &QTimer::timeout, [&] { ++steps; });
        journalDoor(1);
        journalDoor(1);
        journalDoor(1);
        // Three commits within 100 ms keep one 100 ms kick pending, so they all lead to a single
        // step.
        QCOMPARE(sync.device->kickTimer.interval(), 100);
        QTRY_COMPARE(m_remote->calls(kSync).size(), size_t(1));
        QVERIFY(TimerOrder::waitPast(100ms));
        QCOMPARE(steps, 1);
        QCOMPARE(m_remote->calls(kSync).size(), size_t(1));

        // A kick while the entry is on its way sends nothing more.
        journalDoor(1);
        // A second step fires while entry 1 is unanswered, but no second call is made.
        QVERIFY(TimerOrder::waitPast(100ms));
        QCOMPARE(steps, 2);
        QCOMPARE(m_remote->calls(kSync).size(), size_t(1));

        // New calls are now answered at once, so answering the held call lets entries 2, 3 and 4
        // follow one by one.
        m_remote->result(kSync, QJsonValue(QJsonValue::Null));
        m_remote->answer(*m_remote->calls(kSync)[0], ScriptedRemote::ok(QJsonValue(QJsonValue::Null)));
        QTRY_COMPARE(m_remote->calls(kSync).size(), size_t(4));
        QCOMPARE(sentIds(*m_remote), std::vector<qint64>({1, 2, 3, 4}));
        QTRY_COMPARE(lastAcknowledged(), QString("4"));
    }

    // The acknowledgements of a pass reach "LastMainJournalId" in one commit,
    // when the pass ends or pauses: caught up, an entry refused, the link
    // dropped. A Device replaced by a new one (a database reset replaces it:
    // its acknowledgements name entries that are gone) stores nothing.
    void acknowledgementsStoredOncePerPass_data()
    {
        QTest::addColumn<QString>("end");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("commits");
        QTest::newRow("caught up") << "caught up" << "5" << 1;
        QTest::newRow("entry 4 refused") << "refused" << "3" << 1;
        QTest::newRow("link dropped with entry 4 on its way") << "dropped" << "3" << 1;
        QTest::newRow("Device replaced with entry 4 on its way") << "replaced" << "-1" << 0;
    }
    void acknowledgementsStoredOncePerPass()
    {
        QFETCH(QString, end);
        QFETCH(QString, stored);
        QFETCH(int, commits);
        addDoor(1);
        for (int i = 0; i < 5; ++i)
            journalDoor(1);
        m_remote->result(kGetId, 0);
        // Entries 1 to 3 are always acknowledged. For entry 4, "refused" answers with a failure,
        // and "dropped" and "replaced" leave it unanswered.
        m_remote->script(kSync, [end](const QJsonValue &params) -> std::optional<Baykeeper::CallResult> {
            if (params.toObject().value("id").toInt() < 4 || end == "caught up")
                return ScriptedRemote::ok(QJsonValue(QJsonValue::Null));
            if (end == "refused")
                return ScriptedRemote::failure("refused");
            return std::nullopt;
        });
        DS::Private &sync = startSync();
        // Created after startSync, so only the commits of the pass are counted.
        CommitCounter counter;
        sync.setLinkAuthenticated(true);
        if (end == "caught up") {
            // All five acknowledged: the Device's position reaches 5.
            QTRY_COMPARE(sync.device->remoteJournalId, 5);
        } else if (end == "refused") {
            // The refusal shows as the 300000 ms retry.
            QTRY_COMPARE(sync.device->stepTimer.interval(), 300000);
        } else {
            // Entries 1-3 acknowledged before entry 4 went: none stored yet.
            QTRY_COMPARE(m_remote->calls(kSync).size(), size_t(4));
            QCOMPARE(lastAcknowledged(), QString("-1"));
            if (end == "replaced")
                m_remote->error(kGetId, "not yet");
            // "dropped" ends the link. "replaced" authenticates again, which builds a new Device
            // whose position request fails, so it sends nothing.
            sync.setLinkAuthenticated(end == "replaced");
            // The new Device's first answer comes after anything the one it
            // replaced could still have had queued.
            if (end == "replaced")
                QTRY_VERIFY(m_remote->calls(kGetId).size() == 2 && !sync.device->idRequestPending);
        }
        // Only the "replaced" row expects no commit, with the setting left at "-1".
        QTRY_COMPARE(lastAcknowledged(), stored);
        QCOMPARE(counter.commits(), commits);
        const std::vector<qint64> sent = end == "caught up" ? std::vector<qint64>{1, 2, 3, 4, 5}
                                                              : std::vector<qint64>{1, 2, 3, 4};
        QCOMPARE(sentIds(*m_remote), sent);
    }

    // An acknowledged entry is never sent again, not even when its
    // acknowledgement cannot be stored: storing is tried again when the
    // next pass ends.
    void storeFailureSendsNothingAgain()
    {
        addDoor(1);
        journalDoor(1);
        journalDoor(1);
        // The trigger refuses inserts into Settings. LastMainJournalId has never been written, so
        // storing it fails.
        QVERIFY(run("CREATE TRIGGER refuse BEFORE INSERT ON Settings BEGIN SELECT RAISE(ABORT, 'no'); END"));
        m_remote->result(kGetId, 0);
        LogCapture log;
        DS::Private &sync = startSync();
        sync.setLinkAuthenticated(true);
        // Tried when the pass ends: nothing is sent after it.
        QTRY_VERIFY(log.text().contains("could not store the acknowledged journal id"));
        // Entries 1 and 2 were acknowledged even though storing failed.
        QCOMPARE(sentIds(*m_remote), std::vector<qint64>({1, 2}));
        QCOMPARE(lastAcknowledged(), QString("-1"));

        QVERIFY(run("DROP TRIGGER refuse"));
        // The next pass acknowledges entry 3 without resending 1 and 2, and then stores 3.
        journalDoor(1);
        QTRY_COMPARE(lastAcknowledged(), QString("3"));
        QCOMPARE(sentIds(*m_remote), std::vector<qint64>({1, 2, 3}));
    }

    // An answer that arrives after the link dropped changes nothing.
    void answerAfterDropIgnored()
    {
        addDoor(1);
        journalDoor(1);
        m_remote->result(kGetId, 0);
        // The entry's call stays unanswered until answer() is called.
        m_remote->pending(kSync);
        DS::Private &sync = startSync();
        sync.setLinkAuthenticated(true);
        QTRY_COMPARE(m_remote->calls(kSync).size(), size_t(1));

        // Dropping the link removes the Device, so the late acknowledgement below has nowhere to
        // land.
        sync.setLinkAuthenticated(false);
        m_remote->answer(*m_remote->calls(kSync)[0], ScriptedRemote::ok(QJsonValue(QJsonValue::Null)));
        QVERIFY(TimerOrder::waitForQueued());
        QCOMPARE(lastAcknowledged(), QString("-1"));
        QVERIFY(!sync.device);
    }

    // An entry written by a hard removal hands over no commit record: the poll
    // finds it, and so does the next journaled save.
    void hardRemovalFound_data()
    {
        QTest::addColumn<bool>("byPoll");
        QTest::newRow("poll") << true;
        QTest::newRow("next save") << false;
    }
    void hardRemovalFound()
    {
        QFETCH(bool, byPoll);
        addDoor(1);
        int logId = 0;
        journalAccessLog(1, &logId);
        m_remote->result(kGetId, 0);
        DS::Timings timings = quietTimings();
        // With byPoll set, the poll runs every 300 ms. Otherwise it stays an hour away, and only
        // the next save finds the entry.
        timings.firstPoll = byPoll ? 300ms : 3600000ms;
        timings.poll = 300ms;
        DS::Private &sync = startSync(timings);
        sync.setLinkAuthenticated(true);
        QTRY_COMPARE(lastAcknowledged(), QString("1"));

        // The hard removal writes entry 2 without telling the component, so knownMaximumId stays
        // at 1.
        DB::DoorAccessLog::findByPk(logId)->remove(DB::RemoveMode::HARD);
        QCOMPARE(DB::MainJournal::getMaximumId(), 2);
        QCOMPARE(sync.knownMaximumId, 1);
        // Entry 3 makes the next pass send entry 2 as well.
        if (!byPoll)
            journalDoor(1);
        QTRY_COMPARE(lastAcknowledged(), QString(byPoll ? "2" : "3"));
        const auto calls = m_remote->calls(kSync);
        // Entry 2 encodes the removed log as a stub with its Id and "_deleted".
        QCOMPARE(compact(calls[1]->params),
                 QString("[{\"DoorAccessLog\":[{\"Id\":%1,\"_deleted\":true}],\"id\":2}]").arg(logId));
    }

    // A call that cannot be made fails as an answered one does: logged, the
    // step retried after the retry interval, nothing acknowledged.
    void callsThatCannotBeMade_data()
    {
        QTest::addColumn<QString>("failing");
        QTest::addColumn<QString>("logged");
        QTest::newRow("the position") << kGetId
                                      << "[DatabaseSynchronization::MainJournal] wanted remote journal_id, got "
                                         "exception: Using uncontructed ClusterNetwork component";
        QTest::newRow("an entry") << kSync
                                  << "[DatabaseSynchronization::MainJournal] Remote could not sync journal entry, "
                                     "got exception: Using uncontructed ClusterNetwork component";
    }
    void callsThatCannotBeMade()
    {
        QFETCH(QString, failing);
        QFETCH(QString, logged);
        addDoor(1);
        journalDoor(1);
        m_remote->result(kGetId, 0);
        // The link's own call, without a link component, for the one method.
        const LockerServices::CallFunction scripted = m_remote->function();
        // Only the failing method goes through linkCall; every other call is answered by the
        // script.
        const LockerServices::CallFunction link = LockerServices::linkCall();
        LogCapture log;
        DS::g_private = std::make_unique<DS::Private>(
            nullptr,
            [&](const QString &method, const QJsonValue &params, std::optional<std::chrono::milliseconds> timeout,
                ClusterNetwork::CallContinuation then) {
                (method == failing ? link : scripted)(method, params, timeout, std::move(then));
            },
            quietTimings());
        DS::Private &sync = *DS::g_private;
        sync.setLinkAuthenticated(true);
        QTRY_VERIFY2(log.contains(logged), qPrintable(log.text()));
        // Either failure leaves the step retrying after 300000 ms, with no call outstanding.
        QCOMPARE(sync.device->stepTimer.interval(), 300000);
        QVERIFY(sync.device->stepTimer.isActive());
        QVERIFY(!sync.device->busy && !sync.device->idRequestPending);
        // The remote's position stays unknown only when asking for it failed.
        QCOMPARE(sync.device->remoteJournalIdKnown, failing != kGetId);
        QCOMPARE(lastAcknowledged(), QString("-1"));
    }

    // A failing read neither ends the poll nor loses a waiter.
    void failingReads()
    {
        m_remote->result(kGetId, 0);
        DS::Timings timings = quietTimings();
        timings.firstPoll = 50ms;
        timings.poll = 50ms;
        DS::Private &sync = startSync(timings);
        sync.setLinkAuthenticated(true);
        QTRY_VERIFY(sync.device->remoteJournalIdKnown);

        LogCapture log;
        // With the table renamed, each poll fails its read and logs it, but the poll timer stays
        // active.
        QVERIFY(run("ALTER TABLE MainJournal RENAME TO MainJournalAway"));
        QTRY_VERIFY(log.text().contains("could not read the journal's largest id"));
        QVERIFY(sync.pollTimer.isActive());

        int calls = 0;
        bool answer = true;
        // A waiter registered while reads fail is answered false, once, on a later turn rather
        // than inside the call.
        DS::wait_for_master_is_synced([&](bool synced) {
            ++calls;
            answer = synced;
        });
        QCOMPARE(calls, 0);
        QTRY_COMPARE(calls, 1);
        QCOMPARE(answer, false);

        // Renaming the table back lets the poll and the entity layer work again, so the new entry
        // 1 is acknowledged.
        QVERIFY(run("ALTER TABLE MainJournalAway RENAME TO MainJournal"));
        addDoor(1);
        journalDoor(1);
        QTRY_COMPARE(lastAcknowledged(), QString("1"));
    }

    // Ids beyond 32 bits travel and are stored whole.
    void idsBeyond32Bits()
    {
        // Both ids lie above the 32-bit range. The remote already holds 3000000000, so only the
        // next one is sent.
        const qint64 big = 3000000000LL;
        QVERIFY(run(QString("INSERT INTO MainJournal (Id, CreatedAt) VALUES (%1, '2026-01-01T00:00:00.000Z')").arg(big)));
        QVERIFY(run(QString("INSERT INTO MainJournal (Id, CreatedAt) VALUES (%1, '2026-01-01T00:00:00.000Z')").arg(big + 1)));
        m_remote->result(kGetId, double(big));
        DS::Private &sync = startSync();
        sync.setLinkAuthenticated(true);
        QTRY_COMPARE(lastAcknowledged(), QString::number(big + 1));
        QCOMPARE(sentIds(*m_remote), std::vector<qint64>({big + 1}));
        QCOMPARE(sync.device->remoteJournalId, big + 1);

        bool answer = false;
        // Answered at once, since the Device has caught up.
        DS::wait_for_master_is_synced([&](bool synced) { answer = synced; });
        QVERIFY(answer);
    }

    // ----------------------------------------------------------------- wait

    void waitAnswers()
    {
        // Without a component or a Device: false, on a later turn.
        std::vector<bool> answers;
        auto record = [&](bool synced) { answers.push_back(synced); };
        // No component exists yet: the answer is false, and not inside the call.
        DS::wait_for_master_is_synced(record);
        QVERIFY(answers.empty());
        QTRY_COMPARE(answers, std::vector<bool>({false}));

        DS::Private &sync = startSync();
        answers.clear();
        DS::wait_for_master_is_synced(record);
        QVERIFY(answers.empty());
        QTRY_COMPARE(answers, std::vector<bool>({false}));

        // Synced already: true before the call returns.
        m_remote->result(kGetId, 0);
        sync.setLinkAuthenticated(true);
        QTRY_VERIFY(sync.device->remoteJournalIdKnown);
        answers.clear();
        DS::wait_for_master_is_synced(record);
        QCOMPARE(answers, std::vector<bool>({true}));

        // An entry waits for its acknowledgement.
        answers.clear();
        // The entry stays unacknowledged, so both waiters stay unanswered until the call is
        // answered.
        m_remote->pending(kSync);
        addDoor(1);
        journalDoor(1);
        DS::wait_for_master_is_synced(record);
        DS::wait_for_master_is_synced(record);
        QTRY_COMPARE(m_remote->calls(kSync).size(), size_t(1));
        QVERIFY(TimerOrder::waitForQueued());
        QVERIFY(answers.empty());
        m_remote->answer(*m_remote->calls(kSync)[0], ScriptedRemote::ok(QJsonValue(QJsonValue::Null)));
        QTRY_COMPARE(answers, std::vector<bool>({true, true}));
        // Answering again would show up as a third element.
        QVERIFY(TimerOrder::waitForQueued());
        QCOMPARE(answers.size(), size_t(2));

        // At the drop: false, once each, on a later turn.
        answers.clear();
        // Entry 2 is sent but never acknowledged before the drop. Both waiters get false, the late
        // answer changes nothing, and the setting stays "1".
        journalDoor(1);
        DS::wait_for_master_is_synced(record);
        DS::wait_for_master_is_synced(record);
        QTRY_COMPARE(m_remote->calls(kSync).size(), size_t(2));
        sync.setLinkAuthenticated(false);
        QVERIFY(answers.empty());
        QTRY_COMPARE(answers, std::vector<bool>({false, false}));
        m_remote->answer(*m_remote->calls(kSync)[1], ScriptedRemote::ok(QJsonValue(QJsonValue::Null)));
        QVERIFY(TimerOrder::waitForQueued());
        QCOMPARE(answers.size(), size_t(2));
        QCOMPARE(lastAcknowledged(), QString("1"));
    }

    // A halted Device keeps its waiters until the link goes.
    void haltedWaitersAtDrop()
    {
        // A remote position of -1 calls for a full sync. The Device then stays busy and sends
        // nothing.
        m_remote->result(kGetId, -1);
        DS::Private &sync = startSync();
        sync.setLinkAuthenticated(true);
        QTRY_VERIFY(sync.device->busy);
        int calls = 0;
        bool answer = true;
        DS::wait_for_master_is_synced([&](bool synced) {
            ++calls;
            answer = synced;
        });
        QVERIFY(TimerOrder::waitForQueued());
        QCOMPARE(calls, 0);
        sync.setLinkAuthenticated(false);
        QTRY_COMPARE(calls, 1);
        QVERIFY(!answer);
        QVERIFY(TimerOrder::waitForQueued());
        QCOMPARE(calls, 1);
    }

    // --------------------------------------------------------------- cleanup

    void cleanupGrid_data()
    {
        QTest::addColumn<QString>("setting"); // empty: never written
        QTest::addColumn<QString>("left");
        // Entries 1-4 are two months old, 5-6 a day old.
        QTest::newRow("never acknowledged") << "" << "1,2,3,4,5,6";
        // Only entries both older than a month-scale age limit and below the stored id are
        // removed. -1, 0 and "x" remove nothing. "3" removes 1 and 2. "6" removes the four old
        // ones but keeps the day-old 5 and 6. 5000000000 is read whole and removes the same four.
        QTest::newRow("-1") << "-1" << "1,2,3,4,5,6";
        QTest::newRow("0") << "0" << "1,2,3,4,5,6";
        QTest::newRow("3") << "3" << "3,4,5,6";
        QTest::newRow("6") << "6" << "5,6";
        QTest::newRow("not a number") << "x" << "1,2,3,4,5,6";
        QTest::newRow("beyond 32 bits") << "5000000000" << "5,6";
    }
    void cleanupGrid()
    {
        QFETCH(QString, setting);
        QFETCH(QString, left);
        const QDateTime now = QDateTime::currentDateTimeUtc();
        for (int id = 1; id <= 6; ++id) {
            // Entries 1 to 4 are two months old, 5 and 6 a day old.
            const QDateTime at = id <= 4 ? now.addMonths(-2) : now.addDays(-1);
            QVERIFY(run(QString("INSERT INTO MainJournal (Id, CreatedAt) VALUES (%1, '%2')")
                            .arg(id)
                            .arg(at.toString("yyyy-MM-ddThh:mm:ss.zzzZ"))));
            // One door link per entry. The link count must match the entries left, so a removal
            // takes its links with it.
            QVERIFY(run(QString("INSERT INTO MainJournalDoor VALUES (%1, 1)").arg(id)));
        }
        if (!setting.isEmpty())
            DB::Settings::setValue("LastMainJournalId", setting);

        DS::Private &sync = startSync();
        // The smallest id is read when the component is built.
        QCOMPARE(sync.knownMinimumId, 1);
        CommitCounter counter;
        sync.cleanup();

        QStringList ids;
        QSqlQuery query(DB::Internal::g_connection.database);
        QVERIFY(query.exec("SELECT Id FROM MainJournal ORDER BY Id"));
        while (query.next())
            ids << query.value(0).toString();
        QCOMPARE(ids.join(','), left);
        // The removals share one commit.
        QCOMPARE(counter.commits(), ids.size() < 6 ? 1 : 0);
        QVERIFY(query.exec("SELECT count(*) FROM MainJournalDoor"));
        QVERIFY(query.next());
        QCOMPARE(query.value(0).toInt(), ids.size());
        // After a cleanup, knownMinimumId follows the first entry left.
        QCOMPARE(sync.knownMinimumId, ids.first().toLongLong());
        // The next cleanup is due in 43200000 ms.
        QCOMPARE(sync.cleanupTimer.interval(), 43200000);
    }

    void cleanupEmptiesJournal()
    {
        QVERIFY(run("INSERT INTO MainJournal (Id, CreatedAt) VALUES (4, '2020-01-01T00:00:00.000Z')"));
        QVERIFY(run("INSERT INTO MainJournal (Id, CreatedAt) VALUES (5, '2020-01-01T00:00:00.000Z')"));
        // Both entries are old and below 9, so the journal is emptied, and an empty journal gives
        // knownMinimumId 0.
        DB::Settings::setValue("LastMainJournalId", "9");
        DS::Private &sync = startSync();
        QCOMPARE(sync.knownMinimumId, 4);
        sync.cleanup();
        QCOMPARE(DB::MainJournal::getRecordsCount(), 0);
        QCOMPARE(sync.knownMinimumId, 0);
    }

    // -------------------------------------------------------------- defaults

    void defaultIntervals()
    {
        DS::Private &sync = startSync(DS::Timings());
        // Both timers are single-shot and rescheduled after each run. The poll starts at 300000 ms
        // and then repeats at 60000 ms. The cleanup starts at 60000 ms and then repeats at
        // 43200000 ms.
        QCOMPARE(sync.pollTimer.interval(), 300000);
        QCOMPARE(sync.cleanupTimer.interval(), 60000);
        QVERIFY(sync.pollTimer.isSingleShot() && sync.cleanupTimer.isSingleShot());
        sync.poll();
        QCOMPARE(sync.pollTimer.interval(), 60000);
        sync.cleanup();
        QCOMPARE(sync.cleanupTimer.interval(), 43200000);

        m_remote->result(kGetId, 0);
        m_remote->error(kSync, "no");
        sync.setLinkAuthenticated(true);
        addDoor(1);
        journalDoor(1);
        // A commit sets the 100 ms kick, and the refused entry then waits out the 300000 ms retry.
        QVERIFY(sync.device->kickTimer.isActive());
        QCOMPARE(sync.device->kickTimer.interval(), 100);
        QTRY_COMPARE(m_remote->calls(kSync).size(), size_t(1));
        QTRY_VERIFY(!sync.device->busy);
        QCOMPARE(sync.device->stepTimer.interval(), 300000);
    }

    // The hook of a component that is gone does nothing.
    void hookEndsWithState()
    {
        startSync();
        // The component is gone before the save, so the save's hook must not reach it.
        DS::g_private.reset();
        addDoor(1);
        journalDoor(1); // would reach the gone state
        DS::Private &sync = startSync();
        // A new component reads the journal's largest id when built, and the next save updates it
        // through the hook.
        QCOMPARE(sync.knownMaximumId, 1);
        journalDoor(1);
        QCOMPARE(sync.knownMaximumId, 2);
    }
};

BK_CATCHING_TEST_MAIN(TestJournalPush)
#include "tst_journalpush.moc"
