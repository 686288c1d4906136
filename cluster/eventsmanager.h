#pragma once

// The push of the locker's door events to the manager node: unsynced events
// go in batches, oldest first, and the confirmed ones are marked synced. The
// manager node may also empty the event tables and set the next event id.

#include "cluster/servicecall.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <set>

namespace Baykeeper {
class LockerComponent;
}

namespace DB {
class Event;
}

namespace EventsManager {

struct Timings
{
    std::chrono::milliseconds start{0};
    // After a new event or an authenticated link.
    std::chrono::milliseconds notify{1000};
    // After a failed push.
    std::chrono::milliseconds backoff{60000};
    std::chrono::milliseconds callTimeout{20000};
};

// The most events one push carries.
constexpr int kBatchSize = 41;

// Calls the visitor for every unsynced event, oldest first.
void getAllEventsNotSynced(const std::function<void(std::unique_ptr<DB::Event>)> &visitor);

// Empties the three event tables and sets the next event id to n + 1, in one
// transaction. False with the error text of the answer when it failed.
bool resetEvents(qint64 n, QString *error);
// The n of a reset request: an integral JSON number, else 0.
qint64 resetNumberOf(const QJsonValue &params);

// The push's state. Idle is true when no cycle is scheduled or running;
// otherwise exactly one is pending, in the timer or as a call in flight.
class Private : public QObject
{
    Q_OBJECT

public:
    // Schedules the first cycle and hooks onto the events' commits.
    Private(LockerServices::CallFunction call, std::function<bool()> authenticated, Timings timings = Timings());
    ~Private() override;

    void proc_start();
    void proc_new_data_notif();
    void proc_network_connected();
    void proc_logic();

    bool idle = false;
    QTimer cycleTimer;
    LockerServices::CallFunction call;
    std::function<bool()> authenticated;
    Timings timings;

private:
    void wake();
    void schedule(std::chrono::milliseconds delay);
    void onPushed(const std::set<int> &batch, const Baykeeper::CallResult &outcome);

    std::shared_ptr<bool> m_alive;
};

// The event push of the process.
class LockerComponent : public QObject
{
    Q_OBJECT

public:
    // Throws std::logic_error when one exists already.
    explicit LockerComponent(Baykeeper::LockerComponent &link, Timings timings = Timings());
    ~LockerComponent() override;

    // Throws std::logic_error while there is none.
    static LockerComponent &instance();

    Private &d() const { return *m_private; }

private:
    std::unique_ptr<Private> m_private;
    static LockerComponent *m_instance;
};

// "EventsManager::do_init_reset": the reset with the request's number.
void module_info_rpc_do_init_reset_handler(std::shared_ptr<Baykeeper::MethodRequest> request);

} // namespace EventsManager
