#pragma once

#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

struct sqlite3;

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

class Statement;

// Prepared statements of texts that do not vary between calls, kept for the
// next statement of the same text. A statement taken stays in the cache,
// marked busy, until it is given back; only statements of the open
// connection are handed out.
class StatementCache
{
public:
    StatementCache();
    ~StatementCache();
    StatementCache(const StatementCache &) = delete;
    StatementCache &operator=(const StatementCache &) = delete;

    // A statement prepared with `text` that no one uses, now busy; or null.
    Statement *take(const QString &text);
    // Takes over a statement just prepared with `text`, busy, and returns it;
    // null, leaving it with the caller, when the text is held already.
    Statement *insert(const QString &text, std::unique_ptr<Statement> &statement);
    // Ends the statement's run and makes it available again.
    void give(Statement *statement);
    // Drops every statement; busy ones go when they are given back.
    void clear();
    std::size_t size() const { return m_entries.size(); }

private:
    // Statement texts are long and alike at both ends: hashing a sample of
    // their characters is enough, equal texts are still compared in full.
    struct Hash
    {
        std::size_t operator()(const QString &text) const;
    };
    using Map = std::unordered_map<QString, std::unique_ptr<Statement>, Hash>;

    // Most texts come again as the very same string data (a literal, or a
    // string its user keeps): a slot per data address finds their statement
    // without hashing. A slot names a statement only while the statement's
    // key shares that data, so equal data means equal text.
    struct Recent
    {
        const QChar *data = nullptr;
        int size = 0;
        Statement *statement = nullptr;
    };
    static constexpr std::size_t kRecent = 64;
    static std::size_t slotOf(const QChar *data);
    void erase(Map::iterator it);

    Map m_entries;
    Recent m_recent[kRecent];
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
    // Changes whenever this code opens, closes or replaces the database, and
    // whenever the watched connection closes, by whatever means: the driver
    // may have finalised the handles of statements prepared before.
    quint64 generation = 1;
    // How long a statement waits for another connection's lock before it
    // fails: the program runs on one thread, so this holds the screens.
    int busyTimeoutMs = kBusyTimeoutMs;
    // While set, a statement that meets another connection's lock fails
    // without its log line: the writes tried again then say it once.
    bool quietAboutLocks = false;
    // While the start runs (DB::StartWait), how long its statements
    // wait for another connection's lock in all, in place of busyTimeoutMs
    // (0 at any other time), and since the first such wait (invalid before).
    int startWaitMs = 0;
    QElapsedTimer startWaited;

    static constexpr int kBusyTimeoutMs = 100;

    // Statement texts made from a table's constants and a mask of its
    // columns (the UPDATE of the dirty ones): made once per mask.
    struct MaskedText
    {
        const void *statement;
        quint32 mask;
        bool operator==(const MaskedText &other) const
        {
            return statement == other.statement && mask == other.mask;
        }
    };
    struct MaskedTextHash
    {
        std::size_t operator()(const MaskedText &key) const
        {
            return std::hash<const void *>()(key.statement) ^ (std::size_t(key.mask) * 0x9e3779b97f4a7c15u);
        }
    };
    std::unordered_map<MaskedText, QString, MaskedTextHash> maskedTexts;
    // The SQLite connection whose closing is watched (watch_connection), while
    // it is open; null when none is. While it is set, a statement of the
    // current generation is known to run on an open connection without
    // asking the driver.
    sqlite3 *watched = nullptr;
};

extern Connection g_connection;

// Why the connection could not be (re)opened: the texts of the error.
struct OpenFailure
{
    std::string driverText;
    std::string databaseText;
    std::string nativeErrorCode;
};

// Marks the connection as opened, closed or replaced: cached statements are
// dropped and no statement prepared before goes on using its handle.
void connection_changed();

// Whether the Qt SQLite driver runs on the SQLite library this program is
// linked with, which the statements use on the driver's handles. Checked once.
bool driver_shares_sqlite();

// Watches the SQLite connection a statement was just prepared on (the
// driver's): when it closes, whether through this code or behind its back
// (QSqlDatabase::close), the generation changes. A connection that cannot
// be watched leaves `watched` null, and statements ask the driver instead.
void watch_connection(sqlite3 *connection);

// Sets the options every commit of the program relies on, on the connection
// just opened: a write-ahead log, so that a commit syncs the disk once where
// a rollback journal syncs it four times (and makes and deletes a file), and
// synchronous = FULL, so that every commit is still on the disk when it
// returns; and the brief wait for other connections' locks (busyTimeoutMs).
// A database that keeps its rollback journal (it cannot be written, or its
// directory cannot hold the log's files) is said in the log and used as it is.
void set_connection_options();

// Makes statements wait at most `ms` for another connection's lock, on the
// open connection; the next (re)opening applies the connection's own wait
// again (apply_busy_wait).
void set_busy_timeout(int ms);

// Makes statements wait for another connection's lock as the connection
// does by default: the start's wait while the start runs (startWaitMs), else
// busyTimeoutMs.
void apply_busy_wait();

// Opens the connection when it is closed; true when it is open afterwards.
// While transaction levels are open a closed connection stays closed: its
// closing discarded their work, and a reopened connection would commit every
// later write on its own.
bool ensure_open(OpenFailure &failure);

} // namespace Internal
} // namespace DB
