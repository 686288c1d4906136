#pragma once

// The shared algorithms of the generated entity classes: column kinds with
// their setter rules, JSON forms, binding and decoding; callback lists;
// rollback records; life-cycle lines; the pieces of the finder statements.
// The generated code stays a list of names around these.

#include "db/core/errors.h"
#include "db/core/jsonaccessors.h"
#include "db/core/object.h"
#include "db/core/querybuilder.h"
#include "db/core/queryresult.h"
#include "db/core/sqlquery.h"
#include "db/core/transaction.h"
#include "db/core/typetraits.h"
#include "db/core/types.h"

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <algorithm>
#include <array>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace DB {

// The time of a date-time cut to whole seconds; date and time zone kept.
QDateTime dropMilliseconds(const QDateTime &value);

// One registration in a table's callback list, ended when the handle is
// destroyed, reset or assigned over. An empty handle ends nothing. Movable,
// not copyable. A handle must not outlive the program's static lists.
class CallbackRegistration
{
public:
    CallbackRegistration() = default;
    explicit CallbackRegistration(std::function<void()> end) : m_end(std::move(end)) {}
    CallbackRegistration(CallbackRegistration &&other) noexcept : m_end(std::move(other.m_end)) { other.m_end = nullptr; }
    CallbackRegistration &operator=(CallbackRegistration &&other) noexcept
    {
        if (this != &other) {
            reset();
            m_end = std::move(other.m_end);
            other.m_end = nullptr;
        }
        return *this;
    }
    CallbackRegistration(const CallbackRegistration &) = delete;
    CallbackRegistration &operator=(const CallbackRegistration &) = delete;
    ~CallbackRegistration() { reset(); }

    // Ends the registration now: the callback is taken off its list and, if
    // the list is being run, skipped for the rest of that run.
    void reset()
    {
        if (!m_end)
            return;
        const auto end = std::move(m_end);
        m_end = nullptr;
        end();
    }
    bool active() const { return static_cast<bool>(m_end); }

private:
    std::function<void()> m_end;
};

