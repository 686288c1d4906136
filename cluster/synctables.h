#pragma once

// The tables synchronisation exchanges with the manager node, written down
// once: what the manager node sends and in which order it is applied, which
// of those tables keep local values, what the locker's change journal
// carries upstream, and what a reset empties. The journal sources read it
// from here; nothing else decides which tables take part.

#include "cluster/syncjournal.h"
#include "db/models/access.h"
#include "db/models/door.h"
#include "db/models/dooraccesslog.h"
#include "db/models/doorassignment.h"
#include "db/models/mainjournal.h"
#include "db/models/maintenanceprofile.h"
#include "db/models/syncjournal.h"

#include <QString>

#include <functional>
#include <memory>
#include <tuple>

namespace DatabaseSynchronization {
namespace Tables {

// ------------------------------------------------------------- downstream

// How a record of a received journal entry asks for its row's deletion.
enum class DeleteMarks {
    // "_deleted" only: "IsDeleted" is the table's own soft-delete column.
    DeletedOnly,
    // "_deleted", or "IsDeleted" true, on tables without such a column.
    DeletedOrIsDeleted,
};

// A table the manager node sends rows of: in its journal entries, as the
// array named `member`, and one row at a time through `createMethod`.
template <typename Entity>
struct Downstream
{
    using Type = Entity;
    const char *member;
    const char *createMethod;
    DeleteMarks marks;
};

// In the order the arrays of one entry are applied, which is also the order
// the creation methods are registered in.
inline const auto kDownstream = std::make_tuple(
    Downstream<DB::Door>{"Door", "DatabaseSynchronization::create_door", DeleteMarks::DeletedOrIsDeleted},
    Downstream<DB::DoorLock>{"DoorLock", "DatabaseSynchronization::create_door_lock",
                             DeleteMarks::DeletedOrIsDeleted},
    Downstream<DB::AccessCard>{"AccessCard", "DatabaseSynchronization::create_access_card",
                               DeleteMarks::DeletedOrIsDeleted},
    Downstream<DB::AccessPin>{"AccessPin", "DatabaseSynchronization::create_access_pin",
                              DeleteMarks::DeletedOrIsDeleted},
    Downstream<DB::MaintenanceProfile>{"MaintenanceProfile", "DatabaseSynchronization::create_maintenance_profile",
                                       DeleteMarks::DeletedOrIsDeleted},
    Downstream<DB::MaintenanceProfileUser>{"MaintenanceProfileUser",
                                           "DatabaseSynchronization::create_maintenance_profile_user",
                                           DeleteMarks::DeletedOrIsDeleted},
    Downstream<DB::DynamicDoorAssignment>{"DynamicDoorAssignment",
                                          "DatabaseSynchronization::create_dynamic_door_assignment",
                                          DeleteMarks::DeletedOnly},
    Downstream<DB::PermanentDoorAssignment>{"PermanentDoorAssignment",
                                            "DatabaseSynchronization::create_permanent_door_assignment",
                                            DeleteMarks::DeletedOnly});

// Calls `visit` with each downstream table, in order.
template <typename Visit>
void forEachDownstream(Visit &&visit)
{
    std::apply([&visit](const auto &...table) { (visit(table), ...); }, kDownstream);
}

// The row id the sync-journal and echo link rows name.
const long long kSyncJournalRow = 1;

// Whether a received row may keep local values, and where such a row is
// recorded: in a sync-journal link row, for the answer of a repeated entry,
// and in an echo link row of the change journal, so that the locker's
// version goes back upstream. Tables not named here take what they get.
template <typename Entity>
struct Kept
{
    static constexpr bool keeps = false;
};

template <>
struct Kept<DB::Door>
{
    static constexpr bool keeps = true;
    static constexpr const char *statement = "DatabaseSynchronization::SyncJournal::keptDoors";
    static constexpr const char *keysSql =
        "SELECT `DoorId` FROM `SyncJournalDoor` WHERE `SyncJournalId` = :id ORDER BY rowid";
    using Link = DB::SyncJournalDoor;

