/*
 * Sends the whole local content of the upstream tables to the peer, one call at a time. Each row
 * of each upstream table is queued as a create call, followed by a call setting the sync journal
 * id to the highest main journal id. next sends the front call and, once it succeeds, the
 * following one. The promise resolves when the queue is empty and fails on the first error, or
 * once the device or the shared private state is gone.
 */
#include "cluster/syncjournal.h"

#include "cluster/databasesynchronization_p.h"
#include "cluster/synctables.h"
#include "db/models/mainjournal.h"

#include <QJsonObject>

#include <deque>
#include <stdexcept>
#include <utility>

namespace DatabaseSynchronization {
namespace MainJournal {

namespace {

struct FullSync
{
    std::weak_ptr<Device> device;
    QtPromise<void> promise;
    // Method and params of each call still to make, in order.
    std::deque<std::pair<QString, QJsonValue>> calls;
};

void next(const std::shared_ptr<FullSync> &run)
{
    if (run->calls.empty()) {
        run->promise.set_value();
        return;
    }
    Private *p = g_private.get();
    if (run->device.expired() || !p) {
        run->promise.make_exception<std::runtime_error>("full synchronisation ended with its link");
        return;
    }
    // The call is popped before it is sent, so the callback's recursion sees only what is left;
    // the lambda's copy of run keeps the state alive between calls.
    const auto call = run->calls.front();
    run->calls.pop_front();
    p->call(call.first, call.second, std::nullopt, [run](Baykeeper::CallResult outcome) {
        if (outcome.error) {
            run->promise.set_exception(outcome.error);
            return;
        }
        next(run);
    });
}

} // namespace

QtFuture<void> do_full_sync(std::shared_ptr<Device> device)
{
    auto run = std::make_shared<FullSync>();
    run->device = device;
    QtFuture<void> future = run->promise.get_future();
    const auto add = [&run](const char *method, QJsonObject record) {
        run->calls.emplace_back(QString::fromLatin1(method), std::move(record));
    };
    // Read first, sent later: the rows as they are when the run starts.
    Tables::forEachUpstream([&](const auto &table) {
        using Entity = typename std::decay_t<decltype(table)>::Type;
        Entity::getAll([&](std::unique_ptr<Entity> row) { add(table.createMethod, row->getPropertiesAsJson()); });
    });
    run->calls.emplace_back(QStringLiteral("DatabaseSynchronization::set_sync_journal_id"),
                            QJsonValue(static_cast<double>(DB::MainJournal::getMaximumId())));
    next(run);
    return future;
}

} // namespace MainJournal
} // namespace DatabaseSynchronization
