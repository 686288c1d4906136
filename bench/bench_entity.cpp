// The entity layer against the raw sqlite3 C API on one database file: N
// creates inside one outer transaction, N lookups by key and one builder
// query over N rows. The raw side prepares its statements once and reads the
// same columns into the same value types; its creates open and release the
// same savepoint around each insert that every entity save opens, so the
// pair compares the layer's own work. Run it from a Release build; it is not
// a test.
//
// Environment: both connections skip the disk syncs (the layer's cost is
// CPU, and the syncs would add the same to both sides); the journal mode is
// the one the program's connection sets, the time zone as the program has it
// (TZ pinned at the start when unset); the raw connection is opened without
// SQLite's mutexes, as the Qt driver opens the layer's (with them, every
// sqlite3 call of the raw side would lock and unlock one, which is no work of
// the layer's); the line before the results states them.
// The goals: save 1.3x, findByPk 1.1x, builder 1.3x; the last lines say
// whether each is met, and what is left of the difference per row.
//
// The pairs run in rounds (--rounds=N, default 5), each side right after the
// other, and the table at the end gives the median of the per-round ratios:
// on a shared machine the speed drifts between rounds, but hardly between
// the two sides of one round.

#include "db/core/manager.h"
#include "db/core/sqlquery.h"
#include "db/core/transaction.h"
#include "db/models/language.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include "bench/benchenvironment.h"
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

// Kept out of line: see entitySaveRows.
#define BK_BENCH_ROWS __attribute__((noinline))

namespace {

using Bench::RatioReporter;
using Bench::takeRounds;

constexpr int kRows = 1000;

QString g_path;
sqlite3 *g_raw = nullptr;

void rawExec(const char *sql) { Bench::rawExec(g_raw, sql); }

sqlite3_stmt *rawPrepare(const char *sql) { return Bench::rawPrepare(g_raw, sql); }

QString rawText(sqlite3_stmt *statement, int column)
{
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(statement, column));
    return text ? QString::fromUtf8(text, sqlite3_column_bytes(statement, column)) : QString();
}

// One language row as the raw side reads it.
struct RawRow
{
    int id;
    QString filename;
    QString label;
    int order;
};

RawRow readRaw(sqlite3_stmt *statement)
{
    return {sqlite3_column_int(statement, 0), rawText(statement, 1), rawText(statement, 2),
            sqlite3_column_int(statement, 3)};
}