namespace Internal {
namespace Entity {

// ---------------------------------------------------------------- enumerations

template <typename Enum>
bool isEnumValue(Enum value)
{
    for (const int known : enum_traits<Enum>::values)
        if (known == static_cast<int>(value))
            return true;
    return false;
}

template <typename Enum>
QJsonValue enumToJson(Enum value)
{
    const auto &values = enum_traits<Enum>::values;
    for (std::size_t i = 0; i < values.size(); ++i)
        if (values[i] == static_cast<int>(value))
            return QJsonValue(QString::fromUtf8(enum_traits<Enum>::names[i]));
    throw std::invalid_argument("Could not find enum name with the provided value");
}

template <typename Enum>
Enum enumFromJson(const QJsonValue &json)
{
    if (!json.isString())
        throw std::invalid_argument("could not decode value as string");
    const QString name = json.toString();
    const auto &names = enum_traits<Enum>::names;
    for (std::size_t i = 0; i < names.size(); ++i)
        if (name == QLatin1String(names[i]))
            return static_cast<Enum>(enum_traits<Enum>::values[i]);
    throw std::invalid_argument("Could not find enum value with the provided name");
}

// ---------------------------------------------------------------- column kinds

// Per member type: how a stored value is read from a result column (from its
// variant, or with the same result straight from the statement's current
// row), written to and read from JSON, compared by a setter, and refused as
// null or as an unknown enumerator.
template <typename T, typename Enable = void>
struct Column;

template <typename T>
struct NumberColumn
{
    static T prepare(T value) { return value; }
    static bool equal(T a, T b) { return a == b; }
    static bool isNull(T) { return false; }
    static void check(T) {}
    static QJsonValue toJson(T value) { return QJsonValue(static_cast<double>(value)); }
};

template <>
struct Column<int> : NumberColumn<int>
{
    static int read(const QVariant &value) { return value.toInt(); }
    static int read(const SqlQuery &query, int column) { return query.intValue(column); }
    static int fromJson(const QJsonValue &json) { return TypeUtils::numericToInt(json); }
};

template <>
struct Column<long long> : NumberColumn<long long>
{
    static long long read(const QVariant &value) { return value.toLongLong(); }
    static long long read(const SqlQuery &query, int column) { return query.longLongValue(column); }
    static long long fromJson(const QJsonValue &json) { return TypeUtils::numericToLongLong(json); }
};

template <>
struct Column<float> : NumberColumn<float>
{
    static float read(const QVariant &value) { return value.toFloat(); }
    static float read(const SqlQuery &query, int column) { return query.floatValue(column); }
    static float fromJson(const QJsonValue &json) { return TypeUtils::numericToFloat(json); }
};

template <>
struct Column<bool>
{
    static bool prepare(bool value) { return value; }
    static bool equal(bool a, bool b) { return a == b; }
    static bool isNull(bool) { return false; }
    static void check(bool) {}
    static bool read(const QVariant &value) { return value.toBool(); }
    static bool read(const SqlQuery &query, int column) { return query.boolValue(column); }
    static QJsonValue toJson(bool value) { return QJsonValue(value); }
    static bool fromJson(const QJsonValue &json)
    {
        if (!json.isBool())
            throw std::invalid_argument("could not decode value as boolean");
        return json.toBool();
    }
};

template <>
struct Column<QString>
{
    static const QString &prepare(const QString &value) { return value; }
    // A null and an empty text differ.
    static bool equal(const QString &a, const QString &b) { return a.isNull() == b.isNull() && a == b; }
    static bool isNull(const QString &value) { return value.isNull(); }
    static void check(const QString &) {}
    static QString read(const QVariant &value) { return value.isNull() ? QString() : value.toString(); }
    static QString read(const SqlQuery &query, int column) { return query.stringValue(column); }
    static QJsonValue toJson(const QString &value)
    {
        return value.isNull() ? QJsonValue(QJsonValue::Null) : QJsonValue(value);
    }
    static QString fromJson(const QJsonValue &json)
    {
        if (json.isNull())
            return QString();
        if (!json.isString())
            throw std::invalid_argument("could not decode value as string");
        return json.toString();
    }
};

template <>
struct Column<QDateTime>
{
    static QDateTime prepare(const QDateTime &value) { return dropMilliseconds(value); }
    // Both null, or both the same instant.
    static bool equal(const QDateTime &a, const QDateTime &b)
    {
        if (a.isNull() || b.isNull())
            return a.isNull() && b.isNull();
        return a == b;
    }
    static bool isNull(const QDateTime &value) { return value.isNull(); }
    static void check(const QDateTime &) {}
    static QDateTime read(const QVariant &value) { return dropMilliseconds(TypeUtils::fromSqlDateTime(value)); }
    static QDateTime read(const SqlQuery &query, int column) { return read(query.value(column)); }
    static QJsonValue toJson(const QDateTime &value) { return TypeTraits<QDateTime>::toJson(value); }
    static QDateTime fromJson(const QJsonValue &json) { return TypeTraits<QDateTime>::fromJson(json); }
};

template <typename Enum>
struct Column<Enum, std::enable_if_t<std::is_enum<Enum>::value>>
{
    static Enum prepare(Enum value) { return value; }
    static bool equal(Enum a, Enum b) { return a == b; }
    static bool isNull(Enum) { return false; }
    static void check(Enum value)
    {
        if (!isEnumValue(value))
            throw BaseError("Invalid enum value");
    }
    // Stored numbers are taken as they are, known to the enumeration or not.
    static Enum read(const QVariant &value) { return static_cast<Enum>(value.toInt()); }
    static Enum read(const SqlQuery &query, int column) { return static_cast<Enum>(query.intValue(column)); }
    static QJsonValue toJson(Enum value) { return enumToJson(value); }
    static Enum fromJson(const QJsonValue &json) { return enumFromJson<Enum>(json); }
};

template <typename T>
struct Column<optional<T>>
{
    static optional<T> prepare(const optional<T> &value) { return value; }
    static bool equal(const optional<T> &a, const optional<T> &b)
    {
        if (!a || !b)
            return !a && !b;
        return Column<T>::equal(*a, *b);
    }
    static bool isNull(const optional<T> &) { return false; }
    static void check(const optional<T> &value)
    {
        if (value)
            Column<T>::check(*value);
    }
    static optional<T> read(const QVariant &value)
    {
        if (value.isNull())
            return optional<T>();
        return Column<T>::read(value);
    }
    static optional<T> read(const SqlQuery &query, int column)
    {
        if (query.isNull(column))
            return optional<T>();
        return Column<T>::read(query, column);
    }
    static QJsonValue toJson(const optional<T> &value)
    {
        return value ? Column<T>::toJson(*value) : QJsonValue(QJsonValue::Null);
    }
    static optional<T> fromJson(const QJsonValue &json)
    {
        if (json.isNull())
            return optional<T>();
        return Column<T>::fromJson(json);
    }
};

// ---------------------------------------------------------------- setters

// The setter of a key column: refused on a persisted object, even with the
// value it holds; otherwise stored and marked without comparing.
template <typename T>
void setKey(bool persisted, quint32 &mask, quint32 bit, T &member, const T &value, bool notNull, const char *table,
            const char *column)
{
    if (persisted)
        throw PrimaryKeyModifiedError(table, column);
    if (notNull && Column<T>::isNull(value))
        throw NotNullPropertyError(table, column);
    member = value;
    mask |= bit;
}

// The setter of any other column. On a persisted object a value equal to the
// held one changes nothing; a NOT NULL column refuses null afterwards; an
// enumeration refuses a number it does not list. A refused value changes
// nothing.
template <typename T>
void setValue(bool persisted, quint32 &mask, quint32 bit, T &member, const T &given, bool notNull,
              const char *table, const char *column)
{
    T value = Column<T>::prepare(given);
    if (persisted && Column<T>::equal(member, value))
        return;
    if (notNull && Column<T>::isNull(value))
        throw NotNullPropertyError(table, column);
    Column<T>::check(value);
    member = std::move(value);
    mask |= bit;
}

inline void setDirty(quint32 &mask, quint32 bit, bool dirty)
{
    if (dirty)
        mask |= bit;
    else
        mask &= ~bit;
}

// ---------------------------------------------------------------- callbacks

template <typename... Args>
using CallbackList = std::vector<std::function<void(Args...)>>;

// A callback that can be taken off its list again: by its handle, or when
// the object it was registered with is destroyed. The list keeps plain
// std::function entries; this is the target of the ended ones.
struct RegistrationState
{
    bool live = true;
    bool hasContext = false;
    QPointer<const QObject> context;

