// The downstream journal apply: any JSON text as the params of
// "DatabaseSynchronization::sync_journal", on a database made from the
// schema with sample rows and a stored position. A refused entry (an
// exception or the rollback answer) must leave every table as it was. Each
// input runs inside an outer savepoint that is rolled back afterwards, so
// every input meets the same rows.

#include "cluster/syncjournal.h"
#include "db/core/manager.h"
#include "db/core/transaction.h"

#include "fuzzsupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <memory>

namespace {

QString *g_baseline = nullptr;

QString dump()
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

QJsonObject door(int id)
{
    return {{"Id", id}, {"Number", QString::number(id)}, {"Type", "Internal"}, {"Temperature", "Ambient"},
            {"Size", "Small"}};
}

QJsonObject assignment(int id, int doorId, bool expired)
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

void makeSampleRows()
{
    using DatabaseSynchronization::SyncJournal::rpc_create_entity;
    rpc_create_entity(QStringLiteral("Door"), door(1));
    rpc_create_entity(QStringLiteral("Door"), door(2));
    rpc_create_entity(QStringLiteral("DoorLock"), QJsonObject{{"Id", 1}, {"DoorId", 1}, {"PhysicalAddress", "/a/1"}});
    rpc_create_entity(QStringLiteral("DoorLock"), QJsonObject{{"Id", 2}, {"DoorId", 2}, {"PhysicalAddress", "/a/2"}});
    rpc_create_entity(QStringLiteral("AccessCard"), QJsonObject{{"Id", 10}, {"UserId", 3}, {"Number", "123"}});
    rpc_create_entity(QStringLiteral("AccessPin"), QJsonObject{{"Id", 11}, {"UserId", 3}, {"Value", "$2b$06$x"}});
    rpc_create_entity(QStringLiteral("MaintenanceProfile"), QJsonObject{{"Id", 5}});
    rpc_create_entity(QStringLiteral("MaintenanceProfileUser"), QJsonObject{{"ProfileId", 5}, {"UserId", 7}});
    rpc_create_entity(QStringLiteral("DynamicDoorAssignment"), assignment(20, 1, true));
    QJsonObject permanent = assignment(21, 2, false);
    permanent.remove(QStringLiteral("RuleId"));
    permanent.insert(QStringLiteral("IsDeleted"), true);
    permanent.insert(QStringLiteral("DeletedAt"), QStringLiteral("2026-12-06 10:00:00"));
    rpc_create_entity(QStringLiteral("PermanentDoorAssignment"), permanent);
    DatabaseSynchronization::SyncJournal::set_sync_journal_id(5);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzz::quiet();
    static QCoreApplication app(*argc, *argv);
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
    makeSampleRows();
    static QString baseline = dump();
    g_baseline = &baseline;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Scalars too: the params may be any JSON value.
    const QByteArray text = "[" + QByteArray(reinterpret_cast<const char *>(data), int(size)) + "]";
    const QJsonDocument document = QJsonDocument::fromJson(text);
    if (!document.isArray() || document.array().size() != 1)
        return 0;
    const QJsonValue params = document.array().at(0);

    DB::Transaction outer("fuzz_input");
    bool refused = false;
    try {
        refused = DatabaseSynchronization::SyncJournal::apply_journal_entry(params).isError;
    } catch (const std::exception &) {
        refused = true;
    }
    if (refused)
        FUZZ_CHECK(dump() == *g_baseline);
    // `outer` goes without a commit: the next input meets the same rows.
    return 0;
}
