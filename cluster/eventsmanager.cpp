/*
 * Pushes unsynced door events to the manager node in batches of at most kBatchSize, oldest first,
 * and marks the confirmed ones as synced; it also serves the manager's reset of the event tables.
 * Private runs one cycle at a time from a single-shot timer. proc_logic reads a batch and calls
 * push_events, then onPushed marks the events and schedules the next cycle at 0 ms, or after
 * timings.backoff on failure. With nothing to send or no authenticated link it goes idle, and only
 * wake, reached from event commits or authentication, schedules it again.
 */
#include "cluster/eventsmanager.h"

#include "base/debugengine.h"
#include "cluster/baykeeper.h"
#include "cluster/redact.h"
#include "db/core/sqlquery.h"
#include "db/core/transaction.h"
#include "db/models/event.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QtDebug>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace EventsManager {

namespace {

const char kSyncLabel[] = "EventsManager::Task::sync";

using Baykeeper::CallResult;

int toInterval(std::chrono::milliseconds ms)
{
    // Negative delays become 0, and delays past INT_MAX are capped to fit QTimer's int.
    return int(std::clamp<qint64>(ms.count(), 0, std::numeric_limits<int>::max()));
}

// An integral JSON number within the range, else 0.
qint64 integralOf(const QJsonValue &value, double low, double high)
{
    // Anything but an integral number within [low, high] gives 0, so 3.5, "7" and 2^60 all give 0.
    if (!value.isDouble())
        return 0;
    const double number = value.toDouble();
    // trunc(number) != number rejects fractions, and also NaN, which compares unequal to itself.
    if (std::trunc(number) != number || number < low || number > high)
        return 0;
    return qint64(number);
}

void logPushError(const QString &text)
{
    qCritical().noquote() << "[EventSynchronization RPC call push_events] Error, got exception:" << text;
}

void logStatement(const QString &statement)
{
    qCritical().noquote() << "[EventsManager::INIT]" << QStringLiteral("\"%1\"").arg(statement);
}

} // namespace

namespace {

// The unsynced events, oldest first.
DB::QueryResult<DB::Event> eventsNotSynced()
{
    DB::EventQueryBuilder query;
    // Ordered by Id ascending, so the oldest unsynced event comes first.
    query.where_eq(false, DB::Event::Field::IsSynced, 0).order(DB::Event::Field::Id, DB::order::ASC);
    return query.exec();
}

} // namespace

void getAllEventsNotSynced(const std::function<void(std::unique_ptr<DB::Event>)> &visitor)
{
    auto result = eventsNotSynced();
    // Each event is handed to the visitor as the result yields it.
    while (auto event = result.next())
        visitor(std::move(event));
}

qint64 resetNumberOf(const QJsonValue &params)
{
    // sqlite_sequence holds a 64-bit value; doubles are exact to 2^53.
    return integralOf(params, -9007199254740992.0, 9007199254740992.0);
}

bool resetEvents(qint64 n, QString *error)
{
    // One transaction: a failure leaves the three tables as they were.
    bool deleting = true;
    try {
        DB::Transaction transaction("EventsManager_do_init_reset");
        for (const char *table : {"Event", "OpenDoorEvent", "InhibitedDoorEvent"}) {
            const QString statement = QStringLiteral("DELETE FROM `%1`").arg(QLatin1String(table));
            logStatement(statement);
            DB::SqlQuery query("EventsManager::do_init_reset");
            query.prepare(statement);
            query.exec();
        }
        deleting = false;
        // The log shows n inline while the executed statement binds it. With n 500, SQLite's
        // AUTOINCREMENT gives the next Event the id 501.
        logStatement(QStringLiteral("UPDATE sqlite_sequence SET seq = %1 WHERE name='Event'").arg(n));
        DB::SqlQuery update("EventsManager::do_init_reset");
        update.prepare(QStringLiteral("UPDATE sqlite_sequence SET seq = :seq WHERE name='Event'"));
        update.bindValue(QStringLiteral(":seq"), n);
        update.exec();
        // A table that never had a row has no counter yet: make it.
        if (update.numRowsAffected() == 0) {
            DB::SqlQuery insert("EventsManager::do_init_reset");
            insert.prepare(QStringLiteral("INSERT INTO sqlite_sequence (name, seq) VALUES ('Event', :seq)"));
            insert.bindValue(QStringLiteral(":seq"), n);
            insert.exec();
        }
        transaction.commit();
    } catch (const std::exception &e) {
        if (deleting) {
            qCritical() << "[EventsManager::INIT] Failed to delete records" << e.what();
            if (error)
                *error = QStringLiteral("Error while deleting records");
        } else {
            qCritical() << "[EventsManager::INIT] Failed to set autoinc" << e.what();
            if (error)
                *error = QStringLiteral("Error setting autoinc");
        }
        // Failures become false plus error text; nothing is thrown to the caller.
        return false;
    }
    return true;
}