    bool runs() const { return live && (!hasContext || !context.isNull()); }
};

template <typename Fn>
class Registered
{
public:
    Registered(Fn callback, std::shared_ptr<RegistrationState> state)
        : m_callback(std::move(callback)), m_state(std::move(state))
    {
    }

    template <typename... Args>
    void operator()(Args &&...args) const
    {
        // An entry ended during the run of its list is skipped.
        if (m_state->runs())
            m_callback(std::forward<Args>(args)...);
    }

    const RegistrationState *state() const { return m_state.get(); }

private:
    Fn m_callback;
    std::shared_ptr<RegistrationState> m_state;
};

template <typename Fn>
void unregister(std::vector<Fn> &list, RegistrationState &state)
{
    state.live = false;
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&state](const Fn &entry) {
                                  const auto *registered = entry.template target<Registered<Fn>>();
                                  return registered && registered->state() == &state;
                              }),
               list.end());
}

// Appends a callback that stays until the returned handle goes.
template <typename Fn>
DB::CallbackRegistration registerCallback(std::vector<Fn> &list, Fn callback)
{
    auto state = std::make_shared<RegistrationState>();
    list.push_back(Registered<Fn>(std::move(callback), state));
    return DB::CallbackRegistration([&list, state] { unregister(list, *state); });
}

