// The passes of the locker-side services that write many rows, on a database
// file with the program's own connection settings (journal mode and syncs as
// DB::Manager::open leaves them): the journal push of a backlog to a manager
// node that acknowledges every entry at once, the clean-up of old
// acknowledged journal entries, the drain of unsynced events, the expiry of
// due assignments and the clean-up of old soft-deleted assignments. Each pass
// is timed once per round, from a table filled (untimed) with raw SQL; the
// figure is wall time, disk syncs included, so run it on the kind of disk it
// is meant for (BENCH_DIR, default the system's temporary directory). Run it
// from a Release build; it is not a test. The same push through the real
// link to the manager stand-in is bench_push's.
//
// There is no target: the figures are compared between builds, the median of
// the rounds (--rounds=N, default 3).
//
// Environment: the time zone as the program has it (TZ pinned at the start
// when unset), the journal mode and synchronous level the database layer
// sets, the directory and its file system; the first line states them.

#include "cluster/databasesynchronization_p.h"
#include "cluster/eventsmanager.h"
#include "cluster/officemanager.h"
#include "db/core/settings.h"
#include "db/core/sqlquery.h"
#include "db/models/doorassignment.h"
#include "db/models/mainjournal.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>

#include "bench/benchenvironment.h"
#include "bench/benchjournal.h"
#include "bench/benchsupport.h"

#include <sqlite3.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace DS = DatabaseSynchronization;

namespace {

constexpr int kPushEntries = 10000;
constexpr int kCleanUpEntries = 2000;
constexpr int kUnsyncedEvents = 30000;
constexpr int kDueAssignments = 2000;
constexpr int kDeletedAssignments = 2000;

sqlite3 *g_raw = nullptr;

void rawExec(const std::string &sql) { Bench::rawExec(g_raw, sql.c_str()); }

std::string stamp(const QDateTime &time)
{
    return time.toUTC().toString(Qt::ISODate).toStdString();
}

double timed(const std::function<void()> &pass)
{
    QElapsedTimer clock;
    clock.start();
    pass();
    return clock.nsecsElapsed() / 1e6;
}

long long count(const char *sql)
{
    DB::SqlQuery query("bench");
    query.exec(QString::fromLatin1(sql));
    query.first();
    return query.value(0).toLongLong();
}

using Bench::answering;
using Bench::quietSyncTimings;
using Bench::runUntil;

void fillJournal(int count, const QDateTime &when)
{
    Bench::fillJournal(g_raw, count, when);
}

// The push of the whole backlog, from the link's authentication to the
// manager node holding the last entry.
double journalPush()
{
    fillJournal(kPushEntries, QDateTime::currentDateTimeUtc());
    const double ms = Bench::inProcessPush(kPushEntries);
    if (ms < 0) {
        std::fprintf(stderr, "the push did not finish\n");
        std::exit(1);
    }
    return ms;
}

// The clean-up of acknowledged entries older than a month.
double journalCleanUp()
{
    fillJournal(kCleanUpEntries + 1, QDateTime::currentDateTimeUtc().addMonths(-2));
    DB::Settings::setValue(QStringLiteral("LastMainJournalId"), QString::number(kCleanUpEntries + 1));
    DS::g_private = std::make_unique<DS::Private>(nullptr, answering([](const QString &, const QJsonValue &) {
                                                      return QJsonValue();
                                                  }),
                                                  quietSyncTimings());
    const double ms = timed([] { DS::g_private->cleanup(); });
    DS::g_private.reset();
    if (count("SELECT COUNT(*) FROM MainJournal") != 1) {
        std::fprintf(stderr, "the clean-up left entries\n");
        std::exit(1);
    }
    return ms;
}

// The push of every unsynced event, batch after batch.
double eventDrain()
{
    rawExec("DELETE FROM Event; DELETE FROM OpenDoorEvent; BEGIN");
    const std::string at = stamp(QDateTime::currentDateTimeUtc());
    for (int i = 1; i <= kUnsyncedEvents; ++i) {
        const std::string n = std::to_string(i);
        rawExec("INSERT INTO Event (Id, Type, IsRead, CreatedAt, UpdatedAt, IsSynced) VALUES (" + n + ", 1, 0, '" + at
                + "', '" + at + "', 0); INSERT INTO OpenDoorEvent (RefEventId, DoorId, Reason) VALUES (" + n
                + ", 1, 1)");
    }
    rawExec("COMMIT");
    double ms = 0;
    {
        EventsManager::Timings timings;
        timings.start = std::chrono::hours(24);
        EventsManager::Private events(answering([](const QString &, const QJsonValue &batch) {
                                          QJsonArray ids;
                                          for (const QJsonValue &event : batch.toArray())
                                              ids.append(event.toObject().value(QStringLiteral("Id")));
                                          return QJsonValue(ids);
                                      }),
                                      [] { return true; }, timings);
        ms = timed([&] {
            events.proc_logic();
            runUntil([&] { return events.idle; });
        });
    }
    if (count("SELECT COUNT(*) FROM Event WHERE IsSynced = 0") != 0) {
        std::fprintf(stderr, "events were left unsynced\n");
        std::exit(1);
    }
    return ms;
}

// Assignment rows: `count` dynamic assignments from id 1, the office columns
// given as SQL values.
void fillAssignments(int count, const std::string &deleted, const std::string &deletedAt, const std::string &expiresAt)
{
    rawExec("DELETE FROM DoorAssignment; DELETE FROM OfficeDoorAssignment; DELETE FROM DynamicDoorAssignment;"
            "DELETE FROM MainJournal; DELETE FROM MainJournalDynamicDoorAssignment; BEGIN");
    const std::string at = stamp(QDateTime::currentDateTimeUtc().addDays(-60));
    for (int i = 1; i <= count; ++i) {
        const std::string n = std::to_string(i);
        rawExec("INSERT INTO DoorAssignment (Id, Type, DoorId, IsDeleted, CreatedAt, UpdatedAt, DeletedAt) VALUES (" + n
                + ", 2, " + std::to_string(i % 20 + 1) + ", " + deleted + ", '" + at + "', '" + at + "', " + deletedAt
                + "); INSERT INTO OfficeDoorAssignment (RefDoorAssignmentId, Expired, ExpiresAt, ExpiresAtReason) "
                  "VALUES ("
                + n + ", 0, " + expiresAt + ", 5); INSERT INTO DynamicDoorAssignment (RefDoorAssignmentId, UserId, RuleId)"
                + " VALUES (" + n + ", " + n + ", 1)");
    }
    rawExec("COMMIT");
}

// One expiry pass over assignments that are all due.
double expiryPass()
{
    fillAssignments(kDueAssignments, "0", "NULL", "'" + stamp(QDateTime::currentDateTimeUtc().addDays(-1)) + "'");
    double ms = 0;
    {
        OfficeManager::Timings timings;
        timings.first = std::chrono::hours(24);
        OfficeManager::Private office(LockerServices::CallFunction(), timings);
        ms = timed([&] { office.expiryPass(); });
    }
    if (count("SELECT COUNT(*) FROM OfficeDoorAssignment WHERE Expired = 0") != 0) {
        std::fprintf(stderr, "assignments were left unexpired\n");
        std::exit(1);
    }
    return ms;
}

// The removal for good of soft-deleted assignments past the clean-up age.
double assignmentCleanUp()
{
    fillAssignments(kDeletedAssignments, "1", "'" + stamp(QDateTime::currentDateTimeUtc().addDays(-30)) + "'", "NULL");
    const double ms = timed([] { DB::DoorAssignment::autoCleanUp(QDateTime::currentDateTimeUtc().addDays(-7)); });
    if (count("SELECT COUNT(*) FROM DoorAssignment") != 0) {
        std::fprintf(stderr, "the assignment clean-up left rows\n");
        std::exit(1);
    }
    return ms;
}

} // namespace

