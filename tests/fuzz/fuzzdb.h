#pragma once

// A database made from the schema for the harnesses that write: opened once
// per process, with the rows the manager node would have sent, and a dump
// of every table to tell "nothing changed". Each input runs inside an outer
// savepoint that is rolled back afterwards, so every input meets the same
// rows. Needs BK_DB_SCHEMA_FILE (see CMakeLists.txt).

#include "cluster/syncjournal.h"
#include "db/core/manager.h"

#include "fuzzsupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringList>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <memory>

namespace fuzz {

inline void openSchemaDatabase()
{
    static QTemporaryDir directory;
    const QString path = directory.filePath(QStringLiteral("fuzz.sqlite3"));
    QFile schema(QStringLiteral(BK_DB_SCHEMA_FILE));
    FUZZ_CHECK(schema.open(QIODevice::ReadOnly));
    sqlite3 *db = nullptr;
    FUZZ_CHECK(sqlite3_open(QFile::encodeName(path).constData(), &db) == SQLITE_OK);
    FUZZ_CHECK(sqlite3_exec(db, schema.readAll().constData(), nullptr, nullptr, nullptr) == SQLITE_OK);
    sqlite3_close(db);
    static std::unique_ptr<DB::Manager> manager = DB::Manager::construct();
    manager->setDatabaseName(path);
    FUZZ_CHECK(manager->open());
    // A file thrown away at the end: nothing needs to reach the disk.
    QSqlQuery fast(QSqlDatabase::database());
    FUZZ_CHECK(fast.exec(QStringLiteral("PRAGMA synchronous = OFF")));
    FUZZ_CHECK(fast.exec(QStringLiteral("PRAGMA journal_mode = MEMORY")));
}

// Runs one statement of the harness's own; it must work.
inline void exec(const QString &sql)
{
    QSqlQuery query(QSqlDatabase::database());
    FUZZ_CHECK(query.exec(sql));
}

inline QString dumpDatabase()
{
    QSqlQuery tables(QSqlDatabase::database());
    FUZZ_CHECK(tables.exec(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")));
    QStringList names;
    while (tables.next())
        names << tables.value(0).toString();
    QString text;
    for (const QString &name : names) {
        QSqlQuery rows(QSqlDatabase::database());
        FUZZ_CHECK(rows.exec(QStringLiteral("SELECT * FROM `%1` ORDER BY rowid").arg(name)));
        text += QLatin1String("== ") + name + QLatin1Char('\n');
        while (rows.next()) {
            for (int i = 0; i < rows.record().count(); ++i)
                text += (rows.value(i).isNull() ? QStringLiteral("<null>") : rows.value(i).toString()) + QLatin1Char('|');
            text += QLatin1Char('\n');
        }
    }
    return text;
}

inline QJsonObject sampleDoor(int id)
{
    return {{"Id", id}, {"Number", QString::number(id)}, {"Type", "Internal"}, {"Temperature", "Ambient"},
            {"Size", "Small"}};
}

inline QJsonObject sampleAssignment(int id, int doorId, bool expired)
{
    return {{"Id", id},
            {"DoorId", doorId},
            {"UserId", 3},
            {"RuleId", 4},
            {"CreatedAt", "2026-12-01 08:00:00"},
            {"UpdatedAt", "2026-12-10 08:00:00"},
            {"Expired", expired},
            {"ExpiredReason", expired ? QJsonValue("User") : QJsonValue()},
            {"ExpiredAt", expired ? QJsonValue("2026-12-05 10:00:00") : QJsonValue()}};
}

// Two doors with their locks, a card and a PIN of user 3, a maintenance
// profile with a user, a dynamic assignment (expired) and a permanent one
// (soft-deleted), and the downstream position 5.
inline void makeSampleRows()
{
    using DatabaseSynchronization::SyncJournal::rpc_create_entity;
    rpc_create_entity(QStringLiteral("Door"), sampleDoor(1));
    rpc_create_entity(QStringLiteral("Door"), sampleDoor(2));
    rpc_create_entity(QStringLiteral("DoorLock"), QJsonObject{{"Id", 1}, {"DoorId", 1}, {"PhysicalAddress", "/a/1"}});
    rpc_create_entity(QStringLiteral("DoorLock"), QJsonObject{{"Id", 2}, {"DoorId", 2}, {"PhysicalAddress", "/a/2"}});
    rpc_create_entity(QStringLiteral("AccessCard"), QJsonObject{{"Id", 10}, {"UserId", 3}, {"Number", "123"}});
    rpc_create_entity(QStringLiteral("AccessPin"), QJsonObject{{"Id", 11}, {"UserId", 3}, {"Value", "$2b$06$x"}});
    rpc_create_entity(QStringLiteral("MaintenanceProfile"), QJsonObject{{"Id", 5}});
    rpc_create_entity(QStringLiteral("MaintenanceProfileUser"), QJsonObject{{"ProfileId", 5}, {"UserId", 7}});
    rpc_create_entity(QStringLiteral("DynamicDoorAssignment"), sampleAssignment(20, 1, true));
    QJsonObject permanent = sampleAssignment(21, 2, false);
    permanent.remove(QStringLiteral("RuleId"));
    permanent.insert(QStringLiteral("IsDeleted"), true);
    permanent.insert(QStringLiteral("DeletedAt"), QStringLiteral("2026-12-06 10:00:00"));
    rpc_create_entity(QStringLiteral("PermanentDoorAssignment"), permanent);
    DatabaseSynchronization::SyncJournal::set_sync_journal_id(5);
}

// The start of a harness on the database: the application, then the
// database with the sample rows.
inline void startWithSampleDatabase(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    openSchemaDatabase();
    makeSampleRows();
}

} // namespace fuzz

// At the end of a run LeakSanitizer reports the database connection's
// cached statements as lost (the tests under AddressSanitizer report none).
// The check after each input, which finds what one input loses, stays on.
#define FUZZ_DB_LSAN_OPTIONS                                   \
    extern "C" const char *__lsan_default_options()            \
    {                                                          \
        return "leak_check_at_exit=0";                         \
    }
