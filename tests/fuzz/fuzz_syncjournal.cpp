// The downstream journal apply: arbitrary params of
// "DatabaseSynchronization::sync_journal", on a database made from the
// schema with sample rows and a stored position. A refused entry (an
// exception or the rollback answer) must leave every table as it was. Each
// input runs inside an outer savepoint that is rolled back afterwards, so
// every input meets the same rows.
//
// The input bytes choose a JSON value (mostly an entry: an id and records
// of the eight tables with their columns and markers) rather than being
// parsed as JSON text: Qt's own parser leaks the first value of a key that
// an object repeats, which would hide every finding here.

#include "cluster/syncjournal.h"
#include "db/core/manager.h"
#include "db/core/transaction.h"

#include "fuzzsupport.h"

#include <fuzzer/FuzzedDataProvider.h>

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

const char *const kTables[] = {"Door", "DoorLock", "AccessCard", "AccessPin", "MaintenanceProfile",
                               "MaintenanceProfileUser", "DynamicDoorAssignment", "PermanentDoorAssignment"};
const char *const kMembers[] = {
    "Id", "_deleted", "_create", "IsDeleted", "DeletedAt", "Expired", "ExpiredAt", "ExpiredReason", "UpdatedAt",
    "CreatedAt", "ProfileId", "UserId", "RuleId", "DoorId", "Number", "Type", "Temperature", "Size",
    "PhysicalAddress", "Pin", "Value", "Priority", "IsInhibited", "ExternalDoorId", "ExpiresAt", "ExpiresAtReason",
    "AllowTerminateByUser", "AllowRemovalByUserAfterExpiration", "TemperatureSensorAddress", "id"};
const char *const kTexts[] = {"2026-12-05 10:00:00", "2026-12-11 09:00:00", "2026-12-01 08:00:00", "", "x",
                              "Internal", "External", "Ambient", "Cold", "Small", "Big", "Manual", "User",
                              "DateLimit", "EndOfDay", "DynamicDoorAssignment", "/a/1", "123", "$2b$06$x"};

template <std::size_t N>
QString pick(FuzzedDataProvider &in, const char *const (&list)[N])
{
    return QString::fromLatin1(list[in.ConsumeIntegralInRange<std::size_t>(0, N - 1)]);
}

QJsonValue number(FuzzedDataProvider &in)
{
    switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0:
        return in.ConsumeIntegralInRange(-2, 25);
    case 1:
        return in.PickValueInArray({5.5, -1.0, 2147483647.0, 2147483648.0, -2147483649.0, 1e300, 0.0});
    case 2:
        return in.ConsumeIntegral<int>();
    default:
        return in.ConsumeFloatingPoint<double>();
    }
}

QJsonValue value(FuzzedDataProvider &in, int depth);

QJsonObject record(FuzzedDataProvider &in, int depth)
{
    QJsonObject object;
    const int members = in.ConsumeIntegralInRange(0, 8);
    for (int i = 0; i < members && in.remaining_bytes(); ++i)
        object.insert(pick(in, kMembers), value(in, depth + 1));
    return object;
}

QJsonValue value(FuzzedDataProvider &in, int depth)
{
    switch (in.ConsumeIntegralInRange(0, depth > 3 ? 4 : 7)) {
    case 0:
        return QJsonValue(QJsonValue::Null);
    case 1:
        return in.ConsumeBool();
    case 2:
        return number(in);
    case 3:
        return pick(in, kTexts);
    case 4:
        return QString::fromUtf8(QByteArray::fromStdString(in.ConsumeRandomLengthString(16)));
    case 5: {
        QJsonArray array;
        const int n = in.ConsumeIntegralInRange(0, 4);
        for (int i = 0; i < n && in.remaining_bytes(); ++i)
            array.append(value(in, depth + 1));
        return array;
    }
    default:
        return record(in, depth);
    }
}

// Mostly an entry: an id and some of the eight arrays, mostly of records.
QJsonValue entry(FuzzedDataProvider &in)
{
    if (in.ConsumeIntegralInRange(0, 15) == 0)
        return value(in, 0);
    QJsonObject object;
    if (in.ConsumeIntegralInRange(0, 15) != 0)
        object.insert(QStringLiteral("id"), in.ConsumeIntegralInRange(0, 7) ? QJsonValue(in.ConsumeIntegralInRange(4, 9))
                                                                          : value(in, 1));
    const int tables = in.ConsumeIntegralInRange(0, 4);
    for (int t = 0; t < tables && in.remaining_bytes(); ++t) {
        QJsonArray records;
        const int n = in.ConsumeIntegralInRange(0, 4);
        for (int i = 0; i < n && in.remaining_bytes(); ++i)
            records.append(in.ConsumeIntegralInRange(0, 7) ? QJsonValue(record(in, 1)) : value(in, 1));
        object.insert(pick(in, kTables), in.ConsumeIntegralInRange(0, 15) ? QJsonValue(records) : value(in, 1));
    }
    return object;
}

} // namespace

// At the end of a run LeakSanitizer reports the database connection's
// cached statements as lost (the tests under AddressSanitizer report none).
// The check after each input, which finds what one input loses, stays on.
extern "C" const char *__lsan_default_options()
{
    return "leak_check_at_exit=0";
}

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
    FuzzedDataProvider in(data, size);
    const QJsonValue params = entry(in);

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
