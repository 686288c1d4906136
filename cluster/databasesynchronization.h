#pragma once

// The upstream half of the journal exchange: the locker's change journal goes
// to the manager node one entry at a time, oldest first. The component
// watches the journal's largest id and cleans up old acknowledged entries;
// a Device exists while the link is authenticated and does the sending.

#include "cluster/servicecall.h"

#include <QJsonValue>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <map>
#include <memory>

namespace Baykeeper {
class LockerComponent;
}

namespace DB {
class MainJournal;
}

namespace DatabaseSynchronization {

// The intervals of the push and the cleanup; tests shorten them.
struct Timings
{
    std::chrono::milliseconds firstPoll{300000};
    std::chrono::milliseconds poll{60000};
    std::chrono::milliseconds firstCleanup{60000};
    // A cleanup that fails part-way runs again after this long.
    std::chrono::milliseconds cleanupRetry{3600000};
    std::chrono::milliseconds cleanup{43200000};
    // A failed call, or an entry that cannot be found or encoded.
    std::chrono::milliseconds retry{300000};
    // New entries seen within this long make one step.
    std::chrono::milliseconds kick{100};
};

class LockerComponent;

// The sender of one authenticated link. Deferred work and call
// continuations hold it weakly: a Device dropped at a link change is never
// touched again.
class Device : public std::enable_shared_from_this<Device>
{
public:
    Device();
    // Every waiter left gets false, on a later turn of the event loop.
    ~Device();
    Device(const Device &) = delete;
    Device &operator=(const Device &) = delete;

    void start();
    // One step of the upload.
    void logic();
    // Runs a step soon; kicks that follow each other closely make one step.
    void signal_new_journal_record();
    // Writes the pending acknowledgement, if any; a failure is logged and
    // the value stays pending for the next try.
    void storeAcknowledgement();

    // Released in key order once the manager node holds the key's entry;
    // equal keys keep their order.
    std::multimap<qint64, std::function<void(bool)>> waiters;
    bool remoteJournalIdKnown = false;
    // The last entry the manager node holds; -1: none of this locker's.
    qint64 remoteJournalId = 0;
    // The last entry acknowledged on this link and not yet stored as
    // "LastMainJournalId" (0: none). The setting is written once per pass,
    // when the pass ends or pauses, not at every acknowledgement.
    qint64 unstoredAcknowledgement = 0;
    // An entry is on its way, or (for good) full synchronisation is needed.
    bool busy = false;
    bool idRequestPending = false;
    QTimer kickTimer;
    // The next step after a success (0 ms) or a failure.
    QTimer stepTimer;

private:
    void releaseWaiters();
    void onJournalId(const LockerServices::CallOutcome &outcome);
    void onEntrySynced(qint64 id, const LockerServices::CallOutcome &outcome);
    void scheduleStep(std::chrono::milliseconds delay);
    LockerServices::Continuation weakly(std::function<void(Device &, const LockerServices::CallOutcome &)> then);
};

// The component's state; one, in g_private, while the component exists.
class Private : public QObject
{
    Q_OBJECT

public:
    // Reads the journal's bounds, starts the poll and the cleanup and hooks
    // onto the journal's commits (for as long as it lives).
    Private(LockerComponent *owner, LockerServices::CallFunction call, Timings timings = Timings());
    ~Private() override;

    // A journal id was seen: a larger one than known kicks the Device.
    void raiseKnownMaximum(qint64 id);
    // The link is authenticated (a new Device) or not (none). A Device
    // dropped because the link went stores its pending acknowledgement
    // first; one replaced by a new one does not (a database reset replaces
    // it, and its acknowledgements name entries that are gone).
    void setLinkAuthenticated(bool authenticated);
    void poll();
    void cleanup();

    LockerComponent *owner;
    qint64 knownMinimumId = 0;
    qint64 knownMaximumId = 0;
    QTimer pollTimer;
    QTimer cleanupTimer;
    std::shared_ptr<Device> device;
    LockerServices::CallFunction call;
    Timings timings;
};

extern std::unique_ptr<Private> g_private;

// The journal push of the process: a Device while the link component is
// AUTHENTICATED, none otherwise.
class LockerComponent
{
public:
    // Throws std::logic_error when one exists already.
    explicit LockerComponent(Baykeeper::LockerComponent &link, Timings timings = Timings());
    // The state goes first; the Device's waiters get false.
    ~LockerComponent();
    LockerComponent(const LockerComponent &) = delete;
    LockerComponent &operator=(const LockerComponent &) = delete;

    // Throws std::logic_error while there is none.
    static LockerComponent &instance();

private:
    static LockerComponent *m_instance;
};

// Calls back true once the manager node holds every journal entry that
// exists now (at once, before returning, when it already does), false when
// there is no authenticated link or it is lost first; always exactly once.
void wait_for_master_is_synced(std::function<void(bool)> callback);

namespace MainJournal {
// The entry as "DatabaseSynchronization::sync_journal" carries it: its id and,
// per table with link rows, the named rows as they are now, or a deletion
// marker for a row that is gone.
QJsonValue encode_journal(const DB::MainJournal &entry);
} // namespace MainJournal

} // namespace DatabaseSynchronization