    static bool check(DB::Door *received, const DB::Door *local)
    {
        return SyncJournal::check_update_Door(received, local);
    }
    static bool linkExists(int id)
    {
        return DB::SyncJournalDoor::findByPk(kSyncJournalRow, id, DB::Flags(0u)) != nullptr;
    }
    static void link(const DB::Door &row)
    {
        auto link = DB::SyncJournalDoor::create();
        link->setSyncJournalPk(DB::SyncJournalPk{kSyncJournalRow});
        link->setDoorPk(row.getPk());
        link->save(DB::SaveType::DEFAULT);
    }
    static void journal(const DB::MainJournalPk &entry, const DB::Door &row)
    {
        if (DB::MainJournalDoor::findByPk(entry.Id, row.getId(), DB::Flags(0u)))
            return;
        auto link = DB::MainJournalDoor::create();
        link->setRefMainJournalPk(entry);
        link->setRefDoorId(row.getId());
        link->save(DB::SaveType::DEFAULT);
    }
};

template <>
struct Kept<DB::DynamicDoorAssignment>
{
    static constexpr bool keeps = true;
    static constexpr const char *statement = "DatabaseSynchronization::SyncJournal::keptDynamicDoorAssignments";
    static constexpr const char *keysSql = "SELECT `DynamicDoorAssignmentId` FROM `SyncJournalDynamicDoorAssignment` "
                                           "WHERE `SyncJournalId` = :id ORDER BY rowid";
    using Link = DB::SyncJournalDynamicDoorAssignment;

    static bool check(DB::DynamicDoorAssignment *received, const DB::DynamicDoorAssignment *local)
    {
        return SyncJournal::check_update_DynamicDoorAssignment(received, local);
    }
    static bool linkExists(int id)
    {
        return DB::SyncJournalDynamicDoorAssignment::findByPk(kSyncJournalRow, id, DB::Flags(0u)) != nullptr;
    }
    static void link(const DB::DynamicDoorAssignment &row)
    {
        auto link = DB::SyncJournalDynamicDoorAssignment::create();
        link->setSyncJournalPk(DB::SyncJournalPk{kSyncJournalRow});
        link->setDynamicDoorAssignmentPk(row.getPk());
        link->save(DB::SaveType::DEFAULT);
    }
    static void journal(const DB::MainJournalPk &entry, const DB::DynamicDoorAssignment &row)
    {
        if (DB::MainJournalDynamicDoorAssignment::findByPk(entry.Id, row.getId(), DB::Flags(0u)))
            return;
        auto link = DB::MainJournalDynamicDoorAssignment::create();
        link->setRefMainJournalPk(entry);
        link->setRefDynamicDoorAssignmentId(row.getId());
        link->save(DB::SaveType::DEFAULT);
    }
};

template <>
struct Kept<DB::PermanentDoorAssignment>
{
    static constexpr bool keeps = true;
    static constexpr const char *statement = "DatabaseSynchronization::SyncJournal::keptPermanentDoorAssignments";
    static constexpr const char *keysSql = "SELECT `PermanentDoorAssignmentId` FROM `SyncJournalPermanentDoorAssignment` "
                                           "WHERE `SyncJournalId` = :id ORDER BY rowid";
    using Link = DB::SyncJournalPermanentDoorAssignment;

