#pragma once

// Office reservations on the locker's side: the usage rules a user may use,
// a new reservation under one rule, the user's current assignments, and the
// local expiry of assignments whose end has passed.

#include "cluster/servicecall.h"
#include "db/core/userpk.h"

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace Baykeeper {
class LockerComponent;
}

namespace DB {
class OfficeDoorAssignment;
struct DoorPk;
} // namespace DB

namespace OfficeManager {

class LocalAssignment;

// One usage rule as the manager node sent it.
class UsageRule
{
public:
    enum Status {
        Unknown = 0,
        Available = 1,
        MaxNumberOfAssignmentsReached = 2,
        NoAvailableDoors = 3,
        Expired = 4,
    };

    // A value that is no object gives an empty rule.
    explicit UsageRule(const QJsonValue &value);

    Status getStatus() const;
    QString getDisplayName() const;
    const QJsonObject &json() const { return m_rule; }

    // Asks the manager node for an assignment under this rule; the callback
    // gets the local row, or an empty assignment and false. Exactly once,
    // later.
    void make_reservation(DB::UserPk user, std::chrono::milliseconds timeout,
                          std::function<void(LocalAssignment, bool)> callback) const;

private:
    QJsonObject m_rule;
};

struct AvailableOptions
{
    DB::UserPk user;
    std::vector<UsageRule> rules;
};

// One assignment row of the local database, owned; empty after a failed
// reservation.
class LocalAssignment
{
public:
    LocalAssignment();
    explicit LocalAssignment(std::unique_ptr<DB::OfficeDoorAssignment> assignment);
    LocalAssignment(LocalAssignment &&) noexcept;
    LocalAssignment &operator=(LocalAssignment &&) noexcept;
    ~LocalAssignment();

    bool isEmpty() const { return !m_assignment; }
    const DB::OfficeDoorAssignment *assignment() const { return m_assignment.get(); }

    DB::DoorPk getDoorPk() const;
    bool getExpired() const;
    QDateTime getExpiredAt() const;
    QDateTime getExpiresAt() const;
    bool getAllowTerminateByUser() const;
    bool getAllowRemovalByUserAfterExpiration() const;

    // Soft-deletes the row (a journaled save); true.
    bool terminate();

private:
    std::unique_ptr<DB::OfficeDoorAssignment> m_assignment;
};

// Marks the assignment expired once `now` has reached its planned end: the
// reason from the planned end's reason, the time the planned end; saved.
void expire_if_due(DB::OfficeDoorAssignment &assignment);
void expire_if_due(DB::OfficeDoorAssignment &assignment, const QDateTime &now);

// The intervals of the expiry timer; tests shorten them.
struct Timings
{
    std::chrono::milliseconds first{5000};
    // No assignment has a planned end.
    std::chrono::milliseconds idle{300000};
    // The next one is due already, or an assignment was committed.
    std::chrono::milliseconds soon{2000};
};

// The expiry timer's next interval for a pass that started at `start`, with
// the earliest planned end left (null: none).
std::chrono::milliseconds expiryInterval(const QDateTime &start, const QDateTime &next, const Timings &timings);

// The service's state: the expiry timer and the way to the manager node.
class Private : public QObject
{
    Q_OBJECT

public:
    // Starts the expiry timer and hooks onto the assignments' commits.
    Private(LockerServices::CallFunction call, Timings timings = Timings());
    ~Private() override;

    void getRemoteOptionsForUser(DB::UserPk user, std::chrono::milliseconds timeout,
                                 std::function<void(AvailableOptions, bool)> callback) const;
    void makeReservation(const UsageRule &rule, DB::UserPk user, std::chrono::milliseconds timeout,
                         std::function<void(LocalAssignment, bool)> callback) const;
    std::vector<LocalAssignment> getLocalAssignments(DB::UserPk user) const;

    // One pass over the due assignments; re-arms the timer.
    void expiryPass();

    QTimer expiryTimer;
    LockerServices::CallFunction call;
    Timings timings;

private:
    // Runs `then` once the manager node holds the journal, or once the wait
    // has lasted `timeout`, whichever comes first; exactly once, and never
    // after this object is gone.
    void afterJournalSynced(std::chrono::milliseconds timeout, std::function<void()> then) const;
};

// The service, one per process.
class LockerComponent
{
public:
    // Throws std::logic_error when one exists already. The link is not kept:
    // calls go through Baykeeper::call_method.
    explicit LockerComponent(Baykeeper::LockerComponent &link, Timings timings = Timings());
    // The same with a call function of the caller's.
    explicit LockerComponent(LockerServices::CallFunction call, Timings timings = Timings());
    ~LockerComponent();
    LockerComponent(const LockerComponent &) = delete;
    LockerComponent &operator=(const LockerComponent &) = delete;

    // Throws std::logic_error before construction.
    static LockerComponent &instance();

    void getRemoteOptionsForUser(DB::UserPk user, std::chrono::milliseconds timeout,
                                 std::function<void(AvailableOptions, bool)> callback) const;
    std::vector<LocalAssignment> getLocalAssignments(DB::UserPk user) const;

    Private &d() const { return *m_private; }

private:
    std::unique_ptr<Private> m_private;
    static LockerComponent *m_instance;
};

} // namespace OfficeManager
