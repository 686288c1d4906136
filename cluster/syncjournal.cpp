#include "cluster/syncjournal.h"

#include "base/debugengine.h"
#include "cluster/baykeeper.h"
#include "db/core/entity.h"
#include "db/core/jsonaccessors.h"
#include "db/core/sqlquery.h"
#include "db/core/transaction.h"
#include "db/models/access.h"
#include "db/models/door.h"
#include "db/models/doorassignment.h"
#include "db/models/mainjournal.h"
#include "db/models/maintenanceprofile.h"
#include "db/models/syncjournal.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <map>
#include <stdexcept>
#include <vector>

namespace DatabaseSynchronization {
namespace SyncJournal {

namespace {

const char kLog[] = "log";
const char kPrefix[] = "[DatabaseSynchronization::SyncJournal]";
const long long kSyncJournalRow = 1;

const DB::Flags kWithoutDeleted{0u};
const DB::Flags kWithDeleted{DB::Flag::IncludeDeleted};

// A journal id as the position column holds it; anything else would make an
// entry apply twice (a fraction) or wrap (beyond int).
long long checkedJournalId(double id)
{
    if (!std::isfinite(id) || std::trunc(id) != id || id < std::numeric_limits<int>::min()
        || id > std::numeric_limits<int>::max())
        throw std::invalid_argument("journal id must be a whole number between -2147483648 and 2147483647");
    return static_cast<long long>(id);
}

// The members an entry may carry besides "id".
const char *const kTables[] = {"Door",
                               "DoorLock",
                               "AccessCard",
                               "AccessPin",
                               "MaintenanceProfile",
                               "MaintenanceProfileUser",
                               "DynamicDoorAssignment",
                               "PermanentDoorAssignment"};

// Members of no known table are not applied; a manager node that sends them
// expects something this locker does not do, which must not pass unseen.
// The names come from the peer: a few, cut short.
void reportUnknownMembers(const QJsonObject &entry, long long id)
{
    const int shownNames = 10;
    const int shownLength = 64;
    QStringList unknown;
    int count = 0;
    for (auto it = entry.begin(); it != entry.end(); ++it) {
        const QString &name = it.key();
        if (name == QLatin1String("id")
            || std::any_of(std::begin(kTables), std::end(kTables),
                           [&name](const char *table) { return name == QLatin1String(table); }))
            continue;
        if (++count <= shownNames)
            unknown << (name.size() > shownLength ? name.left(shownLength) + QStringLiteral("...") : name);
    }
    if (!count)
        return;
    if (count > shownNames)
        unknown << QStringLiteral("and %1 more").arg(count - shownNames);
    qWarning().noquote() << kPrefix << "Entry" << id << "holds members of no known table, not applied:"
                         << unknown.join(QStringLiteral(", "));
}

std::unique_ptr<DB::SyncJournal> loadPosition()
{
    std::unique_ptr<DB::SyncJournal> row = DB::SyncJournal::findByPk(kSyncJournalRow, kWithoutDeleted);
    if (!row) {
        row = DB::SyncJournal::create();
        row->setId(kSyncJournalRow);
        row->setLastJournalId(-1);
    }
    return row;
}

// Collects the rows first: removing rows while their SELECT is still being
// stepped leaves what it yields undefined.
template <typename Link>
void clearLinks()
{
    std::vector<std::unique_ptr<Link>> rows;
    Link::getAll([&rows](std::unique_ptr<Link> row) { rows.push_back(std::move(row)); }, {}, -1, 0, kWithoutDeleted);
    for (auto &row : rows)
        row->remove(DB::RemoveMode::HARD);
}

void storePosition(DB::SyncJournal &row, long long id)
{
    clearLinks<DB::SyncJournalDoor>();
    clearLinks<DB::SyncJournalDynamicDoorAssignment>();
    clearLinks<DB::SyncJournalPermanentDoorAssignment>();
    row.setLastJournalId(static_cast<int>(id));
    row.setSyncedAt(DB::Internal::Entity::now());
    row.save(DB::SaveType::DEFAULT);
}

// The kept rows of the entry at the stored position, in the order they were
// recorded, which is the order of the first answer.
QJsonArray keptKeys(const char *name, const QString &sql)
{
    QJsonArray keys;
    DB::SqlQuery query(name);
    query.prepareCached(sql);
    query.bindValue(QStringLiteral(":id"), kSyncJournalRow);
    query.exec();
    while (query.next())
        keys.append(QJsonObject{{QStringLiteral("Id"), query.intValue(0)}});
    return keys;
}

QJsonObject repeatedAnswer()
{
    QJsonObject answer;
    const QJsonArray doors = keptKeys("DatabaseSynchronization::SyncJournal::keptDoors",
                                      QStringLiteral("SELECT `DoorId` FROM `SyncJournalDoor` WHERE "
                                                     "`SyncJournalId` = :id ORDER BY rowid"));
    const QJsonArray dynamics = keptKeys(
        "DatabaseSynchronization::SyncJournal::keptDynamicDoorAssignments",
        QStringLiteral("SELECT `DynamicDoorAssignmentId` FROM `SyncJournalDynamicDoorAssignment` WHERE "
                       "`SyncJournalId` = :id ORDER BY rowid"));
    const QJsonArray permanents = keptKeys(
        "DatabaseSynchronization::SyncJournal::keptPermanentDoorAssignments",
        QStringLiteral("SELECT `PermanentDoorAssignmentId` FROM `SyncJournalPermanentDoorAssignment` WHERE "
                       "`SyncJournalId` = :id ORDER BY rowid"));
    if (!doors.isEmpty())
        answer.insert(QStringLiteral("Door"), doors);
    if (!dynamics.isEmpty())
        answer.insert(QStringLiteral("DynamicDoorAssignment"), dynamics);
    if (!permanents.isEmpty())
        answer.insert(QStringLiteral("PermanentDoorAssignment"), permanents);
    return answer;
}

// What one applied entry collects: the answer's arrays and the echo entry,
// made at the first kept row.
struct EntryState
{
    std::map<QString, QJsonArray> kept;
    std::unique_ptr<DB::MainJournal> echo;

