// A card login up to the first lock frame: a card number through the
// authenticator's card login, the user's reservation list and the
// reservation's open(), until the interface board sees the frame that opens
// the lock; against the same rows read with the raw sqlite3 C API (card by
// number, the user's current assignment, its door and lock address) and the
// same activate_async on the lock. Both sides run on the board simulator,
// with the polls held off so that only the opening goes over the line.
// Run it from a Release build; it is not a test.
//
// The pairs run in rounds (--rounds=N, default 5), each side right after the
// other; the table at the end gives the median of the per-round ratios.

#include "cluster/baykeeper.h"
#include "cluster/clusternetwork.h"
#include "cluster/officemanager.h"
#include "cluster/useraccounts.h"
#include "db/core/manager.h"
#include "db/core/sqlquery.h"
#include "db/models/access.h"
#include "db/models/door.h"
#include "db/models/doorassignment.h"
#include "hardware/devices/boardcontroller.h"
#include "hardware/devices/boardcontrollerimpl.h"
#include "hardware/devices/lock.h"
#include "hardware/hmi/simulator.h"
#include "ui/authenticator.h"
#include "ui/doormanager.h"
#include "ui/doorreservation.h"
#include "ui/officeuser.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include "bench/benchsupport.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace HI = VT::HardwareInterface;

