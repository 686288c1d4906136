// One downstream journal entry of N new AccessCard records, applied through
// the locker's apply path, against the raw sqlite3 C API doing the same work
// from the same JSON: the position row read and stored, the three local-win
// link tables emptied, then per record the lookup of the card and the two
// inserts, all in one transaction. The raw side prepares its statements once.
// Run it from a Release build; it is not a test.
//
// The pair runs in rounds (--rounds=N, default 5), each side right after the
// other; the table at the end gives the median ratio and the entity side's
// records per second.
//
// Environment: the time zone as the program has it (TZ pinned at the start
// when unset; a TZ given is kept), a file in the temporary directory with the
// journal mode and synchronous level the database layer sets, on both sides;
// the raw connection opened as the Qt driver opens the layer's, without
// SQLite's mutexes; the line before the result states them.

#include "cluster/syncjournal.h"
#include "db/core/manager.h"
#include "db/core/sqlquery.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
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
#include <string>
#include <vector>

namespace {

using Bench::RatioReporter;
using Bench::takeRounds;

constexpr int kRecords = 1000;

sqlite3 *g_raw = nullptr;
QByteArray g_entry; // the entry as it arrives: JSON text

void rawExec(const char *sql) { Bench::rawExec(g_raw, sql); }

sqlite3_stmt *rawPrepare(const char *sql) { return Bench::rawPrepare(g_raw, sql); }

QByteArray makeEntry()
{
    QJsonArray cards;
    for (int i = 1; i <= kRecords; ++i)
        cards.append(QJsonObject{{"Id", i},
                                 {"UserId", 1000 + i},
                                 {"Number", QString::number(40000000 + i)},
                                 {"Pin", QJsonValue::Null},
                                 {"CreatedAt", "2026-12-01 08:00:00"},
                                 {"UpdatedAt", "2026-12-01 08:00:00"}});
    return QJsonDocument(QJsonObject{{"id", 1}, {"AccessCard", cards}}).toJson(QJsonDocument::Compact);
}

// Both sides start from the same empty tables and no position.
void clearTables()
{
    rawExec("DELETE FROM AccessCard; DELETE FROM Access; DELETE FROM SyncJournal");
}

void BM_EntityApply(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        clearTables();
        state.ResumeTiming();
        const QJsonValue params = QJsonDocument::fromJson(g_entry).object();
        const auto answer = DatabaseSynchronization::SyncJournal::apply_journal_entry(params);
        if (answer.isError)
            state.SkipWithError("apply refused");
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_RawApply(benchmark::State &state)
{
    sqlite3_stmt *position = rawPrepare("SELECT `Id`, `LastJournalId`, `SyncedAt` FROM `SyncJournal` WHERE `Id` = ?");
    sqlite3_stmt *clearDoors = rawPrepare("DELETE FROM `SyncJournalDoor`");
    sqlite3_stmt *clearDynamic = rawPrepare("DELETE FROM `SyncJournalDynamicDoorAssignment`");
    sqlite3_stmt *clearPermanent = rawPrepare("DELETE FROM `SyncJournalPermanentDoorAssignment`");
    sqlite3_stmt *store = rawPrepare("INSERT INTO `SyncJournal` (`Id`, `LastJournalId`, `SyncedAt`) VALUES (1, ?, ?)");
    sqlite3_stmt *find = rawPrepare(
        "SELECT `Access`.`Id`, `Access`.`Type`, `Access`.`UserId`, `Access`.`CreatedAt`, `Access`.`UpdatedAt`, "
        "`AccessCard`.`RefAccessId`, `AccessCard`.`Number`, `AccessCard`.`Pin` FROM `Access` INNER JOIN "
        "`AccessCard` ON `AccessCard`.`RefAccessId` = `Access`.`Id` WHERE `Access`.`Id` = ? and `Access`.`Type` in (4)");
    sqlite3_stmt *insertAccess = rawPrepare(
        "INSERT INTO `Access` (`Id`, `Type`, `UserId`, `CreatedAt`, `UpdatedAt`) VALUES (?, 4, ?, ?, ?)");
    sqlite3_stmt *insertCard = rawPrepare("INSERT INTO `AccessCard` (`RefAccessId`, `Number`, `Pin`) VALUES (?, ?, ?)");
    const auto step = [&state](sqlite3_stmt *statement) {
        if (sqlite3_step(statement) != SQLITE_DONE)
            state.SkipWithError("statement failed");
        sqlite3_reset(statement);
    };
    const auto bindText = [](sqlite3_stmt *statement, int index, const QString &text) {
        if (text.isNull()) {
            sqlite3_bind_null(statement, index);
            return;
        }
        const QByteArray utf8 = text.toUtf8();
        sqlite3_bind_text(statement, index, utf8.constData(), utf8.size(), SQLITE_TRANSIENT);
    };
    const auto bindTime = [&bindText](sqlite3_stmt *statement, int index, const QJsonValue &value) {
        QDateTime time = QDateTime::fromString(value.toString(), QStringLiteral("yyyy-MM-dd hh:mm:ss"));
        time.setTimeSpec(Qt::UTC);
        bindText(statement, index, time.toString(Qt::ISODate));
    };

    for (auto _ : state) {
        state.PauseTiming();
        clearTables();
        state.ResumeTiming();
        const QJsonObject entry = QJsonDocument::fromJson(g_entry).object();
        const int id = entry.value("id").toInt();
        rawExec("BEGIN");
        sqlite3_bind_int(position, 1, 1);
        const bool known = sqlite3_step(position) == SQLITE_ROW;
        sqlite3_reset(position);
        if (known)
            state.SkipWithError("position left over");
        step(clearDoors);
        step(clearDynamic);
        step(clearPermanent);
        sqlite3_bind_int(store, 1, id);
        bindText(store, 2, QDateTime::currentDateTimeUtc().toString(Qt::ISODate));
        step(store);
        for (const QJsonValue &element : entry.value("AccessCard").toArray()) {
            const QJsonObject record = element.toObject();
            const int key = record.value("Id").toInt();
            sqlite3_bind_int(find, 1, key);
            const bool found = sqlite3_step(find) == SQLITE_ROW;
            sqlite3_reset(find);
            if (found)
                continue;
            sqlite3_bind_int(insertAccess, 1, key);
            sqlite3_bind_int(insertAccess, 2, record.value("UserId").toInt());
            bindTime(insertAccess, 3, record.value("CreatedAt"));
            bindTime(insertAccess, 4, record.value("UpdatedAt"));
            step(insertAccess);
            sqlite3_bind_int(insertCard, 1, key);
            bindText(insertCard, 2, record.value("Number").toString());
            bindText(insertCard, 3, record.value("Pin").isNull() ? QString() : record.value("Pin").toString());
            step(insertCard);
        }
        rawExec("COMMIT");
    }
    for (sqlite3_stmt *s : {position, clearDoors, clearDynamic, clearPermanent, store, find, insertAccess, insertCard})
        sqlite3_finalize(s);
    state.SetItemsProcessed(state.iterations() * kRecords);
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
    rawExec(schema.readAll().constData());
    std::unique_ptr<DB::Manager> manager = DB::Manager::construct();
    manager->setDatabaseName(path);
    if (!manager->open()) {
        std::fprintf(stderr, "cannot open %s\n", qPrintable(path));
        return 1;
    }
    // Both sides write as the program does: the raw connection takes the
    // synchronous level the database layer has set on its own.
    {
        DB::SqlQuery pragma("bench");
        pragma.exec(QStringLiteral("PRAGMA synchronous"));
        const int level = pragma.next() ? pragma.intValue(0) : 2;
        rawExec(("PRAGMA synchronous = " + std::to_string(level)).c_str());
    }
    g_entry = makeEntry();

    const int rounds = takeRounds(argc, argv);
    for (int round = 0; round < rounds; ++round) {
        benchmark::RegisterBenchmark(Bench::roundName("apply", "entity", round).c_str(), BM_EntityApply)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(Bench::roundName("apply", "raw", round).c_str(), BM_RawApply)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    const Bench::PairSummary apply = Bench::summarisePair(reporter, "apply", "entity", "raw", rounds);
    std::printf("\n");
    Bench::printEnvironment(timeZone, Bench::sqliteSettings() + ", " + Bench::mutexStatement(g_raw));
    if (apply.rounds) {
        std::printf("%d AccessCard records in one entry: applied %.2f ms, raw %.2f ms, ratio %.2f "
                    "(target <= 2.0), %.0f records/s applied (target >= 10000), %zu rounds\n",
                    kRecords, apply.first, apply.second, apply.ratio, kRecords / (apply.first / 1000.0),
                    apply.rounds);
    }
    manager.reset();
    sqlite3_close(g_raw);
    return 0;
}