int main(int argc, char **argv)
{
    const Bench::ProgramTimeZone timeZone;
    QCoreApplication app(argc, argv);
    const int rounds = Bench::takeRounds(argc, argv, 3);
    // Door 1 of the rows the passes write.
    const Bench::BenchDatabase database("bench_dbpasses", BK_DB_SCHEMA_FILE,
                                        "INSERT INTO Door (Id, Number, Type, Temperature, Size) VALUES (1, '1', 1, 1, 1)");
    g_raw = database.raw();
    // The passes' log lines (one per acknowledged entry, among others) are
    // part of their cost, but not their output.
    if (!qEnvironmentVariableIsSet("BENCH_LOG"))
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});

    Bench::printEnvironment(timeZone, database.statement());

    struct Pass
    {
        const char *name;
        int rows;
        double (*run)();
    };
    const Pass passes[] = {{"journal push", kPushEntries, journalPush},
                           {"journal clean-up", kCleanUpEntries, journalCleanUp},
                           {"event drain", kUnsyncedEvents, eventDrain},
                           {"expiry pass", kDueAssignments, expiryPass},
                           {"assignment clean-up", kDeletedAssignments, assignmentCleanUp}};
    std::map<std::string, std::vector<double>> times;
    for (int round = 0; round < rounds; ++round)
        for (const Pass &pass : passes) {
            const double ms = pass.run();
            times[pass.name].push_back(ms);
            std::printf("%s/%d: %.1f ms\n", pass.name, round, ms);
            std::fflush(stdout);
        }

    std::printf("\n%-20s %7s %12s %12s %12s %10s\n", "pass", "rows", "median (ms)", "fastest", "slowest", "ms/row");
    for (const Pass &pass : passes) {
        const std::vector<double> &t = times[pass.name];
        const auto range = std::minmax_element(t.begin(), t.end());
        const double median = Bench::median(t);
        std::printf("%-20s %7d %12.1f %12.1f %12.1f %10.3f\n", pass.name, pass.rows, median, *range.first,
                    *range.second, median / pass.rows);
    }
    qInstallMessageHandler(nullptr);
    return 0;
}
