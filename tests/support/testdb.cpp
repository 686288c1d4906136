/*
 * Makes throwaway SQLite databases from the schema file the build names and opens the program's
 * DB::Manager on them, with syncs off on each connection used. ForeignWriteLock holds a write lock
 * from a second connection, while CommitCounter and StatementTrace hook the program's own
 * connection, found through the Qt driver's handle, so those two do nothing unless the manager is
 * open when they are made.
 */
#include "testdb.h"

#include "db/core/connection.h"

#include <QFile>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>

#include <sqlite3.h>

namespace {

// Test databases are thrown away, so nothing waits for the disk: with syncs
// on, a loaded machine's disk stretched a run of these tests from seconds to
// minutes and ran them past their timeouts.
const char kNoSync[] = "PRAGMA synchronous = OFF;";

bool runSql(const QString &path, const QByteArray &sql, int flags, QString *error)
{
    sqlite3 *db = nullptr;
    int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        if (error)
            *error = QStringLiteral("cannot open %1: %2").arg(path, QString::fromUtf8(sqlite3_errstr(rc)));
        // SQLite may hand back a handle even when opening fails, so it is closed here too.
        sqlite3_close(db);
        return false;
    }
    char *message = nullptr;
    rc = sqlite3_exec(db, (QByteArray(kNoSync) + sql).constData(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK && error)
        *error = QStringLiteral("SQL failed on %1: %2").arg(path, QString::fromUtf8(message ? message : "?"));
    sqlite3_free(message);
    sqlite3_close(db);
    return rc == SQLITE_OK;
}

// The SQLite handle under the program's connection.
sqlite3 *connectionHandle()
{
    const QVariant handle = DB::Internal::g_connection.database.driver()->handle();
    // Qt's SQLite driver keeps the sqlite3 pointer inside the variant; an invalid variant gives
    // null, which the hooks below skip.
    return handle.isValid() ? *static_cast<sqlite3 *const *>(handle.constData()) : nullptr;
}

} // namespace

ForeignWriteLock::ForeignWriteLock(const QString &path)
{
    int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &m_db, SQLITE_OPEN_READWRITE, nullptr);
    // BEGIN IMMEDIATE takes the write lock at once and keeps it until release(), so the program's
    // writes find the database busy meanwhile.
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        m_error = QStringLiteral("cannot lock %1: %2").arg(path, QString::fromUtf8(sqlite3_errmsg(m_db)));
        // The message is read before release() closes the handle; m_held is still false, so
        // nothing is rolled back.
        release();
        return;
    }
    m_held = true;
}

ForeignWriteLock::~ForeignWriteLock()
{
    release();
}

void ForeignWriteLock::release()
{
    if (m_held)
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    m_held = false;
    // Closing a null handle does nothing, so release() may run again from the destructor after a
    // failure or an earlier call.
    sqlite3_close(m_db);
    m_db = nullptr;
}

CommitCounter::CommitCounter()
{
    // SQLite keeps one commit hook per connection, so this replaces any hook already set, and the
    // destructor clears whichever is there.
    if (sqlite3 *db = connectionHandle())
        sqlite3_commit_hook(db, &CommitCounter::onCommit, this);
}

CommitCounter::~CommitCounter()
{
    if (sqlite3 *db = connectionHandle())
        sqlite3_commit_hook(db, nullptr, nullptr);
}

int CommitCounter::onCommit(void *self)
{
    ++static_cast<CommitCounter *>(self)->m_commits;
    return 0; // the commit goes ahead
}

StatementTrace::StatementTrace()
{
    if (sqlite3 *db = connectionHandle())
        sqlite3_trace_v2(db, SQLITE_TRACE_STMT, &StatementTrace::onTrace, this);
}

StatementTrace::~StatementTrace()
{
    if (sqlite3 *db = connectionHandle())
        sqlite3_trace_v2(db, 0, nullptr, nullptr);
}

int StatementTrace::onTrace(unsigned, void *self, void *, void *text)
{
    const QString sql = QString::fromUtf8(static_cast<const char *>(text));
    // Triggers' statements come as comments; only the program's own count.
    if (sql.startsWith(QLatin1String("--")))
        return 0;
    QStringList &texts = static_cast<StatementTrace *>(self)->m_texts;
    // Each text is kept once, in the order first run: a query run three times shows up as one
    // entry.
    if (!texts.contains(sql))
        texts << sql;
    return 0;
}

TestDatabase::TestDatabase(bool open)
{
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("cannot make a temporary directory");
        return;
    }
    m_path = m_dir.filePath(QStringLiteral("baykeeper.sqlite3"));
    if (!createDatabaseFile(m_path, &m_error))
        return;
    if (open)
        openManager();
}

TestDatabase::~TestDatabase()
{
    closeManager();
}

bool TestDatabase::openManager()
{
    closeManager();
    try {
        m_manager = DB::Manager::construct();
    } catch (const std::exception &e) {
        m_error = QString::fromUtf8(e.what());
        return false;
    }
    m_manager->setDatabaseName(m_path);
    if (!m_manager->open()) {
        m_error = QStringLiteral("DB::Manager::open failed on %1").arg(m_path);
        return false;
    }
    QSqlQuery noSync(DB::Internal::g_connection.database);
    if (!noSync.exec(QString::fromLatin1(kNoSync))) {
        m_error = QStringLiteral("cannot turn syncs off on %1: %2").arg(m_path, noSync.lastError().text());
        return false;
    }
    return true;
}

void TestDatabase::closeManager()
{
    m_manager.reset();
}

QString TestDatabase::schemaFile()
{
    return QStringLiteral(BK_DB_SCHEMA_FILE);
}

bool TestDatabase::createDatabaseFile(const QString &path, QString *error)
{
    // An existing file is refused rather than overwritten; NewOnly below also fails if one appears
    // in between.
    if (QFile::exists(path)) {
        if (error)
            *error = QStringLiteral("%1 exists already").arg(path);
        return false;
    }
    QFile schema(schemaFile());
    if (!schema.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("cannot read the schema %1").arg(schemaFile());
        return false;
    }
    // Owner-only, as the project makes its databases.
    QFile file(path);
    // The empty file is made owner-only before SQLite writes the schema into it, so the data never
    // sits under wider permissions.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)
        || !file.setPermissions(QFile::ReadOwner | QFile::WriteOwner)) {
        if (error)
            *error = QStringLiteral("cannot make %1: %2").arg(path, file.errorString());
        return false;
    }
    file.close();
    return runSql(path, schema.readAll(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, error);
}

bool TestDatabase::execFile(const QString &path, const QString &sql, QString *error)
{
    // Without SQLITE_OPEN_CREATE a missing file fails instead of becoming an empty database.
    return runSql(path, sql.toUtf8(), SQLITE_OPEN_READWRITE, error);
}