namespace {

using Bench::RatioReporter;
using Bench::takeRounds;

constexpr qlonglong kCard = 72057594037927937LL;
constexpr int kUser = 5;
constexpr int kDoorCount = 20;
constexpr int kBoard = 7; // the sample user's door and its auxiliary board

sqlite3 *g_raw = nullptr;
HI::HMI::SimulatorTransport *g_transport = nullptr;
std::shared_ptr<HI::BoardController> g_board;
Authenticator *g_authenticator = nullptr;
std::map<std::string, std::unique_ptr<HI::Interface::Lock>> g_locks;

void rawExec(const char *sql) { Bench::rawExec(g_raw, sql); }

sqlite3_stmt *rawPrepare(const char *sql) { return Bench::rawPrepare(g_raw, sql); }

// Lock frames seen so far: writes of register 2 of the door's auxiliary
// board. The hook is in place before any opening, which may write at once.
int g_lockFrames = 0;
QEventLoop *g_waiting = nullptr;

void watchLockFrames()
{
    auto behind = g_transport->writeHook();
    g_transport->setWriteHook([behind](const QByteArray &frame) {
        const QList<QByteArray> fields = frame.mid(1, frame.size() - 2).split(',');
        if (fields.value(1) == "1" && fields.value(3).toInt() == kBoard && fields.value(4).toInt() == 2) {
            ++g_lockFrames;
            if (g_waiting)
                g_waiting->quit();
        }
        if (behind)
            behind(frame);
    });
}

// Runs the event loop until a lock frame after the `before`-th one.
bool waitForLockFrame(int before)
{
    if (g_lockFrames == before) {
        QEventLoop loop;
        g_waiting = &loop;
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        loop.exec();
        g_waiting = nullptr;
    }
    return g_lockFrames > before;
}

// Lets the simulator's answer come back, untimed, so that every round starts
// with an idle line.
void settle(benchmark::State &state)
{
    state.PauseTiming();
    QEventLoop loop;
    QTimer::singleShot(20, &loop, &QEventLoop::quit);
    loop.exec();
    state.ResumeTiming();
}

void BM_Login(benchmark::State &state)
{
    for (auto _ : state) {
        g_authenticator->authenticateRFID(kCard);
        Office::User *user = g_authenticator->currentUser();
        QmlListModelWrapper *list = user ? user->reservations() : nullptr;
        auto *reservation = list ? qobject_cast<DoorReservation *>(list->at(0)) : nullptr;
        if (!reservation) {
            state.SkipWithError("no reservation");
            break;
        }
        const int before = g_lockFrames;
        reservation->open();
        if (!waitForLockFrame(before)) {
            state.SkipWithError("no lock frame");
            break;
        }
        g_authenticator->logout();
        settle(state);
    }
}

void BM_Raw(benchmark::State &state)
{
    sqlite3_stmt *card = rawPrepare("SELECT a.`Id`, a.`UserId` FROM `AccessCard` c JOIN `Access` a "
                                    "ON a.`Id` = c.`RefAccessId` WHERE c.`Number` = ?1");
    sqlite3_stmt *assignment = rawPrepare(
        "SELECT d.`DoorId`, o.`Expired` FROM `PermanentDoorAssignment` p "
        "JOIN `OfficeDoorAssignment` o ON o.`RefDoorAssignmentId` = p.`RefDoorAssignmentId` "
        "JOIN `DoorAssignment` d ON d.`Id` = p.`RefDoorAssignmentId` WHERE p.`UserId` = ?1 AND d.`IsDeleted` = 0");
    sqlite3_stmt *door = rawPrepare("SELECT `Number` FROM `Door` WHERE `Id` = ?1");
    sqlite3_stmt *lock = rawPrepare("SELECT `PhysicalAddress` FROM `DoorLock` WHERE `DoorId` = ?1");
    const std::string number = std::to_string(kCard);
    for (auto _ : state) {
        sqlite3_bind_text(card, 1, number.c_str(), int(number.size()), SQLITE_TRANSIENT);
        int user = -1;
        if (sqlite3_step(card) == SQLITE_ROW)
            user = sqlite3_column_int(card, 1);
        sqlite3_reset(card);

        sqlite3_bind_int(assignment, 1, user);
        int doorId = -1;
        if (sqlite3_step(assignment) == SQLITE_ROW)
            doorId = sqlite3_column_int(assignment, 0);
        sqlite3_reset(assignment);

        sqlite3_bind_int(door, 1, doorId);
        std::string doorNumber;
        if (sqlite3_step(door) == SQLITE_ROW)
            doorNumber = reinterpret_cast<const char *>(sqlite3_column_text(door, 0));
        sqlite3_reset(door);

        sqlite3_bind_int(lock, 1, doorId);
        std::string address;
        if (sqlite3_step(lock) == SQLITE_ROW)
            address = reinterpret_cast<const char *>(sqlite3_column_text(lock, 0));
        sqlite3_reset(lock);

        auto handle = g_locks.find(address);
        if (doorNumber.empty() || handle == g_locks.end()) {
            state.SkipWithError("rows not found");
            break;
        }
        const int before = g_lockFrames;
        handle->second->activate_async();
        if (!waitForLockFrame(before)) {
            state.SkipWithError("no lock frame");
            break;
        }
        settle(state);
    }
    sqlite3_finalize(card);
    sqlite3_finalize(assignment);
    sqlite3_finalize(door);
    sqlite3_finalize(lock);
}

void fillRows()
{
    auto card = DB::AccessCard::create();
    card->setUserId(kUser);
    card->setNumber(QString::number(kCard));
    card->save();
    // Other users' cards, so the lookup is not over a one-row table.
    for (int i = 1; i <= 200; ++i) {
        auto other = DB::AccessCard::create();
        other->setUserId(100 + i);
        other->setNumber(QString::number(kCard - i));
        other->save();
    }
    for (int n = 1; n <= kDoorCount; ++n) {
        auto door = DB::Door::create();
        door->setNumber(QString::number(n));
        door->setType(DB::DoorType::Internal);
        door->setTemperature(DB::TemperatureType::Ambient);
        door->setSize(DB::DoorSize::Small);
        door->save();
        auto lock = DB::DoorLock::create();
        lock->setDoorId(door->getId());
        lock->setPhysicalAddress(QStringLiteral("/i2c/lockeraux:%1/0").arg(n));
        lock->save();
        if (n == kBoard) {
            auto assignment = DB::PermanentDoorAssignment::create();
            assignment->setDoorId(door->getId());
            assignment->setUserId(kUser);
            assignment->save();
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bench.sqlite3"));
    QFile schema(QStringLiteral(BK_DB_SCHEMA_FILE));
    if (!schema.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read the schema %s\n", BK_DB_SCHEMA_FILE);
        return 1;
    }
    const QByteArray sql = schema.readAll();
    if (sqlite3_open(QFile::encodeName(path).constData(), &g_raw) != SQLITE_OK)
        return 1;
    rawExec(sql.constData());

    std::unique_ptr<DB::Manager> manager = DB::Manager::construct();
    manager->setDatabaseName(path);
    if (!manager->open()) {
        std::fprintf(stderr, "cannot open %s\n", qPrintable(path));
        return 1;
    }
    fillRows();

    // The board: the simulator's twenty auxiliary boards, no polls.
    auto simulator = std::make_unique<HI::HMI::CommandProcessorSimulator>();
    auto transport = simulator->get_transport();
    g_transport = simulator->transport();
    watchLockFrames();
    g_board = std::make_shared<HI::BoardController>(std::move(transport));
    HI::BoardController::Timings timings;
    timings.pollStart = std::chrono::hours(24);
    g_board->setTimings(timings);

    auto doors = std::make_unique<DoorManager>(g_board);
    {
        QEventLoop loop;
        QObject::connect(doors.get(), &DoorManager::doorsChanged, &loop, &QEventLoop::quit);
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        g_board->reloadDevices();
        loop.exec();
    }
    if (!doors->getDoor(uint(kBoard))) {
        std::fprintf(stderr, "the doors did not load\n");
        return 1;
    }
    for (int n = 1; n <= kDoorCount; ++n) {
        const QString address = QStringLiteral("/i2c/lockeraux:%1/0").arg(n);
        g_locks[address.toStdString()] = g_board->get_lock_with_address(address);
    }

    auto office = std::make_unique<OfficeManager::LockerComponent>(LockerServices::CallFunction());
    auto cluster = std::make_unique<ClusterNetwork::Manager>(QStringLiteral("BENCH"), QStringLiteral("127.0.0.1"), 1,
                                                             false);
    auto link = std::make_unique<Baykeeper::LockerComponent>(*cluster);
    auto userAccounts = std::make_unique<UserAccounts::LockerComponent>(*link);
    auto authenticator = std::make_unique<Authenticator>(*g_board, *doors, *userAccounts, *cluster);
    g_authenticator = authenticator.get();

    // The log lines of a login are part of its cost, but not their output.
    if (!qEnvironmentVariableIsSet("BENCH_LOG"))
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});

    const int rounds = takeRounds(argc, argv);
    for (int round = 0; round < rounds; ++round) {
        benchmark::RegisterBenchmark(Bench::roundName("login", "ours", round).c_str(), BM_Login)
            ->Unit(benchmark::kMicrosecond)
            ->Iterations(200);
        benchmark::RegisterBenchmark(Bench::roundName("login", "raw", round).c_str(), BM_Raw)
            ->Unit(benchmark::kMicrosecond)
            ->Iterations(200);
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    const Bench::PairSummary login = Bench::summarisePair(reporter, "login", "ours", "raw", rounds);
    if (login.rounds) {
        const Bench::PairTable table{8, 12, 1};
        table.printHeader("ours (us)", "raw (us)");
        table.printRow("login", login, 2.0);
    }

    qInstallMessageHandler(nullptr);
    g_authenticator = nullptr;
    authenticator.reset();
    userAccounts.reset();
    link.reset();
    cluster.reset();
    office.reset();
    g_locks.clear();
    doors.reset();
    g_board.reset();
    HI::g_board.reset();
    simulator.reset();
    manager.reset();
    sqlite3_close(g_raw);
    return 0;
}
