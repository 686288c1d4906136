/*
 * Pushes the locker's main journal to the manager node one entry at a time, and removes old
 * acknowledged entries. Private, held in g_private, tracks the journal's smallest and largest ids:
 * a commit callback, a periodic poll and the cleanup keep them current, and any larger maximum
 * kicks the current Device. Device::logic first asks for the remote journal id, then sends the
 * entry that follows it. Each acknowledgement moves remoteJournalId forward and schedules the next
 * step at 0 ms, while busy and idRequestPending keep at most one call in flight.
 * wait_for_master_is_synced parks callbacks, keyed by the journal maximum, until remoteJournalId
 * reaches that key.
 */
#include "cluster/databasesynchronization_p.h"

#include "base/debugengine.h"
#include "cluster/synctables.h"
#include "db/core/settings.h"
#include "db/core/transaction.h"
#include "db/models/mainjournal.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QtDebug>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

namespace DatabaseSynchronization {

// Callbacks check it before use, because it is empty outside the component's lifetime.
std::unique_ptr<Private> g_private;

namespace {

const char kLog[] = "log";
const char kSyncLabel[] = "DatabaseSynchronization::MainJournal::Task::Sync";

using Baykeeper::CallResult;

// QTimer takes an int of milliseconds, so negative durations become 0 and larger ones are capped:
// 3,000,000,000 ms starts a timer of 2,147,483,647 ms.
int toInterval(std::chrono::milliseconds ms)
{
    return int(std::clamp<qint64>(ms.count(), 0, std::numeric_limits<int>::max()));
}

// A waiter's answer, always from the event loop.
void answerLater(std::function<void(bool)> callback, bool value)
{
    if (!callback)
        return;
    // The zero-delay single shot means a callback never runs inside the call that registered or
    // released it.
    QTimer::singleShot(0, [callback = std::move(callback), value] { callback(value); });
}

// The remote journal id of an answer: a JSON number within the 64-bit range,
// its fraction dropped.
qint64 journalIdOf(const QJsonValue &value)
{
    // A string, null or missing value throws, and onJournalId then logs it and retries.
    if (!value.isDouble())
        throw std::invalid_argument("could not decode value as numeric");
    // Truncating first turns 12.9 into 12. The ±2^53 bounds keep the conversion to qint64 defined,
    // and isfinite rejects NaN and infinity.
    const double number = std::trunc(value.toDouble());
    if (!std::isfinite(number) || number < -9007199254740992.0 || number > 9007199254740992.0)
        throw std::invalid_argument("journal id out of range");
    return qint64(number);
}

// Stands in for a linked row that findByPk cannot return even with deleted rows included, so the
// remote side learns that the row with this Id is gone.
QJsonObject deletedMarker(int id)
{
    return QJsonObject{{"_deleted", true}, {"Id", id}};
}

const DB::Flags kWithDeleted(DB::Flag::IncludeDeleted);

} // namespace

// ------------------------------------------------------------------ Device

Device::Device()
{
    // Both timers are single-shot, so repeated starts restart one pending timeout instead of
    // queuing several steps.
    kickTimer.setSingleShot(true);
    stepTimer.setSingleShot(true);
}

Device::~Device()
{
    // Pending waiters are told false on a later turn, so no callback re-enters a Device that is
    // being destroyed.
    for (auto &waiter : waiters)
        answerLater(std::move(waiter.second), false);
    waiters.clear();
}

void Device::start()
{
    // The timers die with the Device, and their connections with them.
    QObject::connect(&kickTimer, &QTimer::timeout, [this] { logic(); });
    QObject::connect(&stepTimer, &QTimer::timeout, [this] { logic(); });
    // The first step runs at once, and it starts the remote journal id request.
    logic();
}

void Device::signal_new_journal_record()
{
    if (Private *p = g_private.get())
        kickTimer.start(toInterval(p->timings.kick));
}

void Device::scheduleStep(std::chrono::milliseconds delay)
{
    stepTimer.start(toInterval(delay));
}

void Device::storeAcknowledgement()
{
    // Zero means nothing has been acknowledged since the last store, so the setting is not
    // written.
    if (unstoredAcknowledgement == 0)
        return;
    try {
        DB::Settings::setValue(QStringLiteral("LastMainJournalId"), QString::number(unstoredAcknowledgement));
        // Cleared only after the write succeeds, so a failed value stays pending.
        unstoredAcknowledgement = 0;
    } catch (const std::exception &e) {
        // Only the cleanup reads it: until it is stored, less is cleaned up.
        qWarning() << "[DatabaseSynchronization::MainJournal] could not store the acknowledged journal id:"
                   << e.what();
    }
}

void Device::releaseWaiters()
{
    // waiters is ordered by key, so the loop stops at the first key above remoteJournalId: with
    // remoteJournalId 7 and keys 5, 7 and 9, the first two get true and 9 stays.
    while (!waiters.empty() && waiters.begin()->first <= remoteJournalId) {
        auto callback = std::move(waiters.begin()->second);
        waiters.erase(waiters.begin());
        answerLater(std::move(callback), true);
    }
}

ClusterNetwork::CallContinuation Device::weakly(std::function<void(Device &, const CallResult &)> then)
{
    // The weak_ptr keeps a pending call from holding a dropped Device alive.
    return [weak = std::weak_ptr<Device>(shared_from_this()), then = std::move(then)](CallResult outcome) {
        const std::shared_ptr<Device> device = weak.lock();
        // The answer is dropped when the Device is gone, the component is gone or a newer Device
        // has replaced this one, so a stale link's reply never changes the current state.
        if (!device || !g_private || g_private->device != device)
            return;
        then(*device, outcome);
    };
}

void Device::logic()
{
    const auto label = DebugEngine::add_label(kSyncLabel);
    // Waiters are released first, so a step answers them even when it returns early because a call
    // is pending.
    if (remoteJournalIdKnown)
        releaseWaiters();
    // Either flag blocks a step: an id request or an entry is in flight, or a full sync has set
    // busy for good.
    if (idRequestPending || busy)
        return;
    Private *p = g_private.get();
    // A Device that is not the component's current one does nothing.
    if (!p || p->device.get() != this)
        return;

    if (!remoteJournalIdKnown) {
        idRequestPending = true;
        p->call(QStringLiteral("DatabaseSynchronization::get_sync_journal_id"), QJsonValue(QJsonValue::Null),
                std::nullopt, weakly([](Device &d, const CallResult &o) { d.onJournalId(o); }));
        return;
    }

    const qint64 r = remoteJournalId;
    // -1 means the manager node holds none of this locker's entries. An id below the smallest
    // local one means the entries in between were cleaned up, for example remote 40 with local
    // minimum 55. Zero is exempt. In either case incremental sync cannot go on, and busy stays
    // set.
    if (r == -1 || (r != 0 && r < p->knownMinimumId)) {
        DEBUG_ENGINE_LOG(kLog, qCritical() << "[DatabaseSynchronization::MainJournal] full sync is needed:"
                                           << "my id" << p->knownMinimumId << "remote id" << r);
        busy = true;
        return;
    }
    // Caught up: the acknowledgement is stored, and logic waits for a kick or the step timer to
    // run it again.
    if (r >= p->knownMaximumId) {
        storeAcknowledgement();
        qCritical() << "[DatabaseSynchronization::MainJournal] Device is synced, journal_id =" << r;
        return;
    }

    qint64 id = 0;
    QJsonValue encoded;
    try {
        // Looked up from r, the last id the remote holds; the found entry's id becomes the new
        // remote id once it is acknowledged.
        const std::unique_ptr<DB::MainJournal> entry = DB::MainJournal::findNextByPk(r);
        if (!entry) {
            storeAcknowledgement();
            // With r at 0 and no entry found there is nothing to send, so this is neither an error
            // nor retried.
            if (r == 0)
                return;
            qCritical() << "[DatabaseSynchronization::MainJournal] could not find existing journal entry in the database";
            scheduleStep(p->timings.retry);
            return;
        }
        // Kept for the continuation, which records it as both the acknowledged id and the remote
        // id.
        id = entry->getId();
        encoded = MainJournal::encode_journal(*entry);
    } catch (const std::exception &e) {
        storeAcknowledgement();
        // Nothing was sent; the same entry is tried again.
        qWarning() << "[DatabaseSynchronization::MainJournal] could not read the next journal entry:" << e.what();
        scheduleStep(p->timings.retry);
        return;
    }

    // busy holds off further steps until onEntrySynced clears it.
    busy = true;
    p->call(QStringLiteral("DatabaseSynchronization::sync_journal"), encoded, std::nullopt,
            weakly([id](Device &d, const CallResult &o) { d.onEntrySynced(id, o); }));
}

void Device::onJournalId(const CallResult &outcome)
{
    const auto label = DebugEngine::add_label(kSyncLabel);
    try {
        // The call error is rethrown so one handler logs both call failures and decoding failures.
        if (outcome.error)
            std::rethrow_exception(outcome.error);
        remoteJournalId = journalIdOf(outcome.value);
        remoteJournalIdKnown = true;
        DEBUG_ENGINE_LOG(kLog, qCritical() << "[DatabaseSynchronization::MainJournal] Got remote journal_id:"
                                           << remoteJournalId);
    } catch (const std::exception &e) {
        qWarning() << "[DatabaseSynchronization::MainJournal] wanted remote journal_id, got exception:" << e.what();
    } catch (...) {
        qWarning() << "[DatabaseSynchronization::MainJournal] wanted remote journal_id, got exception:"
                   << "unknown exception";
    }
    // Cleared on both paths: a good answer steps at once, and a failed one asks again after
    // timings.retry.
    idRequestPending = false;
    if (remoteJournalIdKnown)
        logic();
    else if (Private *p = g_private.get())
        scheduleStep(p->timings.retry);
}

void Device::onEntrySynced(qint64 id, const CallResult &outcome)
{
    const auto label = DebugEngine::add_label(kSyncLabel);
    Private *p = g_private.get();
    // On failure remoteJournalId is unchanged, so the same entry is sent again after
    // timings.retry. The pending acknowledgement is stored because the pass pauses here.
    if (outcome.error) {
        qWarning().noquote() << "[DatabaseSynchronization::MainJournal] Remote could not sync journal entry, got exception:"
                             << LockerServices::errorText(outcome.error);
        busy = false;
        storeAcknowledgement();
        if (p)
            scheduleStep(p->timings.retry);
        return;
    }
    // Stored with the pass's last acknowledgement: one commit per pass, not
    // one per entry.
    unstoredAcknowledgement = id;
    // Advancing the remote id makes the next step look up from this entry, and lets releaseWaiters
    // answer waiters with keys up to id.
    remoteJournalId = id;
    busy = false;
    // A zero delay returns to the event loop between entries instead of recursing into logic.
    scheduleStep(std::chrono::milliseconds(0));
}

// ----------------------------------------------------------------- Private

Private::Private(LockerComponent *owner, LockerServices::CallFunction call, Timings timings)
    : owner(owner)
    , call(LockerServices::orFailing(std::move(call)))
    , timings(timings)
{
    // Read once here. Afterwards the maximum grows through the commit callback and the poll, and
    // the minimum is reread after each cleanup.
    knownMinimumId = DB::MainJournal::getMinimumId();
    knownMaximumId = DB::MainJournal::getMaximumId();

    pollTimer.setSingleShot(true);
    cleanupTimer.setSingleShot(true);
    // Both timers are single-shot and re-armed by their own handlers.
    pollTimer.start(toInterval(timings.firstPoll));
    cleanupTimer.start(toInterval(timings.firstCleanup));

    // Registered for as long as this lives.
    DB::MainJournal::add_callback_after_commit(this, [this](const DB::MainJournal::CommitCallbackInfo &info) {
        const auto label = DebugEngine::add_label("DatabaseSynchronization::MainJournal::db_after_commmit");
        // Each committed journal entry raises the maximum, which kicks the current Device.
        raiseKnownMaximum(info.Id);
    });

    connect(&pollTimer, &QTimer::timeout, this, &Private::poll);
    connect(&cleanupTimer, &QTimer::timeout, this, &Private::cleanup);
}

Private::~Private() = default;

void Private::raiseKnownMaximum(qint64 id)
{
    // Only growth counts, so an id seen by both the commit callback and the poll kicks only once.
    if (id <= knownMaximumId)
        return;
    knownMaximumId = id;
    if (device)
        device->signal_new_journal_record();
}

void Private::setLinkAuthenticated(bool authenticated)
{
    const auto label = DebugEngine::add_label("DatabaseSynchronization::Device::state_change");
    if (authenticated) {
        DEBUG_ENGINE_LOG(kLog, qCritical() << "[DatabaseSynchronization::Connection] Device connected");
        // The new Device starts over by asking for the remote id. Assigning it drops any previous
        // Device without storing that Device's acknowledgement.
        device = std::make_shared<Device>();
        device->start();
    } else {
        DEBUG_ENGINE_LOG(kLog, qCritical() << "[DatabaseSynchronization::Device] Device disconnected");
        if (device)
            device->storeAcknowledgement();
        // When this is the last reference, the Device is destroyed and its destructor answers its
        // waiters false.
        device.reset();
    }
}

void Private::poll()
{
    const auto label = DebugEngine::add_label("DatabaseSynchronization::MainJournal::db_polling");
    // Armed first: a failing read must not end the polling.
    pollTimer.start(toInterval(timings.poll));
    try {
        raiseKnownMaximum(DB::MainJournal::getMaximumId());
    } catch (const std::exception &e) {
        qWarning() << "[DatabaseSynchronization::MainJournal] could not read the journal's largest id:" << e.what();
    }
}

void Private::cleanup()
{
    const auto label = DebugEngine::add_label("DatabaseSynchronization::MainJournal::cleanup");
    // Armed with the retry interval first, so a run that throws part-way still leads to another
    // run; the normal interval replaces it at the end.
    cleanupTimer.start(toInterval(timings.cleanupRetry));

    bool ok = false;
    // A missing setting reads as -1 and an unparsable one as 0, and both skip deletion.
    qint64 last = DB::Settings::getValue(QStringLiteral("LastMainJournalId"), QStringLiteral("-1")).toLongLong(&ok);
    if (!ok)
        last = 0;

    // Only acknowledged entries go: with nothing acknowledged (-1), none.
    if (last > 0) {
        // Entries qualify when they are older than one month and have ids below the last stored
        // acknowledgement.
        const QDateTime limit = QDateTime::currentDateTimeUtc().addMonths(-1);
        DB::MainJournalQueryBuilder query;
        query.where_less_than(DB::MainJournal::Field::CreatedAt, limit)
            .where_less_than(DB::MainJournal::Field::Id, last);
        // Read them all before the first removal changes the table.
        std::vector<std::unique_ptr<DB::MainJournal>> entries;
        {
            auto result = query.exec();
            while (auto entry = result.next())
                entries.push_back(std::move(entry));
        }
        // All removals go in a single commit.
        if (!entries.empty())
            DB::commitAsOnePass("db_MainJournal_cleanup", [&entries] {
                for (const auto &entry : entries)
                    entry->remove(DB::RemoveMode::HARD);
            });
    }

    // Rereading the minimum lets logic detect a remote id that now falls below the entries still
    // kept.
    knownMinimumId = DB::MainJournal::getMinimumId();
    cleanupTimer.start(toInterval(timings.cleanup));
}

// -------------------------------------------------------------------- wait

void wait_for_master_is_synced(std::function<void(bool)> callback)
{
    Private *p = g_private.get();
    // Without a component or an authenticated link the answer is false, still deferred to the
    // event loop.
    if (!p || !p->device) {
        answerLater(std::move(callback), false);
        return;
    }
    qint64 maximum = 0;
    try {
        // The target is the largest id right now, so entries committed later are not waited for.
        maximum = DB::MainJournal::getMaximumId();
    } catch (const std::exception &e) {
        qWarning() << "[DatabaseSynchronization] could not read the journal's largest id while waiting:" << e.what();
        answerLater(std::move(callback), false);
        return;
    }
    // Raising the known maximum kicks the Device, so a target the Device had not yet seen is still
    // sent.
    p->raiseKnownMaximum(maximum);
    const std::shared_ptr<Device> device = p->device;
    // Already synced: the callback runs before this returns, unlike every other answer.
    if (device->remoteJournalIdKnown && device->remoteJournalId >= maximum) {
        if (callback)
            callback(true);
        return;
    }
    // Parked until releaseWaiters sees remoteJournalId reach maximum, or until the Device is
    // destroyed.
    device->waiters.emplace(maximum, std::move(callback));
}

// ---------------------------------------------------------------- encoding

namespace MainJournal {

QJsonValue encode_journal(const DB::MainJournal &entry)
{
    QJsonObject encoded;
    // The id is carried as a JSON double.
    encoded.insert(QStringLiteral("id"), QJsonValue(double(entry.getId())));
    // For each upstream table, the member pointer links calls back once per link of the entry, and
    // rowId reads the linked row's id from that link.
    Tables::forEachUpstream([&](const auto &table) {
        using Entity = typename std::decay_t<decltype(table)>::Type;
        QJsonArray rows;
        (entry.*table.links)(
            [&](auto link) {
                const int id = ((*link).*table.rowId)();
                // Deleted rows are included, so a soft-deleted row is still sent with its
                // properties; only a row findByPk cannot return becomes a marker.
                const auto row = Entity::findByPk(id, kWithDeleted);
                rows.append(row ? row->getPropertiesAsJson() : deletedMarker(id));
            },
            DB::Flags());
        // Tables with no links for this entry are left out of the object.
        if (!rows.isEmpty())
            encoded.insert(QString::fromLatin1(table.member), rows);
    });
    return encoded;
}

} // namespace MainJournal

} // namespace DatabaseSynchronization
