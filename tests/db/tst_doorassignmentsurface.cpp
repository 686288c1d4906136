// The members of the door-assignment hierarchy that the door model, the door
// manager, the office service and the synchronisation rely on, by name and
// type, with the Field values they use. A member that is missing, misnamed
// or of another type fails the build.

#include "db/models/door.h"
#include "db/models/doorassignment.h"

#include <QtTest>

#include <type_traits>

namespace {

using Flags = EnumFlags<DB::Flag, 1u>;
using DB::DoorAssignment;
using DB::DynamicDoorAssignment;
using DB::OfficeDoorAssignment;
using DB::PermanentDoorAssignment;

// Passing `&E::member` as an argument converts the member's address to the parameter type `T`,
// which each call names explicitly. So the build stops unless a member of that name is reachable
// from `E` with that exact signature. For an overloaded name, the target type picks the matching
// overload. A member pointer to a base-class member also converts to the derived type, so an
// inherited member passes as well.
template <typename T>
constexpr bool takes(T)
{
    // Returning true lets every call sit directly inside a `static_assert`. The check itself
    // happens in the argument conversion, never in the body.
    return true;
}

// `E::Field` sits in a non-deduced context here, so `E` must always be spelled out, as in
// `field<DoorAssignment>(DoorAssignment::Field::Id)`.
template <typename E>
constexpr int field(typename E::Field f)
{
    // A `static_cast` turns the enumerator into its underlying number whether `Field` is a scoped
    // or an unscoped enum. That number is then compared against the positions callers rely on.
    return static_cast<int>(f);
}

// What every level offers: keys, loaders, counts, callbacks and the builder.
template <typename E, typename Pk, typename B>
constexpr bool level()
{
    using Callback = std::function<void(std::unique_ptr<E>)>;
    using F = typename E::Field;
    using Private = typename B::Private;
    // Each of the four levels must derive from `DB::Object`. Together with the hierarchy check
    // below, this ties the whole chain to that base.
    static_assert(std::is_base_of<DB::Object, E>::value, "entity base");
    static_assert(takes<Pk (E::*)() const>(&E::getPk));
    // The key is reachable both through `getPk` and through an implicit conversion operator to
    // `Pk`, and both must be `const`.
    static_assert(takes<Pk (E::*)() const>(&E::operator Pk));
    static_assert(takes<QJsonValue (E::*)() const>(&E::getPkAsJson));
    // Plain function-pointer types here and below mean the member must be static.
    static_assert(takes<std::unique_ptr<E> (*)(const QJsonValue &)>(&E::createFromJsonTypeField));
    static_assert(takes<std::unique_ptr<E> (*)(const QJsonObject &)>(&E::createFromJson));
    // `restore_state` takes a transaction's `ObjectRestore` record.
    static_assert(takes<void (E::*)(const DB::Internal::Transaction::ObjectRestore &)>(&E::restore_state));
    // The soft and hard removal helpers are static and take the entity and a timestamp by value.
    static_assert(takes<void (*)(E &, QDateTime)>(&E::remove_soft));
    static_assert(takes<void (*)(E &, QDateTime)>(&E::remove_hard));
    // `findByPk` needs all three overloads: by `int`, by JSON object and by key. One shared name
    // satisfies all three lines only if every signature is present.
    static_assert(takes<std::unique_ptr<E> (*)(int, Flags)>(&E::findByPk));
    static_assert(takes<std::unique_ptr<E> (*)(const QJsonObject &, Flags)>(&E::findByPk));
    static_assert(takes<std::unique_ptr<E> (*)(const Pk &, Flags)>(&E::findByPk));
    // `findNextByPk` is checked with an `int` and a key form, and `findNext` takes no argument.
    static_assert(takes<std::unique_ptr<E> (*)(int)>(&E::findNextByPk));
    static_assert(takes<std::unique_ptr<E> (*)(const Pk &)>(&E::findNextByPk));
    static_assert(takes<std::unique_ptr<E> (*)()>(&E::findNext));
    // Each of the three `getAll` forms is pinned separately. Two deliver rows through the
    // callback, one with ordering fields, two `int`s and flags, the other with flags alone. The
    // third returns a `QueryResult`.
    static_assert(takes<void (*)(const Callback &, const std::vector<DB::OrderByField> &, int, int, Flags)>(&E::getAll));
    static_assert(takes<void (*)(const Callback &, Flags)>(&E::getAll));
    static_assert(takes<DB::QueryResult<E> (*)(const std::vector<DB::OrderByField> &, int, int, Flags)>(&E::getAll));
    static_assert(takes<long long (*)()>(&E::getRecordsCount));
    static_assert(takes<Pk (*)()>(&E::getMinimumPk));
    static_assert(takes<Pk (*)()>(&E::getMaximumPk));
    // The row reader takes a `SqlQuery` by reference and hands back an owned entity.
    static_assert(takes<std::unique_ptr<E> (*)(DB::SqlQuery &)>(&E::readGetAllRow));
    // Each `add_callback_*` registrar is static and takes a `std::function` by value. The three
    // differ only in the callback's argument list.
    static_assert(takes<void (*)(std::function<void(const E &)>)>(&E::add_callback_before_save));
    static_assert(takes<void (*)(std::function<void(const E &, DB::RemoveMode, QDateTime)>)>(&E::add_callback_after_remove));
    static_assert(takes<void (*)(std::function<void(const typename E::CommitCallbackInfo &)>)>(&E::add_callback_after_commit));
    // Naming a non-static data member in an unevaluated `decltype` yields its declared type. The
    // commit info's `Id` must therefore be exactly `int`, not merely convertible to it.
    static_assert(std::is_same<decltype(E::CommitCallbackInfo::Id), int>::value, "commit argument");
    // The key type works in both directions: it can load its entity, serialise itself to JSON and
    // be rebuilt from a JSON value.
    static_assert(takes<std::unique_ptr<E> (Pk::*)(Flags) const>(&Pk::findByPk));
    static_assert(takes<QJsonObject (Pk::*)() const>(&Pk::asJson));
    static_assert(takes<Pk (*)(const QJsonValue &)>(&Pk::fromJson));
    // As with the commit info, the key's `Id` must be declared exactly as `int`.
    static_assert(std::is_same<decltype(Pk::Id), int>::value, "key");
    // The builder's filters are static and take the builder's nested `Private` state by reference.
    // `where_eq` has an extra leading `bool` that `where_less_than` lacks.
    static_assert(takes<void (*)(Private &, bool, F, const QVariant &)>(&B::where_eq));
    static_assert(takes<void (*)(Private &, F, const QVariant &)>(&B::where_less_than));
    static_assert(takes<void (*)(Private &, bool)>(&B::include_deleted));
    // `exec` is the only builder member here that is non-static and `const`.
    static_assert(takes<DB::QueryResult<E> (B::*)() const>(&B::exec));
    static_assert(takes<std::unique_ptr<E> (*)(DB::SqlQuery &)>(&B::readNextRow));
    // This is reached only if every assertion above compiled. The outer `static_assert` thus fails
    // only through one of them.
    return true;
}

// The concrete classes: object management, record, save and removal.
template <typename E>
constexpr bool concrete()
{
    // Only concrete classes are checked for `create`. It is static and takes no argument.
    static_assert(takes<std::unique_ptr<E> (*)()>(&E::create));
    static_assert(takes<std::unique_ptr<E> (E::*)() const>(&E::clone));
    // `clone` returns an owning pointer, while `m_clone` returns a raw one.
    static_assert(takes<E *(E::*)() const>(&E::m_clone));
    static_assert(takes<bool (E::*)() const>(&E::dirty));
    static_assert(takes<QJsonObject (E::*)() const>(&E::getPropertiesAsJson));
    static_assert(takes<void (E::*)(const QJsonObject &)>(&E::setPropertiesFromJson));
    // `save` takes a `SaveType`. `remove` must exist both with no argument and with a
    // `RemoveMode`.
    static_assert(takes<void (E::*)(DB::SaveType)>(&E::save));
    static_assert(takes<void (E::*)()>(&E::remove));
    static_assert(takes<void (E::*)(DB::RemoveMode)>(&E::remove));
    // The user reference is reachable as a raw id, as a `UserPk` and as JSON, with a setter for
    // each form.
    static_assert(takes<int (E::*)() const>(&E::getUserId));
    static_assert(takes<void (E::*)(int)>(&E::setUserId));
    static_assert(takes<DB::UserPk (E::*)() const>(&E::getUserPk));
    static_assert(takes<QJsonValue (E::*)() const>(&E::getUserPkAsJson));
    static_assert(takes<void (E::*)(const DB::UserPk &)>(&E::setUserPk));
    static_assert(takes<void (E::*)(const QJsonValue &)>(&E::setUserPkFromJson));
    return true;
}

// Each level is paired with its own key and query builder types. Mixing a level with another
// level's key or builder fails here.
static_assert(level<DoorAssignment, DB::DoorAssignmentPk, DB::DoorAssignmentQueryBuilder>());
static_assert(level<OfficeDoorAssignment, DB::OfficeDoorAssignmentPk, DB::OfficeDoorAssignmentQueryBuilder>());
static_assert(level<DynamicDoorAssignment, DB::DynamicDoorAssignmentPk, DB::DynamicDoorAssignmentQueryBuilder>());
static_assert(level<PermanentDoorAssignment, DB::PermanentDoorAssignmentPk, DB::PermanentDoorAssignmentQueryBuilder>());
// Only the two leaf classes go through `concrete`; the next check requires the other two levels to
// be abstract.
static_assert(concrete<DynamicDoorAssignment>());
static_assert(concrete<PermanentDoorAssignment>());
static_assert(std::is_abstract<DoorAssignment>::value && std::is_abstract<OfficeDoorAssignment>::value, "abstract levels");
// The chain is Dynamic and Permanent, then Office, then the root.
static_assert(std::is_base_of<OfficeDoorAssignment, DynamicDoorAssignment>::value &&
                  std::is_base_of<OfficeDoorAssignment, PermanentDoorAssignment>::value &&
                  std::is_base_of<DoorAssignment, OfficeDoorAssignment>::value,
              "hierarchy");

// Root: the door model, the door manager, the clean-up and the sync merge.
static_assert(takes<DB::DoorAssignmentType (DoorAssignment::*)() const>(&DoorAssignment::getType));
static_assert(takes<QJsonValue (DoorAssignment::*)() const>(&DoorAssignment::getTypeAsJson));
// The root holds the shared id, deletion state and door reference.
static_assert(takes<int (DoorAssignment::*)() const>(&DoorAssignment::getId));
static_assert(takes<void (DoorAssignment::*)(int)>(&DoorAssignment::setId));
static_assert(takes<bool (DoorAssignment::*)() const>(&DoorAssignment::getIsDeleted));
static_assert(takes<QDateTime (DoorAssignment::*)() const>(&DoorAssignment::getDeletedAt));
// `dirtyIsDeleted` must offer both a `const` query and a `bool` setter overload. For `DeletedAt`
// and `UpdatedAt`, only the setter form is pinned.
static_assert(takes<bool (DoorAssignment::*)() const>(&DoorAssignment::dirtyIsDeleted));
static_assert(takes<void (DoorAssignment::*)(bool)>(&DoorAssignment::dirtyIsDeleted));
static_assert(takes<void (DoorAssignment::*)(bool)>(&DoorAssignment::dirtyDeletedAt));
static_assert(takes<void (DoorAssignment::*)(bool)>(&DoorAssignment::dirtyUpdatedAt));
static_assert(takes<void (DoorAssignment::*)(bool)>(&DoorAssignment::setIsDeleted));
static_assert(takes<void (DoorAssignment::*)(const QDateTime &)>(&DoorAssignment::setDeletedAt));
static_assert(takes<void (DoorAssignment::*)(const QDateTime &)>(&DoorAssignment::setUpdatedAt));
static_assert(takes<DB::DoorPk (DoorAssignment::*)() const>(&DoorAssignment::getDoorPk));
static_assert(takes<QJsonValue (DoorAssignment::*)() const>(&DoorAssignment::getDoorPkAsJson));
static_assert(takes<void (DoorAssignment::*)(const DB::DoorPk &)>(&DoorAssignment::setDoorPk));
static_assert(takes<void (DoorAssignment::*)(const QJsonValue &)>(&DoorAssignment::setDoorPkFromJson));
// `getDoor` returns an owned `Door` and takes flags.
static_assert(takes<std::unique_ptr<DB::Door> (DoorAssignment::*)(Flags) const>(&DoorAssignment::getDoor));
// The door association is reachable from the root, by `int`, returning a `QueryResult`. It is also
// reachable from `Door`, as a `const` member that feeds a callback of owned root objects.
static_assert(takes<DB::QueryResult<DoorAssignment> (*)(int, Flags)>(&DoorAssignment::getAllViaDoorAssociation));
static_assert(takes<void (DB::Door::*)(const std::function<void(std::unique_ptr<DoorAssignment>)> &, Flags) const>(
    &DB::Door::getAllDoorAssignmentViaDoor));
// `remove` is checked again on the root so that callers holding a root pointer can remove through
// it.
static_assert(takes<void (DoorAssignment::*)()>(&DoorAssignment::remove));
static_assert(takes<void (DoorAssignment::*)(DB::RemoveMode)>(&DoorAssignment::remove));
// Only these positions are pinned: 0, 2, 3 and 6. The values between them are not checked here.
static_assert(field<DoorAssignment>(DoorAssignment::Field::Id) == 0);
static_assert(field<DoorAssignment>(DoorAssignment::Field::DoorId) == 2);
static_assert(field<DoorAssignment>(DoorAssignment::Field::IsDeleted) == 3);
static_assert(field<DoorAssignment>(DoorAssignment::Field::DeletedAt) == 6);

// Office level: the office service, the reservation reply and the sync merge.
static_assert(takes<bool (OfficeDoorAssignment::*)() const>(&OfficeDoorAssignment::getExpired));
// The expiry state has a flag, a time and an optional reason, plus the two user permissions and
// the planned expiry time with its optional reason.
static_assert(takes<QDateTime (OfficeDoorAssignment::*)() const>(&OfficeDoorAssignment::getExpiredAt));
static_assert(takes<DB::optional<DB::OfficeDoorAssignmentExpiredReason> (OfficeDoorAssignment::*)() const>(
    &OfficeDoorAssignment::getExpiredReason));
static_assert(takes<bool (OfficeDoorAssignment::*)() const>(&OfficeDoorAssignment::getAllowTerminateByUser));
static_assert(takes<bool (OfficeDoorAssignment::*)() const>(&OfficeDoorAssignment::getAllowRemovalByUserAfterExpiration));
static_assert(takes<QDateTime (OfficeDoorAssignment::*)() const>(&OfficeDoorAssignment::getExpiresAt));
static_assert(takes<DB::optional<DB::OfficeDoorAssignmentExpiresAtReason> (OfficeDoorAssignment::*)() const>(
    &OfficeDoorAssignment::getExpiresAtReason));
// Setters and dirty markers exist only for the expired group. On the planned expiry, the JSON
// setter and the reason's JSON getter are checked.
static_assert(takes<void (OfficeDoorAssignment::*)(bool)>(&OfficeDoorAssignment::setExpired));
static_assert(takes<void (OfficeDoorAssignment::*)(DB::optional<DB::OfficeDoorAssignmentExpiredReason>)>(
    &OfficeDoorAssignment::setExpiredReason));
static_assert(takes<void (OfficeDoorAssignment::*)(const QDateTime &)>(&OfficeDoorAssignment::setExpiredAt));
static_assert(takes<bool (OfficeDoorAssignment::*)() const>(&OfficeDoorAssignment::dirtyExpired));
static_assert(takes<bool (OfficeDoorAssignment::*)() const>(&OfficeDoorAssignment::dirtyExpiredReason));
static_assert(takes<bool (OfficeDoorAssignment::*)() const>(&OfficeDoorAssignment::dirtyExpiredAt));
static_assert(takes<void (OfficeDoorAssignment::*)(bool)>(&OfficeDoorAssignment::dirtyExpiredAt));
static_assert(takes<void (OfficeDoorAssignment::*)(bool)>(&OfficeDoorAssignment::dirtyExpiredReason));
static_assert(takes<void (OfficeDoorAssignment::*)(const QJsonValue &)>(&OfficeDoorAssignment::setExpiresAtFromJson));
static_assert(takes<QJsonValue (OfficeDoorAssignment::*)() const>(&OfficeDoorAssignment::getExpiresAtReasonAsJson));
// These office-level positions, 7, 8, 12 and 13, lie above the root's highest checked one, 6.
static_assert(field<OfficeDoorAssignment>(OfficeDoorAssignment::Field::Expired) == 7);
static_assert(field<OfficeDoorAssignment>(OfficeDoorAssignment::Field::ExpiredReason) == 8);
static_assert(field<OfficeDoorAssignment>(OfficeDoorAssignment::Field::ExpiresAt) == 12);
static_assert(field<OfficeDoorAssignment>(OfficeDoorAssignment::Field::ExpiresAtReason) == 13);

// Concrete classes: the office service's lists of a user's assignments and the
// synchronisation's index lookups.
static_assert(field<DynamicDoorAssignment>(DynamicDoorAssignment::Field::IsDeleted) == 3);
// `UserId` is 14 in both leaves. `RuleId` exists only in the dynamic leaf, at 15.
static_assert(field<DynamicDoorAssignment>(DynamicDoorAssignment::Field::UserId) == 14);
static_assert(field<DynamicDoorAssignment>(DynamicDoorAssignment::Field::RuleId) == 15);
static_assert(field<PermanentDoorAssignment>(PermanentDoorAssignment::Field::IsDeleted) == 3);
static_assert(field<PermanentDoorAssignment>(PermanentDoorAssignment::Field::UserId) == 14);
// The rule reference mirrors the user reference: raw id, key and JSON, each with a setter.
static_assert(takes<int (DynamicDoorAssignment::*)() const>(&DynamicDoorAssignment::getRuleId));
static_assert(takes<void (DynamicDoorAssignment::*)(int)>(&DynamicDoorAssignment::setRuleId));
static_assert(takes<DB::DynamicUsageRulePk (DynamicDoorAssignment::*)() const>(&DynamicDoorAssignment::getRulePk));
static_assert(takes<QJsonValue (DynamicDoorAssignment::*)() const>(&DynamicDoorAssignment::getRulePkAsJson));
static_assert(takes<void (DynamicDoorAssignment::*)(const DB::DynamicUsageRulePk &)>(&DynamicDoorAssignment::setRulePk));
static_assert(takes<void (DynamicDoorAssignment::*)(const QJsonValue &)>(&DynamicDoorAssignment::setRulePkFromJson));
// The rule-and-user index lookup has a form returning a `QueryResult` and a callback form, each
// taking two `int`s and flags.
static_assert(takes<DB::QueryResult<DynamicDoorAssignment> (*)(int, int, Flags)>(
    &DynamicDoorAssignment::getAllViaIndexRuleUser));
static_assert(takes<void (*)(int, int, const DynamicDoorAssignment::Callback &, Flags)>(
    &DynamicDoorAssignment::getAllViaIndexRuleUser));
// The dynamic leaf has row readers for this index both with and without a deleted variant.
static_assert(takes<std::unique_ptr<DynamicDoorAssignment> (*)(DB::SqlQuery &)>(
    &DynamicDoorAssignment::readViaIndexRuleUserRow));
static_assert(takes<std::unique_ptr<DynamicDoorAssignment> (*)(DB::SqlQuery &)>(
    &DynamicDoorAssignment::readViaIndexRuleUserRowWithDeleted));
// The permanent leaf's user index has the same two lookup forms with one `int`. Only its
// with-deleted row reader is pinned.
static_assert(takes<DB::QueryResult<PermanentDoorAssignment> (*)(int, Flags)>(&PermanentDoorAssignment::getAllViaIndexUser));
static_assert(takes<void (*)(int, const PermanentDoorAssignment::Callback &, Flags)>(
    &PermanentDoorAssignment::getAllViaIndexUser));
static_assert(takes<std::unique_ptr<PermanentDoorAssignment> (*)(DB::SqlQuery &)>(
    &PermanentDoorAssignment::readViaIndexUserRowWithDeleted));
// The rule key supports the same JSON round trip as the entity keys.
static_assert(takes<QJsonObject (DB::DynamicUsageRulePk::*)() const>(&DB::DynamicUsageRulePk::asJson));
static_assert(takes<DB::DynamicUsageRulePk (*)(const QJsonValue &)>(&DB::DynamicUsageRulePk::fromJson));
// These lists live in the lower-case `DB::internal` namespace, apart from
// `DB::Internal::Transaction`. Each must be exactly a vector of its level's `CommitCallback`.
static_assert(std::is_same<decltype(DB::internal::DoorAssignment::callbacks_after_commit),
                           std::vector<DoorAssignment::CommitCallback>>::value,
              "root commit list");
static_assert(std::is_same<decltype(DB::internal::OfficeDoorAssignment::callbacks_after_commit),
                           std::vector<OfficeDoorAssignment::CommitCallback>>::value,
              "office commit list");
// The per-leaf commit records must derive from the transaction's `ObjectCommitInfo`.
static_assert(std::is_base_of<DB::Internal::Transaction::ObjectCommitInfo,
                              DB::internal::DynamicDoorAssignment::ObjectCommitInfo>::value &&
                  std::is_base_of<DB::Internal::Transaction::ObjectCommitInfo,
                                  DB::internal::PermanentDoorAssignment::ObjectCommitInfo>::value,
              "commit records");

} // namespace

