// A card login's own work, among 10^4 users: the authenticator's card login
// (the card by its number, the check that no other card has it), the
// administrator check, the user's reservation list (permanent and dynamic
// assignments, each with its door) and the logout with the user's objects
// freed; against the same rows read with the raw sqlite3 C API, statements
// prepared once, every column read. Nothing goes over the board's line: the
// opening's lock frame would only add the simulator's fixed pace to both
// sides. Run it from a Release build; it is not a test.
//
// Two pairs: the same user at every login, and a different user at every
// login (the one a locker in an office sees). Each user holds one live
// assignment (odd users a permanent one, even users a dynamic one) and one
// soft-deleted dynamic one from the past; every 200th user is an
// administrator.
//
// The pairs run in rounds (--rounds=N, default 5), each side right after the
// other; the table at the end gives the median of the per-round ratios, and
// the last lines whether each pair meets its goal (at most 2x). With
// BENCH_ITERATIONS=N each side logs in N times, for an instruction count
// (bench/README.md).
//
// Environment: the time zone as the program has it (TZ pinned at the start
// when unset), the journal mode and synchronous level the database layer
// sets (a login only reads); the raw connection opened as the Qt driver
// opens the layer's, without SQLite's mutexes; the line before the results
// states them.

#include "cluster/baykeeper.h"
#include "cluster/clusternetwork.h"
#include "cluster/officemanager.h"
#include "cluster/useraccounts.h"
#include "db/core/manager.h"
#include "db/core/sqlquery.h"
#include "hardware/devices/boardcontroller.h"
#include "hardware/devices/boardcontrollerimpl.h"
#include "sim/simulator.h"
#include "ui/authenticator.h"
#include "ui/doormanager.h"
#include "ui/officeuser.h"
#include "ui/qmllistmodelwrapper.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include "bench/benchenvironment.h"
#include "bench/benchsupport.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace HI = VT::HardwareInterface;

namespace {

using Bench::RatioReporter;

constexpr int kUsers = 10000;
constexpr int kDoorCount = 20;
constexpr int kAdministratorEvery = 200;
constexpr qlonglong kCardBase = 72057594037900000LL;

sqlite3 *g_raw = nullptr;
Authenticator *g_authenticator = nullptr;

void rawExec(const std::string &sql) { Bench::rawExec(g_raw, sql.c_str()); }

sqlite3_stmt *rawPrepare(const char *sql) { return Bench::rawPrepare(g_raw, sql); }

qlonglong cardOf(int user) { return kCardBase + user; }

// The user of the i-th login: always the first, or a different one each
// time, spread over the whole table.
int sameUser(long long) { return 1; }
int differentUser(long long i) { return int((i * 7919) % kUsers) + 1; }

// Each side's login is a function of its own, kept out of line, so that an
// instruction count (callgrind: bench/README.md) takes exactly that work,
// for each pair apart. The i-th login; false when the user or his
// reservation is missing.
#define BK_BENCH_LOGIN __attribute__((noinline))

template <int (*userOf)(long long)>
BK_BENCH_LOGIN bool oursLogin(long long i)
{
    g_authenticator->authenticateRFID(cardOf(userOf(i)));
    Office::User *user = g_authenticator->currentUser();
    if (!user)
        return false;
    benchmark::DoNotOptimize(user->isAdmin());
    QmlListModelWrapper *list = user->reservations();
    if (!list || !list->at(0))
        return false;
    g_authenticator->logout();
    // The user's objects go on the next turn of the event loop.
    QCoreApplication::processEvents();
    return true;
}

template <int (*userOf)(long long)>
void BM_Login(benchmark::State &state)
{
    long long i = 0;
    for (auto _ : state) {
        if (!oursLogin<userOf>(i++)) {
            state.SkipWithError("no user or no reservation");
            break;
        }
    }
}

// One row of a raw statement: every column as the raw side reads it.
std::vector<std::string> rawRow(sqlite3_stmt *statement)
{
    std::vector<std::string> row;
    const int columns = sqlite3_column_count(statement);
    row.reserve(size_t(columns));
    for (int c = 0; c < columns; ++c) {
        const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(statement, c));
        row.emplace_back(text ? text : "");
    }
    return row;
}

