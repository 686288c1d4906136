#include "db/core/transaction.h"

#include "base/debugengine.h"
#include "db/core/errors.h"
#include "db/core/object.h"
#include "db/core/statement.h"

#include <QDebug>
#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>
#include <exception>
#include <unordered_map>

namespace DB {

using Internal::g_connection;
using Internal::Transaction::CommitRecords;
using Internal::Transaction::Context;

namespace Internal {
namespace Transaction {

ObjectRestore::~ObjectRestore() = default;

ObjectCommitInfo::ObjectCommitInfo(bool created, bool updated, bool removed)
    : created(created)
    , updated(updated)
    , removed(removed)
{
}

ObjectCommitInfo::~ObjectCommitInfo() = default;

void merge_record(CommitRecords &records, std::unique_ptr<ObjectCommitInfo> record)
{
    if (!record)
        return;
    // Rows saved one after another mostly come in key order: after the last.
    if (records.empty() || *records.back() < *record) {
        records.push_back(std::move(record));
        return;
    }
    const auto position = std::lower_bound(
        records.begin(), records.end(), record,
        [](const std::unique_ptr<ObjectCommitInfo> &held, const std::unique_ptr<ObjectCommitInfo> &added) {
            return *held < *added;
        });
    if (position == records.end()) {
        records.push_back(std::move(record));
    } else if (**position == *record) {
        **position |= *record;
    } else {
        records.insert(position, std::move(record));
    }
}

Context::Context(std::string name)
    : name(std::move(name))
{
}

Context::~Context() = default;

void Context::add_commited_record(std::unique_ptr<ObjectCommitInfo> record)
{
    merge_record(commitRecords, std::move(record));
}

Context *innermost()
{
    auto &stack = g_connection.transactionStack;
    return stack.empty() ? nullptr : stack.back().get();
}

void forget_object(DB::Object *object)
{
    auto &stack = g_connection.transactionStack;
    for (auto it = stack.rbegin(); it != stack.rend(); ++it)
        (*it)->rollbackRecords.erase(object);
}

} // namespace Transaction

namespace ForeignKey {

void set_sql_checks(bool)
{
}

bool checks_in_effect()
{
    const auto &stack = g_connection.foreignKeyStack;
    return stack.empty() ? true : stack.back()->checks;
}

} // namespace ForeignKey

namespace DBSync {

void set_sql_dbsync(bool)
{
}

} // namespace DBSync

} // namespace Internal

namespace {

[[noreturn]] void invalidTransactionStack()
{
    qCritical() << "[DB::Transaction] Invalid Transaction stack state while unstacking context";
    std::terminate();
}

void debugLine(QtMsgType type, const char *text, const std::string &name)
{
    const DebugEngine::LogInfo info = DebugEngine::is_debug_enabled_for("DB::Transaction");
    if (!info.enabled())
        return;
    const auto context = info.set_context();
    if (type == QtDebugMsg)
        qDebug() << text << name.c_str();
    else
        qWarning() << text << name.c_str();
}

using Internal::Transaction::SavepointTexts;

SavepointTexts makeSavepointTexts(const std::string &name)
{
    const QString quoted = QString::fromStdString(name);
    return {name, QStringLiteral("SAVEPOINT ") + quoted, QStringLiteral("RELEASE SAVEPOINT ") + quoted,
            QStringLiteral("ROLLBACK TO SAVEPOINT ") + quoted};
}

// Savepoint statements repeat with a handful of level names: their texts are
// made once per name (so the statement cache finds them by their data) and
// their statements kept prepared like the entities' statements. A level
// finds its texts when it opens; a context kept for the next level keeps
// them while that level has the same name.
void findSavepointTexts(Context &level)
{
    if (level.texts && level.texts->name == level.name)
        return;
    static std::unordered_map<std::string, SavepointTexts> known;
    const auto found = known.find(level.name);
    if (found != known.end()) {
        level.texts = &found->second;
        return;
    }
    // Names are literals of the code; this only bounds a caller that makes
    // them up, whose levels make their own texts.
    if (known.size() >= 64) {
        level.ownTexts = std::make_unique<SavepointTexts>(makeSavepointTexts(level.name));
        level.texts = level.ownTexts.get();
        return;
    }
    level.texts = &known.emplace(level.name, makeSavepointTexts(level.name)).first->second;
}

bool runSavepointStatement(const QString &text, Internal::StatementError &error)
{
    Internal::StatementCache &cache = g_connection.statements;
    Internal::Statement *statement = cache.take(text);
    std::unique_ptr<Internal::Statement> own;
    if (!statement) {
        own = std::make_unique<Internal::Statement>();
        if (!own->prepare(text)) {
            error = own->lastError();
            return false;
        }
        statement = cache.insert(text, own);
        if (!statement)
            statement = own.get();
    }
    const bool ran = statement->exec();
    if (!ran)
        error = statement->lastError();
    if (!own)
        cache.give(statement);
    return ran;
}

TransactionError transactionError(const char *operation, const Internal::StatementError &error)
{
    return TransactionError(operation, error.driverText.toStdString().c_str(),
                            error.databaseText.toStdString().c_str(), error.nativeErrorCode.toStdString().c_str());
}

TransactionError connectionLostError(const char *operation)
{
    return TransactionError(operation, "connection lost inside a transaction", "", "");
}

// Puts records back into a level that did not commit, so that a later commit
// still announces them.
void returnRecords(Context &level, CommitRecords &records)
{
    for (auto &record : records) {
        if (record)
            level.add_commited_record(std::move(record));
    }
    records.clear();
}

// Before-commit passes of an announcing commit: callbacks may save further
// rows, whose records reach the level and are taken in the next pass.
void runBeforeCommit(Context &level, CommitRecords &collected)
{
    CommitRecords taken;
    try {
        while (!level.commitRecords.empty()) {
            taken = std::move(level.commitRecords);
            level.commitRecords.clear();
            for (auto &record : taken) {
                record->call_before_commit();
                Internal::Transaction::merge_record(collected, std::move(record));
            }
            taken.clear();
        }
    } catch (...) {
        returnRecords(level, taken);
        returnRecords(level, collected);
        throw;
    }
}

// Every record is announced even when one of them fails; the first failure
// is passed on afterwards.
void runAfterCommit(const CommitRecords &collected)
{
    std::exception_ptr first;
    for (const auto &record : collected) {
        try {
            record->call_after_commit();
        } catch (const std::exception &e) {
            qCritical() << "[DB::Transaction] after-commit callback failed:" << e.what();
            if (!first)
                first = std::current_exception();
        } catch (...) {
            qCritical() << "[DB::Transaction] after-commit callback failed:" << "unknown exception";
            if (!first)
                first = std::current_exception();
        }
    }
    if (first)
        std::rethrow_exception(first);
}

} // namespace

namespace {

// Levels come and go with every save: their contexts are kept for the next
// level, empty, with the room their name and records took.
std::vector<std::unique_ptr<Context>> &spareContexts()
{
    static std::vector<std::unique_ptr<Context>> spare;
    return spare;
}

std::unique_ptr<Context> takeContext()
{
    auto &spare = spareContexts();
    if (spare.empty())
        return std::make_unique<Context>(std::string());
    std::unique_ptr<Context> context = std::move(spare.back());
    spare.pop_back();
    return context;
}

// Ends a popped level: its records go now, its context is kept.
void retireContext(std::unique_ptr<Context> context)
{
    context->rollbackRecords.clear();
    context->commitRecords.clear();
    auto &spare = spareContexts();
    if (spare.size() >= 8)
        return;
    // A level that held many rows does not keep their room.
    if (context->commitRecords.capacity() > 256)
        CommitRecords().swap(context->commitRecords);
    context->committed = false;
    context->connectionLost = false;
    spare.push_back(std::move(context));
}

} // namespace

Transaction::Transaction(std::string name)
{
    std::unique_ptr<Context> context = takeContext();
    context->name = std::move(name);
    openLevel(std::move(context));
}

Transaction::Transaction(const char *name)
{
    std::unique_ptr<Context> context = takeContext();
    context->name.assign(name ? name : "");
    openLevel(std::move(context));
}

void Transaction::openLevel(std::unique_ptr<Context> context)
{
    Internal::OpenFailure failure;
    if (!Internal::ensure_open(failure)) {
        retireContext(std::move(context));
        throw TransactionError("Open", failure.driverText.c_str(), failure.databaseText.c_str(),
                               failure.nativeErrorCode.c_str());
    }
    auto &stack = g_connection.transactionStack;
    stack.reserve(stack.size() + 1);
    findSavepointTexts(*context);
    Internal::StatementError error;
    if (!runSavepointStatement(context->texts->begin, error)) {
        retireContext(std::move(context));
        throw transactionError("SAVEPOINT", error);
    }
    m_context = context.get();
    stack.push_back(std::move(context));
    debugLine(QtDebugMsg, "[DB::Transaction] Begin", m_context->name);
}

void Transaction::commit()
{
    auto &stack = g_connection.transactionStack;
    if (stack.empty() || stack.back().get() != m_context)
        invalidTransactionStack();
    Context &level = *m_context;
    // A released savepoint's name may still name an enclosing level; releasing
    // it again would commit that one.
    if (level.committed)
        throw TransactionError("RELEASE SAVEPOINT", "", "savepoint already released", "");
    if (level.connectionLost)
        throw connectionLostError("RELEASE SAVEPOINT");

    // A level with nothing uncommitted below it ends the SQLite transaction,
    // so it announces its changes itself.
    const bool announcing = std::all_of(stack.begin(), stack.end() - 1,
                                        [](const std::unique_ptr<Context> &below) { return below->committed; });
    CommitRecords collected;
    if (announcing) {
        runBeforeCommit(level, collected);
        if (stack.back().get() != m_context)
            invalidTransactionStack();
        if (level.connectionLost) {
            returnRecords(level, collected);
            throw connectionLostError("RELEASE SAVEPOINT");
        }
    }

    Internal::StatementError error;
    if (!runSavepointStatement(level.texts->release, error)) {
        returnRecords(level, collected);
        throw transactionError("RELEASE SAVEPOINT", error);
    }
    level.committed = true;
    debugLine(QtWarningMsg, "[DB::Transaction] Commit", level.name);

    if (!announcing) {
        Context &below = *stack[stack.size() - 2];
        for (auto &record : level.commitRecords)
            below.add_commited_record(std::move(record));
        level.commitRecords.clear();
        return;
    }
    runAfterCommit(collected);
}

Transaction::~Transaction()
{
    try {
        close();
    } catch (const std::exception &e) {
        qCritical() << "[DB::Transaction] Failure while closing level" << m_context->name.c_str() << ":" << e.what();
        std::terminate();
    } catch (...) {
        qCritical() << "[DB::Transaction] Failure while closing level" << m_context->name.c_str();
        std::terminate();
    }
}

void Transaction::close()
{
    auto &stack = g_connection.transactionStack;
    if (stack.empty() || stack.back().get() != m_context)
        invalidTransactionStack();
    Context &level = *m_context;
    if (!level.committed) {
        QSqlDatabase &db = g_connection.database;
        // A connection found closed has discarded the work of every open level.
        bool lost = !db.isOpen();
        if (!level.connectionLost) {
            Internal::StatementError error;
            if (db.isOpen() && !runSavepointStatement(level.texts->rollback, error)) {
                db.close();
                Internal::connection_changed();
                lost = true;
                qCritical() << "[DB::Transaction] Could not ROLLBACK TO SAVEPOINT" << level.name.c_str()
                            << ", closing database connection";
            }
            if (db.isOpen() && !runSavepointStatement(level.texts->release, error)) {
                db.close();
                Internal::connection_changed();
                lost = true;
                qCritical() << "[DB::Transaction] Could not RELEASE SAVEPOINT" << level.name.c_str()
                            << ", closing database connection";
            }
        }
        if (lost) {
            for (auto &open : stack)
                open->connectionLost = true;
        }
        for (auto &entry : level.rollbackRecords)
            entry.first->restore_state(*entry.second);
        debugLine(QtWarningMsg, "[DB::Transaction] Rollback", level.name);
    }
    std::unique_ptr<Context> popped = std::move(stack.back());
    stack.pop_back();
    m_context = nullptr;
    retireContext(std::move(popped));
}

int transactionStackDepth()
{
    return static_cast<int>(g_connection.transactionStack.size());
}

void commitAsOnePass(const char *name, const std::function<void()> &work)
{
    Transaction pass(name);
    std::exception_ptr failure;
    try {
        work();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        pass.commit();
        return;
    }
    // The failure is what the caller hears of; a failed commit is only logged.
    try {
        pass.commit();
    } catch (const std::exception &e) {
        qCritical() << "[DB::Transaction]" << name << "committing what was written before a failure failed:" << e.what();
    } catch (...) {
        qCritical() << "[DB::Transaction]" << name << "committing what was written before a failure failed";
    }
    std::rethrow_exception(failure);
}

namespace {

// The foreign-key and synchronisation scopes work alike: a stack of flags
// whose top is in effect, a hook told of every change, strict nesting.
template <typename Context>
Context *pushScope(std::vector<std::unique_ptr<Context>> &stack, bool Context::*flag, bool value,
                   bool defaultValue, void (*hook)(bool))
{
    const bool inEffect = stack.empty() ? defaultValue : stack.back().get()->*flag;
    if (value != inEffect)
        hook(value);
    auto context = std::make_unique<Context>();
    context.get()->*flag = value;
    Context *pushed = context.get();
    stack.push_back(std::move(context));
    return pushed;
}

template <typename Context>
void popScope(std::vector<std::unique_ptr<Context>> &stack, bool Context::*flag, Context *pushed,
              bool defaultValue, void (*hook)(bool), const char *invalidStackLine)
{
    if (stack.empty() || stack.back().get() != pushed) {
        qCritical() << invalidStackLine;
        std::terminate();
    }
    const bool popped = pushed->*flag;
    stack.pop_back();
    const bool now = stack.empty() ? defaultValue : stack.back().get()->*flag;
    if (now != popped)
        hook(now);
}

} // namespace

ForeignKey::ForeignKey(bool checks)
    : m_context(pushScope(g_connection.foreignKeyStack, &Internal::ForeignKey::Context::checks, checks, true,
                          &Internal::ForeignKey::set_sql_checks))
{
}

ForeignKey::~ForeignKey()
{
    popScope(g_connection.foreignKeyStack, &Internal::ForeignKey::Context::checks, m_context, true,
             &Internal::ForeignKey::set_sql_checks,
             "[DB::ForeignKey] Invalid ForeignKey stack state while unstacking context");
}

DBSync::DBSync(bool dbsync)
    : m_context(pushScope(g_connection.dbSyncStack, &Internal::DBSync::Context::dbsync, dbsync, false,
                          &Internal::DBSync::set_sql_dbsync))
{
}

DBSync::~DBSync()
{
    popScope(g_connection.dbSyncStack, &Internal::DBSync::Context::dbsync, m_context, false,
             &Internal::DBSync::set_sql_dbsync, "[DB::DBSync] Invalid DBSync stack state while unstacking context");
}

bool in_dbsync()
{
    const auto &stack = g_connection.dbSyncStack;
    return stack.empty() ? false : stack.back()->dbsync;
}

} // namespace DB
