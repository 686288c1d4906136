// The statements of the hot paths, as SQLite plans them on a database made
// from the schema (EXPLAIN QUERY PLAN): every table that only grows is found
// through a key or an index, never read whole. Each path runs for real with
// the statement log on; every statement it ran is planned.

#include "cluster/databasesynchronization_p.h"
#include "cluster/eventsmanager.h"
#include "cluster/officemanager.h"
#include "cluster/useraccounts.h"
#include "db/core/connection.h"
#include "db/core/settings.h"
#include "db/models/access.h"
#include "db/models/door.h"
#include "db/models/dooraccesslog.h"
#include "db/models/doorassignment.h"
#include "db/models/event.h"
#include "db/models/mainjournal.h"

#include "scriptedremote.h"
#include "tests/db/capture.h"
#include "tests/support/testdb.h"

#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QtTest>

using namespace std::chrono_literals;
namespace DS = DatabaseSynchronization;

namespace {

// One hot path per value; statementsOf runs the chosen one, and Q_DECLARE_METATYPE below lets
// QTest carry it as a data column.
enum class Path {
    CardLogin,
    UsersAssignments,
    EventBatch,
    ExpiryPass,
    AssignmentCleanUp,
    JournalCleanUp,
    JournalEntry,
};

// Runs raw SQL on the shared connection and reports only whether it succeeded; fill uses it to
// backdate timestamps.
bool run(const QString &sql)
{
    QSqlQuery query(DB::Internal::g_connection.database);
    return query.exec(sql);
}

// The plan's lines ("SEARCH ...", "SCAN ...") of one statement, or the error.
QStringList planOf(const QString &statement)
{
    // EXPLAIN QUERY PLAN runs on the statement as the log wrote it; any failure becomes a single
    // line starting "error: ", which the test rejects.
    QSqlQuery query(DB::Internal::g_connection.database);
    if (!query.exec(QStringLiteral("EXPLAIN QUERY PLAN ") + statement))
        return {QStringLiteral("error: ") + query.lastError().text()};
    QStringList lines;
    // Whether the index holds every column read does not matter here.
    while (query.next())
        lines << query.value(3).toString().replace(QStringLiteral("USING COVERING INDEX"), QStringLiteral("USING INDEX"));
    return lines;
}

// Saves an assignment on door 1 for the user, dynamic under rule 3 or permanent; the fixed ids let
// fill and statementsOf find each one again.
void addAssignment(int id, bool dynamic, int user)
{
    std::unique_ptr<DB::OfficeDoorAssignment> row;
    if (dynamic) {
        auto d = DB::DynamicDoorAssignment::create();
        d->setUserId(user);
        d->setRuleId(3);
        row = std::move(d);
    } else {
        auto p = DB::PermanentDoorAssignment::create();
        p->setUserId(user);
        row = std::move(p);
    }
    row->setId(id);
    row->setDoorId(1);
    row->save();
}

} // namespace

Q_DECLARE_METATYPE(Path)

class TestQueryPlans : public QObject
{
    Q_OBJECT

private:
    // Remade by init for each data row, so every path starts from the same filled database.
    std::unique_ptr<TestDatabase> m_db;