const char kAssignmentColumns[] =
    "d.`Id`, d.`Type`, d.`DoorId`, d.`IsDeleted`, d.`CreatedAt`, d.`UpdatedAt`, d.`DeletedAt`, "
    "o.`RefDoorAssignmentId`, o.`Expired`, o.`ExpiredReason`, o.`ExpiredAt`, o.`AllowTerminateByUser`, "
    "o.`AllowRemovalByUserAfterExpiration`, o.`ExpiresAt`, o.`ExpiresAtReason`, ";

struct RawStatements
{
    sqlite3_stmt *card;
    sqlite3_stmt *admin;
    sqlite3_stmt *permanent;
    sqlite3_stmt *dynamic;
    sqlite3_stmt *door;
};

// The i-th login; false when the card is not the only one with its number,
// or the user has no reservation.
template <int (*userOf)(long long)>
BK_BENCH_LOGIN bool rawLogin(const RawStatements &s, long long i)
{
    const std::string number = std::to_string(cardOf(userOf(i)));
    sqlite3_bind_text(s.card, 1, number.c_str(), int(number.size()), SQLITE_TRANSIENT);
    std::vector<std::vector<std::string>> cards;
    while (cards.size() < 2 && sqlite3_step(s.card) == SQLITE_ROW)
        cards.push_back(rawRow(s.card));
    sqlite3_reset(s.card);
    if (cards.size() != 1)
        return false;
    const int user = std::stoi(cards[0][2]);

    sqlite3_bind_int(s.admin, 1, user);
    benchmark::DoNotOptimize(sqlite3_step(s.admin) == SQLITE_ROW);
    sqlite3_reset(s.admin);

    std::vector<std::vector<std::string>> rows;
    for (sqlite3_stmt *assignments : {s.permanent, s.dynamic}) {
        sqlite3_bind_int(assignments, 1, user);
        while (sqlite3_step(assignments) == SQLITE_ROW)
            rows.push_back(rawRow(assignments));
        sqlite3_reset(assignments);
    }
    std::vector<std::vector<std::string>> doors;
    for (const auto &row : rows) {
        sqlite3_bind_int(s.door, 1, std::stoi(row[2]));
        if (sqlite3_step(s.door) == SQLITE_ROW)
            doors.push_back(rawRow(s.door));
        sqlite3_reset(s.door);
    }
    benchmark::DoNotOptimize(doors.data());
    return !doors.empty();
}

template <int (*userOf)(long long)>
void BM_Raw(benchmark::State &state)
{
    const std::string permanentText = std::string("SELECT ") + kAssignmentColumns
                                      + "p.`RefDoorAssignmentId`, p.`UserId` FROM `PermanentDoorAssignment` p "
                                        "JOIN `OfficeDoorAssignment` o ON o.`RefDoorAssignmentId` = p.`RefDoorAssignmentId` "
                                        "JOIN `DoorAssignment` d ON d.`Id` = p.`RefDoorAssignmentId` "
                                        "WHERE p.`UserId` = ?1 AND d.`IsDeleted` = 0";
    const std::string dynamicText = std::string("SELECT ") + kAssignmentColumns
                                    + "y.`RefDoorAssignmentId`, y.`UserId`, y.`RuleId` FROM `DynamicDoorAssignment` y "
                                      "JOIN `OfficeDoorAssignment` o ON o.`RefDoorAssignmentId` = y.`RefDoorAssignmentId` "
                                      "JOIN `DoorAssignment` d ON d.`Id` = y.`RefDoorAssignmentId` "
                                      "WHERE y.`UserId` = ?1 AND d.`IsDeleted` = 0";
    const RawStatements statements{
        rawPrepare("SELECT a.`Id`, a.`Type`, a.`UserId`, a.`CreatedAt`, a.`UpdatedAt`, "
                   "c.`RefAccessId`, c.`Number`, c.`Pin` FROM `AccessCard` c JOIN `Access` a "
                   "ON a.`Id` = c.`RefAccessId` WHERE c.`Number` = ?1"),
        rawPrepare("SELECT 1 FROM `MaintenanceProfileUser` WHERE `UserId` = ?1 LIMIT 1"),
        rawPrepare(permanentText.c_str()),
        rawPrepare(dynamicText.c_str()),
        rawPrepare("SELECT `Id`, `Number`, `Type`, `Temperature`, `Size`, `IsInhibited`, `Priority`, "
                   "`TemperatureSensorAddress`, `ExternalDoorId` FROM `Door` WHERE `Id` = ?1")};
    long long i = 0;
    for (auto _ : state) {
        if (!rawLogin<userOf>(statements, i++)) {
            state.SkipWithError("no single card or no reservation");
            break;
        }
    }
    for (sqlite3_stmt *s : {statements.card, statements.admin, statements.permanent, statements.dynamic,
                            statements.door})
        sqlite3_finalize(s);
}

