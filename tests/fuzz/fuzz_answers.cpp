// The manager node's answers as the locker's services read them: the office
// options and the reservation's assignment, the acknowledgement of pushed
// events, and the node's journal position and its answer to a pushed journal
// entry. The services run on a database made from the schema and call
// through a function of the harness, which answers each call with a value
// (or an error) chosen by the input. Whatever the answers:
// - an office request's callback runs once; it reports success only for an
//   object, and a reservation only with the row the answer names;
// - exactly the pushed events the answer names are marked synced;
// - the node's position is taken only from a number, and an entry counts as
//   acknowledged only after an answer that is no error.

#include "cluster/databasesynchronization_p.h"
#include "cluster/eventsmanager.h"
#include "cluster/officemanager.h"
#include "db/core/settings.h"
#include "db/core/transaction.h"
#include "db/models/doorassignment.h"

#include "fuzzdb.h"
#include "fuzzjson.h"
#include "fuzzsupport.h"


#include <cmath>
#include <deque>
#include <limits>
#include <set>
#include <stdexcept>

namespace {

namespace DS = DatabaseSynchronization;
using Baykeeper::CallResult;

struct Call
{
    QString method;
    QJsonValue params;
    ClusterNetwork::CallContinuation then;
};

// The calls the services made and nobody answered yet.
std::deque<Call> *g_calls = nullptr;
EventsManager::Private *g_events = nullptr;

const int kEvents = 55;
const int kSyncedEvents = 5; // the last ones
const int kJournalEntries = 4;

// The one call a step of a service made.
Call takeCall(const char *method)
{
    FUZZ_CHECK(g_calls->size() == 1);
    Call call = std::move(g_calls->front());
    g_calls->pop_front();
    FUZZ_CHECK(call.method == QLatin1String(method));
    return call;
}

// Mostly a value of the expected shape, sometimes an error as the link
// reports it (the node's error answer, or the time-out).
CallResult outcome(fuzz::JsonMaker &make, const std::function<QJsonValue()> &shaped)
{
    FuzzedDataProvider &in = make.in();
    switch (in.ConsumeIntegralInRange(0, 7)) {
    case 0:
        return {QJsonValue(QJsonValue::Null), std::make_exception_ptr(std::runtime_error("Timeout happened"))};
    case 1:
        return {make.value(0), nullptr};
    default:
        return {shaped(), nullptr};
    }
}

bool isIntId(const QJsonValue &value)
{
    const double number = value.toDouble();
    return value.isDouble() && std::trunc(number) == number && number >= std::numeric_limits<int>::min()
           && number <= std::numeric_limits<int>::max();
}

std::set<int> syncedEvents()
{
    QSqlQuery query(QSqlDatabase::database());
    FUZZ_CHECK(query.exec(QStringLiteral("SELECT Id FROM Event WHERE IsSynced = 1")));
    std::set<int> ids;
    while (query.next())
        ids.insert(query.value(0).toInt());
    return ids;
}

void officeOptions(fuzz::JsonMaker &make)
{
    int called = 0;
    bool ok = false;
    std::size_t rules = 0;
    OfficeManager::LockerComponent::instance().getRemoteOptionsForUser(
        DB::UserPk{3}, std::chrono::milliseconds(0), [&](OfficeManager::AvailableOptions options, bool success) {
            ++called;
            ok = success;
            rules = options.rules.size();
            for (const OfficeManager::UsageRule &rule : options.rules)
                (void)rule.getStatus();
        });
    // The wait for the journal ends at once: no authenticated link.
    QCoreApplication::processEvents();
    Call call = takeCall("OfficeManager::get_options_for_user");
    const CallResult answer = outcome(make, [&] {
        QJsonObject object{{"Rules", make.records(0)}};
        if (make.in().ConsumeBool())
            object.insert(make.member(), make.value(1));
        return QJsonValue(object);
    });
    call.then(answer);
    FUZZ_CHECK(called == 1);
    FUZZ_CHECK(ok == (!answer.error && answer.value.isObject()));
    const QJsonValue listed = answer.value.toObject().value(QStringLiteral("Rules"));
    FUZZ_CHECK(rules == (ok && listed.isArray() ? std::size_t(listed.toArray().size()) : 0u));
}

void reservation(fuzz::JsonMaker &make)
{
    const OfficeManager::UsageRule rule(make.in().ConsumeBool() ? QJsonValue(make.record(1)) : make.value(1));
    int called = 0;
    bool ok = false;
    int assigned = -1;
    rule.make_reservation(DB::UserPk{3}, std::chrono::milliseconds(0),
                          [&](OfficeManager::LocalAssignment assignment, bool success) {
                              ++called;
                              ok = success;
                              FUZZ_CHECK(success == !assignment.isEmpty());
                              if (!assignment.isEmpty())
                                  assigned = assignment.assignment()->getId();
                          });
    QCoreApplication::processEvents();
    Call call = takeCall("OfficeManager::create_assignment_for_user");
    FUZZ_CHECK(call.params.toObject().contains(QStringLiteral("Rule")) == rule.json().contains(QStringLiteral("Pk")));
    const CallResult answer = outcome(make, [&] {
        QJsonObject key;
        if (make.in().ConsumeIntegralInRange(0, 3))
            key.insert(QStringLiteral("Id"), make.in().ConsumeBool() ? QJsonValue(make.in().PickValueInArray({20, 21, 99}))
                                                                    : make.number());
        return QJsonValue(QJsonObject{{"assignment", make.in().ConsumeIntegralInRange(0, 7) ? QJsonValue(key)
                                                                                          : make.value(1)}});
    });
    call.then(answer);
    FUZZ_CHECK(called == 1);
    if (ok) {
        // Only the row the answer names, and only one that is there.
        const QJsonValue id = answer.value.toObject().value(QStringLiteral("assignment")).toObject().value(QStringLiteral("Id"));
        FUZZ_CHECK(!answer.error && id.isDouble() && assigned == int(std::trunc(id.toDouble())));
    }
}

void eventPush(fuzz::JsonMaker &make)
{
    const std::set<int> before = syncedEvents();
    g_events->proc_logic();
    Call call = takeCall("EventSynchronization.push_events");
    std::set<int> batch;
    for (const QJsonValue &event : call.params.toArray())
        batch.insert(event.toObject().value(QStringLiteral("Id")).toInt());
    FUZZ_CHECK(!batch.empty() && int(batch.size()) <= EventsManager::kBatchSize);

    const CallResult answer = outcome(make, [&] {
        QJsonArray ids;
        const int n = make.in().ConsumeIntegralInRange(0, 8);
        for (int i = 0; i < n && make.in().remaining_bytes(); ++i)
            ids.append(make.in().ConsumeIntegralInRange(0, 3) ? QJsonValue(make.in().ConsumeIntegralInRange(-1, kEvents + 2))
                                                             : make.value(1));
        return QJsonValue(ids);
    });
    call.then(answer);
    g_events->cycleTimer.stop();

    std::set<int> expected = before;
    if (!answer.error) {
        for (const QJsonValue &id : answer.value.toArray()) {
            if (isIntId(id) && batch.count(id.toInt()))
                expected.insert(id.toInt());
        }
    }
    FUZZ_CHECK(syncedEvents() == expected);
}

QString acknowledged()
{
    return DB::Settings::getValue(QStringLiteral("LastMainJournalId"), QStringLiteral("-1"));
}

void journalPush(fuzz::JsonMaker &make)
{
    FuzzedDataProvider &in = make.in();
    DS::Private &push = *DS::g_private;
    push.setLinkAuthenticated(true);
    const std::shared_ptr<DS::Device> device = push.device;

    Call call = takeCall("DatabaseSynchronization::get_sync_journal_id");
    const CallResult position = outcome(make, [&] {
        return in.ConsumeIntegralInRange(0, 3) ? QJsonValue(in.ConsumeIntegralInRange(-2, kJournalEntries + 1))
                                               : make.number();
    });
    call.then(position);
    const double number = std::trunc(position.value.toDouble());
    const bool readable = !position.error && position.value.isDouble() && std::isfinite(number)
                          && std::fabs(number) <= 9007199254740992.0;
    FUZZ_CHECK(device->remoteJournalIdKnown == readable);

    // The entries the node does not hold go one at a time, each after the
    // previous one's answer. What the node acknowledged is stored once per
    // pass: when it pauses at a refused entry, or when the link goes.
    QString acknowledgedInPass = acknowledged();
    for (int step = 0; step < kJournalEntries + 1 && !g_calls->empty(); ++step) {
        const qint64 remote = device->remoteJournalId;
        Call entry = takeCall("DatabaseSynchronization::sync_journal");
        const qint64 id = qint64(entry.params.toObject().value(QStringLiteral("id")).toDouble());
        FUZZ_CHECK(id > remote && id <= kJournalEntries);
        const CallResult answer = outcome(make, [&] { return make.value(0); });
        entry.then(answer);
        if (answer.error)
            FUZZ_CHECK(acknowledged() == acknowledgedInPass);
        else
            acknowledgedInPass = QString::number(id);
        FUZZ_CHECK(device->remoteJournalId == (answer.error ? remote : id));
        if (answer.error || !in.remaining_bytes())
            break;
        QCoreApplication::processEvents();
    }
    push.setLinkAuthenticated(false);
    FUZZ_CHECK(acknowledged() == acknowledgedInPass);
    g_calls->clear();
}

} // namespace

