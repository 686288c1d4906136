#pragma once

// The tables synchronisation exchanges with the manager node, written down
// once: what the manager node sends and in which order it is applied, in
// which of those tables local values may win, what the locker's change journal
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

#include <cstddef>
#include <functional>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>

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

// A table in which a local value may win over the received one: `check`
// puts the local values back and says whether it did. Such a local-win row is
// recorded in a sync-journal link row of class `SyncLink`, for the answer of
// a repeated entry, and in an echo link row of class `JournalLink`, so that
// the locker's version goes back upstream. Tables not named in kLocalWins
// take what they get.
template <typename Entity, typename SyncLink, typename JournalLink>
struct LocalWins
{
    using Type = Entity;
    using Link = SyncLink;
    using Key = decltype(std::declval<const Entity &>().getPk());

    // The name and the text of the query of the recorded rows' keys.
    const char *statement;
    const char *keysSql;
    bool (*check)(Entity *received, const Entity *local);
    void (SyncLink::*setRow)(const Key &);
    void (JournalLink::*setJournalRow)(int);

    bool linkExists(int id) const { return SyncLink::findByPk(kSyncJournalRow, id, DB::Flags(0u)) != nullptr; }
    void link(const Entity &row) const
    {
        auto link = SyncLink::create();
        link->setSyncJournalPk(DB::SyncJournalPk{kSyncJournalRow});
        (link.get()->*setRow)(row.getPk());
        link->save(DB::SaveType::DEFAULT);
    }
    void journal(const DB::MainJournalPk &entry, const Entity &row) const
    {
        if (JournalLink::findByPk(entry.Id, row.getId(), DB::Flags(0u)))
            return;
        auto link = JournalLink::create();
        link->setRefMainJournalPk(entry);
        (link.get()->*setJournalRow)(row.getId());
        link->save(DB::SaveType::DEFAULT);
    }
};

// In the order their link tables are emptied.
inline const auto kLocalWins = std::make_tuple(
    // Its check never lets a local value win; listed so that its link table is emptied and read like the others.
    LocalWins<DB::Door, DB::SyncJournalDoor, DB::MainJournalDoor>{
        "DatabaseSynchronization::SyncJournal::localWinDoors",
        "SELECT `DoorId` FROM `SyncJournalDoor` WHERE `SyncJournalId` = :id ORDER BY rowid",
        &SyncJournal::check_update_Door, &DB::SyncJournalDoor::setDoorPk, &DB::MainJournalDoor::setRefDoorId},
    LocalWins<DB::DynamicDoorAssignment, DB::SyncJournalDynamicDoorAssignment, DB::MainJournalDynamicDoorAssignment>{
        "DatabaseSynchronization::SyncJournal::localWinDynamicDoorAssignments",
        "SELECT `DynamicDoorAssignmentId` FROM `SyncJournalDynamicDoorAssignment` "
        "WHERE `SyncJournalId` = :id ORDER BY rowid",
        &SyncJournal::check_update_DynamicDoorAssignment,
        &DB::SyncJournalDynamicDoorAssignment::setDynamicDoorAssignmentPk,
        &DB::MainJournalDynamicDoorAssignment::setRefDynamicDoorAssignmentId},
    LocalWins<DB::PermanentDoorAssignment, DB::SyncJournalPermanentDoorAssignment,
               DB::MainJournalPermanentDoorAssignment>{
        "DatabaseSynchronization::SyncJournal::localWinPermanentDoorAssignments",
        "SELECT `PermanentDoorAssignmentId` FROM `SyncJournalPermanentDoorAssignment` "
        "WHERE `SyncJournalId` = :id ORDER BY rowid",
        &SyncJournal::check_update_PermanentDoorAssignment,
        &DB::SyncJournalPermanentDoorAssignment::setPermanentDoorAssignmentPk,
        &DB::MainJournalPermanentDoorAssignment::setRefPermanentDoorAssignmentId});

using LocalWinTables = std::decay_t<decltype(kLocalWins)>;

// The position of `Entity`'s entry in kLocalWins; past the end when it has none.
template <typename Entity, std::size_t I = 0>
constexpr std::size_t localWinsIndex()
{
    if constexpr (I == std::tuple_size_v<LocalWinTables>)
        return I;
    else if constexpr (std::is_same_v<typename std::tuple_element_t<I, LocalWinTables>::Type, Entity>)
        return I;
    else
        return localWinsIndex<Entity, I + 1>();
}

template <typename Entity>
constexpr bool hasLocalWins = localWinsIndex<Entity>() < std::tuple_size_v<LocalWinTables>;

template <typename Entity>
const auto &localWins()
{
    return std::get<localWinsIndex<Entity>()>(kLocalWins);
}

// Calls `visit` with each table in which local values may win, in order.
template <typename Visit>
void forEachLocalWins(Visit &&visit)
{
    std::apply([&visit](const auto &...table) { (visit(table), ...); }, kLocalWins);
}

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
