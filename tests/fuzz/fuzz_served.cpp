// The locker's served methods other than the journal apply, as the manager
// node calls them: arbitrary params of "DatabaseSynchronization::
// set_sync_journal_id", both "do_init_reset" methods, "Baykeeper::
// set_layout_spec" and the eight creation methods, through the link's RPC
// server with every component that registers them. Whatever the params:
// every request is answered once with its own id; a refused one leaves
// every table as it was; an accepted one had params of the method's shape;
// and a credential's secret never reaches a log line.

#include "cluster/baykeeper.h"
#include "cluster/clusternetwork_p.h"
#include "cluster/databasesynchronization.h"
#include "cluster/eventsmanager.h"
#include "db/core/transaction.h"

#include "fuzzdb.h"
#include "fuzzjson.h"
#include "fuzzsupport.h"

#include <QJsonDocument>

#include <cmath>
#include <cstdio>
#include <limits>

namespace {

const char kSecret[] = "SECRET-4711-0411112222";

QString *g_baseline = nullptr;
// Set while a request that carries the secret runs.
bool g_watchSecret = false;

struct Method
{
    const char *name;
    // For the creation methods, the entity; else null.
    const char *entity;
};

const Method kMethods[] = {
    {"DatabaseSynchronization::set_sync_journal_id", nullptr},
    {"DatabaseSynchronization::do_init_reset", nullptr},
    {"EventsManager::do_init_reset", nullptr},
    {"Baykeeper::set_layout_spec", nullptr},
    {"DatabaseSynchronization::create_door", "Door"},
    {"DatabaseSynchronization::create_door_lock", "DoorLock"},
    {"DatabaseSynchronization::create_access_card", "AccessCard"},
    {"DatabaseSynchronization::create_access_pin", "AccessPin"},
    {"DatabaseSynchronization::create_maintenance_profile", "MaintenanceProfile"},
    {"DatabaseSynchronization::create_maintenance_profile_user", "MaintenanceProfileUser"},
    {"DatabaseSynchronization::create_dynamic_door_assignment", "DynamicDoorAssignment"},
    {"DatabaseSynchronization::create_permanent_door_assignment", "PermanentDoorAssignment"},
};

// Mostly of the shape the method reads, else anything.
QJsonValue paramsFor(const Method &method, fuzz::JsonMaker &make)
{
    FuzzedDataProvider &in = make.in();
    if (in.ConsumeIntegralInRange(0, 7) == 0)
        return make.value(0);
    const QString name = QString::fromLatin1(method.name);
    if (method.entity)
        return make.record(0);
    if (name == QLatin1String("DatabaseSynchronization::do_init_reset")) {
        QJsonObject counters;
        for (const char *table : {"DoorTemperature", "DoorAccessLog"}) {
            if (in.ConsumeBool())
                counters.insert(QString::fromLatin1(table), make.number());
        }
        return counters;
    }
    if (name == QLatin1String("Baykeeper::set_layout_spec"))
        return in.ConsumeBool() ? QJsonValue(make.text()) : QJsonValue(QJsonValue::Null);
    return make.number();
}

bool isJournalId(const QJsonValue &value)
{
    const double number = value.toDouble();
    return value.isDouble() && std::trunc(number) == number && number >= std::numeric_limits<int>::min()
           && number <= std::numeric_limits<int>::max();
}

QString scalar(const QString &sql)
{
    QSqlQuery query(QSqlDatabase::database());
    FUZZ_CHECK(query.exec(sql));
    return query.next() ? query.value(0).toString() : QString();
}

// What an accepted request must have had and done.
void checkAccepted(const Method &method, const QJsonValue &params)
{
    const QString name = QString::fromLatin1(method.name);
    if (method.entity) {
        FUZZ_CHECK(params.isObject());
    } else if (name == QLatin1String("DatabaseSynchronization::set_sync_journal_id")) {
        FUZZ_CHECK(isJournalId(params));
        FUZZ_CHECK(scalar(QStringLiteral("SELECT LastJournalId FROM SyncJournal WHERE Id = 1"))
                   == QString::number(qint64(params.toDouble())));
    } else if (name == QLatin1String("DatabaseSynchronization::do_init_reset")) {
        FUZZ_CHECK(scalar(QStringLiteral("SELECT (SELECT COUNT(*) FROM Door) + (SELECT COUNT(*) FROM Access)")) == "0");
    } else if (name == QLatin1String("EventsManager::do_init_reset")) {
        FUZZ_CHECK(scalar(QStringLiteral("SELECT COUNT(*) FROM Event")) == "0");
    } else if (name == QLatin1String("Baykeeper::set_layout_spec")) {
        FUZZ_CHECK(params.isString() || params.isNull());
    }
}

void handler(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (g_watchSecret && message.contains(QLatin1String(kSecret))) {
        std::fprintf(stderr, "secret logged: %s\n", qPrintable(message));
        std::abort();
    }
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "%s\n", qPrintable(message));
        std::abort();
    }
}

} // namespace