FUZZ_DB_LSAN_OPTIONS

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzz::quiet();
    fuzz::startWithSampleDatabase(argc, argv);
    for (int i = 1; i <= kEvents; ++i) {
        fuzz::exec(QStringLiteral("INSERT INTO Event (Type, CreatedAt, UpdatedAt, IsSynced) VALUES "
                                  "(1, '2026-01-01T08:00:00.000Z', '2026-01-01T08:00:00.000Z', %1)")
                       .arg(i > kEvents - kSyncedEvents ? 1 : 0));
        fuzz::exec(QStringLiteral("INSERT INTO OpenDoorEvent VALUES (%1, 1, 1)").arg(i));
    }
    for (int i = 1; i <= kJournalEntries; ++i)
        fuzz::exec(QStringLiteral("INSERT INTO MainJournal (CreatedAt) VALUES ('2026-01-01T08:00:00.000Z')"));

    static std::deque<Call> calls;
    g_calls = &calls;
    const LockerServices::CallFunction call = [](const QString &method, const QJsonValue &params,
                                                 std::optional<std::chrono::milliseconds>,
                                                 ClusterNetwork::CallContinuation then) {
        g_calls->push_back(Call{method, params, std::move(then)});
    };
    // Nothing runs on its own between the inputs: every interval is far off.
    const std::chrono::milliseconds never = std::chrono::hours(24);
    static OfficeManager::LockerComponent office(call, OfficeManager::Timings{never, never, never});
    static EventsManager::Private events(call, [] { return true; },
                                         EventsManager::Timings{never, never, never, never});
    g_events = &events;
    DS::Timings timings{never, never, never, never, never, never, never};
    DS::g_private = std::make_unique<DS::Private>(nullptr, call, timings);
    // Gone before the database.
    static const struct Release
    {
        ~Release() { DS::g_private.reset(); }
    } release;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    fuzz::JsonMaker make(in, {"Rules", "Status", "Pk", "Id", "Name", "assignment", "DoorId", "User", "Rule"},
                         {"Available", "MaxNumberOfAssignmentsReached", "NoAvailableDoors", "Expired", "", "x"});
    DB::Transaction outer("fuzz_input");
    switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0:
        officeOptions(make);
        break;
    case 1:
        reservation(make);
        break;
    case 2:
        eventPush(make);
        break;
    default:
        journalPush(make);
        break;
    }
    FUZZ_CHECK(g_calls->empty());
    // `outer` goes without a commit: the next input meets the same rows.
    return 0;
}