void fillTable()
{
    rawExec("DELETE FROM Language");
    sqlite3_stmt *insert = rawPrepare("INSERT INTO Language (Id, Filename, Label, `Order`) VALUES (?, ?, ?, ?)");
    rawExec("BEGIN");
    for (int i = 1; i <= kRows; ++i) {
        const std::string file = "lang" + std::to_string(i) + ".qm";
        const std::string label = "Language " + std::to_string(i);
        sqlite3_bind_int(insert, 1, i);
        sqlite3_bind_text(insert, 2, file.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 3, label.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(insert, 4, i % 50);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    rawExec("COMMIT");
    sqlite3_finalize(insert);
}

// ------------------------------------------------------------------ save

// The timed work of each side is a function of its own, so that an
// instruction count (valgrind --tool=callgrind --toggle-collect='*Rows*')
// takes exactly that work.
BK_BENCH_ROWS void entitySaveRows(const QString &file, const QString &label)
{
    DB::Transaction outer("bench");
    for (int i = 0; i < kRows; ++i) {
        auto language = DB::Language::create();
        language->setFilename(file);
        language->setLabel(label);
        language->setOrder(i);
        language->save();
    }
    outer.commit();
}

void BM_EntitySave(benchmark::State &state)
{
    const QString file = QStringLiteral("lang.qm");
    const QString label = QStringLiteral("Language");
    for (auto _ : state) {
        state.PauseTiming();
        // On the entity connection, whose page cache then stays as warm as
        // the raw side's.
        DB::SqlQuery("bench").exec(QStringLiteral("DELETE FROM Language"));
        state.ResumeTiming();
        entitySaveRows(file, label);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

// The statements of the raw inserts, prepared once.
struct RawInsert
{
    sqlite3_stmt *insert;
    sqlite3_stmt *savepoint;
    sqlite3_stmt *release;
};

bool rawStep(sqlite3_stmt *statement, int expected)
{
    const bool ok = sqlite3_step(statement) == expected;
    sqlite3_reset(statement);
    return ok;
}

// N raw inserts in one transaction, each inside the savepoint every entity
// save opens when `savepoints` is set; the values come from QStrings, as the
// entity's do. False when a statement failed.
BK_BENCH_ROWS bool rawSaveRows(const RawInsert &raw, bool savepoints, const QString &file, const QString &label)
{
    bool ok = true;
    rawExec("BEGIN");
    for (int i = 0; i < kRows; ++i) {
        if (savepoints)
            ok &= rawStep(raw.savepoint, SQLITE_DONE);
        const QByteArray f = file.toUtf8();
        const QByteArray l = label.toUtf8();
        sqlite3_bind_text(raw.insert, 1, f.constData(), f.size(), SQLITE_TRANSIENT);
        sqlite3_bind_text(raw.insert, 2, l.constData(), l.size(), SQLITE_TRANSIENT);
        sqlite3_bind_int(raw.insert, 3, i);
        ok &= rawStep(raw.insert, SQLITE_DONE);
        benchmark::DoNotOptimize(sqlite3_last_insert_rowid(g_raw));
        if (savepoints)
            ok &= rawStep(raw.release, SQLITE_DONE);
    }
    rawExec("COMMIT");
    return ok;
}

void rawSave(benchmark::State &state, bool savepoints)
{
    const RawInsert raw{rawPrepare("INSERT INTO Language (Filename, Label, `Order`) VALUES (?, ?, ?)"),
                        rawPrepare("SAVEPOINT db_Language_save_create"),
                        rawPrepare("RELEASE SAVEPOINT db_Language_save_create")};
    const QString file = QStringLiteral("lang.qm");
    const QString label = QStringLiteral("Language");
    for (auto _ : state) {
        state.PauseTiming();
        rawExec("DELETE FROM Language");
        state.ResumeTiming();
        if (!rawSaveRows(raw, savepoints, file, label))
            state.SkipWithError("statement failed");
    }
    for (sqlite3_stmt *s : {raw.insert, raw.savepoint, raw.release})
        sqlite3_finalize(s);
    state.SetItemsProcessed(state.iterations() * kRows);
}

// The baseline of the save pair.
void BM_RawSaveWithSavepoints(benchmark::State &state)
{
    rawSave(state, true);
}

// The inserts alone: what the savepoints cost.
void BM_RawSave(benchmark::State &state)
{
    rawSave(state, false);
}

// What the objects alone cost: N entity objects made and destroyed.
void BM_ObjectsOnly(benchmark::State &state)
{
    for (auto _ : state) {
        for (int i = 0; i < kRows; ++i) {
            auto language = std::make_unique<DB::Language>();
            benchmark::DoNotOptimize(language.get());
        }
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

// What the raw side's rows cost alone: N empty rows made and destroyed, as
// the objects above.
void BM_RawRowsOnly(benchmark::State &state)
{
    for (auto _ : state) {
        for (int i = 0; i < kRows; ++i) {
            auto row = std::make_unique<RawRow>(RawRow{i, QString(), QString(), i});
            benchmark::DoNotOptimize(row.get());
        }
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

// ------------------------------------------------------------------ findByPk

BK_BENCH_ROWS void entityFindByPkRows()
{
    for (int id = 1; id <= kRows; ++id) {
        std::unique_ptr<DB::Language> language = DB::Language::findByPk(id);
        benchmark::DoNotOptimize(language.get());
    }
}

void BM_EntityFindByPk(benchmark::State &state)
{
    fillTable();
    for (auto _ : state)
        entityFindByPkRows();
    state.SetItemsProcessed(state.iterations() * kRows);
}

BK_BENCH_ROWS void rawFindByPkRows(sqlite3_stmt *select)
{
    for (int id = 1; id <= kRows; ++id) {
        sqlite3_bind_int(select, 1, id);
        if (sqlite3_step(select) == SQLITE_ROW) {
            auto row = std::make_unique<RawRow>(readRaw(select));
            benchmark::DoNotOptimize(row.get());
        }
        sqlite3_reset(select);
    }
}

void BM_RawFindByPk(benchmark::State &state)
{
    fillTable();
    sqlite3_stmt *select = rawPrepare("SELECT `Language`.`Id`, `Language`.`Filename`, `Language`.`Label`, "
                                      "`Language`.`Order` FROM `Language` WHERE `Language`.`Id` = ?");
    for (auto _ : state)
        rawFindByPkRows(select);
    sqlite3_finalize(select);
    state.SetItemsProcessed(state.iterations() * kRows);
}

// ------------------------------------------------------------------ builder

// The rows read.
BK_BENCH_ROWS int entityBuilderRows()
{
    DB::QueryResult<DB::Language> rows = DB::LanguageQueryBuilder()
                                             .where_greater_eq(DB::Language::Field::Order, 0)
                                             .order(DB::Language::Field::Id, DB::order::ASC)
                                             .exec();
    int n = 0;
    while (std::unique_ptr<DB::Language> language = rows.next()) {
        benchmark::DoNotOptimize(language.get());
        ++n;
    }
    return n;
}

void BM_EntityBuilder(benchmark::State &state)
{
    fillTable();
    for (auto _ : state) {
        if (entityBuilderRows() != kRows)
            state.SkipWithError("wrong row count");
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

BK_BENCH_ROWS int rawBuilderRows(sqlite3_stmt *select)
{
    int n = 0;
    while (sqlite3_step(select) == SQLITE_ROW) {
        auto row = std::make_unique<RawRow>(readRaw(select));
        benchmark::DoNotOptimize(row.get());
        ++n;
    }
    sqlite3_reset(select);
    return n;
}

void BM_RawBuilder(benchmark::State &state)
{
    fillTable();
    sqlite3_stmt *select = rawPrepare("SELECT `Language`.`Id`, `Language`.`Filename`, `Language`.`Label`, "
                                      "`Language`.`Order` FROM `Language` WHERE `Language`.`Order` >= 0 "
                                      "ORDER BY `Language`.`Id` ASC");
    for (auto _ : state) {
        if (rawBuilderRows(select) != kRows)
            state.SkipWithError("wrong row count");
    }
    sqlite3_finalize(select);
    state.SetItemsProcessed(state.iterations() * kRows);
}

// What is left of each pair's difference per row, now that the layer's
// per-row work that does not depend on the row is gone: the entity object
// itself, and for findByPk the run of one statement per row through the
// layer.
template <typename Pairs>
void printWhatIsLeft(const RatioReporter &reporter, const Pairs &pairs, int rounds)
{
    const auto objects = reporter.times.find("info/objects only");
    const auto rows = reporter.times.find("info/raw rows only");
    if (objects == reporter.times.end() || rows == reporter.times.end())
        return;
    // us per row: the benchmarks' unit is us per N rows.
    const double objectExtra = (objects->second - rows->second) / kRows;
    std::printf("\nwhat is left per row (us):\n"
                "- every row the layer reads or saves is an entity object, a QObject as the generated classes\n"
                "  are (their meta-object and life-cycle lines are part of them, and tested): its private part,\n"
                "  thread data and destruction cost %.3f us more than the raw side's plain row (info/objects\n"
                "  only against info/raw rows only);\n"
                "- a save keeps a rollback record per open level and a commit record, which depend on the row;\n"
                "- findByPk runs one statement per row through the layer: the statement taken from the\n"
                "  connection's cache and given back, its key bound as a variant, its name pushed as the\n"
                "  statement log's label and that log's category asked, which the raw side's loop over one\n"
                "  prepared statement does not do.\n",
                objectExtra);
    for (const auto &pair : pairs) {
        const Bench::PairSummary summary = Bench::summarisePair(reporter, pair.name, "entity", "raw", rounds);
        if (!summary.rounds)
            continue;
        const double gap = (summary.first - summary.second) / kRows;
        const double withoutObject = (summary.first - objectExtra * kRows) / summary.second;
        std::printf("%s: %.3f us per row between the sides, %.3f of them the entity object; without it %.2fx "
                    "(goal %.2fx)\n",
                    pair.name, gap, objectExtra, withoutObject, pair.target);
    }
}

} // namespace

int main(int argc, char **argv)
{
    const Bench::ProgramTimeZone timeZone;
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    g_path = dir.filePath(QStringLiteral("bench.sqlite3"));
    QFile schema(QStringLiteral(BK_DB_SCHEMA_FILE));
    if (!schema.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read the schema %s\n", BK_DB_SCHEMA_FILE);
        return 1;
    }
    const QByteArray sql = schema.readAll();
    g_raw = Bench::openRawAsTheDriver(g_path);
    rawExec(sql.constData());

    std::unique_ptr<DB::Manager> manager = DB::Manager::construct();
    manager->setDatabaseName(g_path);
    if (!manager->open()) {
        std::fprintf(stderr, "cannot open %s\n", qPrintable(g_path));
        return 1;
    }

    // Both connections skip the disk syncs of their commits, which would only
    // add the same noise to both sides.
    rawExec("PRAGMA synchronous = OFF");
    {
        DB::SqlQuery pragma("bench");
        pragma.exec(QStringLiteral("PRAGMA synchronous = OFF"));
    }
    Bench::printEnvironment(timeZone, Bench::sqliteSettings() + " on both sides, " + Bench::mutexStatement(g_raw)
                                          + "; " + std::to_string(kRows) + " rows");

    struct Pair
    {
        const char *name;
        void (*entity)(benchmark::State &);
        void (*raw)(benchmark::State &);
        double target;
    };
    const Pair pairs[] = {{"save", BM_EntitySave, BM_RawSaveWithSavepoints, 1.3},
                          {"findByPk", BM_EntityFindByPk, BM_RawFindByPk, 1.1},
                          {"builder", BM_EntityBuilder, BM_RawBuilder, 1.3}};
    const int rounds = takeRounds(argc, argv);
    for (int round = 0; round < rounds; ++round) {
        for (const Pair &pair : pairs) {
            benchmark::RegisterBenchmark(Bench::roundName(pair.name, "entity", round).c_str(), pair.entity)
                ->Unit(benchmark::kMicrosecond);
            benchmark::RegisterBenchmark(Bench::roundName(pair.name, "raw", round).c_str(), pair.raw)
                ->Unit(benchmark::kMicrosecond);
        }
    }
    benchmark::RegisterBenchmark("info/raw save without savepoints", BM_RawSave)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("info/objects only", BM_ObjectsOnly)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("info/raw rows only", BM_RawRowsOnly)->Unit(benchmark::kMicrosecond);

    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    const Bench::PairTable table{10, 12, 1};
    table.printHeader("entity (us)", "raw (us)");
    // save: against the raw inserts with the same savepoints.
    Bench::printPairs(reporter, pairs, "entity", "raw", rounds, table);
    printWhatIsLeft(reporter, pairs, rounds);
    manager.reset();
    sqlite3_close(g_raw);
    return 0;
}