    static bool check(DB::PermanentDoorAssignment *received, const DB::PermanentDoorAssignment *local)
    {
        return SyncJournal::check_update_PermanentDoorAssignment(received, local);
    }
    static bool linkExists(int id)
    {
        return DB::SyncJournalPermanentDoorAssignment::findByPk(kSyncJournalRow, id, DB::Flags(0u)) != nullptr;
    }
    static void link(const DB::PermanentDoorAssignment &row)
    {
        auto link = DB::SyncJournalPermanentDoorAssignment::create();
        link->setSyncJournalPk(DB::SyncJournalPk{kSyncJournalRow});
        link->setPermanentDoorAssignmentPk(row.getPk());
        link->save(DB::SaveType::DEFAULT);
    }
    static void journal(const DB::MainJournalPk &entry, const DB::PermanentDoorAssignment &row)
    {
        if (DB::MainJournalPermanentDoorAssignment::findByPk(entry.Id, row.getId(), DB::Flags(0u)))
            return;
        auto link = DB::MainJournalPermanentDoorAssignment::create();
        link->setRefMainJournalPk(entry);
        link->setRefPermanentDoorAssignmentId(row.getId());
        link->save(DB::SaveType::DEFAULT);
    }
};

// --------------------------------------------------------------- upstream

// A table whose changed rows the locker's change journal names through the
// link rows of class `Link`; the rows go up as the array `member`. A full
// synchronisation sends every row through the manager node's `createMethod`.
template <typename Entity, typename Link>
struct Upstream
{
    using Type = Entity;
    const char *member;
    const char *createMethod;
    void (DB::MainJournal::*links)(const std::function<void(std::unique_ptr<Link>)> &, DB::Flags) const;
    int (Link::*rowId)() const;
};

// In the order of a full synchronisation.
inline const auto kUpstream = std::make_tuple(
    Upstream<DB::Door, DB::MainJournalDoor>{"Door", "DatabaseSynchronization::create_door",
                                            &DB::MainJournal::getAllMainJournalDoorViaRefMainJournal,
                                            &DB::MainJournalDoor::getRefDoorId},
    Upstream<DB::DoorAccessLog, DB::MainJournalDoorAccessLog>{
        "DoorAccessLog", "DatabaseSynchronization::create_door_access_log",
        &DB::MainJournal::getAllMainJournalDoorAccessLogViaRefMainJournal,
        &DB::MainJournalDoorAccessLog::getRefDoorAccessLogId},
    Upstream<DB::DynamicDoorAssignment, DB::MainJournalDynamicDoorAssignment>{
        "DynamicDoorAssignment", "DatabaseSynchronization::create_dynamic_door_assignment",
        &DB::MainJournal::getAllMainJournalDynamicDoorAssignmentViaRefMainJournal,
        &DB::MainJournalDynamicDoorAssignment::getRefDynamicDoorAssignmentId},
    Upstream<DB::PermanentDoorAssignment, DB::MainJournalPermanentDoorAssignment>{
        "PermanentDoorAssignment", "DatabaseSynchronization::create_permanent_door_assignment",
        &DB::MainJournal::getAllMainJournalPermanentDoorAssignmentViaRefMainJournal,
        &DB::MainJournalPermanentDoorAssignment::getRefPermanentDoorAssignmentId});

// Calls `visit` with each upstream table, in order.
template <typename Visit>
void forEachUpstream(Visit &&visit)
{
    std::apply([&visit](const auto &...table) { (visit(table), ...); }, kUpstream);
}

// ------------------------------------------------------------------ reset

// A table the manager node's reset empties; `reseeded`: its autoincrement
// counter is then set from the params member named like it.
struct Reset
{
    const char *table;
    bool reseeded;
};

// In the order they are emptied: the exchanged data, with the tables beside
// it that refer to it, and both journals.
const Reset kReset[] = {
    {"Door", false},
    {"DoorLock", false},
    {"DoorAssignment", false},
    {"DoorTemperature", true},
    {"DoorAccessLog", true},
    {"Access", false},
    {"AccessCard", false},
    {"AccessPin", false},
    {"MaintenanceProfile", false},
    {"MaintenanceProfileUser", false},
    {"OfficeDoorAssignment", false},
    {"DynamicDoorAssignment", false},
    {"PermanentDoorAssignment", false},
    {"MainJournal", false},
    {"MainJournalDoor", false},
    {"MainJournalDoorAccessLog", false},
    {"MainJournalDynamicDoorAssignment", false},
    {"MainJournalPermanentDoorAssignment", false},
    {"SyncJournal", false},
};

} // namespace Tables
} // namespace DatabaseSynchronization
