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
#include "db/core/transaction.h"

#include "fuzzdb.h"
#include "fuzzjson.h"
#include "fuzzsupport.h"


namespace {

QString *g_baseline = nullptr;

// Mostly an entry: an id and some of the eight arrays, mostly of records.
QJsonValue entry(fuzz::JsonMaker &make)
{
    FuzzedDataProvider &in = make.in();
    if (in.ConsumeIntegralInRange(0, 15) == 0)
        return make.value(0);
    QJsonObject object;
    if (in.ConsumeIntegralInRange(0, 15) != 0)
        object.insert(QStringLiteral("id"), in.ConsumeIntegralInRange(0, 7) ? QJsonValue(in.ConsumeIntegralInRange(4, 9))
                                                                          : make.value(1));
    const int tables = in.ConsumeIntegralInRange(0, 4);
    for (int t = 0; t < tables && in.remaining_bytes(); ++t) {
        const QJsonValue records = make.records(1);
        object.insert(in.PickValueInArray({"Door", "DoorLock", "AccessCard", "AccessPin", "MaintenanceProfile",
                                           "MaintenanceProfileUser", "DynamicDoorAssignment", "PermanentDoorAssignment"}),
                      records);
    }
    return object;
}

} // namespace

FUZZ_DB_LSAN_OPTIONS

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzz::quiet();
    fuzz::startWithSampleDatabase(argc, argv);
    static QString baseline = fuzz::dumpDatabase();
    g_baseline = &baseline;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    fuzz::JsonMaker make(in,
                         {"Id", "_deleted", "_create", "IsDeleted", "DeletedAt", "Expired", "ExpiredAt",
                          "ExpiredReason", "UpdatedAt", "CreatedAt", "ProfileId", "UserId", "RuleId", "DoorId",
                          "Number", "Type", "Temperature", "Size", "PhysicalAddress", "Pin", "Value", "Priority",
                          "IsInhibited", "ExternalDoorId", "ExpiresAt", "ExpiresAtReason", "AllowTerminateByUser",
                          "AllowRemovalByUserAfterExpiration", "TemperatureSensorAddress", "id"},
                         {"2026-12-05 10:00:00", "2026-12-11 09:00:00", "2026-12-01 08:00:00", "", "x", "Internal",
                          "External", "Ambient", "Cold", "Small", "Big", "Manual", "User", "DateLimit", "EndOfDay",
                          "DynamicDoorAssignment", "/a/1", "123", "$2b$06$x"});
    const QJsonValue params = entry(make);

    DB::Transaction outer("fuzz_input");
    bool refused = false;
    try {
        refused = DatabaseSynchronization::SyncJournal::apply_journal_entry(params).isError;
    } catch (const std::exception &) {
        refused = true;
    }
    if (refused)
        FUZZ_CHECK(fuzz::dumpDatabase() == *g_baseline);
    // `outer` goes without a commit: the next input meets the same rows.
    return 0;
}
