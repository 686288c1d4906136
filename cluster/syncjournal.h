#pragma once

// The downstream half of the journal exchange: the manager node sends its
// journal one entry at a time and the locker applies it to its own rows; its
// own values of door assignments win where the merge rules say so. Such
// local-win rows are reported in the answer, remembered for a repeated
// delivery and echoed into the locker's change journal.

#include "base/qtfuture.h"
#include "cluster/baykeeper.h"

#include <QJsonValue>
#include <QString>

#include <functional>
#include <memory>

namespace DB {
class Door;
class OfficeDoorAssignment;
class DynamicDoorAssignment;
class PermanentDoorAssignment;
} // namespace DB

namespace DatabaseSynchronization {

class Device;

namespace SyncJournal {

// The answer of one served call: a result, or an error code and message.
struct Answer
{
    QJsonValue result;
    bool isError = false;
    int code = 0;
    QString message;
};

// The stored position: the id of the last applied entry, -1 when none.
long long get_sync_journal_id();

// Stores the position `params` names and forgets the local-win rows. Anything but
// a whole number in the position's range throws std::invalid_argument and
// changes nothing.
void set_sync_journal_id(const QJsonValue &params);

// Applies one journal entry in one transaction. Throws on a bad entry or
// record; nothing is then written. A repeated id is answered from the
// local-win rows without writing; a lower one is refused with -1.
Answer apply_journal_entry(const QJsonValue &params);

// The served form: answers the request with the outcome above.
void apply_journal_entry(std::shared_ptr<Baykeeper::MethodRequest> request);

// Inserts one row of the entity the method names, unjournaled. Throws for
// an unknown entity, a bad record or an existing key.
void rpc_create_entity(const QString &entity, const QJsonValue &params);

// Merge hooks. `received` is the loaded row after the received values were
// set (its dirty bits mark what differs), `local` a copy made right after
// loading. A hook may put local values back and clear their bits; true when
// any local value won.
bool check_update_Door(DB::Door *received, const DB::Door *local);
bool check_update_OfficeDoorAssignment(DB::OfficeDoorAssignment *received, const DB::OfficeDoorAssignment *local);
bool check_update_DynamicDoorAssignment(DB::DynamicDoorAssignment *received, const DB::DynamicDoorAssignment *local);
bool check_update_PermanentDoorAssignment(DB::PermanentDoorAssignment *received,
                                          const DB::PermanentDoorAssignment *local);

namespace Internal {
// Registers the eleven served methods of the downstream journal, in order,
// through the link component (Baykeeper::register_method_handler), which
// must exist.
void register_callbacks();
} // namespace Internal

} // namespace SyncJournal

namespace ModuleInfo {

// Empties the tables that synchronisation exchanges and reseeds the
// counters the params name, all in one transaction; false (nothing changed)
// when a statement fails.
bool reset_database(const QJsonValue &params);

// Serves "DatabaseSynchronization::do_init_reset": the reset, the answer,
// then `afterReset` (the upstream side forgets what it knew of the journal).
void do_init_reset_handler(std::shared_ptr<Baykeeper::MethodRequest> request,
                           const std::function<void()> &afterReset = {});

// What a reset means to the upstream push, when it exists: the known journal
// ids go back to 0 and a Device of the authenticated link is replaced by a
// new one, which asks the manager node for its journal id again.
void forget_upstream_state();

// Registers the reset through the link component, which must exist.
// `afterReset` runs after each successful reset, once it has been answered.
void register_callbacks(std::function<void()> afterReset = forget_upstream_state);

} // namespace ModuleInfo

namespace MainJournal {
// Sends every door, access-log row and live door assignment to the manager
// node with its creation method, one call at a time, then the journal's
// largest id with "DatabaseSynchronization::set_sync_journal_id". Rejected
// with the first failing call's error, or when the Device goes first.
// Nothing calls it.
QtFuture<void> do_full_sync(std::shared_ptr<Device> device);
} // namespace MainJournal

} // namespace DatabaseSynchronization