// Appends a callback that stays until the context object is destroyed; from
// then on it is skipped, and the context's destroyed() takes it off the list.
// The lists belong to the database thread: so must the context.
template <typename Fn>
void addCallback(std::vector<Fn> &list, const QObject *context, Fn callback)
{
    if (!context)
        throw std::invalid_argument("callback context is null");
    auto state = std::make_shared<RegistrationState>();
    state->hasContext = true;
    state->context = context;
    list.push_back(Registered<Fn>(std::move(callback), state));
    QObject::connect(context, &QObject::destroyed, [&list, state] { unregister(list, *state); });
}

// Calls every callback in registration order, on a copy of the list: a
// callback may register another one (it runs from the next time on) or end
// a registration, its own included (an ended one is skipped), without
// breaking the walk or destroying the function that is running.
template <typename List, typename... Args>
void run(const List &list, const Args &...args)
{
    if (list.empty())
        return;
    const List callbacks = list;
    for (const auto &callback : callbacks)
        callback(args...);
}

// After-commit callbacks: the data is committed, so every callback runs even
// when an earlier one failed. The first failure is passed on by finish() (the
// transaction logs it); later ones are logged here.
class AfterCommitRun
{
public:
    template <typename List, typename... Args>
    void operator()(const List &list, const Args &...args)
    {
        if (list.empty())
            return;
        const List callbacks = list;
        for (const auto &callback : callbacks) {
            try {
                callback(args...);
            } catch (...) {
                keep(std::current_exception());
            }
        }
    }

    void finish() const;

private:
    void keep(std::exception_ptr failure);

    std::exception_ptr m_first;
};

// ---------------------------------------------------------------- rollback

constexpr int kMaxLevels = 4;

// The rollback record of every generated table: the persisted flag and one
// dirty mask per class level (root first), so that each level's
// restore_state can read its own mask from the record of the concrete file.
class RestoreRecord : public Transaction::ObjectRestore
{
public:
    bool persisted = true;
    std::array<quint32, kMaxLevels> masks{};
};

// Records the object in every open level, innermost first: a new record says
// persisted; the create path makes every record say not persisted; each
// current mask is ORed into the record's mask of the same level.
template <typename Restore>
void recordRestore(DB::Object &object, bool creating, const quint32 *masks, int levels)
{
    Transaction::recordObjectRestore<Restore>(object, [&](Restore &record) {
        if (creating)
            record.persisted = false;
        for (int i = 0; i < levels; ++i)
            record.masks[static_cast<std::size_t>(i)] |= masks[i];
    });
}

inline const RestoreRecord &restoreRecord(const Transaction::ObjectRestore &record)
{
    return static_cast<const RestoreRecord &>(record);
}

// ---------------------------------------------------------------- commit records

// Equality and order of two commit records of one generated class: same
// dynamic class and key tuple; other classes by run-time type order.
template <typename Record>
bool sameRecord(const Record &self, const Transaction::ObjectCommitInfo &other)
{
    return typeid(other) == typeid(self) && static_cast<const Record &>(other).keyTuple() == self.keyTuple();
}

template <typename Record>
bool recordBefore(const Record &self, const Transaction::ObjectCommitInfo &other)
{
    if (typeid(other) != typeid(self))
        return typeid(self).before(typeid(other));
    return self.keyTuple() < static_cast<const Record &>(other).keyTuple();
}

inline void mergeFlags(Transaction::ObjectCommitInfo &self, const Transaction::ObjectCommitInfo &other)
{
    self.created = self.created || other.created;
    self.updated = self.updated || other.updated;
    self.removed = self.removed || other.removed;
}

// ---------------------------------------------------------------- clock

// The current UTC time that saves and removals stamp rows with.
QDateTime now();
// Replaces that clock (tests pin it to a second); an empty function gives the
// system clock back.
void setClock(std::function<QDateTime()> clock);

// Stamps what is saved and removed while it lives with one time, and gives
// the clock before it back at its end: a write that waited carries the time
// it was asked for.
class ClockAt
{
public:
    explicit ClockAt(const QDateTime &at);
    ~ClockAt();
    ClockAt(const ClockAt &) = delete;
    ClockAt &operator=(const ClockAt &) = delete;

private:
    std::function<QDateTime()> m_previous;
};