    // Rows for every path to have work: a user's assignments, a due one, an
    // old soft-deleted one, unsynced events, old acknowledged journal
    // entries and a card.
    void fill()
    {
        auto door = DB::Door::create();
        door->setId(1);
        door->setNumber("1");
        door->setType(DB::DoorType::Internal);
        door->setTemperature(DB::TemperatureType::Ambient);
        door->setSize(DB::DoorSize::Small);
        door->save();
        // User 5 gets two assignments, one of each kind, which is the count UsersAssignments
        // checks.
        addAssignment(1, true, 5);
        addAssignment(2, false, 5);
        addAssignment(3, true, 6);
        // Assignment 3 expired a day ago, so the expiry pass has one to mark.
        auto due = DB::OfficeDoorAssignmentPk{3}.findByPk();
        due->setExpiresAt(QDateTime::currentDateTimeUtc().addDays(-1));
        due->save();
        addAssignment(4, false, 7);
        // Assignment 4 is removed and then dated 2020, well before the seven-day cut-off
        // AssignmentCleanUp passes, so that clean-up deletes it for good.
        DB::OfficeDoorAssignmentPk{4}.findByPk()->remove();
        QVERIFY(run("UPDATE DoorAssignment SET DeletedAt = '2020-01-01T00:00:00Z' WHERE Id = 4"));
        // Three unsynced events, which EventBatch requires to go out in exactly one push_events
        // call.
        for (int i = 0; i < 3; ++i) {
            auto event = DB::OpenDoorEvent::create();
            event->setDoorId(1);
            event->setReason(DB::OpenDoorEventReason::DoorOpenEvent);
            event->save();
        }
        auto log = DB::DoorAccessLog::create();
        log->setDoorId(1);
        log->setWhen(QDateTime::currentDateTimeUtc());
        log->setWasRequested(true);
        log->setDidOpen(true);
        log->save();
        // Every journal row is dated 2020, so JournalCleanUp finds old ones; storing the highest
        // id as LastMainJournalId covers all of them.
        QVERIFY(run("UPDATE MainJournal SET CreatedAt = '2020-01-01T00:00:00.000Z'"));
        DB::Settings::setValue("LastMainJournalId", QString::number(DB::MainJournal::getMaximumId()));
        // Card 4242 belongs to user 5 and is the one CardLogin presents.
        auto card = DB::AccessCard::create();
        card->setUserId(5);
        card->setNumber("4242");
        card->save();
    }

    // Runs the path; the statements it ran, as the statement log wrote them.
    QStringList statementsOf(Path path)
    {
        // The capture collects log messages while the DB::SqlQuery::stmt category is on, so each
        // statement the path runs leaves a line.
        MessageCapture log;
        DebugCategories categories({"DB::SqlQuery::stmt"});
        ScriptedRemote remote;
        // Each case returns an empty list when its path did not reach its end, which the test
        // reports rather than planning a partial run.
        switch (path) {
        case Path::CardLogin:
            UserAccounts::authenticateByAccessCard("4242");
            break;
        case Path::UsersAssignments: {
            OfficeManager::LockerComponent office(remote.function());
            if (office.getLocalAssignments(DB::UserPk{5}).size() != 2)
                return {};
            break;
        }
        case Path::EventBatch: {
            EventsManager::Timings timings;
            timings.start = 1h;
            // The timed starts are an hour off; proc_logic runs the work once, directly.
            EventsManager::Private events(remote.function(), [] { return true; }, timings);
            events.proc_logic();
            if (remote.calls("EventSynchronization.push_events").size() != 1)
                return {};
            break;
        }
        case Path::ExpiryPass: {
            OfficeManager::Timings timings;
            timings.first = 1h;
            OfficeManager::Private office(remote.function(), timings);
            office.expiryPass();
            if (!DB::OfficeDoorAssignmentPk{3}.findByPk()->getExpired())
                return {};
            break;
        }
        case Path::AssignmentCleanUp:
            DB::DoorAssignment::autoCleanUp(QDateTime::currentDateTimeUtc().addDays(-7));
            // Row 4 still found with deleted rows included means the clean-up left it, so the path
            // fails.
            if (DB::OfficeDoorAssignmentPk{4}.findByPk(DB::Flags(DB::Flag::IncludeDeleted)))
                return {};
            break;
        case Path::JournalCleanUp: {
            DS::Timings timings;
            timings.firstPoll = timings.firstCleanup = 1h;
            DS::Private sync(nullptr, remote.function(), timings);
            sync.cleanup();
            break;
        }
        case Path::JournalEntry:
            // The first journal row above id 0 is encoded.
            DS::MainJournal::encode_journal(*DB::MainJournal::findNextByPk(0));
            break;
        }
        // Strips the "[category] SQL: " prefix of each log line; what remains is the statement
        // text.
        static const QRegularExpression line(QStringLiteral("^\\[[^\\]]+\\] SQL: (.*)$"));
        QStringList statements;
        for (const QString &text : log.texts()) {
            const QRegularExpressionMatch match = line.match(text);
            // A statement run many times is planned once, in the order first seen.
            if (match.hasMatch() && !statements.contains(match.captured(1)))
                statements << match.captured(1);
        }
        return statements;
    }

private slots:
    void init()
    {
        m_db = std::make_unique<TestDatabase>();
        QVERIFY2(m_db->isValid(), qPrintable(m_db->error()));
        fill();
    }
    void cleanup() { m_db.reset(); }

