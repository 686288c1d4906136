#pragma once

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>

#include <memory>
#include <unordered_map>
#include <string>
#include <vector>

namespace DB {
namespace Internal {

namespace ForeignKey {
// One open DB::ForeignKey scope.
struct Context
{
    bool checks = true;
};
} // namespace ForeignKey

namespace DBSync {
// One open DB::DBSync scope.
struct Context
{
    bool dbsync = false;
};
} // namespace DBSync

namespace Transaction {
struct Context;
} // namespace Transaction

// Prepared statements of texts that do not vary between calls, kept for the
// next statement of the same text. Dropped whenever the connection is opened
// anew: closing the connection finalises them.
class StatementCache
{
public:
    StatementCache();
    ~StatementCache();
    StatementCache(const StatementCache &) = delete;
    StatementCache &operator=(const StatementCache &) = delete;

    // A statement prepared with `text` that no one uses, or null.
    std::unique_ptr<QSqlQuery> take(const QString &text);
    // Keeps a statement that ran to its end (or was reset) for reuse.
    void give(QString text, std::unique_ptr<QSqlQuery> query);
    void clear();
    std::size_t size() const { return m_entries.size(); }

private:
    struct Entry
    {
        std::unique_ptr<QSqlQuery> query;
        quint64 stamp; // when it was last given back
    };
    // Statement texts are long and alike at both ends: hashing a sample of
    // their characters is enough, equal texts are still compared in full.
    struct Hash
    {
        std::size_t operator()(const QString &text) const;
    };
    std::unordered_map<QString, Entry, Hash> m_entries;
    quint64 m_clock = 0;
};

// The one connection of the process and the stacks of the scopes opened on
// it, innermost last.
struct Connection
{
    Connection();
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    QSqlDatabase database;
    std::vector<std::unique_ptr<ForeignKey::Context>> foreignKeyStack;
    std::vector<std::unique_ptr<DBSync::Context>> dbSyncStack;
    std::vector<std::unique_ptr<Transaction::Context>> transactionStack;
    // After `database`, so that it goes first.
    StatementCache statements;
};

extern Connection g_connection;

// Why the connection could not be (re)opened: the texts of the error.
struct OpenFailure
{
    std::string driverText;
    std::string databaseText;
    std::string nativeErrorCode;
};

// Opens the connection when it is closed; true when it is open afterwards.
// While transaction levels are open a closed connection stays closed: its
// closing discarded their work, and a reopened connection would commit every
// later write on its own.
bool ensure_open(OpenFailure &failure);

} // namespace Internal
} // namespace DB
