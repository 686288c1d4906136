/*
 * Applies the manager node's journal entries to the locker's tables, one entry per call in one
 * transaction, keeping the last applied id in the single SyncJournal row kSyncJournalRow. An entry
 * whose id equals that position is answered from the remembered local-win rows, a lower id is
 * refused, and a higher one moves the position and applies each downstream table's array in turn.
 * Merge hooks may keep local values in a received row; such rows are recorded as links, answered,
 * and journaled against one echo MainJournal entry. Moving the position clears the links, so they
 * always describe the entry at the stored position. register_callbacks wires these functions and
 * one create method per downstream table to Baykeeper.
 */
#include "cluster/syncjournal.h"

#include "base/debugengine.h"
#include "cluster/baykeeper.h"
#include "cluster/synctables.h"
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

using Tables::hasLocalWins;
using Tables::localWins;
using Tables::kSyncJournalRow;

const char kLog[] = "log";
const char kPrefix[] = "[DatabaseSynchronization::SyncJournal]";

const DB::Flags kWithoutDeleted{0u};
// Lookups for updates use kWithDeleted, so a row that exists only as deleted is updated rather
// than created a second time.
const DB::Flags kWithDeleted{DB::Flag::IncludeDeleted};

// A journal id as the position column holds it; anything else would make an
// entry apply twice (a fraction) or wrap (beyond int).
long long checkedJournalId(double id)
{
    // 42.0 passes; 42.5, NaN and 3e9 throw.
    if (!std::isfinite(id) || std::trunc(id) != id || id < std::numeric_limits<int>::min()
        || id > std::numeric_limits<int>::max())
        throw std::invalid_argument("journal id must be a whole number between -2147483648 and 2147483647");
    return static_cast<long long>(id);
}

// Whether an entry may carry the member, besides "id".
bool isTableMember(const QString &name)
{
    bool found = false;
    // found stays true once set, so later tables only repeat the comparison.
    Tables::forEachDownstream([&](const auto &table) { found = found || name == QLatin1String(table.member); });
    return found;
}

// Members of no known table are not applied; a manager node that sends them
// expects something this locker does not do, which must not pass unseen.
// The names come from the peer: a few, cut short.
void reportUnknownMembers(const QJsonObject &entry, long long id)
{
    // Every unknown name is counted, but only the first ten are shown, each cut to 64 characters
    // plus "...". Thirteen unknown members log ten names and "and 3 more".
    const int shownNames = 10;
    const int shownLength = 64;
    QStringList unknown;
    int count = 0;
    for (auto it = entry.begin(); it != entry.end(); ++it) {
        const QString &name = it.key();
        if (name == QLatin1String("id") || isTableMember(name))
            continue;
        if (++count <= shownNames)
            unknown << (name.size() > shownLength ? name.left(shownLength) + QStringLiteral("...") : name);
    }
    // Only logged: the known members of the entry are still applied.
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
    // A missing row is created in memory with position -1 and is saved only when storePosition
    // runs.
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
    // The local-win links belong to the entry at the old position, so they are dropped before the
    // new position is written.
    Tables::forEachLocalWins([](const auto &table) { clearLinks<typename std::decay_t<decltype(table)>::Link>(); });
    // checkedJournalId has already held the id to int's range, so the cast keeps its value.
    row.setLastJournalId(static_cast<int>(id));
    row.setSyncedAt(DB::Internal::Entity::now());
    row.save(DB::SaveType::DEFAULT);
}

// The local-win rows of the entry at the stored position, in the order they were
// recorded, which is the order of the first answer.
QJsonArray localWinKeys(const char *name, const QString &sql)
{
    QJsonArray keys;
    DB::SqlQuery query(name);
    query.prepareCached(sql);
    // The query is bound to the one position row. Each result row becomes an object {"Id": first
    // column}.
    query.bindValue(QStringLiteral(":id"), kSyncJournalRow);
    query.exec();
    while (query.next())
        keys.append(QJsonObject{{QStringLiteral("Id"), query.intValue(0)}});
    return keys;
}

QJsonObject repeatedAnswer()
{
    QJsonObject answer;
    Tables::forEachDownstream([&answer](const auto &table) {
        using Entity = typename std::decay_t<decltype(table)>::Type;
        // Tables without local-win rules compile no query and never appear in the repeated answer.
        if constexpr (hasLocalWins<Entity>) {
            const auto &wins = localWins<Entity>();
            const QJsonArray keys = localWinKeys(wins.statement, QString::fromLatin1(wins.keysSql));
            // As in the first answer, a table gets a member only when it has rows.
            if (!keys.isEmpty())
                answer.insert(QString::fromLatin1(table.member), keys);
        }
    });
    return answer;
}