    DB::MainJournalPk echoKey()
    {
        if (!echo) {
            echo = DB::MainJournal::create();
            echo->save(DB::SaveType::DEFAULT);
        }
        return echo->getPk();
    }
};

// The tables whose rows may keep local values, with their link classes.
template <typename Entity>
struct Kept;

template <>
struct Kept<DB::Door>
{
    static constexpr const char *member = "Door";
    static bool check(DB::Door *received, const DB::Door *local) { return check_update_Door(received, local); }
    static bool linkExists(int id) { return DB::SyncJournalDoor::findByPk(kSyncJournalRow, id, kWithoutDeleted) != nullptr; }
    static void link(const DB::Door &row)
    {
        auto link = DB::SyncJournalDoor::create();
        link->setSyncJournalPk(DB::SyncJournalPk{kSyncJournalRow});
        link->setDoorPk(row.getPk());
        link->save(DB::SaveType::DEFAULT);
    }
    static void journal(const DB::MainJournalPk &entry, const DB::Door &row)
    {
        if (DB::MainJournalDoor::findByPk(entry.Id, row.getId(), kWithoutDeleted))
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
    static constexpr const char *member = "DynamicDoorAssignment";
    static bool check(DB::DynamicDoorAssignment *received, const DB::DynamicDoorAssignment *local)
    {
        return check_update_DynamicDoorAssignment(received, local);
    }
    static bool linkExists(int id)
    {
        return DB::SyncJournalDynamicDoorAssignment::findByPk(kSyncJournalRow, id, kWithoutDeleted) != nullptr;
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
        if (DB::MainJournalDynamicDoorAssignment::findByPk(entry.Id, row.getId(), kWithoutDeleted))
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
    static constexpr const char *member = "PermanentDoorAssignment";
    static bool check(DB::PermanentDoorAssignment *received, const DB::PermanentDoorAssignment *local)
    {
        return check_update_PermanentDoorAssignment(received, local);
    }
    static bool linkExists(int id)
    {
        return DB::SyncJournalPermanentDoorAssignment::findByPk(kSyncJournalRow, id, kWithoutDeleted) != nullptr;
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
        if (DB::MainJournalPermanentDoorAssignment::findByPk(entry.Id, row.getId(), kWithoutDeleted))
            return;
        auto link = DB::MainJournalPermanentDoorAssignment::create();
        link->setRefMainJournalPk(entry);
        link->setRefPermanentDoorAssignmentId(row.getId());
        link->save(DB::SaveType::DEFAULT);
    }
};

// Records a row in which a local value was kept, before the row is saved. A
// row named twice in one entry is recorded and answered once.
template <typename Entity>
void echo(EntryState &state, const Entity &row)
{
    if (!Kept<Entity>::linkExists(row.getId())) {
        state.kept[QString::fromLatin1(Kept<Entity>::member)].append(row.getPkAsJson());
        Kept<Entity>::link(row);
    }
    Kept<Entity>::journal(state.echoKey(), row);
}

enum class DeleteMarks { DeletedOnly, DeletedOrIsDeleted };

template <typename Entity>
void applyRecord(EntryState &state, const QJsonObject &record, DeleteMarks marks)
{
    bool deletes = record.contains(QStringLiteral("_deleted"));
    if (!deletes && marks == DeleteMarks::DeletedOrIsDeleted && record.contains(QStringLiteral("IsDeleted")))
        deletes = DB::common::getBool(record, QStringLiteral("IsDeleted"));

    if (deletes) {
        if (std::unique_ptr<Entity> row = Entity::findByPk(record, kWithoutDeleted))
            row->remove(DB::RemoveMode::HARD);
        return;
    }

    std::unique_ptr<Entity> row = Entity::findByPk(record, kWithDeleted);
    if (!row) {
        row = Entity::create();
        row->setPropertiesFromJson(record);
        row->save(DB::SaveType::DEFAULT);
        return;
    }
    if (record.contains(QStringLiteral("_create")))
        return;
    if constexpr (std::is_same_v<Entity, DB::Door> || std::is_same_v<Entity, DB::DynamicDoorAssignment>
                  || std::is_same_v<Entity, DB::PermanentDoorAssignment>) {
        const std::unique_ptr<Entity> local = row->clone();
        row->setPropertiesFromJson(record);
        if (Kept<Entity>::check(row.get(), local.get()))
            echo(state, *row);
    } else {
        row->setPropertiesFromJson(record);
    }
    row->save(DB::SaveType::DEFAULT);
}

// The key members of a record as a text for the log: never a column value.
QString recordKeyText(const QJsonValue &element, bool profileUser)
{
    if (!element.isObject())
        return QStringLiteral("(no object)");
    const QJsonObject record = element.toObject();
    QJsonObject key;
    const QStringList members = profileUser ? QStringList{QStringLiteral("ProfileId"), QStringLiteral("UserId")}
                                            : QStringList{QStringLiteral("Id")};
    for (const QString &member : members) {
        const QJsonValue value = record.value(member);
        if (value.isDouble())
            key.insert(member, value);
        else if (!value.isUndefined())
            key.insert(member, QStringLiteral("(no number)"));
    }
    return QString::fromUtf8(QJsonDocument(key).toJson(QJsonDocument::Compact));
}

template <typename Entity>
void applyArray(EntryState &state, const QJsonObject &entry, const char *table, DeleteMarks marks)
{
    const QString name = QString::fromLatin1(table);
    if (!entry.contains(name))
        return;
    const QJsonArray records = DB::common::getArray(entry, name);
    for (const QJsonValue &element : records) {
        try {
            applyRecord<Entity>(state, element.toObject(), marks);
        } catch (const std::exception &e) {
            qCritical().noquote() << kPrefix << "Refused record of" << name
                                  << recordKeyText(element, std::is_same_v<Entity, DB::MaintenanceProfileUser>)
                                  << ":" << e.what();
            throw;
        }
    }
}

template <typename Entity>
void createEntity(const QJsonObject &record)
{
    std::unique_ptr<Entity> row = Entity::create();
    row->setPropertiesFromJson(record);
    row->save(DB::SaveType::DEFAULT);
}

void answer(const std::shared_ptr<Baykeeper::MethodRequest> &request, const Answer &outcome)
{
    if (outcome.isError)
        request->send_error(outcome.code, outcome.message);
    else
        request->send_result(outcome.result);
}

} // namespace

long long get_sync_journal_id()
{
    const std::unique_ptr<DB::SyncJournal> row = DB::SyncJournal::findByPk(kSyncJournalRow, kWithoutDeleted);
    const long long id = row ? row->getLastJournalId() : -1;
    DEBUG_ENGINE_LOG(kLog, qCritical().noquote() << kPrefix << "Sent journal_id:" << id);
    return id;
}

void set_sync_journal_id(const QJsonValue &params)
{
    // Refused before anything is written: a position read as 0 would make
    // the node resend every entry.
    const long long id = checkedJournalId(DB::common::getDouble(params));
    DB::Transaction transaction("db_sync_rpc_set_sync_journal");
    std::unique_ptr<DB::SyncJournal> row = loadPosition();
    storePosition(*row, id);
    DEBUG_ENGINE_LOG(kLog, qCritical().noquote() << kPrefix << "New journal_id:" << id);
    transaction.commit();
}

Answer apply_journal_entry(const QJsonValue &params)
{
    DB::Transaction transaction("db_sync_rpc_sync_journal");
    DB::DBSync sync(true);

    const QJsonObject entry = DB::common::getObject(params);
    const long long id = checkedJournalId(DB::common::getDouble(entry, QStringLiteral("id")));
    reportUnknownMembers(entry, id);
    std::unique_ptr<DB::SyncJournal> position = loadPosition();
    const long long last = position->getLastJournalId();

    Answer outcome;
    if (id == last) {
        outcome.result = repeatedAnswer();
        return outcome;
    }
    if (id < last) {
        outcome.isError = true;
        outcome.code = -1;
        outcome.message = QStringLiteral("Rollback detected. Received journal_id is lower than last one.");
        return outcome;
    }

    storePosition(*position, id);

    EntryState state;
    applyArray<DB::Door>(state, entry, "Door", DeleteMarks::DeletedOrIsDeleted);
    applyArray<DB::DoorLock>(state, entry, "DoorLock", DeleteMarks::DeletedOrIsDeleted);
    applyArray<DB::AccessCard>(state, entry, "AccessCard", DeleteMarks::DeletedOrIsDeleted);
    applyArray<DB::AccessPin>(state, entry, "AccessPin", DeleteMarks::DeletedOrIsDeleted);
    applyArray<DB::MaintenanceProfile>(state, entry, "MaintenanceProfile", DeleteMarks::DeletedOrIsDeleted);
    applyArray<DB::MaintenanceProfileUser>(state, entry, "MaintenanceProfileUser", DeleteMarks::DeletedOrIsDeleted);
    applyArray<DB::DynamicDoorAssignment>(state, entry, "DynamicDoorAssignment", DeleteMarks::DeletedOnly);
    applyArray<DB::PermanentDoorAssignment>(state, entry, "PermanentDoorAssignment", DeleteMarks::DeletedOnly);

    transaction.commit();

    QJsonObject result;
    for (const auto &kept : state.kept)
        result.insert(kept.first, kept.second);
    outcome.result = result;
    return outcome;
}

void apply_journal_entry(std::shared_ptr<Baykeeper::MethodRequest> request)
{
    const Answer outcome = apply_journal_entry(request->get_params());
    answer(request, outcome);
}

void rpc_create_entity(const QString &entity, const QJsonValue &params)
{
    DB::DBSync sync(true);
    const QJsonObject record = DB::common::getObject(params);
    if (entity == QLatin1String("Door"))
        createEntity<DB::Door>(record);
    else if (entity == QLatin1String("DoorLock"))
        createEntity<DB::DoorLock>(record);
    else if (entity == QLatin1String("AccessCard"))
        createEntity<DB::AccessCard>(record);
    else if (entity == QLatin1String("AccessPin"))
        createEntity<DB::AccessPin>(record);
    else if (entity == QLatin1String("MaintenanceProfile"))
        createEntity<DB::MaintenanceProfile>(record);
    else if (entity == QLatin1String("MaintenanceProfileUser"))
        createEntity<DB::MaintenanceProfileUser>(record);
    else if (entity == QLatin1String("DynamicDoorAssignment"))
        createEntity<DB::DynamicDoorAssignment>(record);
    else if (entity == QLatin1String("PermanentDoorAssignment"))
        createEntity<DB::PermanentDoorAssignment>(record);
    else
        throw std::invalid_argument("unknown entity");
}

bool check_update_Door(DB::Door *, const DB::Door *)
{
    return false;
}

bool check_update_OfficeDoorAssignment(DB::OfficeDoorAssignment *received, const DB::OfficeDoorAssignment *local)
{
    bool kept = false;

    if (received->dirtyUpdatedAt() && received->getUpdatedAt() < local->getUpdatedAt()) {
        received->setUpdatedAt(local->getUpdatedAt());
        received->dirtyUpdatedAt(false);
        kept = true;
    }

    if (received->dirtyExpired() || received->dirtyExpiredReason() || received->dirtyExpiredAt()) {
        const bool receivedExpired = received->getExpired();
        const bool localExpired = local->getExpired();
        if (!receivedExpired && localExpired) {
            received->setExpired(local->getExpired());
            received->setExpiredAt(local->getExpiredAt());
            received->setExpiredReason(local->getExpiredReason());
            received->dirtyExpired(false);
            received->dirtyExpiredAt(false);
            received->dirtyExpiredReason(false);
            kept = true;
        } else if (!receivedExpired && !localExpired) {
            throw std::runtime_error("Database violation detected. ExpiredAt+ExExpiredReason must be null");
        } else if (receivedExpired && localExpired && received->getExpiredAt() != local->getExpiredAt()) {
            received->setExpiredAt(local->getExpiredAt());
            received->setExpiredReason(local->getExpiredReason());
            received->dirtyExpiredAt(false);
            received->dirtyExpiredReason(false);
            kept = true;
        }
    }

    if (received->dirtyIsDeleted() || received->dirtyDeletedAt()) {
        const bool receivedDeleted = received->getIsDeleted();
        const bool localDeleted = local->getIsDeleted();
        if (!receivedDeleted && localDeleted) {
            received->setIsDeleted(local->getIsDeleted());
            received->setDeletedAt(local->getDeletedAt());
            received->dirtyIsDeleted(false);
            received->dirtyDeletedAt(false);
            kept = true;
        } else if (!receivedDeleted && !localDeleted) {
            throw std::runtime_error("Database violation detected. DeletedAt must be null");
        } else if (receivedDeleted && localDeleted && received->getDeletedAt() != local->getDeletedAt()) {
            received->setDeletedAt(local->getDeletedAt());
            received->dirtyDeletedAt(false);
            kept = true;
        }
    }

    return kept;
}

bool check_update_DynamicDoorAssignment(DB::DynamicDoorAssignment *received, const DB::DynamicDoorAssignment *local)
{
    return check_update_OfficeDoorAssignment(received, local);
}

bool check_update_PermanentDoorAssignment(DB::PermanentDoorAssignment *received,
                                          const DB::PermanentDoorAssignment *local)
{
    return check_update_OfficeDoorAssignment(received, local);
}

namespace Internal {

void register_callbacks()
{
    using Request = std::shared_ptr<Baykeeper::MethodRequest>;
    Baykeeper::register_method_handler(
        QStringLiteral("DatabaseSynchronization::get_sync_journal_id"),
        [](Request request) { request->send_result(QJsonValue(static_cast<double>(get_sync_journal_id()))); },
        "DatabaseSynchronization::SyncJournal::RPC::Method::get_sync_journal");
    Baykeeper::register_method_handler(
        QStringLiteral("DatabaseSynchronization::sync_journal"),
        [](Request request) { apply_journal_entry(std::move(request)); },
        "DatabaseSynchronization::SyncJournal::RPC::Method::sync_journal");
    Baykeeper::register_method_handler(
        QStringLiteral("DatabaseSynchronization::set_sync_journal_id"),
        [](Request request) {
            set_sync_journal_id(request->get_params());
            request->send_result(QJsonValue());
        },
        "DatabaseSynchronization::SyncJournal::RPC::Method::set_sync_journal");
    const std::pair<const char *, const char *> creations[] = {
        {"DatabaseSynchronization::create_door", "Door"},
        {"DatabaseSynchronization::create_door_lock", "DoorLock"},
        {"DatabaseSynchronization::create_access_card", "AccessCard"},
        {"DatabaseSynchronization::create_access_pin", "AccessPin"},
        {"DatabaseSynchronization::create_maintenance_profile", "MaintenanceProfile"},
        {"DatabaseSynchronization::create_maintenance_profile_user", "MaintenanceProfileUser"},
        {"DatabaseSynchronization::create_dynamic_door_assignment", "DynamicDoorAssignment"},
        {"DatabaseSynchronization::create_permanent_door_assignment", "PermanentDoorAssignment"},
    };
    for (const auto &creation : creations) {
        const QString entity = QString::fromLatin1(creation.second);
        Baykeeper::register_method_handler(
            QString::fromLatin1(creation.first),
            [entity](Request request) {
                rpc_create_entity(entity, request->get_params());
                request->send_result(QJsonValue());
            },
            nullptr);
    }
}

} // namespace Internal

} // namespace SyncJournal
} // namespace DatabaseSynchronization
