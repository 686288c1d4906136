#pragma once

// The journal push's own state: the component's record, held by g_private
// while the component exists, and the Device of an authenticated link. For
// the push's sources and the tests that drive it without a link.

#include "cluster/databasesynchronization.h"
#include "cluster/servicecall.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <map>
#include <memory>

namespace DatabaseSynchronization {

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
    void onJournalId(const Baykeeper::CallResult &outcome);
    void onEntrySynced(qint64 id, const Baykeeper::CallResult &outcome);
    void scheduleStep(std::chrono::milliseconds delay);
    ClusterNetwork::CallContinuation weakly(std::function<void(Device &, const Baykeeper::CallResult &)> then);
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

} // namespace DatabaseSynchronization