    void hotPathsSearchTheirIndexes_data()
    {
        QTest::addColumn<Path>("path");
        QTest::addColumn<QStringList>("searches");

        // Each row names a path and plan lines that must all appear among the plans of the
        // statements it ran; other lines may appear too as long as none is a SCAN.
        QTest::newRow("card login") << Path::CardLogin
                                    << QStringList{"SEARCH AccessCard USING INDEX AccessCard_Number (Number=?)"};
        QTest::newRow("a user's assignments at login")
            << Path::UsersAssignments
            << QStringList{"SEARCH DynamicDoorAssignment USING INDEX DynamicDoorAssignment_UserId (UserId=?)",
                           "SEARCH PermanentDoorAssignment USING INDEX PermanentDoorAssignment_UserId (UserId=?)"};
        QTest::newRow("the event push's next batch")
            << Path::EventBatch << QStringList{"SEARCH Event USING INDEX Event_IsSynced (IsSynced=?)"};
        // Both the ExpiresAt< and the ExpiresAt> statements must use the same two-column index.
        QTest::newRow("expiry pass")
            << Path::ExpiryPass
            << QStringList{"SEARCH OfficeDoorAssignment USING INDEX OfficeDoorAssignment_ExpiredExpiresAt (Expired=? "
                           "AND ExpiresAt<?)",
                           "SEARCH OfficeDoorAssignment USING INDEX OfficeDoorAssignment_ExpiredExpiresAt (Expired=? "
                           "AND ExpiresAt>?)"};
        QTest::newRow("assignment clean-up")
            << Path::AssignmentCleanUp
            << QStringList{"SEARCH DoorAssignment USING INDEX DoorAssignment_DeletedAt (DeletedAt<?)"};
        // Journal rows are found by rowid range, below a given id for the clean-up and above one
        // for the next entry.
        QTest::newRow("journal clean-up")
            << Path::JournalCleanUp << QStringList{"SEARCH MainJournal USING INTEGER PRIMARY KEY (rowid<?)"};
        QTest::newRow("journal push's next entry")
            << Path::JournalEntry
            << QStringList{"SEARCH MainJournal USING INTEGER PRIMARY KEY (rowid>?)",
                           "SEARCH MainJournalDoorAccessLog USING INDEX sqlite_autoindex_MainJournalDoorAccessLog_1 "
                           "(RefMainJournalId=?)"};
    }
    void hotPathsSearchTheirIndexes()
    {
        QFETCH(Path, path);
        QFETCH(QStringList, searches);

        const QStringList statements = statementsOf(path);
        // An empty list comes from statementsOf when the path ran no statement or stopped early;
        // planning nothing would pass vacuously.
        QVERIFY2(!statements.isEmpty(), "the path ran no statement, or not to its end");
        QStringList plans;
        QStringList seen;
        for (const QString &statement : statements) {
            const QStringList plan = planOf(statement);
            plans << statement + QStringLiteral("\n    ") + plan.join(QStringLiteral("\n    "));
            seen << plan;
        }
        const QString report = plans.join('\n');
        // The report is printed on every run, passing or not, so plans can be read without a
        // failure.
        qInfo().noquote() << report;
        for (const QString &line : seen) {
            QVERIFY2(!line.startsWith("error"), qPrintable(report));
            // A whole table (or a whole index) read from end to end.
            QVERIFY2(!line.startsWith("SCAN ") || line == "SCAN CONSTANT ROW", qPrintable(report));
        }
        for (const QString &search : searches)
            QVERIFY2(seen.contains(search), qPrintable(search + " not in:\n" + report));
    }
};

QTEST_GUILESS_MAIN(TestQueryPlans)
#include "tst_queryplans.moc"
