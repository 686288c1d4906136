#pragma once

// The upstream half of the journal exchange: the locker's change journal goes
// to the manager node one entry at a time, oldest first. The component
// watches the journal's largest id and cleans up old acknowledged entries;
// a Device exists while the link is authenticated and does the sending (both
// in databasesynchronization_p.h).

#include <QJsonValue>

#include <chrono>
#include <functional>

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