// What one applied entry collects: the answer's arrays and the echo entry,
// made at the first local-win row.
struct EntryState
{
    // Keyed by member name, so the answer's members come out in name order; each array keeps
    // recording order.
    std::map<QString, QJsonArray> localWins;
    std::unique_ptr<DB::MainJournal> echo;

    DB::MainJournalPk echoKey()
    {
        // The echo entry is created and saved only at the first local win, and later calls reuse
        // its key. An entry without local wins writes none.
        if (!echo) {
            echo = DB::MainJournal::create();
            echo->save(DB::SaveType::DEFAULT);
        }
        return echo->getPk();
    }
};

// Records a row in which a local value won, before the row is saved. A
// row named twice in one entry is recorded and answered once.
template <typename Entity>
void echo(EntryState &state, const char *member, const Entity &row)
{
    const auto &wins = localWins<Entity>();
    // The link check keeps a row named twice out of the answer a second time, yet each occurrence
    // is still journaled against the echo entry.
    if (!wins.linkExists(row.getId())) {
        state.localWins[QString::fromLatin1(member)].append(row.getPkAsJson());
        wins.link(row);
    }
    wins.journal(state.echoKey(), row);
}

template <typename Entity>
void applyRecord(EntryState &state, const QJsonObject &record, const Tables::Downstream<Entity> &table)
{
    // The presence of "_deleted" means deletion whatever its value. For tables marked
    // DeletedOrIsDeleted, an IsDeleted that reads true also counts, so {"Id":4,"IsDeleted":false}
    // goes on to the update path.
    bool deletes = record.contains(QStringLiteral("_deleted"));
    if (!deletes && table.marks == Tables::DeleteMarks::DeletedOrIsDeleted
        && record.contains(QStringLiteral("IsDeleted")))
        deletes = DB::common::getBool(record, QStringLiteral("IsDeleted"));

    if (deletes) {
        // Only a row not already marked deleted is found and hard-removed; a missing row makes the
        // deletion a no-op.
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
    // A record marked "_create" only inserts: an existing row keeps all its values.
    if (record.contains(QStringLiteral("_create")))
        return;
    if constexpr (hasLocalWins<Entity>) {
        // The clone holds the values as loaded, before the received ones overwrite them, so the
        // hook can compare and restore.
        const std::unique_ptr<Entity> local = row->clone();
        row->setPropertiesFromJson(record);
        // The hook may have put local values back; a true result records the row before the save
        // below writes the merged values.
        if (localWins<Entity>().check(row.get(), local.get()))
            echo(state, table.member, *row);
    } else {
        row->setPropertiesFromJson(record);
    }
    row->save(DB::SaveType::DEFAULT);
}

// The key members of a record as a text for the log: never a column value.
QString recordKeyText(const QJsonValue &element, bool profileUser)
{
    // Only key members are logged. Numbers are shown as they are, other types as "(no number)",
    // and absent keys are left out. {"Id":"x","Pin":"1234"} logs {"Id":"(no number)"}.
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
void applyArray(EntryState &state, const QJsonObject &entry, const Tables::Downstream<Entity> &table)
{
    const QString name = QString::fromLatin1(table.member);
    // An absent member means nothing changes in that table.
    if (!entry.contains(name))
        return;
    const QJsonArray records = DB::common::getArray(entry, name);
    for (const QJsonValue &element : records) {
        try {
            // A non-object element reads as an empty QJsonObject in Qt.
            applyRecord<Entity>(state, element.toObject(), table);
        } catch (const std::exception &e) {
            qCritical().noquote() << kPrefix << "Refused record of" << name
                                  << recordKeyText(element, std::is_same_v<Entity, DB::MaintenanceProfileUser>)
                                  << ":" << e.what();
            // The rethrow abandons the whole entry: the transaction in apply_journal_entry is
            // never committed, so the position and earlier records are not written either.
            throw;
        }
    }
}

template <typename Entity>
void createEntity(const QJsonObject &record)
{
    // A plain insert with no lookup first, so an existing key fails at the save.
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
    // -1 when the position row has never been written.
    const long long id = row ? row->getLastJournalId() : -1;
    DEBUG_ENGINE_LOG(kLog, qCritical().noquote() << kPrefix << "Sent journal_id:" << id);
    return id;
}

void set_sync_journal_id(const QJsonValue &params)
{
    // Refused before anything is written: a position read as 0 would make
    // the node resend every entry.
    const long long id = checkedJournalId(DB::common::getDouble(params));
    // Clearing the links and writing the new position happen together in one transaction.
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
    // The report runs before the position check, so repeated entries are reported too.
    reportUnknownMembers(entry, id);
    std::unique_ptr<DB::SyncJournal> position = loadPosition();
    const long long last = position->getLastJournalId();

    Answer outcome;
    // With last = 7: id 7 is a repeat, id 5 is refused, and both 8 and 9 are applied, since no
    // check asks for last + 1. A repeat returns before committing, so nothing is written.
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

    // The position moves before the records, inside the same transaction, so a failing record
    // leaves it unmoved.
    storePosition(*position, id);

    EntryState state;
    Tables::forEachDownstream([&](const auto &table) { applyArray(state, entry, table); });

    transaction.commit();

    QJsonObject result;
    // The result is an empty object when no local value won.
    for (const auto &rows : state.localWins)
        result.insert(rows.first, rows.second);
    outcome.result = result;
    return outcome;
}

void apply_journal_entry(std::shared_ptr<Baykeeper::MethodRequest> request)
{
    const Answer outcome = apply_journal_entry(request->get_params());
    // An exception from the apply escapes before any answer is sent from here.
    answer(request, outcome);
}

void rpc_create_entity(const QString &entity, const QJsonValue &params)
{
    DB::DBSync sync(true);
    const QJsonObject record = DB::common::getObject(params);
    bool known = false;
    Tables::forEachDownstream([&](const auto &table) {
        using Entity = typename std::decay_t<decltype(table)>::Type;
        if (!known && entity == QLatin1String(table.member)) {
            known = true;
            createEntity<Entity>(record);
        }
    });
    if (!known)
        throw std::invalid_argument("unknown entity");
}

bool check_update_Door(DB::Door *, const DB::Door *)
{
    // Door values never win locally: the received ones always apply.
    return false;
}

bool check_update_OfficeDoorAssignment(DB::OfficeDoorAssignment *received, const DB::OfficeDoorAssignment *local)
{
    bool localWon = false;

    // Only when UpdatedAt was received and differs: a received timestamp older than the local one
    // gives way to the local one.
    if (received->dirtyUpdatedAt() && received->getUpdatedAt() < local->getUpdatedAt()) {
        received->setUpdatedAt(local->getUpdatedAt());
        received->dirtyUpdatedAt(false);
        localWon = true;
    }

    if (received->dirtyExpired() || received->dirtyExpiredReason() || received->dirtyExpiredAt()) {
        const bool receivedExpired = received->getExpired();
        const bool localExpired = local->getExpired();
        // The received row being unexpired does not undo a local expiry; the local expiry with its
        // time and reason stays.
        if (!receivedExpired && localExpired) {
            received->setExpired(local->getExpired());
            received->setExpiredAt(local->getExpiredAt());
            received->setExpiredReason(local->getExpiredReason());
            received->dirtyExpired(false);
            received->dirtyExpiredAt(false);
            received->dirtyExpiredReason(false);
            localWon = true;
        } else if (!receivedExpired && !localExpired) {
            throw std::runtime_error("Database violation detected. ExpiredAt+ExExpiredReason must be null");
        } else if (receivedExpired && localExpired && received->getExpiredAt() != local->getExpiredAt()) {
            received->setExpiredAt(local->getExpiredAt());
            received->setExpiredReason(local->getExpiredReason());
            received->dirtyExpiredAt(false);
            received->dirtyExpiredReason(false);
            localWon = true;
        }
    }

    if (received->dirtyIsDeleted() || received->dirtyDeletedAt()) {
        const bool receivedDeleted = received->getIsDeleted();
        const bool localDeleted = local->getIsDeleted();
        // Deletion follows the same three rules as expiry, applied to IsDeleted and DeletedAt.
        if (!receivedDeleted && localDeleted) {
            received->setIsDeleted(local->getIsDeleted());
            received->setDeletedAt(local->getDeletedAt());
            received->dirtyIsDeleted(false);
            received->dirtyDeletedAt(false);
            localWon = true;
        } else if (!receivedDeleted && !localDeleted) {
            throw std::runtime_error("Database violation detected. DeletedAt must be null");
        } else if (receivedDeleted && localDeleted && received->getDeletedAt() != local->getDeletedAt()) {
            received->setDeletedAt(local->getDeletedAt());
            received->dirtyDeletedAt(false);
            localWon = true;
        }
    }

    return localWon;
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
            // A refused id throws here, before send_result, so no result is sent for it.
            set_sync_journal_id(request->get_params());
            // A default QJsonValue is null, so the success answer carries a null result.
            request->send_result(QJsonValue());
        },
        "DatabaseSynchronization::SyncJournal::RPC::Method::set_sync_journal");
    // One create method per downstream table, each capturing its member name and registered
    // without a label.
    Tables::forEachDownstream([](const auto &table) {
        const QString entity = QString::fromLatin1(table.member);
        Baykeeper::register_method_handler(
            QString::fromLatin1(table.createMethod),
            [entity](Request request) {
                rpc_create_entity(entity, request->get_params());
                request->send_result(QJsonValue());
            },
            nullptr);
    });
}

} // namespace Internal

} // namespace SyncJournal
} // namespace DatabaseSynchronization