FUZZ_DB_LSAN_OPTIONS

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    qInstallMessageHandler(handler);
    fuzz::startWithSampleDatabase(argc, argv);
    fuzz::exec(QStringLiteral("INSERT INTO Event (Type, CreatedAt, UpdatedAt) VALUES "
                              "(1, '2026-01-01T08:00:00.000Z', '2026-01-01T08:00:00.000Z')"));
    // The components that serve the methods; the link is never opened. The
    // push timers are far off: nothing runs between the inputs.
    static ClusterNetwork::Manager cluster(QStringLiteral("FUZZ-0001"), QStringLiteral("127.0.0.1"), 1, false);
    static Baykeeper::LockerComponent link(cluster);
    static DatabaseSynchronization::LockerComponent journal(link, DatabaseSynchronization::Timings{});
    EventsManager::Timings eventTimings;
    eventTimings.start = std::chrono::hours(1);
    static EventsManager::LockerComponent events(link, eventTimings);
    static QString baseline = fuzz::dumpDatabase();
    g_baseline = &baseline;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    fuzz::JsonMaker make(in,
                         {"Id", "Number", "Pin", "Value", "UserId", "DoorId", "PhysicalAddress", "Type", "Temperature",
                          "Size", "Priority", "ProfileId", "RuleId", "CreatedAt", "UpdatedAt", "Expired", "ExpiredAt",
                          "ExpiredReason", "IsDeleted", "DeletedAt", "ExpiresAt", "DoorTemperature", "DoorAccessLog"},
                         {kSecret, "Internal", "Ambient", "Small", "2026-12-01 08:00:00", "User", "/a/3", "", "x",
                          "{\"doors\":[]}"});
    const Method &method = in.PickValueInArray(kMethods);
    QJsonObject request{{"method", QString::fromLatin1(method.name)}};
    const int id = in.ConsumeIntegralInRange(1, 1000);
    request.insert(QStringLiteral("id"), id);
    const bool withParams = in.ConsumeIntegralInRange(0, 15) != 0;
    const QJsonValue params = withParams ? paramsFor(method, make) : QJsonValue(QJsonValue::Null);
    if (withParams)
        request.insert(QStringLiteral("params"), params);
    if (in.ConsumeIntegralInRange(0, 7) == 0)
        request.insert(QStringLiteral("timeout"), make.number());
    const QByteArray text = QJsonDocument(request).toJson(QJsonDocument::Compact);

    RpcEngine::Server::Manager &server = *ClusterNetwork::g_private->server;
    int socket = 0;
    QList<QByteArray> answers;
    const QMetaObject::Connection sent = QObject::connect(
        &server, &RpcEngine::Server::Manager::send_message, [&](void *to, const QByteArray &answer) {
            FUZZ_CHECK(to == &socket);
            answers << answer;
        });

    DB::Transaction outer("fuzz_input");
    g_watchSecret = method.entity && text.contains(kSecret)
                    && (qstrcmp(method.entity, "AccessCard") == 0 || qstrcmp(method.entity, "AccessPin") == 0);
    server.received_message(&socket, text);
    g_watchSecret = false;
    QObject::disconnect(sent);

    // Every handler answers at once, exactly once, with the request's id.
    FUZZ_CHECK(answers.size() == 1);
    const QJsonObject answer = QJsonDocument::fromJson(answers[0]).object();
    FUZZ_CHECK(answer.value(QStringLiteral("id")) == QJsonValue(id));
    if (answer.contains(QStringLiteral("error")))
        FUZZ_CHECK(fuzz::dumpDatabase() == *g_baseline);
    else
        checkAccepted(method, params);
    // `outer` goes without a commit: the next input meets the same rows.
    return 0;
}
