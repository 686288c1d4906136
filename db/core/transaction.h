#pragma once

#include "db/core/connection.h"

#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

namespace DB {

class Object;

namespace Internal {
namespace Transaction {

// Rollback record of one object in one level. Each table derives its own,
// holding what restore_state puts back.
class ObjectRestore
{
public:
    virtual ~ObjectRestore();
};

// Commit record: one changed row. A level keeps its records sorted by
// operator< and merges equal ones with operator|=.
class ObjectCommitInfo
{
public:
    ObjectCommitInfo() = default;
    ObjectCommitInfo(bool created, bool updated, bool removed);
    virtual ~ObjectCommitInfo();

    // Same dynamic class and equal key.
    virtual bool operator==(const ObjectCommitInfo &other) const = 0;
    // A strict weak order in which equal records are not less than each other.
    virtual bool operator<(const ObjectCommitInfo &other) const = 0;
    // Merges the flags of an equal record into this one.
    virtual ObjectCommitInfo &operator|=(const ObjectCommitInfo &other) = 0;
    virtual void call_before_commit() const = 0;
    virtual void call_after_commit() const = 0;

    bool created = false;
    bool updated = false;
    bool removed = false;
};

// A commit record identified by one key value: equal when of the same dynamic
// class with equal keys; ordered by class (run-time type order), then by key.
template <typename Key>
class KeyedObjectCommitInfo : public ObjectCommitInfo
{
public:
    explicit KeyedObjectCommitInfo(Key key, bool created = false, bool updated = false, bool removed = false)
        : ObjectCommitInfo(created, updated, removed)
        , key(std::move(key))
    {
    }

    bool operator==(const ObjectCommitInfo &other) const override
    {
        return typeid(other) == typeid(*this) && static_cast<const KeyedObjectCommitInfo &>(other).key == key;
    }

    bool operator<(const ObjectCommitInfo &other) const override
    {
        if (typeid(other) != typeid(*this))
            return typeid(*this).before(typeid(other));
        return key < static_cast<const KeyedObjectCommitInfo &>(other).key;
    }

    ObjectCommitInfo &operator|=(const ObjectCommitInfo &other) override
    {
        if (*this == other) {
            created = created || other.created;
            updated = updated || other.updated;
            removed = removed || other.removed;
        }
        return *this;
    }

    Key key;
};

using CommitRecords = std::vector<std::unique_ptr<ObjectCommitInfo>>;

// Inserts a record into a sorted list, or merges it into the equal one there.
void merge_record(CommitRecords &records, std::unique_ptr<ObjectCommitInfo> record);

// The statement texts of one level name.
struct SavepointTexts
{
    std::string name;
    QString begin;
    QString release;
    QString rollback;
};

// One open transaction level.
struct Context
{
    explicit Context(std::string name);
    ~Context();

    void add_commited_record(std::unique_ptr<ObjectCommitInfo> record);

    std::string name;
    bool committed = false;
    std::map<DB::Object *, std::unique_ptr<ObjectRestore>> rollbackRecords;
    CommitRecords commitRecords;
    // The connection was closed under this level: its work is gone and it can
    // neither run statements nor commit.
    bool connectionLost = false;
    // The texts of `name`, found when the level opens: the process-wide ones
    // of a known name, or `ownTexts`.
    const SavepointTexts *texts = nullptr;
    std::unique_ptr<SavepointTexts> ownTexts;
};

// The innermost open level, or null.
Context *innermost();

// Finds or creates the object's rollback record in every open level,
// innermost first, and hands each to `update`. A new record is a
// default-constructed Restore.
template <typename Restore, typename Update>
void recordObjectRestore(DB::Object &object, Update &&update)
{
    auto &stack = g_connection.transactionStack;
    for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
        std::unique_ptr<ObjectRestore> &slot = (*it)->rollbackRecords[&object];
        if (!slot)
            slot = std::make_unique<Restore>();
        update(static_cast<Restore &>(*slot));
    }
}

// Drops every rollback record of an object that is going away.
void forget_object(DB::Object *object);

} // namespace Transaction

namespace ForeignKey {
// Called whenever the foreign-key flag in effect changes. The schema keeps
// its own settings, so nothing is issued.
void set_sql_checks(bool checks);
bool checks_in_effect();
} // namespace ForeignKey

namespace DBSync {
// Called whenever the synchronisation flag in effect changes; issues nothing.
void set_sql_dbsync(bool dbsync);
} // namespace DBSync

} // namespace Internal

// A named, nested SQLite savepoint. The outermost commit announces the
// changes of every level; destruction without commit rolls the level back and
// restores the in-memory state of the objects saved in it.
class Transaction
{
public:
    explicit Transaction(std::string name);
    // The same for a literal name, without a string made per level.
    explicit Transaction(const char *name);
    ~Transaction();
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;

    void commit();

    Internal::Transaction::Context &context() const { return *m_context; }

private:
    void openLevel(std::unique_ptr<Internal::Transaction::Context> context);
    void close();

    Internal::Transaction::Context *m_context = nullptr;
};

// Open levels, committed ones included.
int transactionStackDepth();

// Runs a pass that writes many rows inside one level named `name` and
// commits it: the pass's writes share one commit, and so one disk sync,
// instead of one each. Each write keeps its own nested level, so when `work`
// throws part-way, what it wrote before is whole and is committed all the
// same (as separate commits would have kept it); then the exception goes on.
void commitAsOnePass(const char *name, const std::function<void()> &work);

// Marks work done with foreign-key checks on or off.
class ForeignKey
{
public:
    explicit ForeignKey(bool checks);
    ~ForeignKey();
    ForeignKey(const ForeignKey &) = delete;
    ForeignKey &operator=(const ForeignKey &) = delete;

private:
    Internal::ForeignKey::Context *m_context = nullptr;
};

// Marks work that applies data received from the manager node: saves made
// inside it write no change-journal rows.
class DBSync
{
public:
    explicit DBSync(bool dbsync);
    ~DBSync();
    DBSync(const DBSync &) = delete;
    DBSync &operator=(const DBSync &) = delete;

private:
    Internal::DBSync::Context *m_context = nullptr;
};

bool in_dbsync();

} // namespace DB