// The checks above run at compile time; this reports the numbers the callers
// see at run time too.
class TestDoorAssignmentSurface : public QObject
{
    Q_OBJECT

private slots:
    // This repeats at run time the enum numbers and registered type names that callers depend on.
    void typeNames()
    {
        // Permanent is 1 and Dynamic is 2. The reason values 8 and 5 are pinned individually, not
        // as ranges.
        QCOMPARE(static_cast<int>(DB::DoorAssignmentType::PermanentDoorAssignment), 1);
        QCOMPARE(static_cast<int>(DB::DoorAssignmentType::DynamicDoorAssignment), 2);
        QCOMPARE(static_cast<int>(DB::OfficeDoorAssignmentExpiredReason::SyncRuleLockers), 8);
        QCOMPARE(static_cast<int>(DB::OfficeDoorAssignmentExpiresAtReason::Duration), 5);
        // `qMetaTypeId` compiles only for a declared metatype. On `const char*`, `QCOMPARE`
        // compares the string contents, so the registered spelling must match exactly.
        QCOMPARE(QMetaType::typeName(qMetaTypeId<DB::DoorAssignmentType>()), "DB::DoorAssignmentType");
        // The `optional` wrapper is registered under its full spelling, not under that of the enum
        // it holds.
        QCOMPARE(QMetaType::typeName(qMetaTypeId<DB::optional<DB::OfficeDoorAssignmentExpiredReason>>()),
                 "DB::optional<DB::OfficeDoorAssignmentExpiredReason>");
    }
};

// This runs the test under a `QCoreApplication` without GUI. The `.moc` include is needed because
// the `Q_OBJECT` class is declared in this `.cpp` file.
QTEST_GUILESS_MAIN(TestDoorAssignmentSurface)
#include "tst_doorassignmentsurface.moc"