// The rows, written as the program stores them (date-times as UTC text with
// a "Z", booleans as 0 and 1), in one transaction.
void fillRows()
{
    const std::string at = "'2026-12-01T08:00:00Z'";
    rawExec("BEGIN");
    for (int n = 1; n <= kDoorCount; ++n)
        rawExec("INSERT INTO `Door` (`Id`, `Number`, `Type`, `Temperature`, `Size`) VALUES (" + std::to_string(n) + ", '"
                + std::to_string(n) + "', 1, 1, 1); INSERT INTO `DoorLock` (`DoorId`, `PhysicalAddress`) VALUES ("
                + std::to_string(n) + ", '/i2c/lockeraux:" + std::to_string(n) + "/0')");
    rawExec("INSERT INTO `MaintenanceProfile` (`Id`) VALUES (1)");
    int assignment = 0;
    for (int user = 1; user <= kUsers; ++user) {
        const std::string u = std::to_string(user);
        rawExec("INSERT INTO `Access` (`Id`, `Type`, `UserId`, `CreatedAt`, `UpdatedAt`) VALUES (" + u + ", 4, " + u + ", "
                + at + ", " + at + "); INSERT INTO `AccessCard` (`RefAccessId`, `Number`, `Pin`) VALUES (" + u + ", '"
                + std::to_string(cardOf(user)) + "', NULL)");
        if (user % kAdministratorEvery == 0)
            rawExec("INSERT INTO `MaintenanceProfileUser` (`ProfileId`, `UserId`) VALUES (1, " + u + ")");
        const std::string door = std::to_string(user % kDoorCount + 1);
        // One from the past, soft-deleted; one live.
        for (int live = 0; live < 2; ++live) {
            const std::string id = std::to_string(++assignment);
            const bool permanent = live && user % 2;
            rawExec("INSERT INTO `DoorAssignment` (`Id`, `Type`, `DoorId`, `IsDeleted`, `CreatedAt`, `UpdatedAt`, "
                    "`DeletedAt`) VALUES (" + id + ", " + (permanent ? "1" : "2") + ", " + door + ", "
                    + (live ? "0, " + at + ", " + at + ", NULL" : "1, " + at + ", " + at + ", " + at)
                    + "); INSERT INTO `OfficeDoorAssignment` (`RefDoorAssignmentId`, `AllowTerminateByUser`) VALUES ("
                    + id + ", 1)");
            if (permanent)
                rawExec("INSERT INTO `PermanentDoorAssignment` (`RefDoorAssignmentId`, `UserId`) VALUES (" + id + ", "
                        + u + ")");
            else
                rawExec("INSERT INTO `DynamicDoorAssignment` (`RefDoorAssignmentId`, `UserId`, `RuleId`) VALUES (" + id
                        + ", " + u + ", 1)");
        }
    }
    rawExec("COMMIT");
}

} // namespace