// ----------------------------------------------------------------- Private

Private::Private(LockerServices::CallFunction call, std::function<bool()> authenticated, Timings timings)
    : call(LockerServices::orFailing(std::move(call)))
    , authenticated(std::move(authenticated))
    , timings(timings)
    , m_alive(std::make_shared<bool>(true))
{
    // Single-shot, so at most one cycle waits in the timer.
    cycleTimer.setSingleShot(true);
    connect(&cycleTimer, &QTimer::timeout, this, &Private::proc_logic);
    // Registered for as long as this lives.
    DB::Event::add_callback_after_commit(this, [this](const DB::Event::CommitCallbackInfo &) { proc_new_data_notif(); });
    // The first cycle runs after timings.start, which is 0 by default and so falls on the next
    // turn of the event loop.
    proc_start();
}

Private::~Private()
{
    // Resetting the flag expires every weak copy held by a call continuation, so answers that
    // arrive later are ignored.
    m_alive.reset();
}

void Private::schedule(std::chrono::milliseconds delay)
{
    cycleTimer.start(toInterval(delay));
}

void Private::proc_start()
{
    schedule(timings.start);
}

void Private::wake()
{
    // Only an idle push is rescheduled. While a cycle is pending, a new event is picked up by that
    // cycle's follow-up, because each cycle reads the unsynced events again.
    if (!idle)
        return;
    idle = false;
    // The notify delay (1000 ms by default) lets a burst of new events go out in one batch.
    schedule(timings.notify);
}

void Private::proc_new_data_notif()
{
    wake();
}

void Private::proc_network_connected()
{
    wake();
}

void Private::proc_logic()
{
    const auto label = DebugEngine::add_label(kSyncLabel);
    // Without an authenticated link the push idles until proc_network_connected wakes it.
    if (!authenticated || !authenticated()) {
        idle = true;
        return;
    }

    QJsonArray batch;
    std::set<int> ids;
    try {
        // Only a batch is read: a backlog is not read again for each batch.
        auto result = eventsNotSynced();
        // With a backlog of 100 events, the cycles send 41, then 41, then 18, each started at 0 ms
        // once the previous batch is confirmed.
        while (batch.size() < kBatchSize) {
            const std::unique_ptr<DB::Event> event = result.next();
            if (!event)
                break;
            batch.append(event->getPropertiesAsJson());
            ids.insert(event->getId());
        }
    } catch (const std::exception &e) {
        // Without this the push would stop for good.
        logPushError(QString::fromUtf8(e.what()));
        schedule(timings.backoff);
        return;
    }
    // Nothing unsynced: the push idles until the next commit or authentication wakes it.
    if (batch.isEmpty()) {
        idle = true;
        return;
    }

    // ids is copied into the continuation, so the reply is checked against what this batch sent.
    // The weak pointer stops it once Private is gone.
    auto then = [this, alive = std::weak_ptr<bool>(m_alive), ids](CallResult outcome) {
        if (alive.expired())
            return;
        onPushed(ids, outcome);
    };
    // While the call is in flight the timer is stopped and idle is false, so wake cannot start a
    // second push.
    call(QStringLiteral("EventSynchronization.push_events"), batch, timings.callTimeout, then);
}