// ---------------------------------------------------------------- logging

// Whether the life-cycle category is on; the lines below are written only then.
bool lifeCycleEnabled();
void lifeCycle(const char *text, const QObject *object);

// "[DB::Object::LifeCycle <class>::<operation>] <object> Pk: <name> = <value> ..."
// for a loaded object.
struct KeyPart
{
    const char *name;
    QVariant value;
};
void lifeCycleLoaded(const char *className, const char *operation, const QObject *object,
                     std::initializer_list<KeyPart> key);

// ---------------------------------------------------------------- finders

// The critical line and the error of a result row whose key is NULL.
[[noreturn]] void unknownConcreteInstance(const char *line);
[[noreturn]] void existingObjectNotFound();
// The create path's NOT NULL failure: logs "[DB::<E>::save] Missing field value
// for <column>" and throws NotNullValidationError "The field '<table>' can not
// be null" naming the column.
[[noreturn]] void missingValue(const char *className, const char *table, const char *column);

// " ORDER BY `a` ASC, `b` DESC" from the ordering items, each name checked
// exactly against the table's column names; an empty vector gives "". A name
// the table lacks logs "<prefix> Invalid Order By Field: <name>" and throws
// "<prefix> Invalid Order By Field" before anything runs.
std::string orderByText(const std::vector<OrderByField> &order, const char *const *columns, std::size_t count,
                        const char *prefix);

// Appends " LIMIT :limit OFFSET :offset" for a limit of 0 or more.
void appendPaging(std::string &sql, int limit);
void bindPaging(SqlQuery &query, int limit, int offset);

// The UTF-8 statement text as the driver takes it.
inline QString sqlText(const std::string &text)
{
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

// The UPDATE statement of one table level: "UPDATE `T` SET" (`head`), the
// piece of every dirty column joined by ",", then the WHERE text.
struct UpdateStatement
{
    const char *head;
    const char *const *pieces;
    int count;
    const char *where;
};
// Its text for the dirty columns of `mask`, made at the first save with that
// mask and kept; valid until the next call.
const QString &updateText(const UpdateStatement &statement, quint32 mask);

// The key the database assigned to the row the statement inserted. A row id
// the key's type cannot hold fails the save (DB::BaseError) rather than
// giving the lower rows of a hierarchy another key than the root row.
int assignedIntKey(const SqlQuery &query, const char *table);

template <typename Key>
Key assignedKey(const SqlQuery &query, const char *table)
{
    static_assert(std::is_same<Key, int>::value || std::is_same<Key, long long>::value, "an integer key");
    if constexpr (std::is_same<Key, int>::value)
        return assignedIntKey(query, table);
    else
        return query.lastInsertId().toLongLong();
}

// The literal codec of a sensitive column in a builder's field table: builders
// write values into the statement text (and so into the statement log), so
// such a column is never a builder condition.
[[noreturn]] std::string refuseSensitiveLiteral(const QVariant &value);

// Runs a statement that returns at most one row and reports whether there is
// one; the statement is left on it.
bool firstRow(SqlQuery &query);

// ---------------------------------------------------------------- journal

// The change-journal hook: unless a DBSync scope is open, writes one journal
// row (time with milliseconds) and one link row naming the changed row on the
// save's own statement, and returns the journal id; 0 inside the scope.
struct JournalLink
{
    QString journalInsert;      // "INSERT INTO MainJournal (CreatedAt) VALUES (:createdAt)"
    QString linkInsert;         // "INSERT INTO MainJournal<T> (...) VALUES (...)"
    QString timePlaceholder;    // ":createdAt"
    QString journalPlaceholder; // ":RefMainJournalId"
    QString rowPlaceholder;     // ":Ref<T>Id"
};
long long writeJournal(SqlQuery &query, const QDateTime &now, const JournalLink &link, const QVariant &rowKey);

} // namespace Entity
} // namespace Internal
} // namespace DB
