/*
 * Each check is a static_assert, so a surface that does not match stops the build instead of
 * failing at run time. Pattern::check() holds the asserts that apply to every table; a test
 * instantiates it with the entity, its key type, its query builder and its commit record. The
 * macros expand to loose static_assert statements in the including scope. They name `takes` and
 * `Flags` unqualified, which is why that scope needs the namespace brought in. Every signature
 * check goes through `takes`, which turns a member address into one exact pointer type.
 */
#pragma once

// Compile-time checks of the generated entity surface: what every table has,
// the callback lists, one column's members and an integer key. A member that is
// missing, misnamed or of another type fails the build of the including test.
// The macros expect `using namespace surface;` where they are used.

#include "db/core/entity.h"

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace surface {

using Flags = EnumFlags<DB::Flag, 1u>;

// The explicit template argument fixes T, so `&E::member` must convert to exactly that pointer
// type. For an overloaded name such as findByPk or remove, this picks the overload with that
// signature, and the expression is ill-formed when none matches. Because the member is named from
// outside its class, it must also be public. Returning true lets the call sit directly inside
// static_assert.
template <typename T>
constexpr bool takes(T)
{
    return true;
}

// What every table has: object management, JSON record, save and remove,
// the key-independent finders, callbacks, commit record and query builder.
template <typename E, typename Pk, typename B, typename Record>
struct Pattern
{
    using Callback = std::function<void(std::unique_ptr<E>)>;
    using F = typename E::Field;
    using Private = typename B::Private;
    using SaveCb = std::function<void(const E &)>;
    using RemoveCb = std::function<void(const E &, DB::RemoveMode, QDateTime)>;
    using CommitCb = std::function<void(const typename E::CommitCallbackInfo &)>;

    // The static_asserts fire when Pattern<...> is instantiated with concrete types. Returning
    // true lets a caller also place check() itself inside a static_assert.
    static constexpr bool check()
    {
        static_assert(std::is_base_of<DB::Object, E>::value, "entity base");
        static_assert(std::is_default_constructible<E>::value && std::is_copy_constructible<E>::value &&
                          std::is_copy_assignable<E>::value,
                      "object management");
        // The aliases above spell the callback and builder types exactly as the entity must
        // declare them. A callback list typed with another std::function signature would not
        // match.
        static_assert(takes<std::unique_ptr<E> (*)()>(&E::create));
        // m_clone is taken by address from outside the entity, so it must be a public member
        // returning a raw pointer. clone, on the next line, returns ownership as unique_ptr.
        static_assert(takes<E *(E::*)() const>(&E::m_clone));
        static_assert(takes<std::unique_ptr<E> (E::*)() const>(&E::clone));
        static_assert(takes<bool (E::*)() const>(&E::dirty));
        static_assert(takes<void (E::*)(const DB::Internal::Transaction::ObjectRestore &)>(&E::restore_state));
        static_assert(takes<Pk (E::*)() const>(&E::getPk));
        // A conversion operator to the key type is required, so an entity can be used wherever a
        // Pk is expected.
        static_assert(takes<Pk (E::*)() const>(&E::operator Pk));
        static_assert(takes<QJsonValue (E::*)() const>(&E::getPkAsJson));
        static_assert(takes<QJsonObject (E::*)() const>(&E::getPropertiesAsJson));
        static_assert(takes<void (E::*)(const QJsonObject &)>(&E::setPropertiesFromJson));
        static_assert(takes<void (E::*)(DB::SaveType)>(&E::save));
        static_assert(takes<void (E::*)()>(&E::remove));
        // remove is checked twice, once with no argument and once taking a RemoveMode, so both
        // overloads must exist. Each is selected by its own signature.
        static_assert(takes<void (E::*)(DB::RemoveMode)>(&E::remove));
        static_assert(takes<void (*)(E &, QDateTime)>(&E::remove_hard));

        // There are two findByPk overloads, one taking a JSON key object and one taking the key
        // type, both with flags. INT_KEY adds a third one taking a plain int.
        static_assert(takes<std::unique_ptr<E> (*)(const QJsonObject &, Flags)>(&E::findByPk));
        static_assert(takes<std::unique_ptr<E> (*)(const Pk &, Flags)>(&E::findByPk));
        static_assert(takes<std::unique_ptr<E> (*)(const Pk &)>(&E::findNextByPk));
        static_assert(takes<std::unique_ptr<E> (*)()>(&E::findNext));
        // getAll has three forms that must coexist. One takes a callback plus ordering, limit,
        // offset and flags, one takes a callback and flags, and one returns a QueryResult to step
        // through.
        static_assert(takes<void (*)(const Callback &, const std::vector<DB::OrderByField> &, int, int, Flags)>(&E::getAll));
        static_assert(takes<void (*)(const Callback &, Flags)>(&E::getAll));
        static_assert(takes<DB::QueryResult<E> (*)(const std::vector<DB::OrderByField> &, int, int, Flags)>(&E::getAll));
        // The count and key bounds are static and take no filter arguments.
        static_assert(takes<long long (*)()>(&E::getRecordsCount));
        static_assert(takes<Pk (*)()>(&E::getMinimumPk));
        static_assert(takes<Pk (*)()>(&E::getMaximumPk));
        static_assert(takes<std::unique_ptr<E> (*)(DB::SqlQuery &)>(&E::readGetAllRow));

        // All ten add_callback_* functions take their std::function by value. Save-type and
        // remove-type callbacks get the object as const; commit callbacks get CommitCallbackInfo
        // instead.
        static_assert(takes<void (*)(SaveCb)>(&E::add_callback_before_save));
        static_assert(takes<void (*)(SaveCb)>(&E::add_callback_after_save));
        static_assert(takes<void (*)(SaveCb)>(&E::add_callback_before_create));
        static_assert(takes<void (*)(SaveCb)>(&E::add_callback_after_create));
        static_assert(takes<void (*)(SaveCb)>(&E::add_callback_before_update));
        static_assert(takes<void (*)(SaveCb)>(&E::add_callback_after_update));
        static_assert(takes<void (*)(RemoveCb)>(&E::add_callback_before_remove));
        static_assert(takes<void (*)(RemoveCb)>(&E::add_callback_after_remove));
        static_assert(takes<void (*)(CommitCb)>(&E::add_callback_before_commit));
        static_assert(takes<void (*)(CommitCb)>(&E::add_callback_after_commit));
        // created, updated and removed must be plain bool members of the commit info, because
        // callers read them directly as flags.
        static_assert(std::is_same<decltype(E::CommitCallbackInfo::created), bool>::value &&
                          std::is_same<decltype(E::CommitCallbackInfo::updated), bool>::value &&
                          std::is_same<decltype(E::CommitCallbackInfo::removed), bool>::value,
                      "commit callback argument");

        // The commit record must derive from the transaction's ObjectCommitInfo, and its before
        // and after calls are const members.
        static_assert(std::is_base_of<DB::Internal::Transaction::ObjectCommitInfo, Record>::value, "commit record");
        static_assert(takes<void (Record::*)() const>(&Record::call_before_commit));
        static_assert(takes<void (Record::*)() const>(&Record::call_after_commit));

        // The query builder has to behave as a value: it must be copyable and movable both by
        // construction and by assignment.
        static_assert(std::is_copy_constructible<B>::value && std::is_move_constructible<B>::value &&
                          std::is_copy_assignable<B>::value && std::is_move_assignable<B>::value,
                      "builder value");
        // The where_*, order, flags, limit, offset and include_deleted functions are static and
        // take the builder's Private state first. The builder's own members only render SQL,
        // count, prepare or execute.
        static_assert(takes<void (*)(Private &, bool, F, const QVariant &)>(&B::where_eq));
        static_assert(takes<void (*)(Private &, bool, F, const std::vector<QVariant> &)>(&B::where_in));
        static_assert(takes<void (*)(Private &, bool, F)>(&B::where_is_null));
        static_assert(takes<void (*)(Private &, F, const QVariant &)>(&B::where_greater_eq));
        static_assert(takes<void (*)(Private &, F, const QVariant &)>(&B::where_greater_than));
        static_assert(takes<void (*)(Private &, F, const QVariant &)>(&B::where_less_eq));
        static_assert(takes<void (*)(Private &, F, const QVariant &)>(&B::where_less_than));
        // where_raw takes its SQL text as a std::string by value, unlike the typed conditions,
        // which take a Field and QVariant values.
        static_assert(takes<void (*)(Private &, std::string)>(&B::where_raw));
        static_assert(takes<void (*)(Private &, F, DB::order)>(&B::order));
        static_assert(takes<void (*)(Private &, Flags)>(&B::flags));
        static_assert(takes<void (*)(Private &, int)>(&B::limit));
        static_assert(takes<void (*)(Private &, int)>(&B::offset));
        static_assert(takes<void (*)(Private &, bool)>(&B::include_deleted));
        // The rendering and execution members are const, so calling them must not alter a
        // builder's conditions.
        static_assert(takes<std::string (B::*)() const>(&B::to_from_where_order_sql));
        static_assert(takes<std::string (B::*)() const>(&B::to_sql));
        static_assert(takes<int (B::*)() const>(&B::count));
        static_assert(takes<DB::PreparedQuery<E> (B::*)() const>(&B::prepare));
        static_assert(takes<DB::QueryResult<E> (B::*)() const>(&B::exec));
        // readNextRow mirrors the entity's readGetAllRow, with the same static signature over a
        // DB::SqlQuery.
        static_assert(takes<std::unique_ptr<E> (*)(DB::SqlQuery &)>(&B::readNextRow));
        return true;
    }
};

// The ten callback lists of a table's namespace.
#define CALLBACK_LISTS(E)                                                                                            \
    static_assert(std::is_same<decltype(DB::internal::E::callbacks_before_save), std::vector<DB::E::SaveCallback>>::value && \
                      std::is_same<decltype(DB::internal::E::callbacks_after_save), std::vector<DB::E::SaveCallback>>::value && \
                      std::is_same<decltype(DB::internal::E::callbacks_before_create), std::vector<DB::E::SaveCallback>>::value && \
                      std::is_same<decltype(DB::internal::E::callbacks_after_create), std::vector<DB::E::SaveCallback>>::value && \
                      std::is_same<decltype(DB::internal::E::callbacks_before_update), std::vector<DB::E::SaveCallback>>::value && \
                      std::is_same<decltype(DB::internal::E::callbacks_after_update), std::vector<DB::E::SaveCallback>>::value && \
                      std::is_same<decltype(DB::internal::E::callbacks_before_remove), std::vector<DB::E::RemoveCallback>>::value && \
                      std::is_same<decltype(DB::internal::E::callbacks_after_remove), std::vector<DB::E::RemoveCallback>>::value && \
                      std::is_same<decltype(DB::internal::E::callbacks_before_commit), std::vector<DB::E::CommitCallback>>::value && \
                      std::is_same<decltype(DB::internal::E::callbacks_after_commit), std::vector<DB::E::CommitCallback>>::value, \
                  "callback lists of " #E)

// The six members of one column, and its Field enumerator.
#define COLUMN(E, Name, Type, Param, Index)                                                    \
    static_assert(takes<Type (DB::E::*)() const>(&DB::E::get##Name));                          \
    static_assert(takes<QJsonValue (DB::E::*)() const>(&DB::E::get##Name##AsJson));            \
    static_assert(takes<bool (DB::E::*)() const>(&DB::E::dirty##Name));                        \
    static_assert(takes<void (DB::E::*)(bool)>(&DB::E::dirty##Name));                         \
    static_assert(takes<void (DB::E::*)(Param)>(&DB::E::set##Name));                           \
    static_assert(takes<void (DB::E::*)(const QJsonValue &)>(&DB::E::set##Name##FromJson));    \
    static_assert(static_cast<int>(DB::E::Field::Name) == Index)

// An integer key assigned by the database, and its commit record.
#define INT_KEY(E)                                                                                         \
    static_assert(takes<std::unique_ptr<DB::E> (*)(int, Flags)>(&DB::E::findByPk));                        \
    static_assert(takes<std::unique_ptr<DB::E> (*)(int)>(&DB::E::findNextByPk));                           \
    static_assert(std::is_same<decltype(DB::E##Pk::Id), int>::value, "key class of " #E);                 \
    static_assert(std::is_same<decltype(DB::E::CommitCallbackInfo::Id), int>::value, "commit key of " #E); \
    static_assert(std::is_constructible<DB::internal::E::ObjectCommitInfo, int, bool, bool, bool>::value && \
                      std::is_same<decltype(DB::internal::E::ObjectCommitInfo::Id), int>::value,           \
                  "commit record key of " #E);                                                             \
    COLUMN(E, Id, int, int, 0)

} // namespace surface