void Private::onPushed(const std::set<int> &batch, const CallResult &outcome)
{
    const auto label = DebugEngine::add_label(kSyncLabel);
    try {
        if (outcome.error)
            std::rethrow_exception(outcome.error);
        // A reply that is not an array gives an empty array, which ends with no progress and a
        // backoff.
        const QJsonArray confirmed = outcome.value.toArray();
        int progress = 0;
        // All marks go in a single commit.
        DB::commitAsOnePass("events_mark_synced", [&] {
            for (const QJsonValue &element : confirmed) {
                // A malformed element becomes 0, and the batch check then judges it like any other
                // id.
                const int id
                    = int(integralOf(element, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
                // Only what was sent can have been stored.
                if (!batch.count(id)) {
                    qWarning().noquote()
                        << "[EventSynchronization RPC call push_events] confirmed an event that was not sent:"
                        << (element.isDouble()
                                ? QJsonDocument(QJsonArray{element}).toJson(QJsonDocument::Compact)
                                : RpcEngine::typeAndSize(element));
                    continue;
                }
                // Counts every confirmed id from the batch, including one whose row is gone below.
                ++progress;
                auto event = DB::Event::findByPk(id);
                // An event deleted since it was read, for example by a reset, is skipped but still
                // counts as progress.
                if (!event)
                    continue;
                event->setIsSynced(true);
                event->save();
            }
        });
        // A reply that stores nothing of the batch would resend it at once, for ever.
        if (progress == 0)
            throw std::runtime_error("the manager node confirmed no event of the batch");
    } catch (...) {
        // Call errors, store failures and the no-progress case all wait timings.backoff before the
        // next try.
        logPushError(LockerServices::errorText(std::current_exception()));
        schedule(timings.backoff);
        return;
    }
    // On success the next cycle starts at once on the event loop, and it goes idle when nothing is
    // left.
    schedule(std::chrono::milliseconds(0));
}

// --------------------------------------------------------- LockerComponent

LockerComponent *LockerComponent::m_instance = nullptr;

LockerComponent::LockerComponent(Baykeeper::LockerComponent &link, Timings timings)
{
    const auto label = DebugEngine::add_label("EventsManager::constructor");
    if (m_instance)
        throw std::logic_error("Reconstructing singleton EventsManager::LockerComponent");
    m_instance = this;
    // The QPointer becomes null if the link component is destroyed, so the authenticated check
    // then reports false.
    QPointer<Baykeeper::LockerComponent> linkPointer(&link);
    m_private = std::make_unique<Private>(
        LockerServices::linkCall(),
        [linkPointer] { return linkPointer && linkPointer->getState() == Baykeeper::LockerComponent::AUTHENTICATED; },
        timings);
    Private *d = m_private.get();
    // Authentication wakes an idle push; the connection ends when either object is destroyed.
    connect(&link, &Baykeeper::LockerComponent::authenticated, d, &Private::proc_network_connected);
    // The reset touches the database only: it answers whether or not a
    // component exists by then.
    Baykeeper::register_method_handler(QStringLiteral("EventsManager::do_init_reset"),
                                       &module_info_rpc_do_init_reset_handler);
}

LockerComponent::~LockerComponent()
{
    m_private.reset();
    m_instance = nullptr;
}

LockerComponent &LockerComponent::instance()
{
    if (!m_instance)
        throw std::logic_error("Using uncontructed EventsManager::LockerComponent instance");
    return *m_instance;
}

void module_info_rpc_do_init_reset_handler(std::shared_ptr<Baykeeper::MethodRequest> request)
{
    QString error;
    // A malformed number resets with n at 0. Any failure answers with error code 0 and the text
    // from resetEvents.
    if (resetEvents(resetNumberOf(request->get_params()), &error))
        request->send_result(QJsonValue(QJsonValue::Null));
    else
        request->send_error(0, error);
}

} // namespace EventsManager