int main(int argc, char **argv)
{
    const Bench::ProgramTimeZone timeZone;
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bench.sqlite3"));
    QFile schema(QStringLiteral(BK_DB_SCHEMA_FILE));
    if (!schema.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read the schema %s\n", BK_DB_SCHEMA_FILE);
        return 1;
    }
    g_raw = Bench::openRawAsTheDriver(path);
    rawExec(schema.readAll().toStdString());
    fillRows();

    std::unique_ptr<DB::Manager> manager = DB::Manager::construct();
    manager->setDatabaseName(path);
    if (!manager->open()) {
        std::fprintf(stderr, "cannot open %s\n", qPrintable(path));
        return 1;
    }
    Bench::printEnvironment(timeZone, Bench::sqliteSettings() + " (the program's own; the raw side only reads), "
                                          + Bench::mutexStatement(g_raw) + "; " + std::to_string(kUsers)
                                          + " users, " + std::to_string(2 * kUsers) + " assignment rows");

    // The board: the simulator's twenty auxiliary boards, no polls; the doors
    // the reservations are bound to.
    auto simulator = std::make_unique<HI::HMI::CommandProcessorSimulator>();
    auto board = std::make_shared<HI::BoardController>(simulator->get_transport());
    HI::BoardController::Timings timings;
    timings.pollStart = std::chrono::hours(24);
    board->setTimings(timings);
    auto doors = std::make_unique<DoorManager>(board);
    {
        QEventLoop loop;
        QObject::connect(doors.get(), &DoorManager::doorsChanged, &loop, &QEventLoop::quit);
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        board->reloadDevices();
        loop.exec();
    }
    if (!doors->getDoor(uint(kDoorCount))) {
        std::fprintf(stderr, "the doors did not load\n");
        return 1;
    }

    auto office = std::make_unique<OfficeManager::LockerComponent>(LockerServices::CallFunction());
    auto cluster = std::make_unique<ClusterNetwork::Manager>(QStringLiteral("BENCH"), QStringLiteral("127.0.0.1"), 1,
                                                             false);
    auto link = std::make_unique<Baykeeper::LockerComponent>(*cluster);
    auto userAccounts = std::make_unique<UserAccounts::LockerComponent>(*link);
    auto authenticator = std::make_unique<Authenticator>(*board, *doors, *userAccounts, *cluster);
    g_authenticator = authenticator.get();

    // The log lines of a login are part of its cost, but not their output.
    if (!qEnvironmentVariableIsSet("BENCH_LOG"))
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});

    struct Pair
    {
        const char *name;
        void (*ours)(benchmark::State &);
        void (*raw)(benchmark::State &);
        double target;
    };
    const Pair pairs[] = {{"same user", BM_Login<sameUser>, BM_Raw<sameUser>, 2.0},
                          {"other user", BM_Login<differentUser>, BM_Raw<differentUser>, 2.0}};
    const int rounds = Bench::takeRounds(argc, argv);
    // A fixed count (for an instruction count, where both sides must log in
    // as often); else as many as the library's timing asks.
    const int iterations = qEnvironmentVariableIntValue("BENCH_ITERATIONS");
    for (int round = 0; round < rounds; ++round)
        for (const Pair &pair : pairs) {
            auto *ours = benchmark::RegisterBenchmark(Bench::roundName(pair.name, "ours", round).c_str(), pair.ours)
                             ->Unit(benchmark::kMicrosecond);
            auto *raw = benchmark::RegisterBenchmark(Bench::roundName(pair.name, "raw", round).c_str(), pair.raw)
                            ->Unit(benchmark::kMicrosecond);
            if (iterations > 0) {
                ours->Iterations(iterations);
                raw->Iterations(iterations);
            }
        }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    const Bench::PairTable table{10, 12, 1};
    table.printHeader("ours (us)", "raw (us)");
    Bench::printPairs(reporter, pairs, "ours", "raw", rounds, table);

    qInstallMessageHandler(nullptr);
    g_authenticator = nullptr;
    authenticator.reset();
    userAccounts.reset();
    link.reset();
    cluster.reset();
    office.reset();
    doors.reset();
    board.reset();
    HI::g_board.reset();
    simulator.reset();
    manager.reset();
    sqlite3_close(g_raw);
    return 0;
}
