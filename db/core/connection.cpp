#include "db/core/connection.h"

#include "db/core/statement.h"
#include "db/core/transaction.h"

#include <QDebug>
#include <QSqlDriver>
#include <QSqlError>

#include <sqlite3.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstring>

namespace DB {
namespace Internal {

namespace {
constexpr std::size_t kCachedStatements = 128;

// SQLite destroys a connection's functions as it closes it: this one's
// destructor is how this code hears of every closing, including those of
// the driver alone. The function itself is never called.
const char kWatchFunction[] = "baykeeper_connection_watch";

void watchFunction(sqlite3_context *context, int, sqlite3_value **)
{
    sqlite3_result_null(context);
}

void watchedConnectionClosed(void *connection)
{
    // Inside the driver's closing: nothing here may use the connection.
    if (g_connection.watched != connection)
        return;
    g_connection.watched = nullptr;
    ++g_connection.generation;
}
} // namespace

StatementCache::StatementCache() = default;

StatementCache::~StatementCache()
{
    clear();
}

std::size_t StatementCache::Hash::operator()(const QString &text) const
{
    const int size = text.size();
    std::size_t hash = static_cast<std::size_t>(size);
    const int step = size > 32 ? size / 32 : 1;
    for (int i = 0; i < size; i += step)
        hash = hash * 31 + text.at(i).unicode();
    return hash;
}

std::size_t StatementCache::slotOf(const QChar *data)
{
    return (reinterpret_cast<quintptr>(data) >> 4) % kRecent;
}

void StatementCache::erase(Map::iterator it)
{
    Recent &recent = m_recent[slotOf(it->first.constData())];
    if (recent.statement == it->second.get())
        recent = Recent();
    m_entries.erase(it);
}

Statement *StatementCache::take(const QString &text)
{
    Statement *statement = nullptr;
    Recent &recent = m_recent[slotOf(text.constData())];
    if (recent.statement && recent.data == text.constData() && recent.size == text.size()) {
        statement = recent.statement;
    } else {
        const auto it = m_entries.find(text);
        if (it == m_entries.end())
            return nullptr;
        statement = it->second.get();
        if (it->first.constData() == text.constData() && ownsItsData(text))
            recent = {text.constData(), text.size(), statement};
    }
    if (statement->cache.busy)
        return nullptr;
    if (!statement->reusable()) {
        erase(m_entries.find(text));
        return nullptr;
    }
    statement->cache.busy = true;
    return statement;
}

Statement *StatementCache::insert(const QString &text, std::unique_ptr<Statement> &statement)
{
    if (!statement || !statement->reusable() || m_entries.find(text) != m_entries.end())
        return nullptr;
    if (m_entries.size() >= kCachedStatements) {
        // Full: the idle statement given back longest ago goes.
        auto oldest = m_entries.end();
        for (auto it = m_entries.begin(); it != m_entries.end(); ++it)
            if (!it->second->cache.busy
                && (oldest == m_entries.end() || it->second->cache.stamp < oldest->second->cache.stamp))
                oldest = it;
        if (oldest == m_entries.end())
            return nullptr;
        erase(oldest);
    }
    Statement *cached = statement.get();
    cached->cache.busy = true;
    m_entries.emplace(text, std::move(statement));
    if (ownsItsData(text))
        m_recent[slotOf(text.constData())] = {text.constData(), text.size(), cached};
    return cached;
}

void StatementCache::give(Statement *statement)
{
    if (!statement)
        return;
    if (statement->cache.orphan) {
        delete statement;
        return;
    }
    statement->finish();
    statement->cache.busy = false;
    statement->cache.stamp = ++m_clock;
}

void StatementCache::clear()
{
    for (auto &entry : m_entries) {
        if (entry.second->cache.busy) {
            entry.second->cache.orphan = true;
            entry.second.release();
        }
    }
    m_entries.clear();
    for (Recent &recent : m_recent)
        recent = Recent();
}

Connection g_connection;

Connection::Connection() = default;
Connection::~Connection() = default;

void connection_changed()
{
    ++g_connection.generation;
    g_connection.statements.clear();
}

bool driver_shares_sqlite()
{
    // The driver's class lives in the plugin, which must resolve SQLite's
    // functions to the library this program calls (a plugin with a SQLite of
    // its own inside resolves none).
    static int shared = -1;
    if (shared >= 0)
        return shared != 0;
    const QSqlDriver *driver = g_connection.database.driver();
    if (!driver || !g_connection.database.isOpen())
        return false;
    shared = 0;
    const char *type = driver->handle().typeName();
    if (!type || std::strcmp(type, "sqlite3*") != 0)
        return false;
    Dl_info info{};
    if (!dladdr(driver->metaObject(), &info) || !info.dli_fname)
        return false;
    void *plugin = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
    if (!plugin)
        return false;
    void *const step = dlsym(plugin, "sqlite3_step");
    dlclose(plugin);
    shared = step == reinterpret_cast<void *>(&sqlite3_step) ? 1 : 0;
    return shared != 0;
}

namespace {

// The SQLite handle of the open connection, or null.
sqlite3 *openHandle()
{
    const QSqlDriver *driver = g_connection.database.driver();
    if (!driver || !g_connection.database.isOpen() || !driver_shares_sqlite())
        return nullptr;
    const QVariant handle = driver->handle();
    return *static_cast<sqlite3 *const *>(handle.constData());
}

// The busy handler of the start: nothing is shown yet, so it waits in
// short sleeps until startWaitMs after the start's first wait, said once.
int waitAtStart(void *, int)
{
    constexpr int kStepMs = 20;
    if (!g_connection.startWaited.isValid()) {
        g_connection.startWaited.start();
        qCritical().noquote() << QStringLiteral("[DB::Manager] the database is locked by another connection: waiting "
                                                "up to %1 s for it at start")
                                     .arg(g_connection.startWaitMs / 1000.0);
    }
    const qint64 left = g_connection.startWaitMs - g_connection.startWaited.elapsed();
    if (left <= 0)
        return 0;
    sqlite3_sleep(int(std::min<qint64>(left, kStepMs)));
    return 1;
}

} // namespace

void set_busy_timeout(int ms)
{
    if (sqlite3 *db = openHandle())
        sqlite3_busy_timeout(db, ms);
}

void apply_busy_wait()
{
    sqlite3 *db = openHandle();
    if (!db)
        return;
    if (g_connection.startWaitMs > 0)
        sqlite3_busy_handler(db, &waitAtStart, nullptr);
    else
        sqlite3_busy_timeout(db, g_connection.busyTimeoutMs);
}

void watch_connection(sqlite3 *connection)
{
    if (!connection || connection == g_connection.watched)
        return;
    if (g_connection.watched) {
        // Another connection than the watched one, which is still open (its
        // closing failed): statements prepared before may be gone.
        g_connection.watched = nullptr;
        ++g_connection.generation;
    }
    // A failure calls the destructor at once, before `watched` names it.
    if (sqlite3_create_function_v2(connection, kWatchFunction, 0, SQLITE_UTF8, connection, &watchFunction, nullptr,
                                   nullptr, &watchedConnectionClosed)
        == SQLITE_OK)
        g_connection.watched = connection;
}

void set_connection_options()
{
    // Before anything else here: the pragmas may wait for a lock too.
    apply_busy_wait();
    QSqlQuery pragma(g_connection.database);
    // The log file stays once it was made; at this size the space an
    // unusually large transaction took is given back at the next checkpoint.
    const char *const statements[] = {"PRAGMA journal_mode = WAL", "PRAGMA synchronous = FULL",
                                      "PRAGMA journal_size_limit = 4194304"};
    for (const char *statement : statements) {
        if (!pragma.exec(QString::fromLatin1(statement))) {
            qCritical().noquote() << "[DB::Manager]" << statement << "failed:" << pragma.lastError().text();
            continue;
        }
        if (statement == statements[0] && pragma.next()) {
            const QString mode = pragma.value(0).toString();
            if (mode.compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0)
                qCritical().noquote() << "[DB::Manager] The database keeps its journal mode" << mode
                                      << "(no write-ahead log): every commit syncs the disk several times";
        }
        pragma.finish();
    }
}

bool ensure_open(OpenFailure &failure)
{
    QSqlDatabase &db = g_connection.database;
    const auto &stack = g_connection.transactionStack;
    if (!stack.empty() && (stack.back()->connectionLost || !db.isOpen())) {
        failure = {"connection lost inside a transaction", "", ""};
        return false;
    }
    if (db.isOpen())
        return true;
    connection_changed();
    const bool opened = db.open();
    if (opened && db.isOpen() && !db.isOpenError()) {
        if (driver_shares_sqlite()) {
            set_connection_options();
            return true;
        }
        db.close();
        connection_changed();
        failure = {"the SQLite driver does not use the SQLite library of this program", "", ""};
        return false;
    }
    const QSqlError error = db.lastError();
    failure = {error.driverText().toStdString(), error.databaseText().toStdString(),
               error.nativeErrorCode().toStdString()};
    return false;
}

} // namespace Internal
} // namespace DB
